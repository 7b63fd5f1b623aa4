#ifndef QMINST_LZHUF_EXPAND_H
#define QMINST_LZHUF_EXPAND_H

#include <windows.h>

// Expands the packed entry at FILEOFFSET of the installer's own file into
// TARGETPATH. 1 after decoding; 0 when the program's own path is unknown.
int ExpandEntry(HINSTANCE instance, DWORD fileOffset, DWORD expandedSize, DWORD storedSize,
                const char *targetPath);

#endif
