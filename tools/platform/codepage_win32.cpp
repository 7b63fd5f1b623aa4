// UTF-8 to Windows-1252 through the system's conversions (Windows).
#include "codepage.h"

#include "port.h"

#include <windows.h>

namespace {

const UINT CP_WINDOWS_1252 = 1252;

} // namespace

std::optional<std::string> Utf8ToCp1252(const std::string &text) {
    if (text.empty())
        return std::string();
    // Bytes that are no UTF-8 are refused, as iconv refuses them.
    std::wstring wide;
    if (!port::Utf16(text, wide))
        return std::nullopt;
    int n = (int)wide.size();
    // The system's table writes these as the bytes of the same numbers;
    // iconv's does not, and neither do the tools.
    for (wchar_t c : wide) {
        if (Cp1252Unassigned((unsigned)c))
            return std::nullopt;
    }
    // No best fit ("e" for "ė"): a character without a byte of its own is refused.
    BOOL defaulted = FALSE;
    int size = WideCharToMultiByte(CP_WINDOWS_1252, WC_NO_BEST_FIT_CHARS, wide.data(), n, nullptr,
                                   0, nullptr, &defaulted);
    if (size <= 0 || defaulted)
        return std::nullopt;
    std::string out((size_t)size, '\0');
    WideCharToMultiByte(CP_WINDOWS_1252, WC_NO_BEST_FIT_CHARS, wide.data(), n, &out[0], size,
                        nullptr, &defaulted);
    if (defaulted)
        return std::nullopt;
    return out;
}
