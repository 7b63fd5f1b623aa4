#include "uninstall.h"

#include "anchor.h"
#include "command_line.h"
#include "names.h"
#include "paths.h"
#include "placement.h"
#include "silent.h"
#include "uninstall_entry.h"
#include "wide_text.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

static const char UninstallCaption[] = "Deinstallation des Bildschirmschoners %s";
static const char QuestionText[] = "M\xF6"
                                   "chten Sie den Bildschirmschoner %s und alle zugeh\xF6rigen "
                                   "Dateien entfernen?";
static const char RemovedText[] = "Der Bildschirmschoner %s wurde entfernt.";
static const char FileFailedText[] =
    "Die Datei %s konnte nicht entfernt werden. Bitte beenden Sie den Bildschirmschoner und "
    "versuchen Sie es erneut.";
// Not one of a file: system.ini or the registry refused a change.
static const char EntryFailedText[] =
    "Der Eintrag %s konnte nicht entfernt werden. Es wurde nichts entfernt.";
static const char NotInstalledText[] = "Der Bildschirmschoner %s ist nicht installiert.";
// Started by hand, with no entry naming it: no saver's name is known.
static const char ByHandCaption[] = "Deinstallation eines Bildschirmschoners";
static const char NoEntryText[] = "Der Bildschirmschoner zu diesem Programm ist nicht installiert.";

// Room for an UninstallString: two quoted paths and the switch.
#define UNINSTALL_STRING_SIZE (2 * MAX_PATH + 32)

// The uninstaller's file in the temporary folder, until the next start.
#define PENDING_NAME L"QuellmarDeinst.exe"

static char Caption[WIDE_TEXT_SIZE];

static int Tell(const char *format, const char *argument, UINT type) {
    char text[WIDE_TEXT_SIZE];
    snprintf(text, sizeof text, format, argument);
    return ShowMessage(NULL, text, Caption, type);
}

// The I-th string of the list LIST.
static const char *ListItem(const char *list, int i) {
    while (i-- > 0)
        list += strlen(list) + 1;
    return list;
}

// Moves the kept files of the first COUNT of LIST back to their names.
static void PutBack(const char *list, char (*kept)[MAX_PATH], int count) {
    for (int i = count - 1; i >= 0; i--)
        if (kept[i][0])
            MovePath(kept[i], ListItem(list, i), 0);
}

// The uninstaller's own file LISTED, now at KEPT: Windows lets a running program's file be
// renamed but not deleted, so it is moved out of its folder into the
// temporary folder and deleted at the next start. 1 when it had to stay in
// its folder (another volume), which then goes at that start too.
static int RemoveOwnFile(const char *listed, const char *kept) {
    WCHAR wideKept[WIDE_PATH_SIZE];
    WCHAR pending[WIDE_PATH_SIZE];
    if (DeletePath(kept) || !WidePath(kept, wideKept)) {
        LogStep("Entfernt: %s", listed);
        return 0;
    }
    DWORD length = GetTempPathW(MAX_PATH, pending);
    int moved =
        length && length + wcslen(PENDING_NAME) < MAX_PATH &&
        (wcscat(pending, PENDING_NAME), MoveFileExW(wideKept, pending, MOVEFILE_REPLACE_EXISTING));
    MoveFileExW(moved ? pending : wideKept, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
    LogStep("Beim n\xE4"
            "chsten Start entfernt: %s",
            listed);
    return !moved;
}

static int Remove(const WCHAR *keyPath, const char *saverPath, const char *previous,
                  const char *files, DWORD filesSize, const char *folders, DWORD foldersSize) {
    int count = ListCount(files, filesSize);
    char(*kept)[MAX_PATH] =
        (char(*)[MAX_PATH])LocalAlloc(LMEM_ZEROINIT, (SIZE_T)(count + 1) * MAX_PATH);
    if (!kept) {
        Tell(FileFailedText, files, MB_OK | MB_ICONSTOP);
        return 2;
    }
    WCHAR wideOwn[MAX_PATH];
    char own[MAX_PATH] = "";
    DWORD length = GetModuleFileNameW(NULL, wideOwn, MAX_PATH);
    if (length == 0 || length >= MAX_PATH ||
        !WideCharToMultiByte(1252, 0, wideOwn, -1, own, MAX_PATH, NULL, NULL))
        own[0] = 0;

    // Whether this saver is still the registered one: asked before its file
    // is moved, as its short name is known only while it is there.
    char current[MAX_PATH];
    // A saver file removed by hand has no short name left: its long path
    // counts too.
    int registered =
        ReadCurrentSaver(saverPath, current) || (current[0] && SameText(current, saverPath));

    int moved = 0;
    const char *file = files;
    for (; moved < count; moved++, file += strlen(file) + 1) {
        if (!PathExists(file))
            continue;
        int self = SameText(file, own);
        if ((!self && ProbeTarget(file) != PLACEMENT_DONE) || !KeptTargetPath(file, kept[moved]) ||
            !MovePath(file, kept[moved], 0)) {
            kept[moved][0] = 0;
            break;
        }
    }
    int failed = 1;
    if (moved < count) {
        PutBack(files, kept, moved);
        Tell(FileFailedText, file, MB_OK | MB_ICONSTOP);
    } else if (registered &&
               !WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", previous[0] ? previous : NULL,
                                           "system.ini")) {
        PutBack(files, kept, count);
        Tell(EntryFailedText, "[boot] SCRNSAVE.EXE", MB_OK | MB_ICONSTOP);
    } else if (RegDeleteKeyW(HKEY_LOCAL_MACHINE, keyPath) != ERROR_SUCCESS) {
        if (registered)
            WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", current, "system.ini");
        PutBack(files, kept, count);
        Tell(EntryFailedText, UninstallName, MB_OK | MB_ICONSTOP);
    } else {
        failed = 0;
    }
    if (failed) {
        LocalFree(kept);
        return 2;
    }
    LogStep("Eintrag entfernt: %s", UninstallName);
    if (registered && previous[0])
        LogStep("Bildschirmschoner wieder: %s", previous);
    else if (registered)
        LogLine("Kein Bildschirmschoner mehr eingetragen");

    // The removal can no longer fail: what stays in use goes at the next start.
    // The shell starts a program in its own folder, which cannot be removed
    // while it is a process's current one.
    char windowsDir[MAX_PATH];
    WCHAR wideWindows[WIDE_PATH_SIZE];
    if (WindowsDirectory(windowsDir) && WidePath(windowsDir, wideWindows))
        SetCurrentDirectoryW(wideWindows);
    int deferred = 0;
    file = files;
    for (int i = 0; i < count; i++, file += strlen(file) + 1) {
        if (!kept[i][0])
            continue;
        if (SameText(file, own)) {
            deferred |= RemoveOwnFile(file, kept[i]);
            continue;
        }
        if (!DeletePath(kept[i])) {
            DeletePathAtRestart(kept[i]);
            deferred = 1;
        }
        LogStep("Entfernt: %s", file);
    }
    LocalFree(kept);
    // Outer levels come first in the list: removed from the last one back.
    for (int levels = ListCount(folders, foldersSize); levels-- > 0;) {
        const char *folder = ListItem(folders, levels);
        if (RemoveFolder(folder))
            LogStep("Ordner entfernt: %s", folder);
        else if (deferred)
            DeletePathAtRestart(folder);
    }
    return 0;
}

int RunUninstall() {
    WCHAR keyPath[ENTRY_KEY_SIZE];
    snprintf(Caption, sizeof Caption, UninstallCaption, UninstallName);
    HKEY key;
    // A name that could lead out of the Uninstall key is none.
    if (strchr(UninstallName, '\\') ||
        (EntryKeyPath(UninstallName, keyPath),
         RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)) {
        Tell(NotInstalledText, UninstallName, MB_OK | MB_ICONSTOP);
        return 2;
    }
    char title[64];
    char saverPath[MAX_PATH];
    char previous[MAX_PATH];
    ReadEntryText(key, L"QuellmarTitle", title, sizeof title);
    ReadEntryText(key, L"DisplayIcon", saverPath, MAX_PATH);
    ReadEntryText(key, L"QuellmarPreviousSaver", previous, MAX_PATH);
    DWORD filesSize;
    DWORD foldersSize;
    char *files = ReadEntryList(key, L"QuellmarFiles", 0, &filesSize);
    char *folders = ReadEntryList(key, L"QuellmarFolders", 0, &foldersSize);
    RegCloseKey(key);

    snprintf(Caption, sizeof Caption, UninstallCaption, title);
    int status = 2;
    if (files && folders) {
        status = 1;
        if (Tell(QuestionText, title, MB_YESNO | MB_ICONQUESTION) == IDYES)
            status = Remove(keyPath, saverPath, previous, files, filesSize, folders, foldersSize);
        if (status == 0)
            Tell(RemovedText, title, MB_OK | MB_ICONINFORMATION);
    }
    LocalFree(files);
    LocalFree(folders);
    return status;
}

int StartedAsUninstaller(HINSTANCE instance) {
    char fileName[MAX_PATH];
    return InstallerFileNameOf(instance, fileName) && SameText(fileName, UNINSTALLER_NAME);
}

// 1 when the entry KEY's UninstallString begins with the quoted path OWN.
static int NamesOwnFile(HKEY key, const WCHAR *own) {
    WCHAR command[UNINSTALL_STRING_SIZE];
    if (!ReadWideText(key, L"UninstallString", command, UNINSTALL_STRING_SIZE))
        return 0;
    WCHAR *end = command[0] == '"' ? wcschr(command + 1, '"') : NULL;
    if (!end)
        return 0;
    *end = 0;
    return lstrcmpiW(command + 1, own) == 0;
}

// Sets UninstallName to the saver of the entry that names this program's own
// file; 0 when none does.
static int FindOwnEntry() {
    WCHAR own[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, own, MAX_PATH);
    HKEY list;
    if (length == 0 || length >= MAX_PATH ||
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, UNINSTALL_KEY, 0, KEY_READ, &list) != ERROR_SUCCESS)
        return 0;
    int found = 0;
    WCHAR name[MAX_PATH + ENTRY_PREFIX_LENGTH];
    for (DWORD i = 0; !found; i++) {
        DWORD size = sizeof name / sizeof name[0];
        LSTATUS status = RegEnumKeyExW(list, i, name, &size, NULL, NULL, NULL, NULL);
        // A name too long for an entry's is passed over; any other failure
        // (past the last key among them) ends the search.
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            break;
        if (size <= ENTRY_PREFIX_LENGTH)
            continue;
        WCHAR first = name[ENTRY_PREFIX_LENGTH];
        name[ENTRY_PREFIX_LENGTH] = 0;
        int ours = lstrcmpiW(name, ENTRY_PREFIX) == 0;
        name[ENTRY_PREFIX_LENGTH] = first;
        HKEY key;
        if (!ours || RegOpenKeyExW(list, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        BOOL lost = FALSE;
        found = NamesOwnFile(key, own) &&
                WideCharToMultiByte(1252, 0, name + ENTRY_PREFIX_LENGTH, -1, UninstallName,
                                    MAX_PATH, NULL, &lost) &&
                !lost;
        RegCloseKey(key);
    }
    RegCloseKey(list);
    if (!found)
        UninstallName[0] = 0;
    return found;
}

int RunUninstallByHand() {
    if (FindOwnEntry())
        return RunUninstall();
    snprintf(Caption, sizeof Caption, "%s", ByHandCaption);
    Tell(NoEntryText, "", MB_OK | MB_ICONSTOP);
    return 2;
}
