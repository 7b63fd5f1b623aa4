// Pre-installation checks: each returns 1 to go on and 0 to abort, and has
// shown its own messages before it returns (in silent mode answered by
// ShowMessage, unseen). An abort leaves ExitStatus alone, which the sequence
// then makes 1 (cancelled), except CheckDiskSpace's silent refusal of too
// little space, which sets it to 2.
#ifndef QMINST_INSTALLER_CHECKS_H
#define QMINST_INSTALLER_CHECKS_H

#include <windows.h>

int CheckExistingSaver(HINSTANCE instance);
int CheckDiskSpace(HINSTANCE instance); // also sums TotalBytes
int CheckOpenGL();

// Free KiB on the drive of PATH; all bits set when it cannot be measured.
DWORD GetFreeKilobytes(const char *path);

#endif
