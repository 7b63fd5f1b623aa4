#include "matchfinder.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kHashBits = 16;
// Twice the window, so a slot is never reused while its position can still be matched.
constexpr uint32_t kSlots = 8192;
constexpr uint32_t kSlotMask = kSlots - 1;
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint32_t Hash3(const uint8_t *p) {
    uint32_t v = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    return (v * 2654435761u) >> (32 - kHashBits);
}

} // namespace

MatchFinder::MatchFinder(const uint8_t *buf, size_t size, size_t start, int depth)
    : buf_(buf), size_(size), pos_(0), depth_(depth), head_(size_t(1) << kHashBits, 0),
      son_(2 * kSlots, 0) {
    while (pos_ < start && pos_ < size_)
        Skip();
}

int MatchFinder::Search(LzMatch *out) {
    size_t cur = pos_++;
    size_t avail = size_ - cur;
    if (avail < size_t(kMinMatch))
        return 0;
    size_t limit = std::min<size_t>(kMaxMatch, avail);
    const uint8_t *s = buf_ + cur;
    // Strings are compared eight bytes at a time where the last word read,
    // at most kMaxMatch - 1 + 8 bytes on, is inside the buffer; the first
    // byte that differs is the lowest one set in the words' difference.
    const bool wide = kLittleEndian && avail >= size_t(kMaxMatch) + 8;

    uint32_t h = Hash3(s);
    uint32_t node = head_[h];
    head_[h] = uint32_t(cur + 1);

    // Slots still to be filled: the less side takes the next node below the
    // current string, the greater side the next node above it.
    uint32_t *less = &son_[2 * (cur & kSlotMask)];
    uint32_t *greater = less + 1;
    size_t lenLess = 0, lenGreater = 0;
    size_t best = kMinMatch - 1;
    int found = 0;

    for (int visits = depth_;; --visits) {
        if (node == 0 || cur + 1 - node > kMaxOffset || visits == 0) {
            *less = *greater = 0;
            break;
        }
        size_t p = node - 1;
        const uint8_t *t = buf_ + p;
        size_t len = std::min(lenLess, lenGreater);
        if (wide) {
            for (;;) {
                uint64_t a, b;
                memcpy(&a, t + len, 8);
                memcpy(&b, s + len, 8);
                if (a != b) {
                    len += size_t(__builtin_ctzll(a ^ b) >> 3);
                    break;
                }
                len += 8;
                if (len >= limit)
                    break;
            }
            len = std::min(len, limit);
        } else {
            while (len < limit && t[len] == s[len])
                ++len;
        }
        if (len > best) {
            best = len;
            if (out) {
                out[found].length = uint16_t(len);
                out[found].distance = uint16_t(cur - p - 1);
            }
            ++found;
        }
        uint32_t *kids = &son_[2 * (p & kSlotMask)];
        if (len == limit) {
            // Equal as far as matches reach: the new position takes this node's place.
            *less = kids[0];
            *greater = kids[1];
            break;
        }
        if (t[len] < s[len]) {
            *less = node;
            less = kids + 1;
            node = *less;
            lenLess = len;
        } else {
            *greater = node;
            greater = kids;
            node = *greater;
            lenGreater = len;
        }
    }
    return found;
}

int MatchFinder::Find(LzMatch *out) {
    return Search(out);
}
