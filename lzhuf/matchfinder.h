// Binary-tree match finder for the packer: a 4096-byte window, matches of 3 to 30 bytes.
#ifndef QMINST_LZHUF_MATCHFINDER_H
#define QMINST_LZHUF_MATCHFINDER_H

#include "tree.h"

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kMinMatch = LZ_THRESHOLD + 1;
constexpr int kMaxMatch = LZ_LOOKAHEAD;
// A match may start at most this many bytes back (stream distance 4095).
constexpr size_t kMaxOffset = LZ_WINDOW_SIZE;

// One match as the stream codes it: the copy starts distance + 1 bytes back.
struct LzMatch {
    uint16_t length;
    uint16_t distance;
};

// Walks a buffer position by position, inserting each one into a binary tree
// per 3-byte hash. The tree of a hash is ordered by the strings that start at
// its positions, with newer positions above older ones, so one search from
// the root meets, for every length, the nearest position that matches that far.
class MatchFinder {
  public:
    // BUF[0..SIZE) is searched; positions before START are inserted at once.
    // DEPTH bounds the nodes visited per position.
    MatchFinder(const uint8_t *buf, size_t size, size_t start, int depth);

    size_t Position() const { return pos_; }

    // Matches at the current position, lengths strictly rising, each with the
    // smallest distance that reaches it; then moves to the next position.
    int Find(LzMatch *out);
    // Moves to the next position, keeping the tree complete.
    void Skip() { Search(nullptr); }

  private:
    int Search(LzMatch *out);

    const uint8_t *buf_;
    size_t size_;
    size_t pos_;
    int depth_;
    std::vector<uint32_t> head_; // per hash: newest position + 1, 0 when empty
    std::vector<uint32_t> son_;  // per position slot: smaller and greater subtree
};

#endif
