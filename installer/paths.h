// Paths of the installation and the calls on them: the Windows directory,
// the saver's installed path, the wide form of a Windows-1252 path that the
// file calls take, and the value system.ini names the saver by.
#ifndef QMINST_INSTALLER_PATHS_H
#define QMINST_INSTALLER_PATHS_H

#include <windows.h>

// The Windows directory into the MAX_PATH buffer PATH; 0 (and PATH empty)
// when the platform cannot give it.
int WindowsDirectory(char *path);

// The saver file SAVERFILENAME directly in the Windows directory into PATH
// (MAX_PATH): entry 0's EntryTargetPath, the Windows directory in the case
// the platform reports it and the name as given (the path system.ini's long
// value keeps). WINDOWSDIR (MAX_PATH) receives the Windows directory. 0 (and
// PATH empty) when the Windows directory is unknown or the path would not
// fit MAX_PATH.
int SaverPath(const char *saverFileName, char *windowsDir, char *path);

// Where the screen saver is installed, as the installer shows, places and
// lists it: SaverPath of SaverFileName, all upper-cased (the Windows
// directory too). 0 (and PATH empty) when the Windows directory is unknown
// or the path would not fit MAX_PATH.
int SaverInstallPath(char *path);

// Room for a MAX_PATH path in the wide form WidePath gives.
#define WIDE_PATH_SIZE (MAX_PATH + 4)

// PATH, Windows-1252 text, as the wide calls take it (the Windows-1252
// conversion holds in every locale, where the A calls would read the bytes
// in the system's code page). A path near MAX_PATH gets the \\?\ form that
// lets CreateDirectoryW take it. 0 when it does not convert.
int WidePath(const char *path, WCHAR *wide);
// The value system.ini's [boot] SCRNSAVE.EXE names the saver file at PATH
// (Windows-1252) by, into VALUE (MAX_PATH): its short path, else its long
// one if the file exists, in the system's code page, and only one that code
// page holds whole. 0, with VALUE empty, when there is none.
int SaverProfileValue(const char *path, char *value);

// GetFileAttributesW of PATH; INVALID_FILE_ATTRIBUTES when there is none.
DWORD PathAttributes(const char *path);
// 1 when PATH (Windows-1252) names a file or directory.
int PathExists(const char *path);
// MoveFileExW and DeleteFileW of Windows-1252 paths; 1 on success.
int MovePath(const char *from, const char *to, DWORD flags);
int DeletePath(const char *path);
// RemoveDirectoryW of a Windows-1252 path, empty; 1 on success.
int RemoveFolder(const char *path);
// MoveFileExW of a Windows-1252 path with MOVEFILE_DELAY_UNTIL_REBOOT: the
// file, or the empty folder, goes at the next start. 1 when that is noted.
int DeletePathAtRestart(const char *path);

#endif
