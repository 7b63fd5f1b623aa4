#include "integrity.h"

#include "bytes.h"
#include "names.h"

#include <string.h>

// The entry's own faults, in the order CheckPayload gives them.
static int EntryProblem(const PayloadEntry *entry, DWORD fileSize) {
    unsigned long long end = (unsigned long long)entry->DataOffset + entry->StoredSize;
    if (entry->DataOffset >= MAX_INSTALLER_FILE_SIZE || end > fileSize)
        return PAYLOAD_DATA_OUTSIDE;
    if (entry->ExpandedSize != 0 && (entry->ExpandedSize >= 0x80000000u ||
                                     entry->ExpandedSize > (unsigned long long)entry->StoredSize *
                                                               MAX_EXPANSION_PER_STORED_BYTE))
        return PAYLOAD_EXPANSION_IMPOSSIBLE;
    return PAYLOAD_SOUND;
}

// Whether entry INDEX's target fits MAX_PATH, with its staged and kept
// names (which need no more room); else its file name goes to LONGNAME.
static int TargetFits(int index, const PayloadEntry *entry, const char *windowsDirectory,
                      const char *baseName, const char *saverFileName, WORD firstFileNumber,
                      char *longName) {
    char target[MAX_PATH];
    char staged[MAX_PATH];
    char kept[MAX_PATH];
    if (EntryTargetPath(index, firstFileNumber, entry->Extension, windowsDirectory, baseName,
                        saverFileName, target) &&
        StagedTargetPath(target, staged) && KeptTargetPath(target, kept))
        return 1;
    if (!EntryFileName(index, firstFileNumber, entry->Extension, baseName, saverFileName, longName))
        longName[0] = 0;
    return 0;
}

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
        PayloadEntry entry;
        if (!DecodePayloadEntry(record, &entry))
            break;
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
        return Refuse(summary, problem, problem == PAYLOAD_NO_TERMINATOR ? -1 : index);
    if (summary->EntryCount == 0)
        return Refuse(summary, PAYLOAD_NO_ENTRIES, -1);
    if (longIndex >= 0)
        return Refuse(summary, PAYLOAD_PATH_TOO_LONG, longIndex);
    summary->LongName[0] = 0;
    summary->TotalBytes = (DWORD)total;
    return PAYLOAD_SOUND;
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
    }
    return "unknown problem";
}
