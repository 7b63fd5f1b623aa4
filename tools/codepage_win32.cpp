#include "codepage.h"

#include <windows.h>

namespace {

const UINT CP_WINDOWS_1252 = 1252;

// TEXT of code page FROM in UTF-16; false on a byte sequence it cannot hold.
bool ToWide(UINT from, DWORD flags, const std::string &text, std::wstring &wide) {
    wide.clear();
    if (text.empty())
        return true;
    int n = MultiByteToWideChar(from, flags, text.data(), (int)text.size(), nullptr, 0);
    if (n <= 0)
        return false;
    wide.assign((size_t)n, L'\0');
    return MultiByteToWideChar(from, flags, text.data(), (int)text.size(), &wide[0], n) == n;
}

// WIDE in code page TO; false on a character it cannot write.
bool FromWide(UINT to, const std::wstring &wide, std::string &out) {
    out.clear();
    if (wide.empty())
        return true;
    BOOL defaulted = FALSE;
    BOOL *usedDefault = to == CP_UTF8 ? nullptr : &defaulted;
    DWORD flags = to == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int n = WideCharToMultiByte(to, flags, wide.data(), (int)wide.size(), nullptr, 0, nullptr,
                                usedDefault);
    if (n <= 0 || defaulted)
        return false;
    out.assign((size_t)n, '\0');
    return WideCharToMultiByte(to, flags, wide.data(), (int)wide.size(), &out[0], n, nullptr,
                               usedDefault) == n &&
           !defaulted;
}

} // namespace

std::optional<std::string> Utf8ToCp1252(const std::string &text) {
    std::wstring wide;
    if (!ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, text, wide))
        return std::nullopt;
    // Windows' table writes these as the bytes of the same numbers; iconv's
    // does not, and neither do the tools.
    for (wchar_t c : wide) {
        if (Cp1252Unassigned((unsigned)c))
            return std::nullopt;
    }
    std::string out;
    if (!FromWide(CP_WINDOWS_1252, wide, out))
        return std::nullopt;
    return out;
}

std::string Cp1252ToUtf8(const std::string &text) {
    // One character per byte; the unassigned bytes are set by hand, so that
    // no system's table decides them.
    std::wstring wide;
    std::string out;
    if (!ToWide(CP_WINDOWS_1252, 0, text, wide) || wide.size() != text.size())
        return std::string(text.size(), '?');
    for (size_t i = 0; i < text.size(); i++) {
        if (Cp1252Unassigned((unsigned char)text[i]))
            wide[i] = (wchar_t)(unsigned char)text[i];
    }
    if (!FromWide(CP_UTF8, wide, out))
        return std::string(text.size(), '?');
    return out;
}
