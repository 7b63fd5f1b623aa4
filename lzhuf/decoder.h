// The adaptive-Huffman LZSS decoder: 4096-byte window, 30-byte lookahead.
#ifndef QMINST_LZHUF_DECODER_H
#define QMINST_LZHUF_DECODER_H

#include <stdio.h>
#include <windows.h>

// Decodes from INPUT (positioned at the entry) to OUTPUT; returns the count produced.
LONG DecodeStream(FILE *input, FILE *output, LONG expandedSize, DWORD storedSize, WORD mode);

#endif
