// The one rule for a damaged payload, shared by the installer, which checks
// its own file before it shows or writes anything, and the tools, which call
// a file damaged exactly when the installer would refuse it.
#ifndef QMINST_PAYLOAD_INTEGRITY_H
#define QMINST_PAYLOAD_INTEGRITY_H

#include "format.h"

#include <windows.h>

enum PayloadProblem {
    PAYLOAD_SOUND = 0,
    PAYLOAD_UNREADABLE,           // the handle is not open, or a seek fails
    PAYLOAD_HEADER_CUT,           // the file ends inside the 34-byte header
    PAYLOAD_NO_TERMINATOR,        // the file ends before the terminator record
    PAYLOAD_NO_ENTRIES,           // the terminator comes first
    PAYLOAD_DATA_OUTSIDE,         // an entry's data does not lie inside the file
    PAYLOAD_TOTAL_TOO_LARGE,      // the installed sizes do not sum within 32 bits
    PAYLOAD_EXPANSION_IMPOSSIBLE, // a packed entry cannot expand to its ExpandedSize
    PAYLOAD_PATH_TOO_LONG,        // a target path does not fit MAX_PATH
    PAYLOAD_FILE_TOO_LARGE,       // the file is 2 GiB or larger
    PAYLOAD_CHECKSUMS_CUT,        // the file ends inside the checksum record
    PAYLOAD_CHECKSUM_MISMATCH     // the header and table do not give their recorded CRC-32
};

// The most bytes one stored byte of a packed entry can yield. Every symbol
// costs at least one bit: a literal yields one byte; a match yields at most
// 30 bytes for at least 10 bits (one for its symbol, nine for its distance:
// eight for the upper part and at least one more). So a bit yields at most
// 3 bytes, and a stored byte at most 24.
#define MAX_EXPANSION_PER_STORED_BYTE 24

struct PayloadSummary {
    int Problem;                        // a PayloadProblem
    int EntryIndex;                     // the entry at fault, or -1
    char Title[PAYLOAD_TITLE_SIZE + 1]; // as stored, NUL-ended, not trimmed
    WORD FirstFileNumber;
    DWORD EntryCount; // entries read before the terminator (or the fault)
    DWORD TotalBytes; // the installed bytes; valid when the payload is sound
    DWORD FileSize;
    char LongName[MAX_PATH]; // PAYLOAD_PATH_TOO_LONG: the target's file name
    // 1 when the checksum record follows the terminator (and was read whole,
    // its table CRC-32 matching), at file offset ChecksumsAt; 0 and 0 for a
    // file without one, or when the check gave up before the terminator.
    int Protected;
    DWORD ChecksumsAt;
};

// Walks the payload once from FILE, a handle positioned at the anchor, and
// leaves it there again. INSTALLERNAME is the installer's own file name (no
// directory, Windows-1252); WINDOWSDIRECTORY as GetWindowsDirectoryA gives
// it (the tools pass "C:\WINDOWS"). Refuses an unreadable handle, a file of
// 2 GiB or more, or a cut header; then each record as it is read, so that a
// damaged table is given up at its first impossible record: an entry whose
// data does not lie wholly inside the file; a packed entry whose
// ExpandedSize is 2 GiB or more or more than MAX_EXPANSION_PER_STORED_BYTE
// times its StoredSize; installed sizes whose sum passes 32 bits; a table
// that the file's end cuts before its terminator. Right after the
// terminator, PAYLOAD_CHECKSUM_MAGIC_SIZE bytes equal to
// PAYLOAD_CHECKSUM_MAGIC mark the checksum record: the file's end inside it
// is PAYLOAD_CHECKSUMS_CUT, a CRC-32 of the header and records (terminator
// included) other than the recorded one PAYLOAD_CHECKSUM_MISMATCH; else the
// payload is Protected. Anything else there (fewer bytes, other bytes) is a
// file without the record, read as before: a file of another writer whose
// first entry's data begins with these 8 bytes by chance is vanishingly rare
// (the saver's data begins "MZ"), and then only its CRCs would refuse it.
// Then an empty table, and only when nothing else is wrong, a target path
// (by EntryTargetPath, with its staged and kept names) that does not fit:
// 259 characters fit. Returns SUMMARY->Problem.
int CheckPayload(HFILE file, LPCSTR installerName, LPCSTR windowsDirectory,
                 PayloadSummary *summary);

// The recorded CRC-32 of entry INDEX (below SUMMARY->EntryCount) of the
// payload that CheckPayload passed as SUMMARY, read from FILE (a handle on
// the installer file, at any position; it is left where it was) into CRC.
// Returns 1 with CRC set; 0 when the payload is not Protected (CRC is set to
// 0 then; the entry has no checksum to compare, as in files of other
// writers), INDEX is out of range, or the seek or read fails (the caller
// then cannot check the entry and refuses it as unreadable).
int ReadEntryChecksum(HFILE file, const PayloadSummary *summary, DWORD index, DWORD *crc);

// The reason in English, for the tools; the caller adds the entry's index or
// LongName where the problem names one.
const char *PayloadProblemText(int problem);

#endif
