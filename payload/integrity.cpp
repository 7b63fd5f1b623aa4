#include "integrity.h"

#include "bytes.h"
#include "crc32.h"
#include "names.h"

#include <string.h>

// The entry's own faults, in the order CheckPayload gives them.
static int EntryProblem(const PayloadEntry *entry, DWORD fileSize) {
    unsigned long long end = (unsigned long long)entry->DataOffset + entry->StoredSize;
    if (entry->DataOffset >= MAX_INSTALLER_FILE_SIZE || end > fileSize)
        return PAYLOAD_DATA_OUTSIDE;
    if (entry->ExpandedSize != 0 && (entry->ExpandedSize >= MAX_INSTALLER_FILE_SIZE ||
                                     entry->ExpandedSize > (unsigned long long)entry->StoredSize *
                                                               MAX_EXPANSION_PER_STORED_BYTE))
        return PAYLOAD_EXPANSION_IMPOSSIBLE;
    return PAYLOAD_SOUND;
}

// Whether entry INDEX's target fits MAX_PATH, with its staged and kept
// names; else its file name goes to LONGNAME.
static int TargetFits(int index, const PayloadEntry *entry, const char *windowsDirectory,
                      const char *baseName, const char *saverFileName, WORD firstFileNumber,
                      char *longName) {
    char target[MAX_PATH];
    char staged[MAX_PATH];
    char kept[MAX_PATH];
    if (EntryTargetPath(index, firstFileNumber, entry->Extension, windowsDirectory, baseName,
                        saverFileName, target) &&
        EntryCompanionPaths(index, firstFileNumber, entry->Extension, windowsDirectory, baseName,
                            saverFileName, staged, kept))
        return 1;
    if (!EntryFileName(index, firstFileNumber, entry->Extension, baseName, saverFileName, longName))
        longName[0] = 0;
    return 0;
}

// At the byte after the terminator: whether the checksum record is there,
// and if so whether it is whole and TABLECRC (of the header and every record,
// the terminator included) matches it.
static int CheckRecord(HFILE file, DWORD tableCrc, PayloadSummary *summary) {
    LONG at = _llseek(file, 0, FILE_CURRENT);
    BYTE fixed[PAYLOAD_CHECKSUM_FIXED_SIZE];
    UINT got = _lread(file, fixed, PAYLOAD_CHECKSUM_FIXED_SIZE);
    if (at == HFILE_ERROR || got == (UINT)HFILE_ERROR || got < PAYLOAD_CHECKSUM_MAGIC_SIZE ||
        memcmp(fixed, PAYLOAD_CHECKSUM_MAGIC, PAYLOAD_CHECKSUM_MAGIC_SIZE) != 0)
        return PAYLOAD_SOUND; // no record: a file of another writer
    unsigned long long end = (unsigned long long)(DWORD)at + PAYLOAD_CHECKSUM_FIXED_SIZE +
                             (unsigned long long)summary->EntryCount * PAYLOAD_CHECKSUM_ENTRY_SIZE;
    if (got < PAYLOAD_CHECKSUM_FIXED_SIZE || end > summary->FileSize)
        return PAYLOAD_CHECKSUMS_CUT;
    if (GetLE32(fixed + PAYLOAD_CHECKSUM_MAGIC_SIZE) != tableCrc)
        return PAYLOAD_CHECKSUM_MISMATCH;
    summary->Protected = 1;
    summary->ChecksumsAt = (DWORD)at;
    return PAYLOAD_SOUND;
}

// Leaves the other summary fields as they are, so a refusal still carries the title and entry
// count read so far.
static int Refuse(PayloadSummary *summary, int problem, int index) {
    summary->Problem = problem;
    summary->EntryIndex = index;
    return problem;
}

int CheckPayload(HFILE file, LPCSTR installerName, LPCSTR windowsDirectory,
                 PayloadSummary *summary) {
    memset(summary, 0, sizeof *summary);
    summary->EntryIndex = -1;
    if (file == HFILE_ERROR)
        return Refuse(summary, PAYLOAD_UNREADABLE, -1);
    LONG anchor = _llseek(file, 0, FILE_CURRENT);
    LONG end = _llseek(file, 0, FILE_END);
    if (anchor == HFILE_ERROR || end == HFILE_ERROR || _llseek(file, anchor, FILE_BEGIN) != anchor)
        return Refuse(summary, PAYLOAD_UNREADABLE, -1);
    // A size of 2 GiB or more arrives negative or wrapped from the signed seek.
    if (end < anchor)
        return Refuse(summary, PAYLOAD_FILE_TOO_LARGE, -1);
    summary->FileSize = (DWORD)end;

    BYTE header[PAYLOAD_HEADER_SIZE];
    if (_lread(file, header, PAYLOAD_HEADER_SIZE) != PAYLOAD_HEADER_SIZE) {
        _llseek(file, anchor, FILE_BEGIN);
        return Refuse(summary, PAYLOAD_HEADER_CUT, -1);
    }
    DWORD tableCrc = Crc32Update(0, header, PAYLOAD_HEADER_SIZE);
    memcpy(summary->Title, header, PAYLOAD_TITLE_SIZE);
    summary->FirstFileNumber = GetLE16(header + PAYLOAD_TITLE_SIZE);

    char baseName[MAX_PATH];
    char saverFileName[MAX_PATH];
    InstallerBaseName(installerName, baseName);
    MakeSaverFileName(installerName, saverFileName);

    unsigned long long total = 0;
    int longIndex = -1;
    int problem = PAYLOAD_SOUND;
    int index = 0;
    for (;; index++) {
        BYTE record[PAYLOAD_ENTRY_SIZE];
        if (_lread(file, record, PAYLOAD_ENTRY_SIZE) != PAYLOAD_ENTRY_SIZE) {
            problem = PAYLOAD_NO_TERMINATOR;
            break;
        }
        tableCrc = Crc32Update(tableCrc, record, PAYLOAD_ENTRY_SIZE);
        PayloadEntry entry;
        if (!DecodePayloadEntry(record, &entry)) {
            problem = CheckRecord(file, tableCrc, summary);
            break;
        }
        summary->EntryCount++;
        problem = EntryProblem(&entry, summary->FileSize);
        if (problem != PAYLOAD_SOUND)
            break;
        total += InstalledSize(&entry);
        if (total > 0xFFFFFFFFull) {
            problem = PAYLOAD_TOTAL_TOO_LARGE;
            break;
        }
        if (longIndex < 0 && !TargetFits(index, &entry, windowsDirectory, baseName, saverFileName,
                                         summary->FirstFileNumber, summary->LongName))
            longIndex = index;
    }
    _llseek(file, anchor, FILE_BEGIN);
    if (problem != PAYLOAD_SOUND)
        return Refuse(summary, problem,
                      problem == PAYLOAD_NO_TERMINATOR || problem == PAYLOAD_CHECKSUMS_CUT ||
                              problem == PAYLOAD_CHECKSUM_MISMATCH
                          ? -1
                          : index);
    if (summary->EntryCount == 0)
        return Refuse(summary, PAYLOAD_NO_ENTRIES, -1);
    if (longIndex >= 0)
        return Refuse(summary, PAYLOAD_PATH_TOO_LONG, longIndex);
    summary->LongName[0] = 0;
    summary->TotalBytes = (DWORD)total;
    return PAYLOAD_SOUND;
}

int ReadEntryChecksum(HFILE file, const PayloadSummary *summary, DWORD index, DWORD *crc) {
    *crc = 0;
    if (!summary->Protected || index >= summary->EntryCount)
        return 0;
    LONG was = _llseek(file, 0, FILE_CURRENT);
    if (was == HFILE_ERROR)
        return 0;
    // Inside the file: CheckPayload found the whole record there.
    LONG at = (LONG)(summary->ChecksumsAt + PAYLOAD_CHECKSUM_FIXED_SIZE +
                     index * PAYLOAD_CHECKSUM_ENTRY_SIZE);
    BYTE bytes[PAYLOAD_CHECKSUM_ENTRY_SIZE];
    int read = _llseek(file, at, FILE_BEGIN) == at &&
               _lread(file, bytes, PAYLOAD_CHECKSUM_ENTRY_SIZE) == PAYLOAD_CHECKSUM_ENTRY_SIZE;
    if (_llseek(file, was, FILE_BEGIN) != was || !read)
        return 0;
    *crc = GetLE32(bytes);
    return 1;
}

const char *PayloadProblemText(int problem) {
    switch (problem) {
    case PAYLOAD_SOUND:
        return "sound";
    case PAYLOAD_UNREADABLE:
        return "the installer file cannot be read";
    case PAYLOAD_HEADER_CUT:
        return "cut short inside the payload header";
    case PAYLOAD_NO_TERMINATOR:
        return "cut short inside the entry table (no terminator)";
    case PAYLOAD_NO_ENTRIES:
        return "the entry table has no entry";
    case PAYLOAD_DATA_OUTSIDE:
        return "the data of the entry does not lie inside the file";
    case PAYLOAD_TOTAL_TOO_LARGE:
        return "the installed sizes do not sum within 32 bits";
    case PAYLOAD_EXPANSION_IMPOSSIBLE:
        return "the packed entry cannot expand to its expanded size";
    case PAYLOAD_PATH_TOO_LONG:
        return "the target path does not fit 260 characters";
    case PAYLOAD_FILE_TOO_LARGE:
        return "the installer file is 2 GiB or larger";
    case PAYLOAD_CHECKSUMS_CUT:
        return "cut short inside the checksum record";
    case PAYLOAD_CHECKSUM_MISMATCH:
        return "the header and entry table do not match their CRC-32";
    }
    return "unknown problem";
}
