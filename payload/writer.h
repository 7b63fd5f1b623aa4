// Writing installer files: a stub up to its anchor, then the payload. Host
// only (the tools and the tests); the stub never writes a payload.
#ifndef QMINST_PAYLOAD_WRITER_H
#define QMINST_PAYLOAD_WRITER_H

#include <cstdint>
#include <string>
#include <vector>

struct InstallerEntry {
    std::vector<uint8_t> data; // the stored bytes: the file itself, or its packed stream
    uint32_t expandedSize = 0; // 0 for a stored entry
    char extension[4] = {};    // with its dot, NUL-padded
};

struct InstallerContents {
    uint8_t title[32] = {}; // Windows-1252, NUL-padded
    uint16_t firstFileNumber = 2;
    std::vector<InstallerEntry> entries;
};

// The payload as it stands from the anchor on, for an anchor at file offset
// ANCHOR: header, entry table, terminator, then the data in index order with
// absolute DataOffsets.
std::vector<uint8_t> BuildPayload(uint32_t anchor, const InstallerContents &contents);

// Writes STUB up to its anchor followed by the payload to OUT, through a
// temporary file renamed at the end: a failure leaves no partial output.
// Refuses a stub that is not one, and an output of 2 GiB or more. Returns an
// empty text, or what went wrong.
std::string WriteInstaller(const std::string &stubPath, const std::string &outPath,
                           const InstallerContents &contents);

#endif
