// Pre-installation checks: each returns 1 to go on and 0 to abort, and has
// shown its own messages before it returns.
#ifndef QMINST_INSTALLER_CHECKS_H
#define QMINST_INSTALLER_CHECKS_H

#include <windows.h>

int CheckExistingSaver(HINSTANCE instance);
int CheckDiskSpace(HINSTANCE instance); // also sums TotalBytes
int CheckOpenGL();

// Free KiB on the drive of PATH; all bits set when it cannot be measured.
DWORD GetFreeKilobytes(const char *path);

#endif
