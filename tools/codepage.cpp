#include "codepage.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace {

// Converts with iconv; false on a character the target cannot hold.
bool Convert(const char *to, const char *from, const std::string &in, std::string &out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return false;
    out.assign(in.size() * 4 + 4, '\0');
    char *src = const_cast<char *>(in.data());
    size_t srcLeft = in.size();
    char *dst = out.data();
    size_t dstLeft = out.size();
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (r == (size_t)-1)
        return false;
    out.resize(out.size() - dstLeft);
    return true;
}

bool Unassigned(unsigned char c) {
    return c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D;
}

} // namespace

std::optional<std::string> Utf8ToCp1252(const std::string &text) {
    std::string out;
    if (!Convert("CP1252", "UTF-8", text, out))
        return std::nullopt;
    return out;
}

std::string Utf8ToCp1252Lossy(const std::string &text, std::string &missing) {
    std::string out, piece;
    missing.clear();
    for (size_t i = 0; i < text.size();) {
        unsigned char c = (unsigned char)text[i];
        size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        n = std::min(n, text.size() - i);
        std::string one = text.substr(i, n);
        if (Convert("CP1252", "UTF-8", one, piece) && piece.size() == 1) {
            out += piece;
        } else {
            out += '?';
            missing += (missing.empty() ? "" : ", ") + one;
        }
        i += n;
    }
    return out;
}

std::string Cp1252ToUtf8(const std::string &text) {
    // Runs of assigned bytes go through iconv in one call each.
    std::string out, run, piece;
    auto flush = [&] {
        if (!run.empty())
            out += Convert("UTF-8", "CP1252", run, piece) ? piece : std::string(run.size(), '?');
        run.clear();
    };
    for (unsigned char c : text) {
        if (Unassigned(c)) {
            flush();
            out += {(char)0xC2, (char)c};
        } else {
            run += (char)c;
        }
    }
    flush();
    return out;
}
