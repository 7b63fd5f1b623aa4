#include "uninstall_entry.h"

#include "names.h"
#include "paths.h"
#include "silent.h"
#include "state.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#define CODE_PAGE_1252 1252

void EntryKeyPath(const char *saverFileName, WCHAR *key) {
    wcscpy(key, UNINSTALL_KEY L"\\" ENTRY_PREFIX);
    size_t length = wcslen(key);
    if (MultiByteToWideChar(CODE_PAGE_1252, 0, saverFileName, -1, key + length,
                            (int)(ENTRY_KEY_SIZE - length)) == 0)
        key[length] = 0;
}

int ListCount(const char *list, DWORD size) {
    int count = 0;
    for (DWORD at = 0; at < size; at += (DWORD)strlen(list + at) + 1)
        count++;
    return count;
}

int SameText(const char *a, const char *b) {
    for (;; a++, b++) {
        char x = *a >= 'a' && *a <= 'z' ? (char)(*a - 'a' + 'A') : *a;
        char y = *b >= 'a' && *b <= 'z' ? (char)(*b - 'a' + 'A') : *b;
        if (x != y)
            return 0;
        if (!x)
            return 1;
    }
}

int ReadCurrentSaver(const char *saverPath, char *current) {
    char ours[MAX_PATH];
    GetPrivateProfileStringA("boot", "SCRNSAVE.EXE", "", current, MAX_PATH, "system.ini");
    return current[0] && SaverProfileValue(saverPath, ours) && SameText(current, ours);
}

int UninstallerPath(const char *dataDirectory, char *path) {
    strcpy(path, dataDirectory);
    if (!AppendBackslash(path) || !AppendPath(path, UNINSTALLER_NAME)) {
        path[0] = 0;
        return 0;
    }
    return 1;
}

int ReadWideText(HKEY key, const WCHAR *name, WCHAR *wide, DWORD units) {
    // Room is kept for a terminator the stored value may lack.
    DWORD bytes = (DWORD)((units - 1) * sizeof(WCHAR));
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key, name, NULL, &type, (BYTE *)wide, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        wide[0] = 0;
        return 0;
    }
    wide[bytes / sizeof(WCHAR)] = 0;
    return 1;
}

int ReadEntryText(HKEY key, const WCHAR *name, char *text, DWORD size) {
    WCHAR wide[WIDE_PATH_SIZE];
    text[0] = 0;
    if (!ReadWideText(key, name, wide, WIDE_PATH_SIZE))
        return 0;
    if (WideCharToMultiByte(CODE_PAGE_1252, 0, wide, -1, text, (int)size, NULL, NULL) == 0) {
        text[0] = 0;
        return 0;
    }
    return 1;
}

char *ReadEntryList(HKEY key, const WCHAR *name, DWORD extra, DWORD *size) {
    DWORD bytes = 0;
    DWORD type = REG_NONE;
    *size = 0;
    if (RegQueryValueExW(key, name, NULL, &type, NULL, &bytes) != ERROR_SUCCESS ||
        type != REG_MULTI_SZ)
        bytes = 0;
    // Code page 1252 gives one byte for each unit.
    DWORD units = bytes / sizeof(WCHAR);
    char *list = (char *)LocalAlloc(LMEM_ZEROINIT, units + extra + 2);
    WCHAR *wide = units ? (WCHAR *)LocalAlloc(LMEM_FIXED, bytes) : NULL;
    if (!list || (units && !wide)) {
        LocalFree(list);
        LocalFree(wide);
        return NULL;
    }
    if (units && RegQueryValueExW(key, name, NULL, NULL, (BYTE *)wide, &bytes) == ERROR_SUCCESS &&
        WideCharToMultiByte(CODE_PAGE_1252, 0, wide, (int)units, list, (int)units, NULL, NULL)) {
        // Trailing NULs go, then the last string gets its own back.
        while (units && !list[units - 1])
            units--;
        *size = units ? units + 1 : 0;
    }
    LocalFree(wide);
    memset(list + *size, 0, units + extra + 2 - *size);
    return list;
}

// Appends PATH to the list at LIST (*SIZE bytes, room behind it) unless it
// holds it already.
static void AddToList(char *list, DWORD *size, const char *path) {
    for (DWORD at = 0; at < *size; at += (DWORD)strlen(list + at) + 1)
        if (SameText(list + at, path))
            return;
    strcpy(list + *size, path);
    *size += (DWORD)strlen(path) + 1;
    list[*size] = 0;
}

static int SetValue(HKEY key, const WCHAR *name, DWORD type, const void *data, DWORD size) {
    return RegSetValueExW(key, name, 0, type, (const BYTE *)data, size) == ERROR_SUCCESS;
}

// TEXT (Windows-1252) as REG_SZ, or with LISTSIZE above 0 the LISTSIZE
// bytes of a list as REG_MULTI_SZ.
static int SetText(HKEY key, const WCHAR *name, const char *text, DWORD listSize) {
    int units = listSize ? (int)listSize + 1 : (int)strlen(text) + 1;
    WCHAR *wide = (WCHAR *)LocalAlloc(LMEM_FIXED, (SIZE_T)units * sizeof(WCHAR));
    int written =
        wide && MultiByteToWideChar(CODE_PAGE_1252, 0, text, units, wide, units) &&
        SetValue(key, name, listSize ? REG_MULTI_SZ : REG_SZ, wide, (DWORD)units * sizeof(WCHAR));
    LocalFree(wide);
    return written;
}

static int SetNumber(HKEY key, const WCHAR *name, DWORD number) {
    return SetValue(key, name, REG_DWORD, &number, sizeof number);
}

// The values an entry has, saved before they are written over so that an
// undo can put them back.
static const WCHAR *const EntryValues[] = {
    L"DisplayName",           L"DisplayIcon",   L"QuellmarTitle",  L"UninstallString",
    L"QuietUninstallString",  L"EstimatedSize", L"NoModify",       L"NoRepair",
    L"QuellmarPreviousSaver", L"QuellmarFiles", L"QuellmarFolders"};
#define ENTRY_VALUES (int)(sizeof EntryValues / sizeof EntryValues[0])

// What WriteEntry changed, for UndoEntry and CommitEntry.
static int KeyWasNew;                  // the entry did not exist before
static WCHAR Key[ENTRY_KEY_SIZE];      // below HKEY_LOCAL_MACHINE; empty: nothing written
static DWORD SavedTypes[ENTRY_VALUES]; // REG_NONE: the value was not there
static BYTE *Saved[ENTRY_VALUES];      // its bytes (LocalAlloc)
static DWORD SavedSizes[ENTRY_VALUES];

static void SaveEntry(HKEY key) {
    for (int i = 0; i < ENTRY_VALUES; i++) {
        DWORD size = 0;
        SavedTypes[i] = REG_NONE;
        Saved[i] = NULL;
        if (RegQueryValueExW(key, EntryValues[i], NULL, &SavedTypes[i], NULL, &size) !=
                ERROR_SUCCESS ||
            !(Saved[i] = (BYTE *)LocalAlloc(LMEM_FIXED, size + 1)) ||
            RegQueryValueExW(key, EntryValues[i], NULL, NULL, Saved[i], &size) != ERROR_SUCCESS)
            SavedTypes[i] = REG_NONE;
        SavedSizes[i] = size;
    }
}

void CommitEntry() {
    for (int i = 0; i < ENTRY_VALUES; i++) {
        LocalFree(Saved[i]);
        Saved[i] = NULL;
    }
    Key[0] = 0;
}

// The entry as it was: deleted when this run made it, else its saved values
// written back (a value it did not have stays: every one describes the
// installation that is back in place).
void UndoEntry() {
    HKEY key;
    if (!Key[0])
        return;
    if (KeyWasNew) {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, Key);
    } else if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Key, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        for (int i = 0; i < ENTRY_VALUES; i++)
            if (SavedTypes[i] != REG_NONE)
                RegSetValueExW(key, EntryValues[i], 0, SavedTypes[i], Saved[i], SavedSizes[i]);
        RegCloseKey(key);
    }
    CommitEntry();
}

// The values of the entry KEY.
static int WriteValues(HKEY key, const char (*files)[MAX_PATH], int fileCount,
                       const char (*folders)[MAX_PATH], int folderCount, DWORD kilobytes,
                       const char *uninstaller) {
    char saverPath[MAX_PATH];
    char text[2 * MAX_PATH + 32];
    if (!SaverInstallPath(saverPath))
        return 0;
    snprintf(text, sizeof text, "%s (Bildschirmschoner)", SaverTitle);
    if (!SetText(key, L"DisplayName", text, 0) || !SetText(key, L"DisplayIcon", saverPath, 0) ||
        !SetText(key, L"QuellmarTitle", SaverTitle, 0))
        return 0;
    // The name is quoted: a saver's name may hold blanks.
    snprintf(text, sizeof text, "\"%s\" /UNINSTALL=\"%s\"", uninstaller, SaverFileName);
    if (!SetText(key, L"UninstallString", text, 0))
        return 0;
    strcat(text, " /S");
    if (!SetText(key, L"QuietUninstallString", text, 0) ||
        !SetNumber(key, L"EstimatedSize", kilobytes) || !SetNumber(key, L"NoModify", 1) ||
        !SetNumber(key, L"NoRepair", 1))
        return 0;

    // The saver registered before the first installation of this one; a
    // reinstallation finds it recorded and keeps it. This saver itself, still
    // registered by an installation that left no entry, is no previous one.
    char current[MAX_PATH];
    if (!ReadEntryText(key, L"QuellmarPreviousSaver", current, MAX_PATH)) {
        if (ReadCurrentSaver(saverPath, current))
            current[0] = 0;
        if (!SetText(key, L"QuellmarPreviousSaver", current, 0))
            return 0;
    }

    DWORD size;
    char *list = ReadEntryList(key, L"QuellmarFiles", (DWORD)fileCount * MAX_PATH, &size);
    int written = list != NULL;
    for (int i = 0; written && i < fileCount; i++)
        AddToList(list, &size, files[i]);
    written = written && size && SetText(key, L"QuellmarFiles", list, size);
    LocalFree(list);
    list = ReadEntryList(key, L"QuellmarFolders", (DWORD)folderCount * MAX_PATH, &size);
    written = written && list;
    for (int i = 0; written && i < folderCount; i++)
        AddToList(list, &size, folders[i]);
    // An empty list is one NUL more than none.
    written = written && (size ? SetText(key, L"QuellmarFolders", list, size)
                               : SetValue(key, L"QuellmarFolders", REG_MULTI_SZ, L"\0", 4));
    LocalFree(list);
    return written;
}

int WriteEntry(const char (*files)[MAX_PATH], int fileCount, const char (*folders)[MAX_PATH],
               int folderCount, DWORD kilobytes, const char *uninstaller) {
    EntryKeyPath(SaverFileName, Key);
    HKEY key;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, Key, 0, NULL, REG_OPTION_NON_VOLATILE,
                        KEY_READ | KEY_WRITE, NULL, &key, &disposition) != ERROR_SUCCESS) {
        Key[0] = 0;
        return 0;
    }
    KeyWasNew = disposition == REG_CREATED_NEW_KEY;
    SaveEntry(key);
    int written = WriteValues(key, files, fileCount, folders, folderCount, kilobytes, uninstaller);
    RegCloseKey(key);
    if (!written) {
        UndoEntry();
        return 0;
    }
    LogStep("Eintrag: %s", SaverFileName);
    return 1;
}
