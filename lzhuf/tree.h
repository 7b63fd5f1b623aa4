// The adaptive Huffman tree shared by literals and match lengths, and the
// fixed prefix code of a match distance's upper six bits.
#ifndef QMINST_LZHUF_TREE_H
#define QMINST_LZHUF_TREE_H

#include <windows.h>

enum {
    LZ_WINDOW_SIZE = 4096,
    LZ_WINDOW_MASK = LZ_WINDOW_SIZE - 1,
    LZ_LOOKAHEAD = 30,                               // longest match
    LZ_THRESHOLD = 2,                                // a match is at least LZ_THRESHOLD + 1 bytes
    LZ_WINDOW_START = LZ_WINDOW_SIZE - LZ_LOOKAHEAD, // 4066: first write position
    // Symbols 0-255 are literals, 256-283 matches of length symbol - 253.
    TREE_SYMBOLS = 256 + LZ_LOOKAHEAD - LZ_THRESHOLD, // 284
    TREE_NODES = 2 * TREE_SYMBOLS - 1,                // 567
    TREE_ROOT = TREE_NODES - 1,                       // 566
    TREE_FREQ_LIMIT = 32768 // the root's frequency at which the tree is rebuilt
};

// Node k's frequency; entry TREE_NODES is a sentinel of 0xFFFF. Frequencies
// never decrease with rising node number.
extern WORD TreeFreq[TREE_NODES + 1];
// Internal node: number of its first child (the second is that + 1).
// Leaf: TREE_NODES + symbol, so any value >= TREE_NODES marks a leaf.
extern WORD TreeChild[TREE_NODES];
// Entries 0-566: each node's parent (the root's is 0, which ends a walk up).
// Entry TREE_NODES + s: the node that is the leaf of symbol s.
extern WORD TreeParent[TREE_NODES + TREE_SYMBOLS];

void ResetTree(void);
// Counts SYMBOL once, first rebuilding when the root has reached the limit.
void AdaptTree(int symbol);
void RebuildTree(void);
// One step of AdaptTree: node C's count has just become K, above the next
// node's; C trades places with the highest node L above it whose frequency is
// below K, subtrees included. Returns L, where the walk to the root goes on.
static inline int ExchangeNodes(int c, WORD k) {
    int l = c + 1, i, j, n;
    // Frequencies rise with the node number, so L ends the run of nodes below
    // K; count it eight nodes at a time while the sentinel is not in reach.
    while (l + 8 <= TREE_NODES) {
        n = (TreeFreq[l + 1] < k) + (TreeFreq[l + 2] < k) + (TreeFreq[l + 3] < k) +
            (TreeFreq[l + 4] < k) + (TreeFreq[l + 5] < k) + (TreeFreq[l + 6] < k) +
            (TreeFreq[l + 7] < k) + (TreeFreq[l + 8] < k);
        l += n;
        if (n < 8)
            goto found;
    }
    while (k > TreeFreq[l + 1])
        l++;
found:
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

// Indexed by the next eight stream bits: the upper six bits of a distance
// and the length of their code (3 to 8 bits). The longest code is eight bits,
// hence 256 entries; the lower six bits follow the code as they are.
extern const BYTE PosUpperTable[256];
extern const BYTE PosLengthTable[256];

#endif
