// Windows-1252 <-> UTF-8 for titles and extensions.
#ifndef QMINST_TOOLS_CODEPAGE_H
#define QMINST_TOOLS_CODEPAGE_H

#include <optional>
#include <string>

// Empty when TEXT holds a character that Windows-1252 cannot write.
std::optional<std::string> Utf8ToCp1252(const std::string &text);
// The five bytes Windows-1252 leaves unassigned become the control
// characters of the same number, as Windows maps them.
std::string Cp1252ToUtf8(const std::string &text);

#endif
