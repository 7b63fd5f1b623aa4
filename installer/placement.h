// Placing the payload's entries at their targets and registering the
// installed screen saver; run by the progress dialog.
#ifndef QMINST_INSTALLER_PLACEMENT_H
#define QMINST_INSTALLER_PLACEMENT_H

#include <windows.h>

// Places every entry of the payload, in the order of the table. Each target
// is written under a temporary name in its own directory and moved over the
// target only once it is whole, so that an older file there stays as it was
// when the new copy fails. Returns 1 when every entry was placed. At the
// first failure (a directory, temporary file or target that cannot be made,
// a short read, a failed write, a damaged packed stream, a failed move) the
// temporary file is removed, nothing further is placed, FAILEDTARGET (MAX_PATH)
// receives the full path of that target (empty for one whose path does not
// fit) and 0 is returned; the targets placed before it stay. DIALOG is the progress dialog, whose
// module names the data directory.
int PlaceEntries(HWND dialog, char *failedTarget);

// Makes the installed file the system's screen saver in system.ini and
// switches the screen saver on.
void RegisterSaver();

#endif
