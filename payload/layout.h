// Checking a file against the invariants an installer file must meet, so the
// tools can tell a foreign or damaged file from an installer. Host only.
#ifndef QMINST_PAYLOAD_LAYOUT_H
#define QMINST_PAYLOAD_LAYOUT_H

#include <cstdint>
#include <string>

struct InstallerLayout {
    uint64_t fileSize = 0;
    uint32_t lfanew = 0;
    uint16_t sectionCount = 0;
    uint16_t optionalHeaderSize = 0;
    int rsrcIndex = -1; // position of ".rsrc" in the section table
    uint32_t rsrcVirtualAddress = 0;
    uint32_t rsrcVirtualSize = 0;
    uint32_t rsrcRawData = 0;
    uint32_t rsrcRawSize = 0;
    uint32_t anchor = 0;         // file offset of the "LASTRES" data
    uint32_t anchorDataSize = 0; // the data entry's Size (4 in a stub)
};

// Reads the PE headers and resource directory of PATH. Returns an empty text
// when the file is an installer stub or installer file (a PE32 image with a
// 224-byte optional header; ".rsrc" the last section; "LASTRES" the only named
// resource type and the root's first entry, leading to name 1000 and language
// 1033; its data inside ".rsrc" and ending the section's virtual size; the
// walk of OpenPayloadFile landing on it). Otherwise the first invariant broken.
std::string InspectInstaller(const std::string &path, InstallerLayout &layout);

#endif
