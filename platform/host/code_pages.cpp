// The two code pages of the stand-in as tables of their upper halves; their
// lower halves are ASCII. A byte that a code page leaves unassigned stands
// for the C1 control of the same value, as Windows converts it.
#include "code_pages.h"

#include "control_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

UINT ansiCodePage = 1251;

// 0x80-0x9F of code page 1252; 0xA0-0xFF are Latin-1.
const WCHAR kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                               0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                               0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                               0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// 0x80-0xBF of code page 1251; 0xC0-0xFF are the Cyrillic capitals and small
// letters U+0410-U+044F in order.
const WCHAR kCp1251High[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409,
    0x2039, 0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0,
    0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB,
    0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6,
    0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457};

} // namespace

bool HostDecodeByte(UINT codePage, unsigned char byte, WCHAR &unit) {
    if (codePage != 1252 && codePage != 1251)
        return false;
    if (byte < 0x80)
        unit = byte;
    else if (codePage == 1252)
        unit = byte < 0xA0 ? kCp1252High[byte - 0x80] : byte;
    else
        unit = byte < 0xC0 ? kCp1251High[byte - 0x80] : (WCHAR)(0x0410 + byte - 0xC0);
    return true;
}

std::string HostCp1252FromWide(const WCHAR *text) {
    std::string out;
    for (; text && *text; text++) {
        char byte = '?';
        for (unsigned b = 1; b < 0x100; b++) {
            WCHAR unit;
            HostDecodeByte(1252, (unsigned char)b, unit);
            if (unit == *text) {
                byte = (char)b;
                break;
            }
        }
        out += byte;
    }
    return out;
}

std::string HostShownFromAnsi(const char *text) {
    std::basic_string<WCHAR> wide;
    for (; text && *text; text++) {
        WCHAR unit = 0;
        HostDecodeByte(ansiCodePage, (unsigned char)*text, unit);
        wide += unit;
    }
    return HostCp1252FromWide(wide.c_str());
}

std::string HostThroughAnsi(const std::string &text) {
    std::string out;
    for (unsigned char byte : text) {
        WCHAR unit = 0;
        HostDecodeByte(1252, byte, unit);
        char kept = '?';
        for (unsigned b = 0; b < 0x100; b++) {
            WCHAR ansiUnit = 0;
            HostDecodeByte(ansiCodePage, (unsigned char)b, ansiUnit);
            if (ansiUnit == unit) {
                kept = (char)byte;
                break;
            }
        }
        out += kept;
    }
    return out;
}

UINT HostAnsiCodePage() {
    return ansiCodePage;
}

void HostSetAnsiCodePage(UINT codePage) {
    if (codePage != 1251 && codePage != 1252) {
        fprintf(stderr, "host stand-in: code page %u is not modelled\n", codePage);
        abort();
    }
    ansiCodePage = codePage;
}

// Single-byte code pages only: one unit a byte. Like Windows: a count of -1
// converts the terminator too; with SIZE 0 the call tells the units needed;
// a text that does not fit fails with ERROR_INSUFFICIENT_BUFFER.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH text, int count, LPWSTR wide, int size) {
    WCHAR probe;
    if (!text || count == 0 || count < -1 || size < 0 || (size > 0 && !wide) ||
        !HostDecodeByte(codePage, 'a', probe) || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = count == -1 ? strlen(text) + 1 : (size_t)count;
    if (size == 0)
        return (int)length;
    if (length > (size_t)size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < length; i++)
        HostDecodeByte(codePage, (unsigned char)text[i], wide[i]);
    return (int)length;
}
