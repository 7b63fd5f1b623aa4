// The installation's entry in the system's list of installed programs, and
// the uninstaller it names. The entry is the key UNINSTALL_KEY "\QuellmarInst "
// SaverFileName below HKEY_LOCAL_MACHINE, with the values the system lists
// (DisplayName, DisplayIcon, EstimatedSize, UninstallString,
// QuietUninstallString, NoModify, NoRepair) and these of the installer's own:
//   QuellmarTitle          the title, for the uninstaller's texts
//   QuellmarFiles          REG_MULTI_SZ: every file the installations of this
//                          saver placed, the uninstaller among them
//   QuellmarFolders        REG_MULTI_SZ: the data directory's levels they made
//   QuellmarPreviousSaver  [boot] SCRNSAVE.EXE before the first of them
//                          (empty: there was none)
// A reinstallation adds to both lists and keeps the first previous saver.
//
// The uninstaller is the installer's own program without its payload,
// UNINSTALLER_NAME in the data directory, started with /UNINSTALL=NAME.SCR,
// which names the entry, or by hand without it, when the entry is the one
// whose UninstallString names its file (uninstall.h).
#ifndef QMINST_INSTALLER_UNINSTALL_ENTRY_H
#define QMINST_INSTALLER_UNINSTALL_ENTRY_H

#include <windows.h>

#define UNINSTALL_KEY L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
// The start of every entry's key name below UNINSTALL_KEY, and its length in
// UTF-16 units; the saver's file name follows it.
#define ENTRY_PREFIX L"QuellmarInst "
#define ENTRY_PREFIX_LENGTH (sizeof ENTRY_PREFIX / sizeof ENTRY_PREFIX[0] - 1)
#define UNINSTALLER_NAME "DEINST.EXE"

// Room for the entry's key path in UTF-16 units.
#define ENTRY_KEY_SIZE (MAX_PATH + 80)

// The entry's key below HKEY_LOCAL_MACHINE for the saver SAVERFILENAME
// (Windows-1252) into KEY (ENTRY_KEY_SIZE units).
void EntryKeyPath(const char *saverFileName, WCHAR *key);

// The REG_SZ value NAME of KEY into WIDE (UNITS units), terminated; empty
// when it is missing, not text or its stored bytes (a terminator among them
// or not) take more than UNITS - 1 units. 1 when it was read.
int ReadWideText(HKEY key, const WCHAR *name, WCHAR *wide, DWORD units);

// The REG_SZ value NAME of KEY in Windows-1252 into TEXT (SIZE bytes); empty
// when it is missing, not text or does not fit. 1 when it was read.
int ReadEntryText(HKEY key, const WCHAR *name, char *text, DWORD size);

// The REG_MULTI_SZ value NAME of KEY in Windows-1252, in a LocalAlloc block
// with EXTRA bytes of room behind the list: *SIZE receives the bytes of its
// strings with their NULs (0 for none), and a second NUL ends the list. Null
// only when memory is short; the caller frees it with LocalFree.
char *ReadEntryList(HKEY key, const WCHAR *name, DWORD extra, DWORD *size);

// The number of strings in the SIZE bytes of a list LIST as ReadEntryList
// gives it.
int ListCount(const char *list, DWORD size);

// Letters a to z compared without regard to case; 1 when equal.
int SameText(const char *a, const char *b);

// system.ini's [boot] SCRNSAVE.EXE, read through the profile calls, into
// CURRENT (MAX_PATH), empty when there is none. 1 when it names the saver
// file at SAVERPATH by that file's SaverProfileValue (which a file removed
// by hand no longer has).
int ReadCurrentSaver(const char *saverPath, char *current);

// The uninstaller's path for the data directory DATADIRECTORY into PATH
// (MAX_PATH); 0 when it would not fit.
int UninstallerPath(const char *dataDirectory, char *path);

// The part of the installation's transaction (placement.cpp) that the entry
// is: written once every file is in place and before the saver is
// registered, with every value it replaces saved and the previous saver read
// before the registration changes it. FILES, COUNT: the targets placed (the
// uninstaller among them); FOLDERS, COUNT of them: the data directory's
// levels this run made. 1 when every value was written; else the entry is
// as it was.
int WriteEntry(const char (*files)[MAX_PATH], int fileCount, const char (*folders)[MAX_PATH],
               int folderCount, DWORD kilobytes, const char *uninstaller);
// Takes back what WriteEntry did (a later step failed): the entry as it was.
void UndoEntry();
// The installation is complete: forgets the saved values.
void CommitEntry();

#endif
