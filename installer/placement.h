// Installing the payload's entries at their targets and registering the
// installed screen saver, all or nothing; run by the progress dialog.
#ifndef QMINST_INSTALLER_PLACEMENT_H
#define QMINST_INSTALLER_PLACEMENT_H

#include <windows.h>

// How an installation ended. PLACEMENT_NOT_RUN is the zero of the shared
// state before the progress dialog has run.
enum PlacementOutcome {
    PLACEMENT_NOT_RUN = 0,
    PLACEMENT_DONE,           // every entry in place, the saver registered and switched on
    PLACEMENT_WRITE_FAILED,   // a file, directory, write, close or move failed at the target named
    PLACEMENT_DAMAGED,        // an entry's stored bytes are damaged (found while staging)
    PLACEMENT_IN_USE,         // the target named is open in another program (a running saver)
    PLACEMENT_NOT_REGISTERED, // system.ini or the screen-saver switch refused the saver
};

// Installs every entry of the payload as one transaction (the states are
// described in placement.cpp): each entry is staged whole beside its target,
// then all are moved into place while the files they replace are kept, then
// the saver is registered, and only then are the kept files removed. Returns
// PLACEMENT_DONE, or the first failure, after which every target, system.ini
// and the screen-saver switch are as they were before, and no staged or kept
// file and no directory this run made is left (only a hard kill can leave
// them; the next run of the installer puts them right first). FAILEDTARGET
// (MAX_PATH) receives the full path of the target that failed, empty on
// success or when none is concerned. Before anything is changed, files that
// an interrupted run left are put back and each existing target is probed:
// one that is read-only or a directory fails with PLACEMENT_WRITE_FAILED, one
// that another program holds open with PLACEMENT_IN_USE. DIALOG is not
// consulted; the data directory is named after InstanceHandle's file.
int InstallEntries(HWND dialog, char *failedTarget);

// Probes the file at PATH as the installation probes each existing target:
// PLACEMENT_DONE when it is absent or may be replaced or removed,
// PLACEMENT_IN_USE when another program holds it open (or runs it),
// PLACEMENT_WRITE_FAILED when it is read-only, a directory or cannot be
// opened for another reason.
int ProbeTarget(const char *path);

#endif
