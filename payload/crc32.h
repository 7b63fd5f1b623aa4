// CRC-32 with the reflected polynomial 0xEDB88320, inverted before and after,
// as zlib's crc32 computes it: Crc32Update(0, data, size) is the CRC of DATA,
// and a CRC carried across calls gives the CRC of the bytes joined.
#ifndef QMINST_PAYLOAD_CRC32_H
#define QMINST_PAYLOAD_CRC32_H

#include <windows.h>

// CRC carries the CRC of the bytes before DATA (0 at the start); returns the
// CRC of those bytes followed by SIZE bytes of DATA, at any alignment. The
// first call builds the tables into zeroed storage (no file size in the stub);
// on the host that build is safe from several threads at once.
DWORD Crc32Update(DWORD crc, const void *data, DWORD size);

#endif
