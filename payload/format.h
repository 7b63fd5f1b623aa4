// The payload behind the anchor: a 34-byte PayloadHeader, 16-byte
// PayloadEntry records up to a terminator whose StoredSize is 0, then the
// entries' data. Integers are little-endian and unsigned.
#ifndef QMINST_PAYLOAD_FORMAT_H
#define QMINST_PAYLOAD_FORMAT_H

#include <windows.h>

#define PAYLOAD_TITLE_SIZE 32
#define PAYLOAD_HEADER_SIZE 34 // Title, then FirstFileNumber (u16)
#define PAYLOAD_ENTRY_SIZE 16
#define PAYLOAD_EXTENSION_SIZE 4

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
