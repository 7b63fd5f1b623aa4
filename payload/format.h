// The payload behind the anchor: a 34-byte PayloadHeader, 16-byte
// PayloadEntry records up to a terminator whose StoredSize is 0, optionally
// the checksum record, then the entries' data. Integers are little-endian
// and unsigned. docs/payload-format.md gives every byte.
#ifndef QMINST_PAYLOAD_FORMAT_H
#define QMINST_PAYLOAD_FORMAT_H

#include <windows.h>

#define PAYLOAD_TITLE_SIZE 32
#define PAYLOAD_HEADER_SIZE 34 // Title, then FirstFileNumber (u16)
#define PAYLOAD_ENTRY_SIZE 16
#define PAYLOAD_EXTENSION_SIZE 4

// 2 GiB: an installer file, and so every offset and end of data in it, stays
// below this, for the installer seeks with signed 32-bit positions; so does
// a packed entry's ExpandedSize.
#define MAX_INSTALLER_FILE_SIZE 0x80000000u

// The checksum record, right after the terminator in files that qminst pack
// writes: PAYLOAD_CHECKSUM_MAGIC (8 bytes), the CRC-32 of the header and every
// record, terminator included, then one CRC-32 per entry, in table order, of
// its StoredSize stored bytes. Data offsets are absolute, so a reader that
// stops at the terminator passes over it. Files of other writers lack it.
#define PAYLOAD_CHECKSUM_MAGIC "QMCRC32\x1A"
#define PAYLOAD_CHECKSUM_MAGIC_SIZE 8
#define PAYLOAD_CHECKSUM_FIXED_SIZE 12 // the magic, then the table's CRC-32 (u32)
#define PAYLOAD_CHECKSUM_ENTRY_SIZE 4  // each entry's CRC-32 (u32)

struct PayloadEntry {
    DWORD DataOffset;                       // from the first byte of the installer file
    DWORD StoredSize;                       // 0 marks the terminator
    DWORD ExpandedSize;                     // 0: stored as is; else packed, expanding to this size
    char Extension[PAYLOAD_EXTENSION_SIZE]; // with its dot; NUL-ended when shorter
};

// Copies the 32-byte Title into TITLE (which keeps its 33rd byte untouched);
// writes nothing when the payload cannot be opened. Always returns 0.
int ReadPayloadTitle(HINSTANCE instance, char *title);

// Reading the entry table from a handle at the anchor: skip the title, read
// FirstFileNumber (1, or 0 on a short read, which ends the table), then read
// records one at a time. ReadPayloadEntry returns 1 for an entry and 0 for
// the terminator or a short read, after which ENTRY is not to be used.
int SkipPayloadTitle(HFILE file);
int ReadFirstFileNumber(HFILE file, WORD *firstFileNumber);
int ReadPayloadEntry(HFILE file, PayloadEntry *entry);
// The PAYLOAD_ENTRY_SIZE bytes of RECORD into ENTRY; 0 for the terminator.
int DecodePayloadEntry(const BYTE *record, PayloadEntry *entry);

// The bytes an entry installs: ExpandedSize when not 0, else StoredSize.
DWORD InstalledSize(const PayloadEntry *entry);

#endif
