// Small synthetic PE32 files with a resource directory, for tests of the
// payload walk: the layout an installer stub has, with knobs to break it.
#ifndef QMINST_TESTS_PE_BUILDER_H
#define QMINST_TESTS_PE_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

struct PeShape {
    int sectionCount = 3;
    int rsrcIndex = 2;      // -1: no ".rsrc" section
    char rsrcNameByte5 = 0; // the byte after ".rsrc"
    char rsrcNameBytes67[2] = {0, 0};
    uint16_t rootNamed = 1, rootNumbered = 3; // counts in the root directory header
    uint16_t levelCounts = 1;                 // counts in the name and language directories
    uint32_t lfanew = 0x80;
    // The file header's characteristics, the optional header's magic and subsystem.
    uint16_t characteristics = 0, magic = 0x10B, subsystem = 0;
    std::vector<uint8_t> payload; // bytes placed at the anchor (instead of 4 zero bytes)
};

struct PeFile {
    std::vector<uint8_t> bytes;
    uint32_t anchor; // file offset of the "LASTRES" data
};

PeFile BuildPe(const PeShape &shape);
void WriteFileBytes(const std::string &path, const std::vector<uint8_t> &bytes);
std::vector<uint8_t> ReadFileBytes(const std::string &path);

#endif
