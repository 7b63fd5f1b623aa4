// The adaptive-Huffman LZSS decoder: 4096-byte window, 30-byte lookahead.
#ifndef QMINST_LZHUF_DECODER_H
#define QMINST_LZHUF_DECODER_H

#include <stdio.h>
#include <windows.h>

// Decodes from INPUT (positioned at the entry) to OUTPUT; returns the count produced.
LONG DecodeStream(FILE *input, FILE *output, LONG expandedSize, DWORD storedSize, WORD mode);

// How the last DecodeStream used its stored bits, for checking an entry: the
// zero bits it took in past the stored size (a sound stream needs none), and
// the stored bits it left (a sound stream leaves only the last byte's padding).
void DecodedBitUse(DWORD *bitsPastStored, DWORD *storedBitsLeft);

#endif
