// The two dialog procedures.
#ifndef QMINST_INSTALLER_DIALOGS_H
#define QMINST_INSTALLER_DIALOGS_H

#include <windows.h>

INT_PTR CALLBACK ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK InfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#endif
