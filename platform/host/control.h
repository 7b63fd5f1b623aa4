// Test controls of the host stand-in: where the Windows drives live on the
// host, which path the running module reports, and counters and faults for
// the handle file calls. The user interface and system controls are in
// control_ui.h and control_system.h.
#ifndef QMINST_HOST_CONTROL_H
#define QMINST_HOST_CONTROL_H

#include <string>

// Puts drive LETTER (C for C:\) at a host directory; an empty directory unmaps it.
void HostMapDrive(char letter, const std::string &hostDir);
// Also ends every HostHoldOpen and clears the faults of HostFailWrittenFile,
// HostFailMoveNumber and HostDieAtStep.
void HostUnmapAllDrives();

// Turns a Windows path ("C:\WINDOWS\x.ini", either slash) into a host path,
// matching existing names without regard to case as Windows does. A path
// without a drive letter is taken as a host path. False for an unmapped drive.
bool HostResolvePath(const char *path, std::string &hostPath);

// The path GetModuleFileNameA/W report for every module (bytes as
// Windows-1252); empty restores the host's own executable.
void HostSetModulePath(const std::string &path);
// A module path of any Unicode characters: GetModuleFileNameW reports it as
// it is, GetModuleFileNameA with '?' for each character Windows-1252 lacks,
// as Windows does in a western locale.
void HostSetModulePathW(const std::wstring &path);

// The host name of a wide Windows path: characters Windows-1252 holds as
// their byte (as the A calls name them), any other as its UTF-8 bytes; a
// leading \\?\ is dropped. False for an unmapped drive.
bool HostResolvePathW(const wchar_t *path, std::string &hostPath);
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

// Opens by name of the host file behind the Windows path PATH since the last
// HostResetFileStats (CreateFileW, _lopen, _lcreat, fopen); duplicated
// handles are not opens by name.
int HostOpensByName(const std::string &path);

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

// Another program holds the file at the Windows path PATH open, as a
// running screen saver holds its own file: CreateFileW on it fails with
// ERROR_SHARING_VIOLATION, DeleteFileW and a MoveFileEx over it with
// ERROR_ACCESS_DENIED, but the file itself can be renamed (Windows allows it
// for a running program), and the hold follows it. HELD false ends it.
void HostHoldOpen(const std::string &path, bool held);

// A fault of the NTH file made for writing by CreateFileW from now on (1:
// the next one; a file opened as it is, OPEN_EXISTING, does not count):
// Write makes every write to it fail having written nothing (WriteFile with
// ERROR_DISK_FULL, and the streams made over its handle); Close makes the
// CloseHandle of the handle CreateFileW gave report failure (the file is
// closed all the same). NTH 0 clears.
enum class HostFileFault { Write, Close };
void HostFailWrittenFile(int nth, HostFileFault fault);

// The NTH MoveFileExA/W call from now on (1: the next) fails with
// ERROR_ACCESS_DENIED and moves nothing; 0 clears.
void HostFailMoveNumber(int nth);

// Steps are the calls that change the disk or the system: CreateFileW for
// writing, WriteFile, CloseHandle of a file opened for writing, MoveFileEx,
// DeleteFile, CreateDirectory, RemoveDirectoryW, WritePrivateProfileStringA,
// SystemParametersInfoA, WinExec and the registry's changes (a key made, a
// value set, a key deleted). HostSteps counts them since the last
// HostDieAtStep. With HostDieAtStep(K), K from 1, the process dies at step K
// before it takes effect, as by a hard kill: the stand-in closes every file
// and stream the program holds (a stream's unwritten buffer is lost), forgets
// its named mutexes and throws HostProcessDied out of the call. 0: never.
struct HostProcessDied {};
void HostDieAtStep(int step);
int HostSteps();
// Counts one step (and dies there when it is the one set); for the
// stand-in's own calls.
void HostStep();

// After AFTER more successful _lread calls, every further _lread fails with
// HFILE_ERROR until the fault is cleared with a negative AFTER.
void HostFailReadsAfter(int after);

#endif
