// Builds packed streams bit by bit for the tests: codes of literals and
// matches taken from the adaptive tree as the decoder will hold it (the
// writer adapts the tree as the decoder does), or raw bit strings.
#ifndef QMINST_TESTS_LZHUF_STREAM_WRITER_H
#define QMINST_TESTS_LZHUF_STREAM_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

class StreamWriter {
  public:
    StreamWriter(); // starts from a fresh tree
    void Literal(uint8_t byte);
    void Match(int length, int distance); // length 3-30, distance 0-4095
    void Bits(const std::string &bits);   // '0' and '1', most significant first
    std::vector<uint8_t> Bytes() const;   // zero bits fill the last byte

  private:
    void Symbol(int symbol);
    std::string bits_;
};

// The code of SYMBOL in the tree as it stands.
std::string SymbolCode(int symbol);
// The code of a distance: upper six bits by the fixed code, then lower six.
std::string DistanceCode(int distance);

#endif
