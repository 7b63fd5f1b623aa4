// ReadPtr and WritePtr over logged memory streams.
#include "stream_log.h"
#include "streams.h"
#include <gtest/gtest.h>
#include <zlib.h>

namespace {

// Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, a value comes back only after 256 bytes, so
// lost, doubled or shifted bytes show up.
std::vector<uint8_t> Counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 7 + 1);
    return v;
}

// Takes COUNT bytes as the decoder does: REMAINING counts down from STORED.
std::vector<uint8_t> TakeBytes(FILE *f, DWORD stored, size_t count) {
    std::vector<uint8_t> got;
    // The remaining count includes the byte about to be taken: for a stored size of 5 the calls
    // pass 5, 4, 3, 2, 1. A refill uses it to size its read.
    for (size_t i = 0; i < count; i++)
        got.push_back((uint8_t)ReadPtr(f, 514, stored - (DWORD)i));
    return got;
}

// With 16385 stored bytes the first refill asks for 16384; when these are used up the remaining
// count is 1, so the second asks for a single byte and leaves the 50 bytes behind the entry alone.
TEST(ReadPtr, RefillsWithWhatTheEntryStillHoldsAtMost16384) {
    const struct {
        size_t stored;
        std::vector<size_t> reads;
    } cases[] = {{1, {1}},
                 {5, {5}},
                 {16384, {16384}},
                 {16385, {16384, 1}},
                 {2 * 16384 + 100, {16384, 16384, 100}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        std::vector<uint8_t> data = Counting(c.stored + 50); // data behind the entry
        IoLog log;
        FILE *f = OpenLoggedInput(data, log);
        // The buffer outlives the stream and the test, so each case has to clear it before its
        // first read.
        ReadPtr(NULL, 0, 0);
        std::vector<uint8_t> got = TakeBytes(f, (DWORD)c.stored, c.stored);
        CloseLogged(f);
        EXPECT_EQ(got, std::vector<uint8_t>(data.begin(), data.begin() + c.stored));
        EXPECT_EQ(log.Reads(), c.reads);
        // The refills reckon the CRC-32 of the entry's bytes, none behind it.
        EXPECT_EQ(InChecksum, crc32(0, data.data(), (uInt)c.stored));
        ReadPtr(NULL, 0, 0);
        EXPECT_EQ(InChecksum, 0u) << "a reset starts it anew";
    }
}

TEST(ReadPtr, ShortReadDeliversWhatCameThenTheFrontByteAgainAndAgain) {
    // The refill asks for 10 bytes and gets 3. Those come out in order, and the calls after them
    // give the front byte, 0x11, instead of stopping.
    std::vector<uint8_t> data = {0x11, 0x22, 0x33};
    IoLog log;
    FILE *f = OpenLoggedInput(data, log);
    ReadPtr(NULL, 0, 0);
    EXPECT_EQ(TakeBytes(f, 10, 6), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x11, 0x11, 0x11}));
    CloseLogged(f);
    // Guards the index below, which would be undefined on an empty log.
    ASSERT_FALSE(log.Reads().empty());
    EXPECT_EQ(log.Reads()[0], 10u);
}

TEST(ReadPtr, ResetClearsTheBufferAndTheNextCallReads) {
    std::vector<uint8_t> first = {1, 2, 3, 4}, empty;
    IoLog log;
    FILE *f = OpenLoggedInput(first, log);
    ReadPtr(NULL, 0, 0);
    // The refill brings in four bytes and this call hands out the first, so the next in line would
    // be 2 if the reset did not drop the rest.
    ReadPtr(f, 514, 4); // three bytes of this fill stay behind
    CloseLogged(f);
    EXPECT_EQ(ReadPtr(NULL, 0, 0), 0);
    // A file that yields nothing now gives the zeroed front byte, not 2.
    IoLog log2;
    FILE *g = OpenLoggedInput(empty, log2);
    EXPECT_EQ(ReadPtr(g, 514, 3), 0);
    CloseLogged(g);
    EXPECT_EQ(log2.Reads(), std::vector<size_t>{3});
}

// The total is passed with each byte, which is how the last, partly filled block gets written
// without a flush call: 40000 is 16384 + 16384 + 7232, and the 7232 go out with byte 40000.
TEST(WritePtr, WritesBlocksOf16384AndTheRestWithTheLastByte) {
    const struct {
        DWORD expected;
        std::vector<size_t> writes;
    } cases[] = {{1, {1}},
                 {5, {5}},
                 {16384, {16384}},
                 {16385, {16384, 1}},
                 {32768, {16384, 16384}},
                 {40000, {16384, 16384, 7232}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<uint8_t> data = Counting(c.expected), sink;
        IoLog log;
        FILE *f = OpenLoggedOutput(sink, log);
        WritePtr(NULL, 0, 0, 0);
        for (DWORD i = 0; i < c.expected; i++) {
            WritePtr(f, data[i], 514, c.expected);
            // Nothing waits once the last byte is in.
            if (i + 1 == c.expected) {
                EXPECT_EQ(sink.size(), c.expected);
            }
        }
        CloseLogged(f);
        EXPECT_EQ(log.Writes(), c.writes);
        EXPECT_EQ(sink, data);
    }
}

// Reaching the total writes the block and starts the count again at zero. Bytes 5 to 8 are then
// held back, and byte 9, the fifth since, brings the second write of five.
TEST(WritePtr, BytesPastTheTotalWaitForAThresholdOfTheirOwn) {
    std::vector<uint8_t> sink;
    IoLog log;
    FILE *f = OpenLoggedOutput(sink, log);
    WritePtr(NULL, 0, 0, 0);
    for (int i = 0; i < 5 + 4; i++) // four beyond the total of five
        WritePtr(f, (BYTE)i, 514, 5);
    EXPECT_EQ(log.Writes(), std::vector<size_t>{5});
    WritePtr(f, 9, 514, 5); // the fifth of the new count
    EXPECT_EQ(log.Writes(), (std::vector<size_t>{5, 5}));
    CloseLogged(f);
    EXPECT_EQ(sink, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(WritePtr, ResetDropsWaitingBytesAndTheCount) {
    std::vector<uint8_t> sink;
    IoLog log;
    FILE *f = OpenLoggedOutput(sink, log);
    WritePtr(NULL, 0, 0, 0);
    // Three bytes wait for a total of ten. Had their count survived the reset, the first byte of
    // the next total of four would already complete it, 3 + 1, and the write would come too early
    // and with 0xAA in it.
    for (int i = 0; i < 3; i++)
        WritePtr(f, 0xAA, 514, 10);
    WritePtr(NULL, 0, 0, 0);
    for (int i = 0; i < 4; i++)
        WritePtr(f, (BYTE)i, 514, 4);
    CloseLogged(f);
    EXPECT_EQ(log.Writes(), std::vector<size_t>{4});
    EXPECT_EQ(sink, (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST(WritePtr, ShortWriteIsRecordedAndTheProgramGoesOn) {
    // The file takes 3 bytes of the block of 5, or the whole first block of
    // 16384 and 10 bytes of the second.
    for (size_t capacity : {3, 16394}) {
        SCOPED_TRACE(capacity);
        std::vector<uint8_t> sink;
        IoLog log;
        FILE *f = OpenLoggedOutput(sink, log, capacity);
        WritePtr(NULL, 0, 0, 0);
        // A total of 5 makes one write, at the last byte. A total of 32768 makes two: the first
        // block of 16384 fits, and the second, again at the last byte, finds room for 10.
        DWORD expected = capacity < 16384 ? 5 : 32768;
        for (DWORD i = 0; i < expected; i++) {
            WritePtr(f, 1, 514, expected);
            // OutFailed has to stay zero up to the very byte that triggers the short write, and
            // WritePtr goes on returning to its caller instead of ending the program.
            EXPECT_EQ(OutFailed != 0, i + 1 >= expected) << i;
        }
        CloseLogged(f);
        EXPECT_EQ(sink.size(), capacity);
        // The failure flag lives as long as the buffer state, so the reset clears it for the next
        // capacity.
        WritePtr(NULL, 0, 0, 0);
        EXPECT_EQ(OutFailed, 0);
    }
}

TEST(ReadPtr, ShortRefillIsRecordedUntilTheReset) {
    std::vector<uint8_t> data = {1, 2, 3};
    IoLog log;
    FILE *f = OpenLoggedInput(data, log);
    ReadPtr(NULL, 0, 0);
    // A refill that gets all it asked for is no failure, even if it takes the last byte of the
    // file.
    EXPECT_EQ(ReadPtr(f, 514, 3), 1);
    EXPECT_EQ(InFailed, 0);
    ReadPtr(NULL, 0, 0);
    rewind(f);
    ReadPtr(f, 514, 10); // the entry claims more than the file holds
    EXPECT_EQ(InFailed, 1);
    ReadPtr(NULL, 0, 0);
    EXPECT_EQ(InFailed, 0);
    CloseLogged(f);
}

} // namespace
