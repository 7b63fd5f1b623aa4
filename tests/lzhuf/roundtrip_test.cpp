// Packed streams expanded by the installer's decoder give back the input.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>
#include "damage.h"
#include "decoder.h"
#include "encoder.h"
#include "streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes behind the stored stream in the input file: the decoder must stop
// reading before them.
const Bytes kTrailer(64, 0xFF);

// What one decode leaves behind, gathered while both files are still open, so the checks can run
// after they are closed.
struct Expanded {
    int result;    // a DecodeResult
    long consumed; // input file position after decoding
    Bytes output;
    DecodeReport report;
};

// Runs DecodeEntry over real temporary files. The stream has no end code, since the symbols stand
// for the 256 literals and the lengths 3 to 30, so the decoder is told both sizes: the expanded
// size says when to stop, the stored size how much it may read.
Expanded Expand(const Bytes &packed, size_t size) {
    Expanded result{};
    FILE *in = tmpfile();
    FILE *out = tmpfile();
    if (!in || !out) {
        ADD_FAILURE() << "no temporary file";
        return result;
    }
    fwrite(packed.data(), 1, packed.size(), in);
    // The trailer goes right behind the stream and is left out of the stored size handed to
    // DecodeEntry, so a read past the entry shows in the file position and in the checksum.
    fwrite(kTrailer.data(), 1, kTrailer.size(), in);
    rewind(in);
    result.result = DecodeEntry(in, out, DWORD(size), DWORD(packed.size()));
    // ftell gives the position the decoder has reached; what stdio buffered ahead does not count.
    result.consumed = ftell(in);
    LastDecodeReport(&result.report);
    fflush(out);
    rewind(out);
    // An int keeps a 0xFF byte apart from EOF; in a char the two could be taken for each other and
    // cut the output short.
    int c;
    while ((c = fgetc(out)) != EOF)
        result.output.push_back(uint8_t(c));
    fclose(in);
    fclose(out);
    return result;
}

// Checks one packed stream against its input: result, bytes read, size, bytes, then the checksum
// and the damage verdict. The ASSERT leaves just this helper, so a caller goes on after it fails.
void ExpectRoundTrip(const Bytes &data, const Bytes &packed) {
    Expanded e = Expand(packed, data.size());
    EXPECT_EQ(e.result, DECODE_OK);
    EXPECT_LE(e.consumed, long(packed.size()));
    ASSERT_EQ(e.output.size(), data.size());
    // Compared inside EXPECT_TRUE so that a failure prints the short message instead of two dumps
    // of up to tens of thousands of bytes.
    EXPECT_TRUE(e.output == data) << "expanded bytes differ from the input";
    if (data.empty())
        return; // nothing is decoded, nothing read
    // Whole by the installer's rule: the stream ends in its last stored byte,
    // and its input stream reckoned the CRC-32 of all of it.
    uint32_t crc = (uint32_t)crc32(0, packed.data(), (uInt)packed.size());
    EXPECT_EQ(e.report.StoredChecksum, crc);
    EXPECT_EQ(PackedEntryDamage(e.result, &e.report, 1, crc), ENTRY_WHOLE)
        << EntryDamageText(PackedEntryDamage(e.result, &e.report, 1, crc));
}

// Builds word soup that repeats enough to give matches. The fixed seed makes it the same on each
// run, and the final resize cuts the last word so that the size is exact, as the 16384 and 16385
// cases need.
Bytes Text(size_t size) {
    static const char *words[] = {"Bitte",    "warten",      "der",         "Bildschirmschoner",
                                  "wird",     "installiert", "und",         "Aquarium",
                                  "Fische",   "im",          "Wasser",      "\r\n",
                                  "Datei",    "Verzeichnis", "ben\xF6tigt", "OpenGL",
                                  "Quellmar", "Seite",       "die",         "ist"};
    std::mt19937 rng(7);
    Bytes out;
    while (out.size() < size) {
        const char *w = words[rng() % (sizeof words / sizeof *words)];
        out.insert(out.end(), w, w + strlen(w));
        out.push_back(rng() % 9 == 0 ? ',' : ' ');
    }
    out.resize(size);
    return out;
}

// Takes the low byte of each generator output; the same seed gives the same bytes, so two tests
// can work on one input, as with 40000 bytes and seed 2.
Bytes Random(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(size);
    for (uint8_t &b : out)
        b = uint8_t(rng());
    return out;
}

Bytes Program() {
    std::ifstream f("/bin/true", std::ios::binary);
    // The extra parentheses around the first iterator keep the line from being parsed as a
    // function declaration.
    Bytes out((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_GT(out.size(), 1000u) << "cannot read /bin/true";
    return out;
}

// A random block and the same block again, one window later: distance 4095.
Bytes RepeatAfterWindow() {
    Bytes out = Random(4096, 3);
    // The copy is taken first because a vector must not insert a range of itself: growing would
    // invalidate the source iterators.
    Bytes copy = out;
    out.insert(out.end(), copy.begin(), copy.end());
    return out;
}

// Runs of a byte with distance-0 matches, broken by single other bytes.
Bytes Runs() {
    Bytes out;
    // Run lengths are 1 + (i * 7) % 61, so 1 to 61: 1 for i = 0, 8 for i = 1, 3 for i = 9. Lengths
    // above 31 need more than one match. The byte cycles through 'a' to 'e', so neighbouring runs
    // differ.
    for (int i = 0; i < 300; ++i)
        out.insert(out.end(), size_t(1 + i * 7 % 61), uint8_t('a' + i % 5));
    return out;
}

// An input is made by a plain function, so its bytes are built when the test runs and not when the
// cases are registered.
struct Case {
    const char *name;
    Bytes (*make)();
};

// Sizes sit on the edges of the coder: 16384 bytes fill one output block and 16385 leave one byte
// for a second, 20000 random bytes stay below the first tree rebuild and 40000 go past it.
const Case kCases[] = {
    {"Empty", [] { return Bytes(); }},
    {"OneByte", [] { return Bytes{'A'}; }},
    {"OneBuffer", [] { return Text(16384); }},
    {"OneBufferAndOneByte", [] { return Text(16385); }},
    {"RunOfOneByte", [] { return Bytes(5000, 'x'); }},
    {"Runs", Runs},
    {"LeadingSpaces",
     [] {
         // The window starts out filled with spaces, so these can be matched before any output
         // exists.
         Bytes b(100, ' ');
         Bytes t = Text(2000);
         b.insert(b.end(), t.begin(), t.end());
         return b;
     }},
    {"Text", [] { return Text(60000); }},
    {"Program", Program},
    {"RandomBytes", [] { return Random(20000, 1); }},
    {"PastFirstRebuild", [] { return Random(40000, 2); }},
    {"RepeatAfterWindow", RepeatAfterWindow},
};

// googletest finds this overload by argument lookup and shows the case name; without it the
// struct, with its pointers, would be printed as raw bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<std::tuple<Case, int>> {};

TEST_P(RoundTrip, ExpandsToTheInput) {
    const Case &c = std::get<0>(GetParam());
    const int level = std::get<1>(GetParam());
    Bytes data = c.make();
    LzhufStats stats;
    Bytes packed = PackLzhuf(data.data(), data.size(), level, &stats);
    ExpectRoundTrip(data, packed);
    // Bits round up to whole bytes: 17 bits give (17 + 7) / 8 = 3, so no spare byte may follow the
    // last code.
    EXPECT_EQ(packed.size(), (stats.bits + 7) / 8) << "the stream is not its bits, padded";
}

INSTANTIATE_TEST_SUITE_P(Inputs, RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(0, 1)),
                         [](const auto &info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, hence a name such as Text_Level1.
                             return std::string(std::get<0>(info.param).name) + "_Level" +
                                    std::to_string(std::get<1>(info.param));
                         });

class Levels : public ::testing::TestWithParam<int> {};

TEST_P(Levels, RebuildHappensWithinTheStream) {
    // Random bytes hardly ever repeat three in a row within the window, so nearly each of the
    // 40000 becomes a token of its own and the count passes the rebuild point.
    Bytes data = Random(40000, 2);
    LzhufStats stats;
    Bytes packed = PackLzhuf(data.data(), data.size(), GetParam(), &stats);
    EXPECT_GT(stats.literals + stats.matches, 32485u);
    ExpectRoundTrip(data, packed);
}

TEST_P(Levels, SpacesOfTheInitialWindowNeedNoLiteral) {
    // Sixty spaces are two matches of the greatest length, 30, both copied from the initial
    // window.
    Bytes data(60, ' ');
    LzhufStats stats;
    Bytes packed = PackLzhuf(data.data(), data.size(), GetParam(), &stats);
    EXPECT_EQ(stats.literals, 0u);
    EXPECT_EQ(stats.matches, 2u);
    ExpectRoundTrip(data, packed);
}

TEST_P(Levels, RunIsCodedAsMatches) {
    // The first 'x' is not in the window of spaces and costs a literal; the other 3000 are 100
    // matches of 30, each copying bytes that it has itself just produced.
    Bytes data(3001, 'x');
    LzhufStats stats;
    Bytes packed = PackLzhuf(data.data(), data.size(), GetParam(), &stats);
    EXPECT_EQ(stats.literals, 1u);
    EXPECT_EQ(stats.matches, 100u);
    ExpectRoundTrip(data, packed);
}

INSTANTIATE_TEST_SUITE_P(Both, Levels, ::testing::Values(0, 1));

// Level 0 is the greedy parse, level 1 the better one. The text comes from a fixed seed, so the
// strict comparison gives the same answer on each run.
TEST(RoundTripLevels, BetterParseIsSmallerOnText) {
    Bytes data = Text(60000);
    Bytes greedy = PackLzhuf(data.data(), data.size(), 0);
    Bytes better = PackLzhuf(data.data(), data.size(), 1);
    EXPECT_LT(better.size(), greedy.size());
}

// Codes on a fresh tree, bit for bit: literals 'A' (00001001) and 0x00
// (111001000); length 3 (11001000) with distance 0 (000 000000); length 30
// (11100011) with distance 4095 (11111111 111111); length 4 (11001001) with
// distance 64 (0010 000000); '8' (00000000). The last byte is padded with
// zero bits.
TEST(TokenCodes, FreshTreeCodes) {
    struct {
        // A length of 1 makes the value a literal byte; lengths 3 to 30 make it a distance.
        LzhufToken token;
        Bytes bytes;
        uint64_t bits;
    } table[] = {
        {{1, 'A'}, {0x09}, 8},
        {{1, 0x00}, {0xE4, 0x00}, 9},
        {{1, '8'}, {0x00}, 8},
        {{3, 0}, {0xC8, 0x00, 0x00}, 17},
        {{30, 4095}, {0xE3, 0xFF, 0xFC}, 22},
        {{4, 64}, {0xC9, 0x20, 0x00}, 18},
    };
    for (auto &row : table) {
        LzhufStats stats;
        // Each call has to start from a fresh tree. If the 'A' of the first row stayed counted,
        // length 30 (symbol 283) would take over its old code 00001001.
        EXPECT_EQ(PackLzhufTokens({row.token}, &stats), row.bytes)
            << "length " << row.token.length << " value " << row.token.value;
        EXPECT_EQ(stats.bits, row.bits) << "length " << row.token.length;
    }
}

// A byte whose code is all zero bits still takes its stored byte.
TEST(RoundTripBytes, ByteWithAllZeroCodeIsStored) {
    // '8' is symbol 56, whose fresh code is eight zero bits, the same as padding, so nothing but
    // the sizes tells this stream from an empty one.
    Bytes data{'8'};
    Bytes packed = PackLzhuf(data.data(), data.size(), 1);
    EXPECT_EQ(packed, Bytes{0x00});
    ExpectRoundTrip(data, packed);
}

// Nine byte values counted like Fibonacci numbers from 300 push the unseen
// symbols 18 levels down the tree; a hundred of them follow as literals.
TEST(RoundTripTokens, CodesLongerThanSixteenBits) {
    std::vector<LzhufToken> tokens;
    Bytes data;
    // The counts run 300, 300, 600, 900 and so on to 10200, 26400 in all. With the hundred
    // literals that makes 26500 tokens, short of the 32485 at which a rebuild would halve the
    // counts and flatten the tree.
    unsigned a = 300, b = 300;
    for (int v = 0; v < 9; ++v) {
        for (unsigned i = 0; i < a; ++i) {
            tokens.push_back({1, uint16_t('a' + v)});
            // The tokens are literals throughout, so the expected output is their values in order.
            data.push_back(uint8_t('a' + v));
        }
        unsigned next = a + b;
        a = b;
        b = next;
    }
    for (int v = 0; v < 100; ++v) {
        tokens.push_back({1, uint16_t(128 + v)});
        data.push_back(uint8_t(128 + v));
    }
    LzhufStats stats;
    Bytes packed = PackLzhufTokens(tokens, &stats);
    // The 275 other symbols together weigh less than the smallest count, so they hang below a
    // chain of nine levels; 275 leaves need up to nine levels more, as 2^8 is 256, and 9 + 9 = 18.
    EXPECT_EQ(stats.longestCode, 18);
    ExpectRoundTrip(data, packed);
}

} // namespace
