// Buffered byte streams between the decoder and the standard library's
// file streams: 16384-byte buffers in module-level storage.
#ifndef QMINST_LZHUF_STREAMS_H
#define QMINST_LZHUF_STREAMS_H

#include <stdio.h>
#include <windows.h>

WORD ReadPtr(FILE *stream, WORD mode, DWORD remaining);
void WritePtr(FILE *stream, BYTE value, WORD mode, DWORD expected);
void FatalError(const char *message);

#endif
