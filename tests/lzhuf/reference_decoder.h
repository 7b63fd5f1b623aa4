// A plain bit-by-bit decoder of the packed stream, written straight from
// the stream's definition (16-bit bit buffer, one tree level per bit), to
// check the production decoder against: same output, same reads and writes.
#ifndef QMINST_TESTS_LZHUF_REFERENCE_DECODER_H
#define QMINST_TESTS_LZHUF_REFERENCE_DECODER_H

#include <stdio.h>
#include <windows.h>

// Returns a DecodeResult, and stops where DecodeStream stops: at the first
// symbol that needs a bit past the stored size, or a failed read or write,
// before that symbol's bytes; a last match is cut at the expanded size.
int ReferenceDecodeStream(FILE *input, FILE *output, DWORD expandedSize, DWORD storedSize,
                          WORD mode);

#endif
