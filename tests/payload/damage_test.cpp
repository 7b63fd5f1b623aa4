// The rule for a damaged entry: each fault alone, and which one is named
// when several come together.
#include "damage.h"

#include <gtest/gtest.h>

namespace {

TEST(PackedEntryDamage, EachFaultInItsOrder) {
    const DWORD crc = 0xA1B2C3D4u;
    const struct {
        const char *what;
        int result;
        DecodeReport report; // Produced, BytesCut, StoredBitsLeft, StoredChecksum
        int checked;
        DWORD recorded;
        int damage;
    } cases[] = {
        {"whole", DECODE_OK, {100, 0, 0, crc}, 1, crc, ENTRY_WHOLE},
        {"the last byte's padding", DECODE_OK, {100, 0, 7, crc}, 1, crc, ENTRY_WHOLE},
        {"a whole byte unused", DECODE_OK, {100, 0, 8, crc}, 1, crc, ENTRY_BYTES_LEFT_OVER},
        {"bits needed past the end",
         DECODE_CUT_SHORT,
         {60, 0, 0, crc},
         1,
         crc,
         ENTRY_NEEDS_BITS_PAST_END},
        {"a last match past the size", DECODE_OK, {100, 3, 0, crc}, 1, crc, ENTRY_RUNS_PAST_SIZE},
        {"another CRC", DECODE_OK, {100, 0, 0, crc ^ 1}, 1, crc, ENTRY_CHECKSUM_MISMATCH},
        {"another CRC, no record", DECODE_OK, {100, 0, 0, crc ^ 1}, 0, 0, ENTRY_WHOLE},
        {"a read failed", DECODE_READ_FAILED, {10, 0, 0, 0}, 1, crc, ENTRY_NOT_DECODED},
        {"a write failed", DECODE_WRITE_FAILED, {10, 0, 0, 0}, 1, crc, ENTRY_NOT_DECODED},
        // A stream that stopped early has not read all its bytes into the
        // CRC: its own fault is named.
        {"a match past the size and another CRC",
         DECODE_OK,
         {100, 3, 900, crc ^ 1},
         1,
         crc,
         ENTRY_RUNS_PAST_SIZE},
        {"bytes over and another CRC",
         DECODE_OK,
         {100, 0, 80, crc ^ 1},
         1,
         crc,
         ENTRY_BYTES_LEFT_OVER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int damage = PackedEntryDamage(c.result, &c.report, c.checked, c.recorded);
        EXPECT_EQ(damage, c.damage) << EntryDamageText(damage);
    }
}

TEST(StoredEntryDamage, OnlyItsCrcWithARecord) {
    EXPECT_EQ(StoredEntryDamage(5, 1, 5), ENTRY_WHOLE);
    EXPECT_EQ(StoredEntryDamage(5, 1, 4), ENTRY_CHECKSUM_MISMATCH);
    EXPECT_EQ(StoredEntryDamage(5, 0, 4), ENTRY_WHOLE);
}

} // namespace
