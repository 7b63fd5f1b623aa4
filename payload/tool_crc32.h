// The CRC-32 that the tools and the installer writer reckon themselves:
// zlib's crc32 where the build links zlib (the host), the installer's own
// Crc32Update otherwise (the Windows build of the tools). The same values
// either way. Host only.
#ifndef QMINST_PAYLOAD_TOOL_CRC32_H
#define QMINST_PAYLOAD_TOOL_CRC32_H

#include <cstddef>
#include <cstdint>

#if QMINST_TOOLS_ZLIB
#include <zlib.h>
#else
#include "crc32.h"
#endif

// CRC carries the CRC of the bytes before DATA (0 at the start).
inline uint32_t ToolCrc32(uint32_t crc, const void *data, size_t size) {
    const unsigned char *p = (const unsigned char *)data;
    // zlib takes lengths of 32 bits.
    const size_t most = 1u << 30;
    while (size > 0) {
        size_t n = size < most ? size : most;
#if QMINST_TOOLS_ZLIB
        crc = (uint32_t)crc32(crc, p, (uInt)n);
#else
        crc = (uint32_t)Crc32Update(crc, p, (DWORD)n);
#endif
        p += n;
        size -= n;
    }
    return crc;
}

#endif
