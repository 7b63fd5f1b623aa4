// Test controls of the host stand-in: where the Windows drives live on the
// host, which path the running module reports, and counters and faults for
// the handle file calls. The user interface and system controls are in
// control_ui.h and control_system.h.
#ifndef QMINST_HOST_CONTROL_H
#define QMINST_HOST_CONTROL_H

#include <string>

// Puts drive LETTER (C for C:\) at a host directory; an empty directory unmaps it.
void HostMapDrive(char letter, const std::string &hostDir);
void HostUnmapAllDrives();

// Turns a Windows path ("C:\WINDOWS\x.ini", either slash) into a host path,
// matching existing names without regard to case as Windows does. A path
// without a drive letter is taken as a host path. False for an unmapped drive.
bool HostResolvePath(const char *path, std::string &hostPath);

// The path GetModuleFileNameA reports for every module; empty restores the
// host's own executable.
void HostSetModulePath(const std::string &path);
// While set, GetModuleFileNameA fails (returns 0).
void HostFailModuleFileName(bool fail);

struct HostFileStats {
    int opens;   // successful _lopen and _lcreat calls
    int reads;   // _lread calls
    int seeks;   // _llseek calls
    int openNow; // handles open at this moment
    int openMax; // most handles open at once since the reset
};
HostFileStats HostGetFileStats();
void HostResetFileStats();

// The most handles open at once on the host file behind the Windows path
// PATH since the last HostResetFileStats: the handle calls' and the standard
// library's streams (fopen) together.
int HostMostOpenAtOnce(const std::string &path);

// A full disk: writes to files on the mapped drives (_lwrite, and what the
// standard library's streams opened through fopen write out) may add BYTES
// more in all; a write beyond that is cut short there, as on a disk that has
// just filled up. Negative: no limit (the default).
void HostSetDiskBytesLeft(long long bytes);

// A host file without its owner's write permission (chmod u-w) is a
// read-only file: _lcreat does not open it and MoveFileExA does not replace
// it, as on Windows, even where the host (as root) would; GetFileAttributesA
// reports it as FILE_ATTRIBUTE_READONLY.
//
// While set, MoveFileExA fails and moves nothing.
void HostFailMoves(bool fail);

// After AFTER more successful _lread calls, every further _lread fails with
// HFILE_ERROR until the fault is cleared with a negative AFTER.
void HostFailReadsAfter(int after);

#endif
