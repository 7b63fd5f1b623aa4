// The adaptive Huffman tree shared by literals and match lengths, and the
// fixed prefix code of a match distance's upper six bits.
#ifndef QMINST_LZHUF_TREE_H
#define QMINST_LZHUF_TREE_H

#include "coder_state.h"
#include <assert.h>
#include <windows.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

enum {
    LZ_WINDOW_SIZE = 4096,
    LZ_WINDOW_MASK = LZ_WINDOW_SIZE - 1,
    LZ_LOOKAHEAD = 30,                               // longest match
    LZ_THRESHOLD = 2,                                // a match is at least LZ_THRESHOLD + 1 bytes
    LZ_WINDOW_START = LZ_WINDOW_SIZE - LZ_LOOKAHEAD, // 4066: first write position
    // Symbols 0-255 are literals, 256-283 matches of length symbol - 253.
    LZ_LITERALS = 256,                                        // one literal for each byte value
    TREE_SYMBOLS = LZ_LITERALS + LZ_LOOKAHEAD - LZ_THRESHOLD, // 284
    TREE_NODES = 2 * TREE_SYMBOLS - 1,                        // 567
    TREE_ROOT = TREE_NODES - 1,                               // 566
    TREE_FREQ_LIMIT = 32768 // the root's frequency at which the tree is rebuilt
};

// Node k's frequency; entries TREE_NODES on are sentinels of 0xFFFF, enough
// for a scan of eight nodes from any node. Frequencies never decrease with
// rising node number.
enum { TREE_SENTINELS = 8 };
// Behind the sentinels, TreeFreq[TREE_SPARE] is a count that belongs to no
// node: a walk of a fixed number of steps raises it in place of the nodes
// that a short path lacks. The sentinel above it keeps it from an exchange.
enum { TREE_SPARE = TREE_NODES + TREE_SENTINELS };
extern CODER_STATE WORD TreeFreq[TREE_SPARE + 2];
// Internal node: number of its first child (the second is that + 1).
// Leaf: TREE_NODES + symbol, so any value >= TREE_NODES marks a leaf.
extern CODER_STATE WORD TreeChild[TREE_NODES];
// Entries 0-566: each node's parent (the root's is 0, which ends a walk up).
// Entry TREE_NODES + s: the node that is the leaf of symbol s.
extern CODER_STATE WORD TreeParent[TREE_NODES + TREE_SYMBOLS];

void ResetTree(void);
// Counts SYMBOL once, first rebuilding when the root has reached the limit.
void AdaptTree(int symbol);
void RebuildTree(void);
// One step of AdaptTree: node C's count has just become K, above the next
// node's; C trades places with the highest node L above it whose frequency is
// below K, subtrees included. Returns L, where the walk to the root goes on.
static inline int ExchangeNodes(int c, WORD k) {
    int l = c, i, j;
    // Frequencies rise with the node number, so L ends the run of nodes below
    // K; it is counted eight nodes at a time, and the sentinels end it.
#ifdef __SSE2__
    // A node is below K where it is not above K - 1.
    const __m128i most = _mm_set1_epi16((short)(k - 1));
    unsigned below;
    for (;;) {
        below = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi16(
            _mm_subs_epu16(_mm_loadu_si128((const __m128i *)(TreeFreq + l + 1)), most),
            _mm_setzero_si128()));
        if (below != 0xFFFF)
            break;
        l += 8;
    }
    l += __builtin_ctz(~below) >> 1;
#else
    int n;
    do {
        n = (TreeFreq[l + 1] < k) + (TreeFreq[l + 2] < k) + (TreeFreq[l + 3] < k) +
            (TreeFreq[l + 4] < k) + (TreeFreq[l + 5] < k) + (TreeFreq[l + 6] < k) +
            (TreeFreq[l + 7] < k) + (TreeFreq[l + 8] < k);
        l += n;
    } while (n == 8);
#endif
    // The sentinels are above every count, so L is a node above C.
    assert(l > c && l < TREE_NODES);
    TreeFreq[c] = TreeFreq[l];
    TreeFreq[l] = k;
    // A leaf has one parent entry, an internal node's children two.
    i = TreeChild[c];
    j = TreeChild[l];
    TreeParent[i] = (WORD)l;
    TreeParent[i + (i < TREE_NODES)] = (WORD)l;
    TreeParent[j] = (WORD)c;
    TreeParent[j + (j < TREE_NODES)] = (WORD)c;
    TreeChild[l] = (WORD)i;
    TreeChild[c] = (WORD)j;
    return l;
}

// A distance, 0 to LZ_WINDOW_SIZE - 1 (12 bits), goes into the stream as a
// prefix code of its upper half, then its lower half as it is.
enum {
    POS_LOW_BITS = 6, // the lower half of 12 bits
    POS_LOW_MASK = (1 << POS_LOW_BITS) - 1,
    POS_UPPER_VALUES = LZ_WINDOW_SIZE >> POS_LOW_BITS, // 64: the upper half's values
    POS_CODE_BITS = 8,                                 // the longest code, that of 48 to 63
    POS_TABLE_SIZE = 1 << POS_CODE_BITS,               // 256: every value of that many bits
    POS_MAX_BITS = POS_CODE_BITS + POS_LOW_BITS,       // 14: the most bits a distance takes
};

// Indexed by the next POS_CODE_BITS stream bits: the upper six bits of a
// distance and the length of their code (3 to POS_CODE_BITS bits).
extern const BYTE PosUpperTable[POS_TABLE_SIZE];
extern const BYTE PosLengthTable[POS_TABLE_SIZE];

#endif
