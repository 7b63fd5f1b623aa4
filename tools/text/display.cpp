#include "display.h"

namespace {

void AppendEscape(std::string &out, unsigned code) {
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[(code >> 4) & 0xF];
    out += hex[code & 0xF];
}

bool Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at S[I], or 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF are not valid).
size_t SequenceLength(const std::string &s, size_t i) {
    unsigned char c = (unsigned char)s[i];
    size_t n;
    unsigned code;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; k++) {
        if (!Continuation((unsigned char)s[i + k]))
            return 0;
        code = (code << 6) | ((unsigned char)s[i + k] & 0x3F);
    }
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

} // namespace

std::string ShownText(const std::string &utf8) {
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = (unsigned char)utf8[i];
        size_t n = SequenceLength(utf8, i);
        if (n == 0) {
            AppendEscape(out, c);
            i++;
        } else if (n == 1 && (c < 0x20 || c == 0x7F)) {
            AppendEscape(out, c);
            i++;
        } else if (n == 2 && c == 0xC2 && (unsigned char)utf8[i + 1] < 0xA0) {
            AppendEscape(out, (unsigned char)utf8[i + 1]); // U+0080..U+009F
            i += 2;
        } else {
            out.append(utf8, i, n);
            i += n;
        }
    }
    return out;
}

size_t ShownWidth(const std::string &utf8) {
    size_t width = 0;
    for (unsigned char c : utf8)
        width += !Continuation(c);
    return width;
}

std::string PaddedTo(const std::string &shown, size_t width) {
    size_t have = ShownWidth(shown);
    return have >= width ? shown : shown + std::string(width - have, ' ');
}
