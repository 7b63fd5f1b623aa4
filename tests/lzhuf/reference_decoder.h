// A plain bit-by-bit decoder of the packed stream, written straight from
// the stream's definition (16-bit bit buffer, one tree level per bit), to
// check the production decoder against: same output, same reads and writes.
#ifndef QMINST_TESTS_LZHUF_REFERENCE_DECODER_H
#define QMINST_TESTS_LZHUF_REFERENCE_DECODER_H

#include <stdio.h>
#include <windows.h>

LONG ReferenceDecodeStream(FILE *input, FILE *output, LONG expandedSize, DWORD storedSize,
                           WORD mode);

#endif
