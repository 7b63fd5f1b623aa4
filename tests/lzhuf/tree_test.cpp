// The adaptive tree and the distance code tables.
#include "stream_writer.h"
#include "tree.h"
#include <gtest/gtest.h>

namespace {

// Sibling order, sums and parent entries: what every tree must satisfy.
void ExpectSoundTree() {
    // Nodes are ordered by rising frequency, and children sit as neighbours c and c + 1 below
    // their parent. An entry of TREE_NODES or more is a leaf and holds its symbol plus TREE_NODES.
    // The root is compared with the extra entry above it.
    for (int n = 0; n < TREE_NODES; n++) {
        ASSERT_LE(TreeFreq[n], TreeFreq[n + 1]) << "node " << n;
        int c = TreeChild[n];
        if (c >= TREE_NODES) {
            ASSERT_EQ(TreeParent[c], n) << "leaf of symbol " << c - TREE_NODES;
        } else {
            ASSERT_LT(c + 1, n);
            ASSERT_EQ(TreeFreq[n], TreeFreq[c] + TreeFreq[c + 1]) << "node " << n;
            ASSERT_EQ(TreeParent[c], n);
            ASSERT_EQ(TreeParent[c + 1], n);
        }
    }
    // The entry above the root holds the greatest WORD, so no count can break the order at the
    // top.
    ASSERT_EQ(TreeFreq[TREE_NODES], 0xFFFF);
    ASSERT_EQ(TreeParent[TREE_ROOT], 0);
}

TEST(Tree, ResetGivesTheFixedStartingTree) {
    ResetTree();
    // 284 leaves of 1 pair up to 142 nodes of 2, then 71 of 4. These make 35 of 8 and leave one
    // over, which joins an 8 as the 12 at node 532. Odd nodes carried on in this way give 28, 60,
    // 92 and 156, and the root holds 284.
    const struct {
        int first, last, freq;
    } runs[] = {{0, 283, 1},    {284, 425, 2},   {426, 496, 4},   {497, 531, 8},  {532, 532, 12},
                {533, 549, 16}, {550, 550, 28},  {551, 558, 32},  {559, 559, 60}, {560, 562, 64},
                {563, 563, 92}, {564, 564, 128}, {565, 565, 156}, {566, 566, 284}};
    for (const auto &run : runs)
        for (int n = run.first; n <= run.last; n++)
            ASSERT_EQ(TreeFreq[n], run.freq) << "node " << n;
    EXPECT_EQ(TreeChild[TREE_ROOT], 564);
    ExpectSoundTree();
}

TEST(Tree, FreshCodes) {
    ResetTree();
    const struct {
        int symbol;
        const char *code;
    } cases[] = {{56, "00000000"},  {65, "00001001"},  {0, "111001000"},
                 {283, "11100011"}, {256, "11001000"}, {55, "111111111"}};
    for (const auto &c : cases)
        EXPECT_EQ(SymbolCode(c.symbol), c.code) << "symbol " << c.symbol;
    // The lengths fill the code space exactly: 56 symbols of 9 bits take the room of 28 of 8 bits,
    // and 28 + 228 = 256.
    for (int s = 0; s < TREE_SYMBOLS; s++)
        ASSERT_EQ(SymbolCode(s).size(), s < 56 ? 9u : 8u) << "symbol " << s;
}

TEST(Tree, FirstSymbolSixtyFiveTradesPlacesWithTheLeafOf283) {
    ResetTree();
    // Kept to tell which counts rise; the array has one entry more than there are nodes, for the
    // guard above the root.
    WORD before[TREE_NODES + 1];
    memcpy(before, TreeFreq, sizeof before);
    // All leaves have frequency 1, so the leaf of 65 first changes places with the last node of
    // that frequency, 283, and is raised there. Raising it in place would put a 2 in front of ones
    // and break the order.
    AdaptTree(65);

    EXPECT_EQ(TreeParent[TREE_NODES + 65], 283);
    EXPECT_EQ(TreeParent[TREE_NODES + 283], 65);
    EXPECT_EQ(TreeChild[283], TREE_NODES + 65);
    EXPECT_EQ(TreeChild[65], TREE_NODES + 283);
    EXPECT_EQ(TreeFreq[283], 2);
    EXPECT_EQ(TreeFreq[65], 1);
    // The path from 283 to the root. Each of these nodes is already the last of its frequency, so
    // they rise by one without a further exchange.
    const int risen[] = {425, 496, 532, 550, 559, 563, 565, 566};
    for (int n = 0; n < TREE_NODES; n++) {
        bool rises = std::find(std::begin(risen), std::end(risen), n) != std::end(risen);
        if (n != 65 && n != 283) {
            EXPECT_EQ(TreeFreq[n], before[n] + (rises ? 1 : 0)) << "node " << n;
        }
    }
    EXPECT_EQ(TreeFreq[TREE_ROOT], 285);
    EXPECT_EQ(SymbolCode(65), "11100011");
    EXPECT_EQ(SymbolCode(283), "00001001");
    ExpectSoundTree();
}

TEST(Tree, RebuildComesWithTheSymbolThatFindsTheRootAtTheLimit) {
    ResetTree();
    // Counts that keep exchanging: a few symbols far more often than others.
    for (int i = 0; i < TREE_FREQ_LIMIT - TREE_SYMBOLS; i++)
        AdaptTree(i % 7 == 0 ? 256 + i % 28 : (i * i) % 97);
    // A fresh root holds TREE_SYMBOLS and each call adds one, so this many calls end exactly at
    // the limit, with no rebuild yet. That comes with the next symbol.
    ASSERT_EQ(TreeFreq[TREE_ROOT], TREE_FREQ_LIMIT);
    ExpectSoundTree();

    WORD leafFreq[TREE_SYMBOLS];
    for (int s = 0; s < TREE_SYMBOLS; s++)
        leafFreq[s] = TreeFreq[TreeParent[TREE_NODES + s]];
    AdaptTree(3);

    unsigned sum = 0;
    for (int s = 0; s < TREE_SYMBOLS; s++) {
        // Halving rounds up, so a count of 1 stays 1 and no symbol drops to zero and 5 becomes 3.
        // Symbol 3 gains its one after the rebuild, not before, or it would be halved too.
        unsigned halved = (leafFreq[s] + 1) / 2 + (s == 3 ? 1 : 0);
        EXPECT_EQ(TreeFreq[TreeParent[TREE_NODES + s]], halved) << "symbol " << s;
        sum += halved;
    }
    EXPECT_EQ(TreeFreq[TREE_ROOT], sum);
    ExpectSoundTree();
}

// Each leaf count of 1 halves to (1 + 1) / 2 = 1, so the rebuild starts from the same leaves and
// has to pair them just as the reset does.
TEST(Tree, RebuildOfAFreshTreeGivesItBack) {
    ResetTree();
    WORD freq[TREE_NODES + 1], child[TREE_NODES], parent[TREE_NODES + TREE_SYMBOLS];
    memcpy(freq, TreeFreq, sizeof freq);
    memcpy(child, TreeChild, sizeof child);
    memcpy(parent, TreeParent, sizeof parent);
    RebuildTree();
    EXPECT_EQ(0, memcmp(freq, TreeFreq, sizeof freq));
    EXPECT_EQ(0, memcmp(child, TreeChild, sizeof child));
    EXPECT_EQ(0, memcmp(parent, TreeParent, sizeof parent));
}

TEST(Tree, RebuildPlacesANewNodeAboveNodesOfEqualFrequency) {
    // Symbols 0 and 1 counted three times each halve to (3 + 1) / 2 = 2 and
    // come last among the leaves, at 282 and 283; their pair, of 4, is node
    // 425. The pair of nodes 284 and 285 (2 + 2) is made next and goes above
    // it, to 426, not below.
    ResetTree();
    for (int i = 0; i < 2; i++) {
        AdaptTree(0);
        AdaptTree(1);
    }
    RebuildTree();
    ExpectSoundTree();
    EXPECT_EQ(TreeChild[282], TREE_NODES + 1);
    EXPECT_EQ(TreeChild[283], TREE_NODES + 0);
    EXPECT_EQ(TreeFreq[425], 4);
    EXPECT_EQ(TreeChild[425], 282);
    EXPECT_EQ(TreeFreq[426], 4);
    EXPECT_EQ(TreeChild[426], 284);
}

TEST(Tree, DistanceTables) {
    const struct {
        int first, last, upper, length;
    } cases[] = {{0x00, 0x1F, 0, 3},  {0x20, 0x2F, 1, 4},  {0x50, 0x57, 4, 5},
                 {0x90, 0x93, 12, 6}, {0xC0, 0xC1, 24, 7}, {0xFF, 0xFF, 63, 8}};
    // The tables are indexed by the next eight bits of the stream, so a code of length n fills
    // 2^(8 - n) entries in a row: 0x20 to 0x2F for a code of 4 bits.
    for (const auto &c : cases)
        for (int b = c.first; b <= c.last; b++) {
            EXPECT_EQ(PosUpperTable[b], c.upper) << "index " << b;
            EXPECT_EQ(PosLengthTable[b], c.length) << "index " << b;
        }
    // Every upper value has one code, the next one in line when the length grows.
    int code = 0, length = 3;
    // Walks the codes in order. Upper value 0 is 000; the next code, 001, grows to 0010 as the
    // length becomes 4, so its entries start at 2 << 4 = 0x20.
    for (int v = 0; v < 64; v++) {
        int first = 0;
        while (PosUpperTable[first] != v)
            first++;
        while (PosLengthTable[first] > length) {
            code <<= 1;
            length++;
        }
        EXPECT_EQ(first, code << (8 - length)) << "v " << v;
        EXPECT_EQ(PosLengthTable[first], length);
        for (int b = first; b < first + (1 << (8 - length)); b++)
            ASSERT_EQ(PosUpperTable[b], v);
        code++;
    }
    // 4095 has upper part 63 with an 8-bit code and six low bits, 14 ones; 0 has a 3-bit code and
    // six bits, 9 zeros.
    EXPECT_EQ(DistanceCode(4095), "11111111111111");
    EXPECT_EQ(DistanceCode(0), "000000000");
}

} // namespace
