// The hidden main window and the installation sequence run in its WM_CREATE.
#ifndef QMINST_INSTALLER_SEQUENCE_H
#define QMINST_INSTALLER_SEQUENCE_H

#include <windows.h>

LRESULT CALLBACK InstallerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Decimal text of VALUE with a comma between groups of three digits; BUFFER
// holds at least 14 characters. A negative value is written as the unsigned
// 32-bit number it stands for (2^31 gives 2,147,483,648). Returns BUFFER.
char *FormatGrouped(LONG value, char *buffer);

// "Installation des Bildschirmschoners %s": caption of the sequence's
// messages and window text of the progress dialog.
extern const char CaptionFormat[];

// The Windows directory into the MAX_PATH buffer PATH; 0 (and PATH empty)
// when the platform cannot give it.
int WindowsDirectory(char *path);

// Where the screen saver is installed, as the installer shows, places and
// lists it: entry 0's EntryTargetPath below the Windows directory, all
// upper-cased (the Windows directory too). 0 (and PATH empty) when the
// Windows directory is unknown or the path would not fit MAX_PATH.
int SaverInstallPath(char *path);

#endif
