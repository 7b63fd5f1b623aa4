// The installer's CRC-32 against zlib's.
#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

TEST(Crc32Update, IsZlibsCrc32) {
    EXPECT_EQ(Crc32Update(0, "123456789", 9), 0xCBF43926u); // the polynomial's check value
    EXPECT_EQ(Crc32Update(0, "", 0), 0u);
    EXPECT_EQ(Crc32Update(0x12345678u, "", 0), 0x12345678u);

    std::mt19937 rng(5);
    std::vector<uint8_t> data(70000);
    for (uint8_t &b : data)
        b = (uint8_t)rng();
    // Random starts (every alignment) and lengths (the 8-byte steps and the
    // bytes around them), each in one call and in two pieces.
    for (int i = 0; i < 2000; i++) {
        size_t start = rng() % 64;
        size_t length = i < 100 ? (size_t)i : rng() % (data.size() - start);
        const uint8_t *p = data.data() + start;
        uint32_t want = (uint32_t)crc32(0, p, (uInt)length);
        ASSERT_EQ(Crc32Update(0, p, (DWORD)length), want) << start << "+" << length;
        size_t cut = length ? rng() % length : 0;
        ASSERT_EQ(Crc32Update(Crc32Update(0, p, (DWORD)cut), p + cut, (DWORD)(length - cut)), want)
            << start << "+" << cut << "+" << length - cut;
    }
}

} // namespace
