// SHA-256 (FIPS 180-4) of a stream of bytes, for the integrity manifest of
// `list --json`.
#ifndef QMINST_TOOLS_SHA256_H
#define QMINST_TOOLS_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
  public:
    Sha256();
    // Adds SIZE bytes at DATA; any number of calls, of any sizes.
    void Add(const void *data, size_t size);
    // The digest of every byte added, as 64 lower-case hex digits. Ends the
    // hash: no Add after it.
    std::string HexDigest();

  private:
    void Block(const uint8_t *block);
    uint32_t state_[8];
    uint8_t buffer_[64];
    size_t buffered_ = 0;
    uint64_t length_ = 0; // bytes added
};

#endif
