#include "placement.h"

#include "anchor.h"
#include "crc32.h"
#include "damage.h"
#include "decoder.h"
#include "expand.h"
#include "format.h"
#include "integrity.h"
#include "names.h"
#include "paths.h"
#include "state.h"
#include "uninstall_entry.h"
#include "../res/resource.h"

#include <string.h>
#include <wchar.h>

// The states of one installation. The entry table is read into memory
// first (ReadPlan), so that no step, and no undo, reads it again. Each entry's target T has two
// companions named after it (EntryCompanionPaths): the staged file S and the kept file K, beside
// T for a data file and in the data directory for the screen saver.
//
//  0. Before: T is the user's file or absent. A hard kill of an earlier run
//     may have left S (a new file, maybe partial) and K (T's original, with
//     T then absent or already the new file).
//  1. Prepare: for every entry, a K goes back over T (it is the original),
//     an S is removed; then each existing T is probed (read-only, or open in
//     another program: the run ends here with nothing changed).
//  2. Stage: every entry is written whole to its S and checked at one point
//     (CheckStagedEntry). T is untouched.
//  3. Place: entry by entry, T (if any) is renamed to K, then S to T.
//  4. Register: the entry in the list of installed programs is written
//     (uninstall_entry.h; the values it replaces saved), then system.ini's
//     old SCRNSAVE.EXE value is noted, the new one written and the screen
//     saver switched on; a failed switch puts the old value back, a failure
//     puts the entry back as it was.
//  5. Commit: every K is removed.
//
// The uninstaller is one more entry of the plan, the last: its bytes are the
// installer's own program without the payload, and it is staged, placed,
// undone and committed as every other entry is.
//
// A failure in 1 to 4 undoes the run: a K goes back over its T, a T placed
// without an original is removed, every S is removed, and the data
// directory's levels this run made go. A hard kill at any moment leaves
// each original either at T or at K, and the next run's step 1 restores it
// before it installs anew: the user's old saver is never lost, and that run
// ends complete with no S or K left. (A kill during step 5 leaves some K:
// the next run puts that older file back and replaces it again.)
//
// Moves are MoveFileExW renames: a rename within one directory is atomic on
// NTFS and on the Unix file system under Wine, so a name always holds a
// whole file. ReplaceFileW is not used: it has partial-failure states of its
// own (the replaced file under its backup name, or neither file at the
// target) that would need undoing in their own ways.

// Where the own program's certificate entry lies in its file; 0: none. An
// installer signed after packing has its signature behind the payload, which
// the uninstaller lacks: the uninstaller's copy has the entry cleared, so
// that it is a program without a signature rather than one whose signature
// is missing.
static DWORD OwnCertificateEntry;

// Stored copies go through one block of this size. It is not behaviour a
// user sees; larger pieces make fewer calls.
#define COPY_PIECE 65536

// Serves the stored copies when LocalAlloc cannot give the copy buffer, so
// that the installation still works.
static char FallbackCopyBuffer[COPY_PIECE];

// The data directory's last level: the installer base name.
static char BaseName[MAX_PATH];
// The data directory's three levels and which of them this run made.
static char DataLevels[3][MAX_PATH];
static int LevelsMade[3];

// --- The plan: the entry table, read once ------------------------------------

// One entry and where it goes. Staged and Kept follow from Target.
struct PlannedEntry {
    PayloadEntry Entry;
    DWORD Checksum; // the recorded CRC-32 of its stored bytes, when the payload is protected
    int Fits;       // Target, Staged and Kept fit MAX_PATH (else they are empty)
    int Own;        // the uninstaller: the installer's own program, StoredSize bytes of it
    char Target[MAX_PATH];
    char Staged[MAX_PATH];
    char Kept[MAX_PATH];
};

// Every entry of the table, read before anything changes, so that the undo
// needs no read of the installer file. Held from LocalAlloc.
static PlannedEntry *Plan;
static int PlanCount;
// The payload as CheckPayload finds it on the one handle, for its checksum
// record: Protected, and where the record lies.
static PayloadSummary Checked;

// Walks the table from PAYLOAD's anchor: calls with PLAN null only count.
// The number of records before the terminator (or one that cannot be read).
static int WalkTable(HFILE payload, PlannedEntry *plan) {
    WORD firstFileNumber;
    if (_llseek(payload, 0, FILE_CURRENT) == HFILE_ERROR || !SkipPayloadTitle(payload) ||
        !ReadFirstFileNumber(payload, &firstFileNumber))
        return 0;
    char windowsDir[MAX_PATH];
    int haveWindows = WindowsDirectory(windowsDir);
    int count = 0;
    PayloadEntry entry;
    while (ReadPayloadEntry(payload, &entry)) {
        if (plan) {
            PlannedEntry *p = &plan[count];
            p->Entry = entry;
            p->Own = 0;
            if (count == 0)
                p->Fits = SaverInstallPath(p->Target);
            else
                p->Fits =
                    haveWindows && EntryTargetPath(count, firstFileNumber, entry.Extension,
                                                   windowsDir, BaseName, SaverFileName, p->Target);
            p->Fits = p->Fits && haveWindows &&
                      EntryCompanionPaths(count, firstFileNumber, entry.Extension, windowsDir,
                                          BaseName, SaverFileName, p->Staged, p->Kept);
            p->Checksum = 0;
            if (Checked.Protected &&
                !ReadEntryChecksum(payload, &Checked, (DWORD)count, &p->Checksum))
                return 0;
        }
        count++;
    }
    return count;
}

// The uninstaller's entry of the plan into P: UNINSTALLER_NAME in the data
// directory, the own program's bytes from the start of the file. 0 when its
// path does not fit (a saver alone under a name of some 230 characters
// still installs, without an uninstaller and without an entry).
static int PlanUninstaller(HFILE payload, LONG anchor, PlannedEntry *p) {
    char windowsDir[MAX_PATH];
    char dataDirectory[MAX_PATH];
    if (!WindowsDirectory(windowsDir) || !DataDirectoryPath(windowsDir, BaseName, dataDirectory) ||
        !UninstallerPath(dataDirectory, p->Target) || !StagedTargetPath(p->Target, p->Staged) ||
        !KeptTargetPath(p->Target, p->Kept))
        return 0;
    memset(&p->Entry, 0, sizeof p->Entry);
    p->Entry.StoredSize = ProgramEnd(payload, anchor, &OwnCertificateEntry);
    p->Checksum = 0;
    p->Fits = 1;
    p->Own = 1;
    return 1;
}

// Fills Plan, with the recorded checksums and the uninstaller last; PLACEMENT_DONE,
// PLACEMENT_DAMAGED for a checksum record that CheckPayload finds cut or not matching the table, or
// PLACEMENT_WRITE_FAILED when the payload cannot be read or the memory not had. The sequence has
// refused every other problem before; the placement itself reads what a table holds, with the
// entries' checksums only when the record is there and sound.
static int ReadPlan(const char *fileName) {
    Plan = NULL;
    PlanCount = 0;
    HFILE payload = OpenPayload(InstanceHandle, IDR_LASTRES, RT_LASTRES);
    if (payload == HFILE_ERROR)
        return PLACEMENT_WRITE_FAILED;
    char windowsDir[MAX_PATH];
    WindowsDirectory(windowsDir);
    int problem = CheckPayload(payload, fileName, windowsDir, &Checked);
    if (problem == PAYLOAD_CHECKSUM_MISMATCH || problem == PAYLOAD_CHECKSUMS_CUT) {
        _lclose(payload);
        return PLACEMENT_DAMAGED;
    }
    LONG anchor = _llseek(payload, 0, FILE_CURRENT);
    int count = WalkTable(payload, NULL);
    int read = 0;
    if (count > 0) {
        // One more for the uninstaller.
        Plan = (PlannedEntry *)LocalAlloc(LMEM_FIXED, (SIZE_T)(count + 1) * sizeof(PlannedEntry));
        if (Plan && _llseek(payload, anchor, FILE_BEGIN) == anchor)
            read = WalkTable(payload, Plan);
    }
    if (count > 0 && read == count && PlanUninstaller(payload, anchor, &Plan[count]))
        read++;
    _lclose(payload);
    if (count > 0 && read < count)
        return PLACEMENT_WRITE_FAILED;
    PlanCount = read;
    return PLACEMENT_DONE;
}

static void FreePlan() {
    if (Plan)
        LocalFree(Plan);
    Plan = NULL;
    PlanCount = 0;
}

// --- Step 1: prepare ---------------------------------------------------------

// Puts back what an interrupted run left at this entry, then probes its
// target. Opening it for writing without sharing fails with a sharing
// violation while another program has it open, or runs it: Windows (and
// Wine alike) lets a running program's file be opened for reading and even
// renamed, but never opened for writing, so only this probe finds a running
// saver before anything changes. Read-only files are refused before it.
static int PrepareTarget(const PlannedEntry *p) {
    if (PathExists(p->Kept) && !MovePath(p->Kept, p->Target, MOVEFILE_REPLACE_EXISTING))
        return PLACEMENT_WRITE_FAILED;
    if (PathExists(p->Staged) && !DeletePath(p->Staged))
        return PLACEMENT_WRITE_FAILED;
    return ProbeTarget(p->Target);
}

int ProbeTarget(const char *path) {
    DWORD attributes = PathAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PLACEMENT_DONE;
    // A read-only file is not replaced, on every platform alike (Windows
    // refuses the move over it; Wine would make it).
    if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))
        return PLACEMENT_WRITE_FAILED;
    WCHAR wide[WIDE_PATH_SIZE];
    if (!WidePath(path, wide))
        return PLACEMENT_WRITE_FAILED;
    HANDLE probe = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, NULL);
    if (probe == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION ? PLACEMENT_IN_USE
                                                         : PLACEMENT_WRITE_FAILED;
    CloseHandle(probe);
    return PLACEMENT_DONE;
}

static int PrepareTargets(char *failedTarget) {
    for (int i = 0; i < PlanCount; i++) {
        strcpy(failedTarget, Plan[i].Target);
        int result = Plan[i].Fits ? PrepareTarget(&Plan[i]) : PLACEMENT_WRITE_FAILED;
        if (result != PLACEMENT_DONE)
            return result;
    }
    return PLACEMENT_DONE;
}

// --- Step 2: stage -----------------------------------------------------------

// Makes the data directory's levels below the Windows directory, one after
// another (a level that exists already is passed over; one that cannot be
// made shows when the staged file cannot be created in it), and notes which
// this run made.
static void MakeDataDirectory() {
    char level[MAX_PATH];
    if (!WindowsDirectory(level))
        return;
    const char *pieces[] = {DATA_DIRECTORY_TOP, DATA_DIRECTORY_SUB, BaseName};
    for (int i = 0; i < 3; i++) {
        // Each level is a prefix of a target that fits.
        if (!AppendBackslash(level) || !AppendPath(level, pieces[i]))
            return;
        strcpy(DataLevels[i], level);
        WCHAR wide[WIDE_PATH_SIZE];
        if (!LevelsMade[i] && WidePath(level, wide) && CreateDirectoryW(wide, NULL))
            LevelsMade[i] = 1;
    }
}

// Copies the StoredSize bytes at DataOffset into OUT, in pieces of
// COPY_PIECE, and leaves their CRC-32 in *CRC (reckoned only for a payload
// with a checksum record, the one use it has, and not for the uninstaller,
// which has no recorded checksum). A DecodeResult: DECODE_OK only
// when all were read and written; a DataOffset of 2 GiB or more cannot be
// sought to. The uninstaller's copy gets its certificate entry cleared.
static int CopyStoredEntry(HFILE payload, const PlannedEntry *p, HANDLE out, char *buffer,
                           DWORD *crc) {
    const PayloadEntry *entry = &p->Entry;
    *crc = 0;
    if (entry->DataOffset >= MAX_INSTALLER_FILE_SIZE ||
        _llseek(payload, (LONG)entry->DataOffset, FILE_BEGIN) != (LONG)entry->DataOffset)
        return DECODE_READ_FAILED;
    DWORD written = 0;
    while (written < entry->StoredSize) {
        UINT got = _lread(payload, buffer, COPY_PIECE);
        if (got == (UINT)HFILE_ERROR || got == 0)
            return DECODE_READ_FAILED;
        DWORD take = got;
        if (take > entry->StoredSize - written)
            take = entry->StoredSize - written;
        // The headers lie in the first piece.
        if (p->Own && written == 0 && OwnCertificateEntry &&
            OwnCertificateEntry + CERTIFICATE_ENTRY_SIZE <= take)
            memset(buffer + OwnCertificateEntry, 0, CERTIFICATE_ENTRY_SIZE);
        DWORD put = 0;
        if (!WriteFile(out, buffer, take, &put, NULL) || put != take)
            return DECODE_WRITE_FAILED;
        if (Checked.Protected && !p->Own)
            *crc = Crc32Update(*crc, buffer, take);
        written += take;
    }
    return DECODE_OK;
}

// The one point where each entry's stored bytes are judged, once they have
// been staged, by the rule the tools apply too (payload/damage.h): a packed
// stream the decoder refuses or whose bytes do not give their recorded
// CRC-32, a stored entry whose bytes do not, is damage. Every other failure
// (a read, a write) is not. STOREDCRC is a stored entry's CRC-32.
static int CheckStagedEntry(const PlannedEntry *p, int decoded, DWORD storedCrc) {
    const PayloadEntry *entry = &p->Entry;
    int damage;
    if (entry->ExpandedSize != 0) {
        DecodeReport report;
        LastDecodeReport(&report);
        damage = PackedEntryDamage(decoded, &report, Checked.Protected, p->Checksum);
    } else {
        if (decoded != DECODE_OK)
            return PLACEMENT_WRITE_FAILED;
        damage = StoredEntryDamage(storedCrc, Checked.Protected, p->Checksum);
    }
    if (damage == ENTRY_NOT_DECODED)
        return PLACEMENT_WRITE_FAILED;
    return damage == ENTRY_WHOLE ? PLACEMENT_DONE : PLACEMENT_DAMAGED;
}

// Writes the entry to its staged file, created anew; a packed entry through
// the decoder, whose streams are made over duplicates of both handles.
static int StageEntry(HFILE payload, const PlannedEntry *p, char *buffer) {
    WCHAR wide[WIDE_PATH_SIZE];
    if (!WidePath(p->Staged, wide))
        return PLACEMENT_WRITE_FAILED;
    HANDLE out =
        CreateFileW(wide, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (out == INVALID_HANDLE_VALUE)
        return PLACEMENT_WRITE_FAILED;
    const PayloadEntry *entry = &p->Entry;
    DWORD storedCrc = 0;
    int decoded =
        entry->ExpandedSize != 0
            ? ExpandEntry(payload, entry->DataOffset, entry->ExpandedSize, entry->StoredSize, out)
            : CopyStoredEntry(payload, p, out, buffer, &storedCrc);
    // The uninstaller has no recorded checksum: only its copy is judged.
    int result = p->Own ? (decoded == DECODE_OK ? PLACEMENT_DONE : PLACEMENT_WRITE_FAILED)
                        : CheckStagedEntry(p, decoded, storedCrc);
    if (!CloseHandle(out) && result == PLACEMENT_DONE)
        result = PLACEMENT_WRITE_FAILED;
    return result;
}

static int StageEntries(char *failedTarget) {
    HFILE payload = OpenPayload(InstanceHandle, IDR_LASTRES, RT_LASTRES);
    if (payload == HFILE_ERROR)
        return PLACEMENT_WRITE_FAILED;
    HLOCAL block = LocalAlloc(LMEM_FIXED, COPY_PIECE);
    char *buffer = block ? (char *)block : FallbackCopyBuffer;
    int result = PLACEMENT_DONE;
    for (int i = 0; i < PlanCount && result == PLACEMENT_DONE; i++) {
        strcpy(failedTarget, Plan[i].Target);
        // Every staged file lies in the data directory (the saver's too).
        MakeDataDirectory();
        result = StageEntry(payload, &Plan[i], buffer);
    }
    if (block)
        LocalFree(block);
    _lclose(payload);
    return result;
}

// --- Step 3: place; the undo -------------------------------------------------

// Moves every staged file into place, the file it replaces to its kept
// name first. Neither name is taken at that moment, so neither move
// replaces anything: a file that is there after all is not lost. *PLACED
// counts the entries whose staged file reached the target.
static int PlaceEntries(int *placed, char *failedTarget) {
    for (int i = 0; i < PlanCount; i++) {
        const PlannedEntry *p = &Plan[i];
        strcpy(failedTarget, p->Target);
        if ((PathExists(p->Target) && !MovePath(p->Target, p->Kept, 0)) ||
            !MovePath(p->Staged, p->Target, 0))
            return PLACEMENT_WRITE_FAILED;
        (*placed)++;
    }
    return PLACEMENT_DONE;
}

// Removes the data directory's levels this run made, each only when empty
// (a payload of the saver alone made them for its staged file).
static void RemoveLevelsMade() {
    for (int i = 2; i >= 0; i--) {
        if (LevelsMade[i])
            RemoveFolder(DataLevels[i]);
        LevelsMade[i] = 0;
    }
}

// Undoes steps 2 and 3 for every entry: the first PLACED entries' targets
// are new files, to be removed unless their kept original goes back over
// them; then the data directory's levels this run made go (each only when
// empty).
static void UndoEntries(int placed) {
    for (int i = 0; i < PlanCount; i++) {
        const PlannedEntry *p = &Plan[i];
        if (!p->Fits)
            continue;
        int kept = PathExists(p->Kept);
        if (i < placed && !kept)
            DeletePath(p->Target);
        if (kept)
            MovePath(p->Kept, p->Target, MOVEFILE_REPLACE_EXISTING);
        if (PathExists(p->Staged))
            DeletePath(p->Staged);
    }
    RemoveLevelsMade();
}

// Step 5: the kept originals go. Once the first is gone the run can no
// longer be undone, so a kept file that cannot be removed is left for the
// next run (which puts it back and replaces it again).
static void RemoveKept() {
    for (int i = 0; i < PlanCount; i++) {
        if (Plan[i].Fits && PathExists(Plan[i].Kept))
            DeletePath(Plan[i].Kept);
    }
    RemoveLevelsMade();
}

// --- Step 4: register --------------------------------------------------------

// The default that tells a missing SCRNSAVE.EXE from an empty one.
static const char NoSaverEntry[] = "\x01";

// system.ini gets SaverProfileValue of the installed file. 1 when the entry
// was written and the screen saver switched on; else system.ini is as it was.
static int RegisterSaver() {
    // The installed file by the Windows directory as the platform reports it:
    // a long value keeps that case.
    char windowsDir[MAX_PATH];
    char path[MAX_PATH];
    char value[MAX_PATH];
    if (!SaverPath(SaverFileName, windowsDir, path) || !SaverProfileValue(path, value))
        return 0;
    // What to put back: the old value, or none, always through the profile
    // calls: Windows maps this value to the user's registry (the
    // IniFileMapping key), where a look at the file would miss it. A
    // system.ini that the write made goes again (Windows always has one; a
    // test machine may not; where the value is mapped, none is made).
    char iniPath[MAX_PATH];
    strcpy(iniPath, windowsDir);
    int iniNamed = AppendBackslash(iniPath) && AppendPath(iniPath, "system.ini");
    int iniExisted = iniNamed && PathExists(iniPath);
    char oldValue[MAX_PATH];
    GetPrivateProfileStringA("boot", "SCRNSAVE.EXE", NoSaverEntry, oldValue, MAX_PATH,
                             "system.ini");
    if (!WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", value, "system.ini"))
        return 0;
    if (!SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, 1, NULL, SPIF_UPDATEINIFILE)) {
        WritePrivateProfileStringA("boot", "SCRNSAVE.EXE",
                                   strcmp(oldValue, NoSaverEntry) == 0 ? NULL : oldValue,
                                   "system.ini");
        if (iniNamed && !iniExisted && PathExists(iniPath))
            DeletePath(iniPath);
        return 0;
    }
    return 1;
}

// The entry in the list of installed programs, when the plan has its
// uninstaller (the last entry): every target, the levels made, the size.
static int WriteInstalledEntry() {
    if (PlanCount == 0 || !Plan[PlanCount - 1].Own)
        return 1;
    char(*files)[MAX_PATH] =
        (char(*)[MAX_PATH])LocalAlloc(LMEM_FIXED, (SIZE_T)PlanCount * MAX_PATH);
    if (!files)
        return 0;
    DWORD bytes = 0;
    for (int i = 0; i < PlanCount; i++) {
        strcpy(files[i], Plan[i].Target);
        bytes += InstalledSize(&Plan[i].Entry);
    }
    char folders[3][MAX_PATH];
    int folderCount = 0;
    for (int i = 0; i < 3; i++)
        if (LevelsMade[i])
            strcpy(folders[folderCount++], DataLevels[i]);
    int written = WriteEntry(files, PlanCount, folders, folderCount, (bytes + 1023) / 1024,
                             Plan[PlanCount - 1].Target);
    LocalFree(files);
    return written;
}

int InstallEntries(HWND dialog, char *failedTarget) {
    (void)dialog;
    failedTarget[0] = 0;
    char fileName[MAX_PATH];
    InstallerFileNameOf(InstanceHandle, fileName);
    InstallerBaseName(fileName, BaseName);
    memset(LevelsMade, 0, sizeof LevelsMade);
    int planned = ReadPlan(fileName);
    if (planned != PLACEMENT_DONE) {
        SaverInstallPath(failedTarget);
        FreePlan();
        return planned;
    }

    int result = PrepareTargets(failedTarget);
    if (result != PLACEMENT_DONE) {
        FreePlan();
        return result;
    }
    int placed = 0;
    result = StageEntries(failedTarget);
    if (result == PLACEMENT_DONE)
        result = PlaceEntries(&placed, failedTarget);
    if (result == PLACEMENT_DONE && (!WriteInstalledEntry() || !RegisterSaver())) {
        result = PLACEMENT_NOT_REGISTERED;
        failedTarget[0] = 0;
    }
    if (result != PLACEMENT_DONE) {
        UndoEntry();
        UndoEntries(placed);
    } else {
        CommitEntry();
        RemoveKept();
    }
    FreePlan();
    if (result == PLACEMENT_DONE)
        failedTarget[0] = 0;
    return result;
}
