#include "paths.h"

#include "names.h"
#include "state.h"

#include <string.h>
#include <wchar.h>

int WindowsDirectory(char *path) {
    UINT length = GetWindowsDirectoryA(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        path[0] = 0;
        return 0;
    }
    return 1;
}

int SaverPath(const char *saverFileName, char *windowsDir, char *path) {
    if (!WindowsDirectory(windowsDir) ||
        !EntryTargetPath(0, 0, "", windowsDir, "", saverFileName, path)) {
        path[0] = 0;
        return 0;
    }
    return 1;
}

int SaverInstallPath(char *path) {
    char windowsDir[MAX_PATH];
    if (!SaverPath(SaverFileName, windowsDir, path))
        return 0;
    UpperCaseAscii(path);
    return 1;
}

// Paths from this length on go to the wide calls in their \\?\ form:
// CreateDirectoryW refuses a plain path of MAX_PATH - 12 characters or more
// (room for an 8.3 name). The paths are full paths below the Windows
// directory, which the \\?\ form takes as they stand.
#define PLAIN_PATH_LIMIT (MAX_PATH - 12)

int WidePath(const char *path, WCHAR *wide) {
    WCHAR *out = wide;
    if (strlen(path) >= PLAIN_PATH_LIMIT) {
        wcscpy(wide, L"\\\\?\\");
        out += 4;
    }
    if (MultiByteToWideChar(1252, 0, path, -1, out, MAX_PATH) == 0) {
        wide[0] = 0;
        return 0;
    }
    return 1;
}

DWORD PathAttributes(const char *path) {
    WCHAR wide[WIDE_PATH_SIZE];
    if (!WidePath(path, wide))
        return INVALID_FILE_ATTRIBUTES;
    return GetFileAttributesW(wide);
}

int PathExists(const char *path) {
    return PathAttributes(path) != INVALID_FILE_ATTRIBUTES;
}

int MovePath(const char *from, const char *to, DWORD flags) {
    WCHAR wideFrom[WIDE_PATH_SIZE];
    WCHAR wideTo[WIDE_PATH_SIZE];
    return WidePath(from, wideFrom) && WidePath(to, wideTo) && MoveFileExW(wideFrom, wideTo, flags);
}

int DeletePath(const char *path) {
    WCHAR wide[WIDE_PATH_SIZE];
    return WidePath(path, wide) && DeleteFileW(wide);
}

int RemoveFolder(const char *path) {
    WCHAR wide[WIDE_PATH_SIZE];
    return WidePath(path, wide) && RemoveDirectoryW(wide);
}

int DeletePathAtRestart(const char *path) {
    WCHAR wide[WIDE_PATH_SIZE];
    return WidePath(path, wide) && MoveFileExW(wide, NULL, MOVEFILE_DELAY_UNTIL_REBOOT);
}

int SaverProfileValue(const char *path, char *value) {
    value[0] = 0;
    // system.ini is read in the system's code page: its value is the short
    // path (asked for by the wide path, as the A call would read PATH's
    // Windows-1252 bytes in that code page), else the long one, and only
    // one that code page holds whole; a name like GR\xDC\xDFE.SCR under a
    // Russian code page without a short name cannot be registered.
    WCHAR wide[WIDE_PATH_SIZE];
    WCHAR shortWide[WIDE_PATH_SIZE];
    if (!WidePath(path, wide))
        return 0;
    DWORD length = GetShortPathNameW(wide, shortWide, WIDE_PATH_SIZE);
    const WCHAR *chosen = shortWide;
    if (length == 0 || length >= WIDE_PATH_SIZE) {
        DWORD attributes = PathAttributes(path);
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return 0;
        chosen = wide;
    }
    if (wcsncmp(chosen, L"\\\\?\\", 4) == 0)
        chosen += 4;
    BOOL lost = FALSE;
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, chosen, -1, value, MAX_PATH, NULL,
                            &lost) == 0 ||
        lost) {
        value[0] = 0;
        return 0;
    }
    return 1;
}
