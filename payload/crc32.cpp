#include "crc32.h"

// Slicing by 8: eight tables, where Tables[k][b] is the CRC state change of
// byte B followed by K zero bytes, so that eight bytes cost eight lookups
// and no dependency from one byte to the next. 8 KiB of zeroed storage.
enum { SLICES = 8 };
typedef DWORD CrcTables[SLICES][256];

static void BuildTables(CrcTables tables) {
    for (DWORD b = 0; b < 256; b++) {
        DWORD c = b;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
        tables[0][b] = c;
    }
    for (DWORD b = 0; b < 256; b++)
        for (int k = 1; k < SLICES; k++)
            tables[k][b] = (tables[k - 1][b] >> 8) ^ tables[0][tables[k - 1][b] & 0xFF];
}

#if defined(QMINST_STUB)
// The stub runs one thread: a flag is enough.
static CrcTables Tables;
static int TablesBuilt;

static const DWORD (*GetTables(void))[256] {
    if (!TablesBuilt) {
        BuildTables(Tables);
        TablesBuilt = 1;
    }
    return Tables;
}
#else
// The tools check entries on several threads: a function-local static is
// built once, whoever comes first.
struct BuiltTables {
    CrcTables t;
    BuiltTables() { BuildTables(t); }
};

static const DWORD (*GetTables(void))[256] {
    static const BuiltTables built;
    return built.t;
}
#endif

DWORD Crc32Update(DWORD crc, const void *data, DWORD size) {
    const DWORD(*t)[256] = GetTables();
    const BYTE *p = (const BYTE *)data;
    DWORD c = ~crc;
    while (size >= 8) {
        // Little-endian words from their bytes: no cast, no alignment rule.
        DWORD lo =
            c ^ ((DWORD)p[0] | ((DWORD)p[1] << 8) | ((DWORD)p[2] << 16) | ((DWORD)p[3] << 24));
        DWORD hi = (DWORD)p[4] | ((DWORD)p[5] << 8) | ((DWORD)p[6] << 16) | ((DWORD)p[7] << 24);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    while (size > 0) {
        c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
        size--;
    }
    return ~c;
}
