// The uninstaller's run (/UNINSTALL=NAME.SCR): it removes what the entry of
// NAME.SCR lists (uninstall_entry.h), as one transaction.
#ifndef QMINST_INSTALLER_UNINSTALL_H
#define QMINST_INSTALLER_UNINSTALL_H

#include <windows.h>

// Asks whether to remove the saver (silent mode: yes); "Nein" ends with 1.
// Then every listed file that is there is probed as the installation probes
// its targets (one that another program holds open, a running saver among
// them, or that is read-only cannot be removed) and moved to its kept name
// beside itself; the uninstaller's own file is not probed (it runs). When a
// file cannot be removed, the files moved so far go back, nothing else is
// changed, the failure text names the file, and the result is 2. Then the
// previous saver is put back in [boot] SCRNSAVE.EXE if this saver is still
// the registered one (none recorded: the value goes), and the entry is
// deleted; a failure of either takes back all before it (2). Only then are
// the kept files deleted. The uninstaller's own file, which Windows lets a
// running program rename but not delete, is moved into the temporary folder
// and removed at the next start of Windows (MoveFileEx with
// MOVEFILE_DELAY_UNTIL_REBOOT); where it cannot be moved there, it and its
// folder are removed at that start. The listed folders are removed when
// empty, innermost first. Returns 0 after the "removed" message. A missing
// entry ends with 2.
int RunUninstall();

// Whether a start without /UNINSTALL= is the uninstaller's, started by hand:
// 1 when the program's own file name is UNINSTALLER_NAME (any letter case).
// The uninstaller is the stub without a payload, so the file name is all that
// tells it from a damaged installer; an installer is named after its saver,
// and one with no payload under any other name stays a damaged installer.
int StartedAsUninstaller(HINSTANCE instance);

// The uninstaller started without /UNINSTALL=: the entry it belongs to is the
// one whose UninstallString names this program's own file (its quoted path
// compared with the module path through the wide calls, without regard to
// letter case), and that entry is removed as RunUninstall removes it, with
// the same question and messages. No such entry: a stop message, nothing
// changed, and 2.
int RunUninstallByHand();

#endif
