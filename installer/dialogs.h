// The two dialog procedures and the centring they share.
#ifndef QMINST_INSTALLER_DIALOGS_H
#define QMINST_INSTALLER_DIALOGS_H

#include <windows.h>

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK InfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Moves DIALOG to the middle of the screen, keeping its size, without repainting.
void CenterDialog(HWND dialog);

#endif
