#include "placement.h"

#include "anchor.h"
#include "expand.h"
#include "format.h"
#include "integrity.h"
#include "names.h"
#include "sequence.h"
#include "state.h"

#include <string.h>

#define COPY_CHUNK 2048

// Serves the stored copies when LocalAlloc cannot give the copy buffer, so
// that the installation still works.
static char FallbackCopyBuffer[COPY_CHUNK];

// The target of entry INDEX (1 and on) into TARGET, then the data
// directory's three levels below the Windows directory are made, one after
// another, the last named BASENAME (a level that exists already is passed
// over; one that cannot be made shows when the target cannot be created in
// it). 0 when the target would not fit MAX_PATH or the Windows directory is
// unknown; nothing is made then.
static int DataTargetPath(int index, WORD firstFileNumber, const PayloadEntry *entry,
                          const char *baseName, char *target) {
    char level[MAX_PATH];
    if (!WindowsDirectory(level) || !EntryTargetPath(index, firstFileNumber, entry->Extension,
                                                     level, baseName, SaverFileName, target))
        return 0;
    // Each level is a prefix of the target, so it fits.
    const char *levels[] = {DATA_DIRECTORY_TOP, DATA_DIRECTORY_SUB, baseName};
    for (const char *piece : levels) {
        AppendBackslash(level);
        AppendPath(level, piece);
        CreateDirectoryA(level, NULL);
    }
    return 1;
}

// Copies the StoredSize bytes at DataOffset into the file at PATH, in chunks
// of COPY_CHUNK. 1 only when all of them were read, written and the file
// closed without error; a DataOffset of 2 GiB or more cannot be sought to.
static int CopyStoredEntry(HFILE payload, const PayloadEntry *entry, const char *path,
                           char *buffer) {
    if (entry->DataOffset >= MAX_INSTALLER_FILE_SIZE ||
        _llseek(payload, (LONG)entry->DataOffset, FILE_BEGIN) != (LONG)entry->DataOffset)
        return 0;
    HFILE out = _lcreat(path, 0);
    if (out == HFILE_ERROR)
        return 0;
    DWORD written = 0;
    while (written < entry->StoredSize) {
        UINT got = _lread(payload, buffer, COPY_CHUNK);
        if (got == (UINT)HFILE_ERROR || got == 0)
            break;
        UINT take = got;
        if (take > entry->StoredSize - written)
            take = entry->StoredSize - written;
        if (_lwrite(out, buffer, take) != take)
            break;
        written += take;
    }
    int closed = _lclose(out) != HFILE_ERROR;
    return closed && written == entry->StoredSize;
}

// Writes one entry under its temporary name beside TARGET (TemporaryTargetPath)
// and moves it over TARGET when whole; the temporary file never stays. 0 for
// a read-only TARGET. PAYLOAD is closed around a packed entry, whose decoder
// opens the installer file itself, and opened again at the anchor:
// HFILE_ERROR there fails the entry.
static int PlaceEntry(HFILE *payload, const PayloadEntry *entry, const char *target, char *buffer) {
    // A read-only file is not replaced, on every platform alike (Windows
    // refuses the move over it; Wine would make it).
    DWORD attributes = GetFileAttributesA(target);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return 0;
    char temp[MAX_PATH];
    if (!TemporaryTargetPath(target, temp))
        return 0;

    int whole;
    if (entry->ExpandedSize != 0) {
        _lclose(*payload);
        whole = ExpandEntry(InstanceHandle, entry->DataOffset, entry->ExpandedSize,
                            entry->StoredSize, temp);
        *payload = OpenPayload(InstanceHandle, 1000, "LASTRES");
        whole = whole && *payload != HFILE_ERROR;
    } else {
        whole = CopyStoredEntry(*payload, entry, temp, buffer);
    }
    if (whole && MoveFileExA(temp, target, MOVEFILE_REPLACE_EXISTING))
        return 1;
    DeleteFileA(temp);
    return 0;
}

int PlaceEntries(HWND dialog, char *failedTarget) {
    // Without a path that fits, the saver's target is named empty (the
    // payload check has refused such an installer before).
    char saverPath[MAX_PATH];
    int saverFits = SaverInstallPath(saverPath);
    strcpy(failedTarget, saverPath);

    HFILE payload = OpenPayload(InstanceHandle, 1000, "LASTRES");
    if (payload == HFILE_ERROR)
        return 0;
    WORD firstFileNumber = 0;
    if (!SkipPayloadTitle(payload) || !ReadFirstFileNumber(payload, &firstFileNumber)) {
        _lclose(payload);
        return 0;
    }
    // The data directory's last level: the base name of the dialog's module.
    char modulePath[MAX_PATH] = "";
    char baseName[MAX_PATH];
    HINSTANCE owner = (HINSTANCE)(LONG_PTR)GetWindowLongA(dialog, GWL_HINSTANCE);
    GetModuleFileNameA(owner, modulePath, MAX_PATH);
    InstallerBaseName(modulePath, baseName);
    HLOCAL block = LocalAlloc(LMEM_FIXED, COPY_CHUNK);
    char *buffer = block ? (char *)block : FallbackCopyBuffer;

    int placed = 1;
    PayloadEntry entry;
    for (int index = 0; placed && ReadPayloadEntry(payload, &entry); index++) {
        char target[MAX_PATH];
        int fits;
        if (index == 0) {
            fits = saverFits;
            strcpy(target, saverPath);
        } else {
            fits = DataTargetPath(index, firstFileNumber, &entry, baseName, target);
        }
        strcpy(failedTarget, target);
        LONG tablePosition = _llseek(payload, 0, FILE_CURRENT);
        placed = fits && PlaceEntry(&payload, &entry, target, buffer) &&
                 _llseek(payload, tablePosition, FILE_BEGIN) == tablePosition;
    }

    if (block)
        LocalFree(block);
    if (payload != HFILE_ERROR)
        _lclose(payload);
    if (placed)
        failedTarget[0] = 0;
    return placed;
}

// system.ini gets the short form of the installed file's path; without one,
// the long path if the file exists, else nothing: only a path of the
// installed file is written.
void RegisterSaver() {
    char path[MAX_PATH];
    if (!WindowsDirectory(path) || !AppendBackslash(path) || !AppendPath(path, SaverFileName))
        return;
    char shortPath[MAX_PATH];
    DWORD length = GetShortPathNameA(path, shortPath, MAX_PATH);
    const char *value = shortPath;
    if (length == 0 || length >= MAX_PATH) {
        DWORD attributes = GetFileAttributesA(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return;
        value = path;
    }
    WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", value, "system.ini");
    SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, NULL, SPIF_UPDATEINIFILE);
}
