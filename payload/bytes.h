// Little-endian field access for the installer file's records. Records are
// always decoded field by field from their bytes, never by casting a struct.
#ifndef QMINST_PAYLOAD_BYTES_H
#define QMINST_PAYLOAD_BYTES_H

#include <windows.h>

inline WORD GetLE16(const BYTE *p) {
    return (WORD)(p[0] | (p[1] << 8));
}

inline DWORD GetLE32(const BYTE *p) {
    return (DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24);
}

inline void PutLE16(BYTE *p, WORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
}

inline void PutLE32(BYTE *p, DWORD v) {
    p[0] = (BYTE)v;
    p[1] = (BYTE)(v >> 8);
    p[2] = (BYTE)(v >> 16);
    p[3] = (BYTE)(v >> 24);
}

#endif
