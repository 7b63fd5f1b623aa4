// DecodeStream: fixed codes, the window, the bit reader's edges, the blocks
// read and written, and agreement with a plain bit-by-bit decoder.
#include "decoder.h"
#include "reference_decoder.h"
#include "stream_log.h"
#include "stream_writer.h"
#include "streams.h"
#include "tree.h"
#include <gtest/gtest.h>
#include <random>

namespace {

typedef LoggedDecode Decoded;

Decoded Decode(const std::vector<uint8_t> &data, DWORD expanded, DWORD stored,
               StreamDecoder decoder = DecodeStream) {
    return DecodeLogged(decoder, data, expanded, stored);
}

Decoded Decode(const std::vector<uint8_t> &data, DWORD expanded) {
    return Decode(data, expanded, (DWORD)data.size());
}

std::vector<uint8_t> Bytes(const std::string &bits) {
    StreamWriter w;
    w.Bits(bits);
    return w.Bytes();
}

std::vector<uint8_t> Text(const std::string &s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(DecodeStream, FixedCodesOnAFreshTree) {
    const struct {
        const char *what;
        std::string bits;
        DWORD expanded;
        std::vector<uint8_t> out;
    } cases[] = {
        {"symbol 65", "00001001", 1, Text("A")},
        {"symbol 0", "111001000", 1, {0}},
        {"symbol 56", "00000000", 1, Text("8")},
        {"256: match of 3, distance 0 copies the space before 4066",
         "11001000"
         "000000000",
         3, Text("   ")},
        {"283: match of 30 from 4065 back: spaces",
         "11100011"
         "11111111"
         "100001",
         30, Text(std::string(30, ' '))},
        // After 'A' the leaf of 283 holds the code that 65 had.
        {"distance 0, length 30 repeats a literal",
         "00001001"
         "00001001"
         "000000000",
         31, Text(std::string(31, 'A'))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = Decode(Bytes(c.bits), c.expanded);
        EXPECT_EQ(d.result, DECODE_OK);
        EXPECT_EQ(d.out, c.out);
    }
}

TEST(DecodeStream, LastThirtyWindowPositionsCarryOverToTheNextEntry) {
    // Distance 4095 reaches the position about to be written: at the start
    // of an entry, 4066, which the entry before left holding its 1st byte.
    StreamWriter first;
    std::string letters = "0123456789abcdefghijklmnopqrst";
    for (char ch : letters)
        first.Literal((uint8_t)ch);
    ASSERT_EQ(Decode(first.Bytes(), 30).out, Text(letters));

    Decoded d = Decode(Bytes("11001000"
                             "11111111111111"),
                       3);
    EXPECT_EQ(d.out, Text("012"));
}

TEST(DecodeStream, BitReaderAtTheEndOfTheStoredBytes) {
    const struct {
        const char *what;
        std::vector<uint8_t> data;
        DWORD stored;
        DWORD expanded;
        int result;
        std::vector<uint8_t> out;
        std::vector<size_t> reads;
    } cases[] = {
        // The first bit makes the reader take two bytes; with one stored,
        // the second is a 0 that is not read (0xFF would decode otherwise),
        // and the symbol that would need it is refused: the 'A' before it
        // still waits for the block of 2 and is never written.
        {"stored size 1", {0x09, 0xFF}, 1, 2, DECODE_CUT_SHORT, {}, {1}},
        {"stored size 2", {0x09, 0xFF}, 2, 1, DECODE_OK, Text("A"), {2}},
        // 11100100 and a ninth bit from beyond the stored byte.
        {"symbol cut by the end", {0xE4}, 1, 1, DECODE_CUT_SHORT, {}, {1}},
        {"stored size 0 reads nothing", {0x09}, 0, 1, DECODE_CUT_SHORT, {}, {}},
        // A match's distance cut by the end: 256, then 9 bits of distance.
        {"distance cut by the end", {0xC8, 0x00}, 2, 3, DECODE_CUT_SHORT, {}, {2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Decoded d = Decode(c.data, c.expanded, c.stored);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.out, c.out);
        EXPECT_EQ(d.log.Reads(), c.reads);
    }
}

TEST(DecodeStream, NothingHappensForExpandedSizeZero) {
    Decoded d = Decode({0x09, 0x09}, 0);
    EXPECT_EQ(d.result, DECODE_OK);
    EXPECT_TRUE(d.log.events.empty());
}

// 40000 literals, TEXT, as a packed stream into W.
void Literals(StreamWriter &w, std::vector<uint8_t> &text) {
    for (int i = 0; i < 40000; i++) {
        text.push_back((uint8_t)(i * 7));
        w.Literal(text.back());
    }
}

// A claimed size far beyond what the stored bytes hold ends at the first
// bit they lack, after the blocks that were whole, however large the claim.
TEST(DecodeStream, StopsAtTheFirstBitPastTheStoredSize) {
    StreamWriter w;
    std::vector<uint8_t> text;
    Literals(w, text);
    for (DWORD expanded : {40001u, 0x7FFFFFF6u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(expanded);
        Decoded d = Decode(w.Bytes(), expanded);
        DecodeReport report;
        LastDecodeReport(&report);
        EXPECT_EQ(d.result, DECODE_CUT_SHORT);
        EXPECT_EQ(report.Produced, 40000u);
        EXPECT_EQ(d.out, std::vector<uint8_t>(text.begin(), text.begin() + 2 * 16384));
    }
}

TEST(DecodeStream, FailedReadsAndWritesEndTheDecoding) {
    StreamWriter w;
    std::vector<uint8_t> text;
    Literals(w, text);
    std::vector<uint8_t> packed = w.Bytes();
    // The file ends 10 bytes short of the stored size: the third read comes
    // short when about 29,000 bytes are decoded, one block of them written.
    Decoded cut = Decode(std::vector<uint8_t>(packed.begin(), packed.end() - 10), 40000,
                         (DWORD)packed.size());
    EXPECT_EQ(cut.result, DECODE_READ_FAILED);
    EXPECT_EQ(cut.log.Reads().size(), 3u);
    EXPECT_EQ(cut.out, std::vector<uint8_t>(text.begin(), text.begin() + 16384));
    // The disk takes a block and a half.
    Decoded full = DecodeLogged(DecodeStream, packed, 40000, (DWORD)packed.size(), 16384 + 8192);
    EXPECT_EQ(full.result, DECODE_WRITE_FAILED);
    EXPECT_EQ(full.out.size(), 16384u + 8192);
    EXPECT_EQ(full.log.Writes(), (std::vector<size_t>{16384, 8192}));
}

TEST(DecodeStream, ReadsTheStoredBytesInBlocksAndNothingBehindThem) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(2 * 16384 + 100 + 999); // 999 bytes of the next entry
    for (auto &b : data)
        b = (uint8_t)rng();
    Decoded d = Decode(data, 1000000, 2 * 16384 + 100);
    EXPECT_EQ(d.log.Reads(), (std::vector<size_t>{16384, 16384, 100}));
}

TEST(DecodeStream, WritesTheExpandedSizeInBlocks) {
    const struct {
        DWORD expanded;
        std::vector<size_t> writes;
    } cases[] = {{5, {5}}, {16384, {16384}}, {16385, {16384, 1}}, {32768, {16384, 16384}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expanded);
        StreamWriter w;
        std::vector<uint8_t> text;
        for (DWORD i = 0; i < c.expanded; i++) {
            text.push_back((uint8_t)(i * i >> 3));
            w.Literal(text.back());
        }
        Decoded d = Decode(w.Bytes(), c.expanded);
        EXPECT_EQ(d.result, DECODE_OK);
        EXPECT_EQ(d.log.Writes(), c.writes);
        EXPECT_TRUE(d.out == text);
    }
}

TEST(DecodeStream, LastMatchIsCutAtTheExpandedSize) {
    // 'A' and a match of 30: 31 bytes for an expanded size of 2.
    Decoded d = Decode(Bytes("00001001"
                             "00001001"
                             "000000000"),
                       2);
    DecodeReport report;
    LastDecodeReport(&report);
    EXPECT_EQ(d.result, DECODE_OK);
    EXPECT_EQ(d.log.Writes(), std::vector<size_t>{2});
    EXPECT_EQ(d.out, Text("AA"));
    EXPECT_EQ(report.Produced, 2u);
    EXPECT_EQ(report.BytesCut, 29u);
}

TEST(DecodeStream, TreeIsRebuiltWithThe32485thSymbol) {
    const int symbols = TREE_FREQ_LIMIT - TREE_SYMBOLS + 1; // 32485
    StreamWriter w;
    std::vector<uint8_t> text;
    for (int i = 0; i < symbols + 300; i++) {
        // Skewed counts, so that halving them changes the codes.
        uint8_t b = (uint8_t)(i % 3 ? 'e' : (i * 31) % 251);
        w.Literal(b);
        text.push_back(b);
    }
    std::vector<uint8_t> packed = w.Bytes();

    Decoded before = Decode(packed, symbols - 1);
    EXPECT_EQ(TreeFreq[TREE_ROOT], TREE_FREQ_LIMIT);
    EXPECT_EQ(before.out, std::vector<uint8_t>(text.begin(), text.begin() + symbols - 1));

    Decoded with = Decode(packed, symbols);
    EXPECT_LT(TreeFreq[TREE_ROOT], TREE_FREQ_LIMIT / 2 + TREE_SYMBOLS);

    Decoded all = Decode(packed, (DWORD)text.size());
    EXPECT_EQ(all.out, text);
}

TEST(DecodeStream, StartsAfreshForEveryEntry) {
    StreamWriter w;
    for (char ch : std::string("entry"))
        w.Literal((uint8_t)ch);
    std::vector<uint8_t> packed = w.Bytes();
    EXPECT_EQ(Decode(packed, 5).out, Text("entry"));
    EXPECT_EQ(Decode(packed, 5).out, Text("entry"));
}

// The production decoder reads ahead within ReadPtr's buffer and decodes
// several tree levels per step; the bytes, reads and writes must be those of
// the plain decoder on any input, damaged streams and short files included.
TEST(DecodeStream, AgreesWithThePlainDecoderOnArbitraryStreams) {
    const struct {
        unsigned seed;
        size_t size;     // bytes in the file
        long storedDiff; // stored size minus file size
        DWORD expanded;
    } cases[] = {
        {1, 100, 0, 5000},          {2, 3000, 0, 20000},     {3, 40000, 0, 200000},
        {4, 40000, -20000, 120000}, {5, 20000, 500, 100000}, // file ends inside the entry
        {6, 70000, 0, 400000},      {7, 16384, 0, 60000},    {8, 16383, 1, 60000},
        {9, 0, 10, 1000},           {10, 5000, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seed);
        std::mt19937 rng(c.seed);
        std::vector<uint8_t> data(c.size);
        for (auto &b : data)
            b = (uint8_t)(rng() & rng()); // more zero bits: deep codes and long runs
        DWORD stored = (DWORD)((long)c.size + c.storedDiff);
        Decoded plain = Decode(data, c.expanded, stored, ReferenceDecodeStream);
        Decoded fast = Decode(data, c.expanded, stored);
        EXPECT_EQ(fast.result, plain.result);
        EXPECT_TRUE(fast.out == plain.out);
        EXPECT_TRUE(fast.log.events == plain.log.events);
    }
}

TEST(DecodeStream, AgreesWithThePlainDecoderWhereTheFileEndsInsideTheEntry) {
    // The plain reader takes a byte ahead of the bits it uses; past the end
    // of the file every such byte costs a read, and the reads before, among
    // and after the writes must come where that reader makes them.
    std::string text = "Quellmar Bildschirmschoner fuer Aquarien";
    for (size_t n = 1; n <= text.size(); n++) {
        SCOPED_TRACE(n);
        StreamWriter w;
        for (size_t i = 0; i < n; i++)
            w.Literal((uint8_t)text[i]);
        w.Match(30, (int)n - 1);
        std::vector<uint8_t> packed = w.Bytes();
        for (DWORD extra : {1, 2, 1000}) {
            DWORD stored = (DWORD)packed.size() + extra;
            Decoded plain = Decode(packed, (DWORD)n + 30, stored, ReferenceDecodeStream);
            Decoded fast = Decode(packed, (DWORD)n + 30, stored);
            EXPECT_EQ(fast.result, plain.result);
            EXPECT_TRUE(fast.out == plain.out);
            EXPECT_TRUE(fast.log.events == plain.log.events) << "stored " << stored;
        }
    }
}

} // namespace
