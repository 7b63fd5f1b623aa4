/*
 * Collects codes as a string of '0' and '1' and packs it into bytes on request. The codes come
 * from the global tree tables, which the constructor resets and each symbol adapts, so a stream
 * must be complete before another writer or a decoder touches the tree.
 */
#include "stream_writer.h"
#include "tree.h"
#include <algorithm>

std::string SymbolCode(int symbol) {
    std::string code;
    // Climbs from the leaf to the root, so the bits come out last first and are reversed below.
    // The first child of a pair is 0, its neighbour 1.
    for (int c = TreeParent[TREE_NODES + symbol]; c != TREE_ROOT; c = TreeParent[c])
        code += c == TreeChild[TreeParent[c]] ? '0' : '1';
    std::reverse(code.begin(), code.end());
    return code;
}

std::string DistanceCode(int distance) {
    int first = 0;
    while (PosUpperTable[first] != distance >> 6)
        first++;
    std::string code;
    // Just the leading bits of the index are the code: distance 64 has upper part 1, found first
    // at 0x20 with length 4, giving 0010 and then 000000.
    for (int i = 7; i >= 8 - PosLengthTable[first]; i--)
        code += (first >> i & 1) ? '1' : '0';
    for (int i = 5; i >= 0; i--)
        code += (distance >> i & 1) ? '1' : '0';
    return code;
}

StreamWriter::StreamWriter() {
    ResetTree();
}

void StreamWriter::Symbol(int symbol) {
    // The code is taken before the tree adapts, because the decoder too reads a symbol with the
    // tree as it was before that symbol.
    bits_ += SymbolCode(symbol);
    AdaptTree(symbol);
}

void StreamWriter::Literal(uint8_t byte) {
    Symbol(byte);
}

void StreamWriter::Match(int length, int distance) {
    // Lengths follow the 256 byte values: 3 becomes symbol 256 and 30 becomes 283.
    Symbol(length + 253);
    bits_ += DistanceCode(distance);
}

void StreamWriter::Bits(const std::string &bits) {
    bits_ += bits;
}

std::vector<uint8_t> StreamWriter::Bytes() const {
    std::vector<uint8_t> bytes((bits_.size() + 7) / 8);
    for (size_t i = 0; i < bits_.size(); i++)
        if (bits_[i] == '1')
            bytes[i / 8] |= (uint8_t)(0x80 >> (i % 8));
    return bytes;
}
