// The adaptive-Huffman LZSS decoder: 4096-byte window, 30-byte lookahead.
#ifndef QMINST_LZHUF_DECODER_H
#define QMINST_LZHUF_DECODER_H

#include <stdint.h>
#include <stdio.h>
#include <windows.h>

enum DecodeResult {
    DECODE_OK = 0,
    DECODE_CUT_SHORT,    // a symbol needs bits past the stored size
    DECODE_READ_FAILED,  // the installer file gave fewer bytes than the entry holds
    DECODE_WRITE_FAILED, // a block of the output was not written whole
};

// The mode word the installer passes for every entry; the streams do not
// consult it.
#define DECODE_MODE 514

// Decodes from INPUT (positioned at the entry) to OUTPUT until EXPANDEDSIZE
// bytes are produced: never more, a last match is cut at it. Stops at the
// first symbol that needs a bit past STOREDSIZE, or at a failed read or
// write, before that symbol's bytes; the bytes before it may still wait in
// the output buffer, unwritten. Returns a DecodeResult.
int DecodeStream(FILE *input, FILE *output, DWORD expandedSize, DWORD storedSize, WORD mode);

// Resets both streams, then decodes one entry with DECODE_MODE.
int DecodeEntry(FILE *input, FILE *output, DWORD expandedSize, DWORD storedSize);

// How the last DecodeStream went: the bytes produced, the bytes of a last
// match cut off at the expanded size, the stored bits it left unused (a
// sound stream leaves only the last byte's padding), and the CRC-32 of the
// stored bytes the input stream read since its reset (DecodeEntry resets it):
// all StoredSize of them whenever fewer than 8 stored bits are left unused
// and no read failed, since the input is read in order and in whole refills.
struct DecodeReport {
    DWORD Produced;
    DWORD BytesCut;
    uint64_t StoredBitsLeft;
    DWORD StoredChecksum;
};
void LastDecodeReport(DecodeReport *report);

#endif
