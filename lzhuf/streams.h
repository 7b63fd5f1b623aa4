// Buffered byte streams between the decoder and the standard library's
// file streams: 16384-byte buffers in module-level storage. A call with a
// null stream and all other arguments 0 resets a stream; no call flushes.
#ifndef QMINST_LZHUF_STREAMS_H
#define QMINST_LZHUF_STREAMS_H

#include <stdio.h>
#include <windows.h>

#define STREAM_BUFFER_SIZE 16384

// Input: bytes of the last refill from InNext on, InAvailable of them still
// to deliver; below 1 the next ReadPtr call refills.
extern BYTE InBuffer[STREAM_BUFFER_SIZE];
extern short InAvailable;
extern short InNext;

// Output: OutFill bytes waiting; the buffer is written out once the fill
// reaches OutThreshold, which is worked out anew (OutThresholdSet 0) at the
// first byte after a reset or a write. OutWritten counts the bytes written
// towards the expected total and restarts once it has reached it.
extern BYTE OutBuffer[STREAM_BUFFER_SIZE];
extern short OutFill;
extern short OutThreshold;
extern WORD OutThresholdSet;
extern DWORD OutWritten;

// One byte of the entry; REMAINING counts the entry's bytes not yet taken,
// this one included, so that a refill never reads past the entry.
WORD ReadPtr(FILE *stream, WORD mode, DWORD remaining);
// Buffers VALUE of a file of EXPECTED bytes; the last block is written as
// soon as the EXPECTED-th byte arrives.
void WritePtr(FILE *stream, BYTE value, WORD mode, DWORD expected);
// Ends the program with exit status 0; MESSAGE is not shown.
void FatalError(const char *message);

#endif
