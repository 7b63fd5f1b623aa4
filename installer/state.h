// Shared state of the installation: one of each, zero or empty at start,
// used on the program's single thread.
#ifndef QMINST_INSTALLER_STATE_H
#define QMINST_INSTALLER_STATE_H

#include <windows.h>

extern HINSTANCE InstanceHandle;     // set by WinMain before the window exists
extern char SaverTitle[33];          // the 32-byte title; the 33rd byte is never written
extern char SaverFileName[MAX_PATH]; // NAME.SCR, upper case, no directory
extern DWORD TotalBytes;             // installed bytes, summed by CheckDiskSpace
extern int PlacementResult;          // a PlacementOutcome, left by the progress dialog
extern char FailedTarget[MAX_PATH];  // the target a failure concerns (empty if none)
extern int ExitStatus;               // 0 installed, 1 cancelled, 2 failed or refused

#endif
