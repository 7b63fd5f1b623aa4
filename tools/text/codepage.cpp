// The conversions that need no code-page tables of the system's.
#include "codepage.h"

#include <algorithm>
#include <cstdint>

namespace {

// The bytes of the UTF-8 character at TEXT[AT]: 1 also for a byte that does
// not begin a whole one (a Latin-1 byte, a cut or overlong sequence), so that
// such a byte never takes the bytes after it along.
size_t Utf8SequenceLength(const std::string &text, size_t at) {
    unsigned char c = (unsigned char)text[at];
    size_t n = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 1;
    if (n == 1 || at + n > text.size())
        return 1;
    unsigned char second = (unsigned char)text[at + 1];
    // The second byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    unsigned low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (second < low || second > high)
        return 1;
    for (size_t k = 2; k < n; k++) {
        unsigned char next = (unsigned char)text[at + k];
        if (next < 0x80 || next > 0xBF)
            return 1;
    }
    return n;
}

} // namespace

std::string Utf8ToCp1252Lossy(const std::string &text, std::string &missing) {
    std::string out;
    missing.clear();
    for (size_t i = 0; i < text.size();) {
        size_t n = Utf8SequenceLength(text, i);
        std::string one = text.substr(i, n);
        std::optional<std::string> piece = Utf8ToCp1252(one);
        if (piece && piece->size() == 1) {
            out += *piece;
        } else {
            out += '?';
            missing += (missing.empty() ? "" : ", ") + one;
        }
        i += n;
    }
    return out;
}

std::string Cp1252ToUtf8(const std::string &text) {
    // 0x80..0x9F as Windows-1252 assigns them; 0 for the five it leaves
    // unassigned, which keep their own number. Every other byte is its own
    // code point.
    static const uint16_t High[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        unsigned code = c >= 0x80 && c < 0xA0 && High[c - 0x80] ? High[c - 0x80] : c;
        if (code < 0x80) {
            out += (char)code;
        } else if (code < 0x800) {
            out += (char)(0xC0 | code >> 6);
            out += (char)(0x80 | (code & 0x3F));
        } else {
            out += (char)(0xE0 | code >> 12);
            out += (char)(0x80 | ((code >> 6) & 0x3F));
            out += (char)(0x80 | (code & 0x3F));
        }
    }
    return out;
}
