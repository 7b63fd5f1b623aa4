#ifndef QMINST_LZHUF_EXPAND_H
#define QMINST_LZHUF_EXPAND_H

#include <windows.h>

// Expands the packed entry at FILEOFFSET of the installer file open as
// INSTALLER into the file open for writing as TARGET. Both streams are made
// over duplicates of the handles, which this call closes again; the caller
// keeps and closes its own. INSTALLER's shared position is left anywhere.
// Returns a DecodeResult: DECODE_OK only when EXPANDEDSIZE bytes were
// decoded and written out whole; DECODE_READ_FAILED also when the input
// cannot be set up or sought, DECODE_WRITE_FAILED also when the output
// cannot be set up or its last block is not written on closing. How the
// stream went (LastDecodeReport) is the decoder's.
int ExpandEntry(HFILE installer, DWORD fileOffset, DWORD expandedSize, DWORD storedSize,
                HANDLE target);

#endif
