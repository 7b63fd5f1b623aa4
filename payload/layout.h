// Checking a file against the invariants an installer file must meet, so the
// tools can tell a foreign or damaged file from an installer. Host only.
#ifndef QMINST_PAYLOAD_LAYOUT_H
#define QMINST_PAYLOAD_LAYOUT_H

#include <windows.h>

#include <cstdint>
#include <string>

// Places in a PE32 file, from the optional header's start (e_lfanew + 24).
const uint32_t PE_OPTIONAL_HEADER_AT = 24;
const uint32_t PE_CHECKSUM_AT = 64;
const uint32_t PE_SECURITY_DIRECTORY_AT = 128;     // data directory 4: file offset, size
const uint16_t WIN_CERT_TYPE_PKCS_SIGNED_DATA = 2; // an Authenticode signature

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
    // The certificate table (data directory 4): a file offset, not an RVA; 0
    // and 0 in an unsigned file. Its first certificate's wCertificateType, 0
    // when the table lies outside the file.
    uint32_t certificatesAt = 0;
    uint32_t certificatesSize = 0;
    uint16_t certificateType = 0;
};

// Reads the PE headers and resource directory of PATH. Returns an empty text
// when the file is an installer stub or installer file (a PE32 image with a
// 224-byte optional header; ".rsrc" the last section; "LASTRES" the only named
// resource type and the root's first entry, leading to name 1000 and language
// 1033; its data inside ".rsrc" and ending the section's virtual size; the
// walk of OpenPayloadFile landing on it). Otherwise the first invariant broken.
std::string InspectInstaller(const std::string &path, InstallerLayout &layout);

// The installer file at PATH (a path as the tools' port layer takes it: on
// Windows of any length, through the wide calls) opened for reading and
// walked to its anchor as OpenPayloadFile walks; HFILE_ERROR when it cannot
// be opened or has no anchor. The caller closes the handle.
HFILE OpenInstallerFile(const std::string &path);

#endif
