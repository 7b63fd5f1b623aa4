/*
 * Builds a PE image by writing fields at fixed offsets into a zero-filled buffer, and carries byte
 * vectors to and from disk. BuildPe lays out the headers and then equal-sized sections, fills a
 * three-level resource tree in the chosen one and returns where its data starts. Bytes not written
 * stay zero, and the writes are not bounds-checked, so a shape's offsets have to fit the buffer.
 */
#include "pe_builder.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) {
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++)
        b[at + i] = (uint8_t)(v >> (8 * i));
}

} // namespace

PeFile BuildPe(const PeShape &s) {
    const uint32_t sectionRaw = 0x400, sectionVa = 0x1000, rsrcSize = 0x200;
    std::vector<uint8_t> b(sectionRaw + rsrcSize * s.sectionCount, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put32(b, 60, s.lfanew);
    memcpy(&b[s.lfanew], "PE\0\0", 4);
    Put16(b, s.lfanew + 4, 0x14C);
    Put16(b, s.lfanew + 6, (uint16_t)s.sectionCount);
    Put16(b, s.lfanew + 20, 224);
    Put16(b, s.lfanew + 22, s.characteristics);
    Put16(b, s.lfanew + 24, s.magic);
    Put16(b, s.lfanew + 24 + 68, s.subsystem);
    uint32_t anchor = 0;
    for (int i = 0; i < s.sectionCount; i++) {
        // The section table follows the 4-byte signature, 20-byte file header and 224-byte
        // optional header, 248 bytes in all: with lfanew 0x80, section 2 has its header at 0x1C8.
        size_t h = s.lfanew + 248 + 40 * i;
        uint32_t raw = sectionRaw + rsrcSize * i, va = sectionVa * (i + 1);
        const char *name = i == s.rsrcIndex ? ".rsrc" : (i == 0 ? ".text" : ".data");
        memcpy(&b[h], name, strlen(name));
        if (i == s.rsrcIndex) {
            b[h + 5] = (uint8_t)s.rsrcNameByte5;
            b[h + 6] = (uint8_t)s.rsrcNameBytes67[0];
            b[h + 7] = (uint8_t)s.rsrcNameBytes67[1];
        }
        Put32(b, h + 8, rsrcSize);
        Put32(b, h + 12, va);
        Put32(b, h + 16, rsrcSize);
        Put32(b, h + 20, raw);
        if (i != s.rsrcIndex)
            continue;
        // Root at 0 (entry at 16), type directory at 0x30 (entry 0x40), name
        // directory at 0x60 (entry 0x70), data entry at 0x90, the type name
        // "LASTRES" at 0xA0, the data at 0xB4 ending the virtual size.
        Put16(b, raw + 12, s.rootNamed);
        // By default 1 + 3 entries of 8 bytes fill 0x10 to 0x2F, right up to the type directory;
        // only the first is written.
        Put16(b, raw + 14, s.rootNumbered);
        Put32(b, raw + 16, 0x800000A0u);
        Put32(b, raw + 20, 0x80000030u);
        Put16(b, raw + 0x30 + 14, s.levelCounts);
        Put32(b, raw + 0x40, 1000);
        Put32(b, raw + 0x44, 0x80000060u);
        Put16(b, raw + 0x60 + 14, s.levelCounts);
        Put32(b, raw + 0x70, 1033);
        Put32(b, raw + 0x74, 0x90);
        // This is an RVA, while the directory entries above hold offsets from the section's start.
        Put32(b, raw + 0x90, va + 0xB4);
        Put32(b, raw + 0x94, 4);
        Put16(b, raw + 0xA0, 7);
        for (int k = 0; k < 7; k++)
            Put16(b, raw + 0xA2 + 2 * k, (uint8_t) "LASTRES"[k]);
        Put32(b, h + 8, 0xB8); // virtual size ends behind the 4 data bytes
        anchor = raw + 0xB4;
    }
    if (s.rsrcIndex >= 0 && !s.payload.empty()) {
        // Cuts off everything from the anchor on, later sections included, so that the payload
        // ends the file; the headers keep their sizes.
        b.resize(anchor);
        b.insert(b.end(), s.payload.begin(), s.payload.end());
    }
    return {b, anchor};
}

void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream(path, std::ios::binary).write((const char *)bytes.data(), (long)bytes.size());
}

// A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}
