/*
 * Decodes a packed stream one tree level per bit: ReferenceDecodeStream walks from the root to a
 * leaf with Bit, lets Adapt count the symbol, and for a match reads the distance with Byte and Bit
 * before copying from the window. The reader's state and the window are static and the tree tables
 * are global, so two decodings cannot be interleaved. Failures of ReadPtr and WritePtr are seen
 * through InFailed and OutFailed, checked once per symbol.
 */
#include "reference_decoder.h"
#include "decoder.h"
#include "streams.h"
#include "tree.h"

namespace {

unsigned char window[4096];
WORD bitBuffer;
BYTE bitCount;
DWORD storedLeft;
// Counts bits handed out, not bytes fetched, as Refill runs ahead. It has 64 bits because a stored
// size times 8 can exceed 32.
uint64_t bitsUsed;
FILE *in;
WORD modeWord;

// Tops the buffer up to 9 to 16 bits, the next bit being the highest. With 3 bits left, the new
// byte is shifted by 5 and lands right below them. Past the stored size zeros go in without a
// read.
void Refill() {
    while (bitCount <= 8) {
        WORD b = 0;
        if (storedLeft > 0) {
            b = ReadPtr(in, modeWord, storedLeft);
            storedLeft--;
        }
        bitBuffer = (WORD)(bitBuffer | (b << (8 - bitCount)));
        bitCount = (BYTE)(bitCount + 8);
    }
}

int Bit() {
    Refill();
    bitsUsed++;
    int bit = bitBuffer >> 15;
    bitBuffer = (WORD)(bitBuffer << 1);
    bitCount--;
    return bit;
}

int Byte() {
    Refill();
    bitsUsed += 8;
    int b = bitBuffer >> 8;
    bitBuffer = (WORD)(bitBuffer << 8);
    bitCount = (BYTE)(bitCount - 8);
    return b;
}

// The adaptation step by step: count the node, and where its count has
// passed the next node's, exchange it with the last node of lower count.
void Adapt(int symbol) {
    if (TreeFreq[566] == 32768)
        RebuildTree();
    int c = TreeParent[567 + symbol];
    do {
        WORD k = ++TreeFreq[c];
        if (k > TreeFreq[c + 1]) {
            int l = c + 1;
            // Nodes are kept in order of count. If nodes 10 to 12 count 3 and node 13 counts 5,
            // raising node 10 to 4 exchanges it with node 12.
            while (k > TreeFreq[l + 1])
                l++;
            TreeFreq[c] = TreeFreq[l];
            TreeFreq[l] = k;
            int i = TreeChild[c];
            TreeParent[i] = (WORD)l;
            // Below 567 a child value names the first of two sibling nodes, and both need the new
            // parent; from 567 on it is a single leaf.
            if (i < 567)
                TreeParent[i + 1] = (WORD)l;
            int j = TreeChild[l];
            TreeParent[j] = (WORD)c;
            if (j < 567)
                TreeParent[j + 1] = (WORD)c;
            TreeChild[l] = (WORD)i;
            TreeChild[c] = (WORD)j;
            c = l;
        }
        c = TreeParent[c];
    } while (c != 0);
}

} // namespace

int ReferenceDecodeStream(FILE *input, FILE *output, DWORD expandedSize, DWORD storedSize,
                          WORD mode) {
    bitBuffer = 0;
    bitCount = 0;
    bitsUsed = 0;
    if (expandedSize == 0)
        return DECODE_OK;
    ResetTree();
    // Only 4066 bytes are filled; the last 30 keep what the previous call left.
    for (int i = 0; i < 4066; i++)
        window[i] = 0x20;
    int r = 4066;
    DWORD produced = 0;
    in = input;
    modeWord = mode;
    storedLeft = storedSize;
    while (produced < expandedSize) {
        int c = TreeChild[566];
        while (c < 567)
            c = TreeChild[c + Bit()];
        c -= 567;
        Adapt(c);
        int d = 0;
        if (c >= 256) {
            int b = Byte();
            int v = PosUpperTable[b];
            // Eight bits are already read, and the code is its prefix plus 6 low bits, hence
            // length minus 2 more. Distance 64 is 0010 000000: prefix length 4, so 2 more bits, v
            // = 1 and low bits 0.
            for (int n = PosLengthTable[b] - 2; n > 0; n--)
                b = 2 * b + Bit();
            d = v * 64 + (b & 63);
        }
        if (InFailed)
            return DECODE_READ_FAILED;
        if (bitsUsed > (uint64_t)storedSize * 8)
            return DECODE_CUT_SHORT;
        if (c < 256) {
            WritePtr(output, (BYTE)c, mode, expandedSize);
            window[r] = (unsigned char)c;
            r = (r + 1) & 4095;
            produced++;
            if (OutFailed)
                return DECODE_WRITE_FAILED;
            continue;
        }
        DWORD len = (DWORD)(c - 253);
        if (len > expandedSize - produced)
            len = expandedSize - produced;
        // This may be negative, as with r = 5 and d = 4095; the mask below wraps -4091 to 5.
        int s = r - d - 1;
        for (DWORD k = 0; k < len; k++) {
            // Reading after each store lets a match overlap its own output, so distance 0 repeats
            // one byte.
            unsigned char x = window[(s + k) & 4095];
            WritePtr(output, x, mode, expandedSize);
            window[r] = x;
            r = (r + 1) & 4095;
        }
        produced += len;
        if (OutFailed)
            return DECODE_WRITE_FAILED;
    }
    return DECODE_OK;
}
