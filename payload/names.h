// Name and path rules of the installation: the installer base name, the
// screen saver's file name, the entries' file names, the data directory and
// bounded appending into MAX_PATH buffers. Pure text work, on Windows-1252
// names; one copy for the stub and the host tools.
#ifndef QMINST_PAYLOAD_NAMES_H
#define QMINST_PAYLOAD_NAMES_H

#include <windows.h>

// Turns a to z into A to Z; every other byte, umlauts included, stays.
void UpperCaseAscii(char *text);

// What follows the last backslash of PATH (PATH itself without one).
const char *FileNamePart(const char *path);

// The installer's file name without the part from its last '.' on; a name
// without a '.' is taken whole, in the case the platform reports.
void InstallerBaseName(const char *modulePath, char *baseName);

// The installer's file name up to its first '.', plus ".SCR", upper-cased.
void MakeSaverFileName(const char *modulePath, char *saverFileName);

// Appends PIECE to the MAX_PATH buffer PATH. When the result would not fit,
// PATH is left as it was and 0 returned: a path is never cut to another one.
int AppendPath(char *path, const char *piece);
// Appends a backslash unless PATH is empty or already ends in one.
int AppendBackslash(char *path);

// The file number of a further data file: index + FirstFileNumber - 2 in full
// width, in decimal with zeros to at least four digits.
void FormatFileNumber(int index, WORD firstFileNumber, char *text);

// At most four characters of a stored Extension, up to a NUL. Bytes that
// would change what the path does (control characters, path separators,
// ':' and the other characters Windows forbids in names) are dropped, so a
// name never leaves its directory or names an alternate data stream.
void SafeExtension(const char *extension, char *safe);

// The file name of entry INDEX inside its directory: SaverFileName for 0,
// BASENAME.DAT for 1, FILEnnnn plus the safe extension from 2 on. Returns 0
// when it would not fit MAX_PATH.
int EntryFileName(int index, WORD firstFileNumber, const char *extension, const char *baseName,
                  const char *saverFileName, char *name);

// The data files' directory below the Windows directory, in its two levels;
// the installer base name makes the third.
#define DATA_DIRECTORY_TOP "BRANOVIK"
#define DATA_DIRECTORY_SUB "QUELLMAR"
#define DATA_DIRECTORY DATA_DIRECTORY_TOP "\\" DATA_DIRECTORY_SUB

// The data directory of the installer base name BASENAME into PATH
// (MAX_PATH): WINDOWSDIRECTORY, a backslash unless it ends in one,
// DATA_DIRECTORY, a backslash and BASENAME, without a closing backslash.
// Returns 0, with PATH empty, when it would not fit MAX_PATH.
int DataDirectoryPath(const char *windowsDirectory, const char *baseName, char *path);

// The full path of entry INDEX's target, the one rule for the installer, the
// check of a payload and the tools: WINDOWSDIRECTORY, a backslash unless it
// ends in one, then SAVERFILENAME for entry 0 (which needs no
// FIRSTFILENUMBER, EXTENSION or BASENAME), or the data directory
// (DataDirectoryPath), a backslash and the entry's file name
// (EntryFileName). Every part keeps the case it is given: the installer
// shows, places and lists the saver under this path upper-cased as a whole
// (SaverInstallPath), while system.ini's long value, the companions' paths
// and the data files keep the Windows directory's case. Returns 0, with
// TARGET empty, when it would not fit MAX_PATH.
int EntryTargetPath(int index, WORD firstFileNumber, const char *extension,
                    const char *windowsDirectory, const char *baseName, const char *saverFileName,
                    char *target);

// The two names a target's file has on its way into place, in the target's
// own directory (so that a move to or from them is a rename within one
// volume): the staged name, under which the new file is written until it is
// whole, and the kept name, under which the file it replaces waits until the
// installation has succeeded. Each is the target's file name with its first
// character replaced by a mark: '~' for the staged name ('^' when the name
// already begins with '~'), '#' for the kept name ('@' when it begins with
// '#'). So both are exactly as long as the target (a target that fits
// MAX_PATH has them), differ from it and from each other, and are a function
// of the target alone: a later run of the same installer finds what an
// interrupted one left. Returns 0, with the result empty, for a target
// without a file name.
int StagedTargetPath(const char *target, char *staged);
int KeptTargetPath(const char *target, char *kept);

// Where entry INDEX's staged and kept files lie (by StagedTargetPath and
// KeptTargetPath): beside its target for a data file; for the screen saver
// (entry 0) in the data directory, under its file name, and moved across to
// the Windows directory (the data directory lies below it, on its volume, so
// the move is still a rename). So the companions of two savers in the
// Windows directory whose names differ only in their first letter never
// meet, and what an interrupted run kept is found only by a run of an
// installer of the same base name. Only when the data directory cannot hold
// them within MAX_PATH (an installer name of some 230 characters, whose
// saver alone may still install) do the saver's companions lie beside it.
// Returns 0, with both empty, when they would not fit MAX_PATH.
int EntryCompanionPaths(int index, WORD firstFileNumber, const char *extension,
                        const char *windowsDirectory, const char *baseName,
                        const char *saverFileName, char *staged, char *kept);

// Drops the title's trailing blanks; leading ones stay.
void TrimTitle(char *title);

#endif
