// Buffered byte streams between the decoder and the standard library's
// file streams: 16384-byte buffers in module-level storage. A call with a
// null stream and all other arguments 0 resets a stream; no call flushes.
// A failed read or write is recorded for the decoder, never fatal.
#ifndef QMINST_LZHUF_STREAMS_H
#define QMINST_LZHUF_STREAMS_H

#include "coder_state.h"
#include <stdio.h>
#include <windows.h>

#define STREAM_BUFFER_SIZE 16384

// Input: bytes of the last refill from InNext on, InAvailable of them still
// to deliver; below 1 the next ReadPtr call refills.
extern CODER_STATE BYTE InBuffer[STREAM_BUFFER_SIZE];
extern CODER_STATE short InAvailable;
extern CODER_STATE short InNext;
// Set by a refill that got fewer bytes than it asked for; cleared by a reset.
extern CODER_STATE WORD InFailed;
// The CRC-32 (Crc32Update) of every byte the refills read since the last
// reset, in order: reckoned once per refill, not per byte. 0 after a reset.
extern CODER_STATE DWORD InChecksum;

// Output: OutFill bytes waiting; the buffer is written out once the fill
// reaches OutThreshold, which is worked out anew (OutThresholdSet 0) at the
// first byte after a reset or a write. OutWritten counts the bytes written
// towards the expected total and restarts once it has reached it.
extern CODER_STATE BYTE OutBuffer[STREAM_BUFFER_SIZE];
extern CODER_STATE short OutFill;
extern CODER_STATE short OutThreshold;
extern CODER_STATE WORD OutThresholdSet;
extern CODER_STATE DWORD OutWritten;
// Set by a block that was not written whole; cleared by a reset.
extern CODER_STATE WORD OutFailed;

// One byte of the entry; REMAINING counts the entry's bytes not yet taken,
// this one included, so that a refill never reads past the entry. A refill
// that gets less than it asks for sets InFailed.
WORD ReadPtr(FILE *stream, WORD mode, DWORD remaining);
// Buffers VALUE of a file of EXPECTED bytes; the last block is written as
// soon as the EXPECTED-th byte arrives. A block not written whole sets
// OutFailed.
void WritePtr(FILE *stream, BYTE value, WORD mode, DWORD expected);

#endif
