// The hidden main window and the installation sequence run in its WM_CREATE.
#ifndef QMINST_INSTALLER_SEQUENCE_H
#define QMINST_INSTALLER_SEQUENCE_H

#include <windows.h>

LRESULT CALLBACK InstallerWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Decimal text of VALUE with a comma between groups of three digits; BUFFER
// holds at least 14 characters. Returns BUFFER.
char *FormatGrouped(LONG value, char *buffer);

#endif
