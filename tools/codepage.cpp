/*
 * Converts text between UTF-8 and Windows-1252 with iconv. Both directions go through Convert,
 * which reports failure as false: towards Windows-1252 the caller then gets no value, while
 * towards UTF-8 each byte of the failed run becomes "?". Bytes that Windows-1252 leaves unassigned
 * bypass iconv on the way to UTF-8.
 */
#include "codepage.h"

#include <cerrno>
#include <iconv.h>

namespace {

// Converts with iconv; false on a character the target cannot hold.
bool Convert(const char *to, const char *from, const std::string &in, std::string &out) {
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        return false;
    // Large enough for the longest growth, one byte to three for the euro sign, so a single iconv
    // call is enough.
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

} // namespace

std::optional<std::string> Utf8ToCp1252(const std::string &text) {
    std::string out;
    if (!Convert("CP1252", "UTF-8", text, out))
        return std::nullopt;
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
        if (Cp1252Unassigned(c)) {
            // The pending run goes out first to keep the order. Byte 0x81 then becomes C2 81, the
            // UTF-8 form of U+0081.
            flush();
            out += {(char)0xC2, (char)c};
        } else {
            run += (char)c;
        }
    }
    flush();
    return out;
}
