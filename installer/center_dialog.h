// The centring the dialogs share (the installer's two and the demo's).
#ifndef QMINST_INSTALLER_CENTER_DIALOG_H
#define QMINST_INSTALLER_CENTER_DIALOG_H

#include <windows.h>

// Moves DIALOG to the middle of the screen, keeping its size, without repainting.
void CenterDialog(HWND dialog);

#endif
