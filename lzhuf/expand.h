#ifndef QMINST_LZHUF_EXPAND_H
#define QMINST_LZHUF_EXPAND_H

#include <windows.h>

// Expands the packed entry at FILEOFFSET of the installer's own file into
// TARGETPATH, which is created or truncated. Returns 1 only when the target
// was written whole and closed; 0 when the program's own path is unknown,
// either file cannot be opened, the seek fails, the stream is damaged or a
// write fails. The caller removes a target that was not written whole.
int ExpandEntry(HINSTANCE instance, DWORD fileOffset, DWORD expandedSize, DWORD storedSize,
                const char *targetPath);

#endif
