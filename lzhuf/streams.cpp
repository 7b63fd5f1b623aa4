/*
 * Hands out input bytes and takes in output bytes one at a time, while file access and the CRC run
 * in blocks. Each direction keeps its state in the variables below, so two streams of one
 * direction cannot be interleaved. A short read or write only sets a flag and the bytes keep
 * flowing, so the caller must look at the flags.
 */
#include "streams.h"
#include "crc32.h"
#include <string.h>

CODER_STATE BYTE InBuffer[STREAM_BUFFER_SIZE];
CODER_STATE short InAvailable;
CODER_STATE short InNext;
CODER_STATE WORD InFailed;
CODER_STATE DWORD InChecksum;

CODER_STATE BYTE OutBuffer[STREAM_BUFFER_SIZE];
CODER_STATE short OutFill;
CODER_STATE short OutThreshold;
CODER_STATE WORD OutThresholdSet;
CODER_STATE DWORD OutWritten;
CODER_STATE WORD OutFailed;

WORD ReadPtr(FILE *stream, WORD mode, DWORD remaining) {
    DWORD request;
    if (stream == NULL && mode == 0 && remaining == 0) {
        memset(InBuffer, 0, sizeof InBuffer);
        InAvailable = 0;
        InNext = 0;
        InFailed = 0;
        InChecksum = 0;
        return 0;
    }
    if (InAvailable < 1) {
        // A read that gets nothing leaves the front byte of the last fill in
        // place and InAvailable at -1 after this byte, so the next call reads again.
        request = remaining < STREAM_BUFFER_SIZE ? remaining : STREAM_BUFFER_SIZE;
        InAvailable = (short)fread(InBuffer, 1, request, stream);
        InNext = 0;
        if ((DWORD)InAvailable < request)
            InFailed = 1;
        InChecksum = Crc32Update(InChecksum, InBuffer, (DWORD)InAvailable);
    }
    InAvailable--;
    return InBuffer[InNext++];
}

void WritePtr(FILE *stream, BYTE value, WORD mode, DWORD expected) {
    DWORD left;
    if (stream == NULL && value == 0 && mode == 0 && expected == 0) {
        OutThresholdSet = 0;
        memset(OutBuffer, 0, sizeof OutBuffer);
        OutFill = 0;
        OutThreshold = 0;
        OutWritten = 0;
        OutFailed = 0;
        return;
    }
    OutBuffer[OutFill++] = value;
    if (!OutThresholdSet) {
        if (OutWritten >= expected)
            OutWritten = 0;
        left = expected - OutWritten;
        // For 20000 expected bytes the first threshold is 16384 and the next 3616, so the last
        // block goes out without a flush.
        OutThreshold = (short)(left < STREAM_BUFFER_SIZE ? left : STREAM_BUFFER_SIZE);
        OutThresholdSet = 1;
    }
    if (OutFill >= OutThreshold) {
        if ((short)(WORD)fwrite(OutBuffer, 1, (size_t)OutFill, stream) != OutFill)
            OutFailed = 1;
        // Counts the block even when its write fell short, so the thresholds still end at the
        // expected total.
        OutWritten += (DWORD)OutFill;
        OutFill = 0;
        OutThresholdSet = 0;
    }
}
