// The progress dialog: it places every payload entry at its target and makes
// the installed screen saver the system's one, then ends itself.
#include "dialogs.h"

#include "anchor.h"
#include "expand.h"
#include "format.h"
#include "names.h"
#include "sequence.h"
#include "state.h"
#include "../res/resource.h"

#include <stdio.h>
#include <string.h>

#define COPY_CHUNK 2048

// Serves the stored copies when LocalAlloc cannot give the copy buffer, so
// that the installation still works.
static char FallbackCopyBuffer[COPY_CHUNK];

// DataDirectory, a backslash and the entry's own name into TARGET, then the
// directory's three levels below the Windows directory are made. When the
// whole target would not fit MAX_PATH (or the Windows directory is unknown),
// nothing is made and 0 returned: the entry is passed over.
static int DataTargetPath(HWND dialog, int index, WORD firstFileNumber, const PayloadEntry *entry,
                          char *target) {
    char modulePath[MAX_PATH] = "";
    char baseName[MAX_PATH];
    char name[MAX_PATH];
    HINSTANCE owner = (HINSTANCE)(LONG_PTR)GetWindowLongA(dialog, GWL_HINSTANCE);
    GetModuleFileNameA(owner, modulePath, MAX_PATH);
    InstallerBaseName(modulePath, baseName);

    size_t levels[3];
    if (!WindowsDirectory(target) || !AppendBackslash(target) || !AppendPath(target, "BRANOVIK"))
        return 0;
    levels[0] = strlen(target);
    if (!AppendPath(target, "\\QUELLMAR"))
        return 0;
    levels[1] = strlen(target);
    if (!AppendPath(target, "\\") || !AppendPath(target, baseName))
        return 0;
    levels[2] = strlen(target);
    if (!EntryFileName(index, firstFileNumber, entry->Extension, baseName, SaverFileName, name) ||
        !AppendPath(target, "\\") || !AppendPath(target, name))
        return 0;

    for (int level = 0; level < 3; level++) {
        char kept = target[levels[level]];
        target[levels[level]] = 0;
        CreateDirectoryA(target, NULL);
        target[levels[level]] = kept;
    }
    return 1;
}

// Copies the StoredSize bytes at DataOffset into a new TARGET, in chunks of
// COPY_CHUNK; the copy ends early where the installer file does. A failed
// read ends it too, and the partial target is removed so that no damaged
// file is left; unread bytes are never written.
static void CopyStoredEntry(HFILE payload, const PayloadEntry *entry, const char *target,
                            char *buffer) {
    // A DataOffset of 2 GiB or more cannot be sought to: like one beyond the
    // end of the file, it yields an empty target.
    int atData = _llseek(payload, (LONG)entry->DataOffset, FILE_BEGIN) != HFILE_ERROR;
    HFILE out = _lcreat(target, 0);
    DWORD written = 0;
    int failed = 0;
    while (atData && written < entry->StoredSize) {
        UINT got = _lread(payload, buffer, COPY_CHUNK);
        if (got == (UINT)HFILE_ERROR) {
            failed = 1;
            break;
        }
        if (got == 0)
            break;
        UINT take = got;
        if (take > entry->StoredSize - written)
            take = entry->StoredSize - written;
        if (out != HFILE_ERROR)
            _lwrite(out, buffer, take);
        written += take;
    }
    if (out == HFILE_ERROR)
        return;
    _lclose(out);
    if (failed)
        DeleteFileA(target);
}

static void PlaceEntries(HWND dialog) {
    char saverPath[MAX_PATH];
    int saverFits = SaverInstallPath(saverPath);

    HFILE payload = OpenPayload(InstanceHandle, 1000, "LASTRES");
    if (payload == HFILE_ERROR)
        return;
    WORD firstFileNumber = 0;
    if (!SkipPayloadTitle(payload) || !ReadFirstFileNumber(payload, &firstFileNumber)) {
        _lclose(payload);
        return;
    }
    HLOCAL block = LocalAlloc(LMEM_FIXED, COPY_CHUNK);
    char *buffer = block ? (char *)block : FallbackCopyBuffer;

    PayloadEntry entry;
    for (int index = 0; ReadPayloadEntry(payload, &entry); index++) {
        char target[MAX_PATH];
        int fits;
        if (index == 0) {
            fits = saverFits;
            strcpy(target, saverPath);
        } else {
            fits = DataTargetPath(dialog, index, firstFileNumber, &entry, target);
        }
        LONG tablePosition = _llseek(payload, 0, FILE_CURRENT);
        if (fits && entry.ExpandedSize != 0) {
            // The decoder opens the installer file itself: never two handles at once.
            _lclose(payload);
            ExpandEntry(InstanceHandle, entry.DataOffset, entry.ExpandedSize, entry.StoredSize,
                        target);
            payload = OpenPayload(InstanceHandle, 1000, "LASTRES");
            if (payload == HFILE_ERROR)
                break;
        } else if (fits) {
            CopyStoredEntry(payload, &entry, target, buffer);
        }
        _llseek(payload, tablePosition, FILE_BEGIN);
    }

    if (block)
        LocalFree(block);
    if (payload != HFILE_ERROR)
        _lclose(payload);
}

// Makes the installed file the system's screen saver and switches it on.
// system.ini gets the short form of its path; without one, the long path if
// the file exists, else nothing: only a path of the installed file is written.
static void RegisterSaver() {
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

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG: {
        char text[256];
        snprintf(text, sizeof text, CaptionFormat, SaverTitle);
        SetWindowTextA(dialog, text);
        snprintf(text, sizeof text, "%s Bildschirmschoner", SaverTitle);
        SetDlgItemTextA(dialog, IDC_SAVER_TITLE, text);
        CenterDialog(dialog);
        // The work starts from the dialog's loop, once it is shown, as a
        // click on the hidden OK button.
        PostMessageA(dialog, WM_COMMAND, IDOK, (LPARAM)GetDlgItem(dialog, IDOK));
        return 1;
    }
    case WM_COMMAND:
        // Only OK and Cancel themselves, with notification code 0; Cancel
        // places everything as well and ends the dialog with 2.
        if (wParam == IDOK || wParam == IDCANCEL) {
            PlaceEntries(dialog);
            RegisterSaver();
            EndDialog(dialog, (INT_PTR)wParam);
            return 1;
        }
        return 0;
    }
    return 0;
}
