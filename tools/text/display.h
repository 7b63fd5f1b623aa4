// Text as the human-readable outputs show it: no byte of a title or a name
// can move the cursor, clear the screen or forge a line.
#ifndef QMINST_TOOLS_DISPLAY_H
#define QMINST_TOOLS_DISPLAY_H

#include <cstddef>
#include <string>

// UTF8 with every C0 control (U+0000..U+001F), DEL (U+007F) and C1 control
// (U+0080..U+009F) written as a backslash, 'x' and two lower-case hex digits
// of its code point: ESC is "\x1b", NEL is "\x85", a line break "\x0a". A byte
// that is not part of valid UTF-8 is written the same way ("\xff"). A
// backslash itself stays as it is (the installed names are Windows paths),
// so a title that holds the four characters "\x1b" looks like an escaped
// ESC; the text is for reading, not for parsing back.
std::string ShownText(const std::string &utf8);

// The number of characters (code points) in UTF8, for aligning columns of
// text that ShownText made. Every character counts as one column: titles and
// names come from Windows-1252, which has no wide or combining characters.
size_t ShownWidth(const std::string &utf8);

// SHOWN followed by blanks up to WIDTH columns (nothing added when it is
// already as wide).
std::string PaddedTo(const std::string &shown, size_t width);

#endif
