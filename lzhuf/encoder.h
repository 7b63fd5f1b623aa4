// The packer for the installer's LZHUF streams (host tools only). It drives the
// decoder's own tree state, so it must not run while a stream is being decoded.
#ifndef QMINST_LZHUF_ENCODER_H
#define QMINST_LZHUF_ENCODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// One coded step: a literal (length 1, value the byte) or a match of 3 to 30
// bytes (value the stream distance 0 to 4095: the copy starts value + 1 back).
struct LzhufToken {
    uint16_t length;
    uint16_t value;
};

struct LzhufStats {
    size_t literals = 0;
    size_t matches = 0;
    int longestCode = 0; // bits of the longest literal or length code written
    uint64_t bits = 0;   // bits written; the stream is these, padded to a whole byte
};

// Level 0: greedy, the longest match at each position. Level L of 1 and
// above: L + 3 parses at least cost over one match search, each priced by
// the symbol counts that the one before reached, the last one coded.
// The stream holds every bit its decoding takes, the last byte padded with
// zero bits, so a decoder that needs bits past the stored size has met a cut
// stream.
std::vector<uint8_t> PackLzhuf(const uint8_t *data, size_t size, int level,
                               LzhufStats *stats = nullptr);

// The spaces that the decoder's window starts with: the packer matches
// against them as against the input's own bytes.
constexpr size_t LZHUF_PREFIX = 4066;
// A buffer for an input of SIZE bytes: LZHUF_PREFIX spaces, then room for
// the input at LZHUF_PREFIX, so the input is read into it without a copy.
std::vector<uint8_t> LzhufBuffer(size_t size);
// Packs the input behind the spaces of BUFFER (from LzhufBuffer). The same
// stream as PackLzhuf when that is below LIMIT bytes; else empty, having held
// no more than LIMIT bytes of stream at a time.
std::vector<uint8_t> PackLzhufBuffer(const std::vector<uint8_t> &buffer, int level,
                                     size_t limit = SIZE_MAX, LzhufStats *stats = nullptr);

// Codes the given steps as they are. The caller keeps every match inside the
// bytes already produced or the spaces of the initial window.
std::vector<uint8_t> PackLzhufTokens(const std::vector<LzhufToken> &tokens,
                                     LzhufStats *stats = nullptr);

#endif
