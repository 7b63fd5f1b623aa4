// UTF-8 to Windows-1252 through iconv (POSIX).
#include "codepage.h"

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

} // namespace

std::optional<std::string> Utf8ToCp1252(const std::string &text) {
    std::string out;
    if (!Convert("CP1252", "UTF-8", text, out))
        return std::nullopt;
    return out;
}
