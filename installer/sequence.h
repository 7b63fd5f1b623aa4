// The hidden main window and the installation sequence run in its WM_CREATE
// (silent mode runs the sequence without the window).
#ifndef QMINST_INSTALLER_SEQUENCE_H
#define QMINST_INSTALLER_SEQUENCE_H

#include <windows.h>

LRESULT CALLBACK InstallerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The whole installation, from the payload's check to the last message;
// sets ExitStatus. InstanceHandle is set before.
void RunInstallation();

// Decimal text of VALUE with a comma between groups of three digits; BUFFER
// holds at least 14 characters. A negative value is written as the unsigned
// 32-bit number it stands for (2^31 gives 2,147,483,648). Returns BUFFER.
char *FormatGrouped(LONG value, char *buffer);

// "Installation des Bildschirmschoners %s": caption of the sequence's
// messages and window text of the progress dialog.
extern const char CaptionFormat[];

#endif
