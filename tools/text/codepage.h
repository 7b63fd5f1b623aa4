// Windows-1252 <-> UTF-8 for titles and extensions. Utf8ToCp1252 goes
// through iconv on POSIX (codepage_iconv.cpp) and through the system's
// conversions on Windows (codepage_win32.cpp), to the same bytes; the rest
// needs neither (codepage.cpp).
#ifndef QMINST_TOOLS_CODEPAGE_H
#define QMINST_TOOLS_CODEPAGE_H

#include <optional>
#include <string>

// Empty when TEXT holds a character that Windows-1252 cannot write.
std::optional<std::string> Utf8ToCp1252(const std::string &text);
// TEXT with each character that Windows-1252 cannot write (and each byte
// that is not UTF-8) as '?', as Windows hands such a name to a program that
// asks for it in its code page; those characters go to MISSING, in order,
// separated by ", ".
std::string Utf8ToCp1252Lossy(const std::string &text, std::string &missing);
// The five bytes Windows-1252 leaves unassigned become the control
// characters of the same number, as Windows maps them.
std::string Cp1252ToUtf8(const std::string &text);

// The five bytes Windows-1252 leaves unassigned (and the code points of the
// same numbers, which it cannot write).
inline bool Cp1252Unassigned(unsigned c) {
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

#endif
