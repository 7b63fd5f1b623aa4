// What the installer's command line asks for. Without an argument the
// installer runs as it always has, with its windows.
#ifndef QMINST_INSTALLER_COMMAND_LINE_H
#define QMINST_INSTALLER_COMMAND_LINE_H

#include <windows.h>

extern int SilentMode;          // /S: no window, no message box
extern WCHAR LogPath[MAX_PATH]; // /LOG=FILE, empty without one
// /UNINSTALL=NAME.SCR in Windows-1252 (the uninstaller's run), empty without
// one or when the name has a letter that code page lacks.
extern char UninstallName[MAX_PATH];

// Reads LINE, the whole command line as GetCommandLineW gives it, program
// name first (which is passed over). Words are separated by blanks or tabs;
// a word may hold quoted parts (/LOG="C:\Mein Log.txt" or "/LOG=C:\Mein
// Log.txt"), whose quotes go. /S, /LOG= and /UNINSTALL= are recognised in any letter case
// and anywhere after the program name, /S only as a word of its own (/SX is
// not it); other words are passed over, the last /LOG= and /UNINSTALL= count. A path that
// does not fit MAX_PATH is taken as none: a cut path would name another
// file. The line is wide: a log path may hold letters that the ANSI code
// page lacks.
void ReadCommandLine(const WCHAR *line);

#endif
