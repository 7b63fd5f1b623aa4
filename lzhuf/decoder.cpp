#include "decoder.h"
#include "streams.h"
#include "tree.h"
#include <stdint.h>
#include <string.h>

// Bits are taken most significant first, bytes in file order. Every byte
// comes from ReadPtr's buffer while the entry's stored size lasts, and is 0
// after it. The reader runs ahead of the bits in use only as far as ReadPtr's
// last refill goes: a byte that would make ReadPtr read from the file is
// taken only when a bit-by-bit reader would take it, that is while the bit
// count is 8 or less at the start of a bit or byte read. So the file is read
// in the same blocks, and at the same points of the output, as byte by byte.
typedef uint64_t BitWord;
enum { BIT_WORD_BITS = 64 };

static BYTE Window[LZ_WINDOW_SIZE];
static BitWord BitBuffer; // the next bit is the top bit
static int BitCount;      // valid bits at the top of BitBuffer
static LONG ExpandedSize;
static DWORD StoredLeft; // stored bytes not yet taken
static FILE *Input;
static WORD Mode;
// The nodes of the last symbol's code, from below the root down to its leaf.
static WORD CodePath[TREE_NODES];

// Bit by bit, as the stream is defined: while 8 or fewer bits are left, one
// more byte, which may cost ReadPtr a read from the file.
static void FillBits(void) {
    BYTE b;
    while (BitCount <= 8) {
        b = 0;
        if (StoredLeft > 0) {
            b = (BYTE)ReadPtr(Input, Mode, StoredLeft);
            StoredLeft--;
        }
        BitBuffer |= (BitWord)b << (BIT_WORD_BITS - 8 - BitCount);
        BitCount += 8;
    }
}

static int NextBit(void) {
    int bit;
    FillBits();
    bit = (int)(BitBuffer >> (BIT_WORD_BITS - 1));
    BitBuffer <<= 1;
    BitCount--;
    return bit;
}

static int NextByte(void) {
    int b;
    FillBits();
    b = (int)(BitBuffer >> (BIT_WORD_BITS - 8));
    BitBuffer <<= 8;
    BitCount -= 8;
    return b;
}

static int ReadSymbol(void) {
    int c = TreeChild[TREE_ROOT];
    while (c < TREE_NODES)
        c = TreeChild[c + NextBit()];
    c -= TREE_NODES;
    AdaptTree(c);
    return c;
}

static int ReadPosition(void) {
    int b = NextByte();
    int v = PosUpperTable[b];
    int n = PosLengthTable[b];
    for (n -= 2; n > 0; n--)
        b = 2 * b + NextBit();
    return v * 64 + (b & 63);
}

// Tops the bit buffer up to more than 56 bits from what ReadPtr already holds
// (or from the zero bytes behind the stored size), never reading the file.
// Bits below BitCount are zero or the true bits of the byte that comes next.
static inline void TopUpBits(void) {
    BitWord w;
    int take;
    if (BitCount > BIT_WORD_BITS - 8)
        return;
    if (InAvailable >= 8) {
        memcpy(&w, InBuffer + InNext, 8);
        w = __builtin_bswap64(w);
        BitBuffer |= w >> BitCount;
        take = (BIT_WORD_BITS - 1 - BitCount) >> 3;
        InNext = (short)(InNext + take);
        InAvailable = (short)(InAvailable - take);
        StoredLeft -= (DWORD)take;
        BitCount += 8 * take;
        return;
    }
    while (BitCount <= BIT_WORD_BITS - 8) {
        if (StoredLeft == 0) {
            BitCount += 8;
        } else if (InAvailable >= 1) {
            BitBuffer |= (BitWord)InBuffer[InNext++] << (BIT_WORD_BITS - 8 - BitCount);
            InAvailable--;
            StoredLeft--;
            BitCount += 8;
        } else {
            break;
        }
    }
}

// AdaptTree for a symbol just decoded along CodePath: the path is the walk
// from the leaf to the root until the first exchange changes it.
static inline void AdaptAlongPath(int symbol, int depth) {
    int c;
    WORD k;
    if (TreeFreq[TREE_ROOT] == TREE_FREQ_LIMIT) {
        AdaptTree(symbol);
        return;
    }
    while (depth > 0) {
        c = CodePath[--depth];
        k = ++TreeFreq[c];
        if (k > TreeFreq[c + 1]) {
            c = TreeParent[ExchangeNodes(c, k)];
            while (c != 0) {
                k = ++TreeFreq[c];
                if (k > TreeFreq[c + 1])
                    c = ExchangeNodes(c, k);
                c = TreeParent[c];
            }
            return;
        }
    }
    TreeFreq[TREE_ROOT]++; // below the sentinel, never exchanged
}

LONG DecodeStream(FILE *input, FILE *output, LONG expandedSize, DWORD storedSize, WORD mode) {
    DWORD produced, expected;
    BitWord bits;
    int r, c, p, depth, b, n, distance, length, s;
    BYTE *out;

    BitBuffer = 0;
    BitCount = 0;
    ExpandedSize = expandedSize;
    if (expandedSize == 0)
        return 0;
    ResetTree();
    // The last LZ_LOOKAHEAD positions are written before a sound stream reads them.
    memset(Window, ' ', LZ_WINDOW_START);
    r = LZ_WINDOW_START;
    produced = 0;
    if (expandedSize < 0)
        return 0;
    Input = input;
    Mode = mode;
    StoredLeft = storedSize;
    expected = (DWORD)expandedSize;

    // The count is compared as a signed number, as the stream defines it.
    while ((LONG)produced < ExpandedSize) {
        TopUpBits();
        bits = BitBuffer;
        c = TreeChild[TREE_ROOT];
        depth = 0;
        do {
            p = c + (int)(bits >> (BIT_WORD_BITS - 1));
            bits <<= 1;
            CodePath[depth++] = (WORD)p;
            c = TreeChild[p];
        } while (c < TREE_NODES);
        c -= TREE_NODES;
        distance = 0;
        if (c < 256 && depth <= BitCount) {
            BitBuffer = bits;
            BitCount -= depth;
            AdaptAlongPath(c, depth);
        } else if (c >= 256 &&
                   depth + PosLengthTable[bits >> (BIT_WORD_BITS - 8)] + 6 <= BitCount) {
            b = (int)(bits >> (BIT_WORD_BITS - 8));
            n = PosLengthTable[b];
            distance = PosUpperTable[b] * 64 + (int)((bits >> (BIT_WORD_BITS - 6 - n)) & 63);
            BitBuffer = bits << (n + 6);
            BitCount -= depth + n + 6;
            AdaptAlongPath(c, depth);
        } else {
            // Fewer bits held than the code needs: bit by bit, which reads
            // the file where the stream's own reader would.
            c = ReadSymbol();
            if (c >= 256)
                distance = ReadPosition();
        }

        if (c < 256) {
            if (OutThresholdSet && OutFill + 1 < OutThreshold)
                OutBuffer[OutFill++] = (BYTE)c;
            else
                WritePtr(output, (BYTE)c, mode, expected);
            Window[r] = (BYTE)c;
            r = (r + 1) & LZ_WINDOW_MASK;
            produced++;
            continue;
        }
        // A match copies from DISTANCE + 1 bytes back, byte by byte, so that
        // it may overlap what it writes; distance 0 repeats the last byte.
        length = c - (256 - LZ_THRESHOLD - 1);
        s = r - distance - 1;
        if (OutThresholdSet && OutFill + length < OutThreshold) {
            out = OutBuffer + OutFill;
            OutFill = (short)(OutFill + length);
            for (n = 0; n < length; n++) {
                b = Window[(s + n) & LZ_WINDOW_MASK];
                Window[r] = (BYTE)b;
                r = (r + 1) & LZ_WINDOW_MASK;
                out[n] = (BYTE)b;
            }
        } else {
            for (n = 0; n < length; n++) {
                b = Window[(s + n) & LZ_WINDOW_MASK];
                WritePtr(output, (BYTE)b, mode, expected);
                Window[r] = (BYTE)b;
                r = (r + 1) & LZ_WINDOW_MASK;
            }
        }
        produced += (DWORD)length;
    }
    return (LONG)produced;
}
