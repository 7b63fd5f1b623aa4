// The calls of the tools (and of the installer writer) whose forms differ
// between POSIX systems and Windows: one implementation for each, in
// port_posix.cpp and port_win32.cpp. Paths are UTF-8 on both; the Windows
// forms convert them to UTF-16 for the wide calls, so that every name
// reaches the file system whatever the code pages. Calls that fail return -1
// (or false, or null) with errno set; the Windows forms map the system's
// error to the nearest errno.
#ifndef QMINST_TOOLS_PORT_H
#define QMINST_TOOLS_PORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace port {

// The characters after which a path's last name begins: '/' on POSIX;
// '/', '\\' and the ':' of a drive ("C:name") on Windows.
extern const char *const PATH_SEPARATORS;
// The separator the tools put between the names of a path they show: '/' on
// POSIX, '\\' on Windows.
extern const char *const PATH_SEPARATOR;

enum class FileKind { Regular, Folder, Pipe, Device, Socket, Other };

struct FileInfo {
    FileKind kind = FileKind::Other;
    uint64_t size = 0;
    // Equal pairs are the same file: st_dev and st_ino on POSIX, the volume
    // serial number and the file index on Windows.
    uint64_t volume = 0, index = 0;
};

// What PATH is, following links (stat). 0, or -1 with errno.
int InfoOfPath(const std::string &path, FileInfo &info);
// What the open descriptor FD is (fstat). 0, or -1 with errno.
int InfoOfOpen(int fd, FileInfo &info);
// Whether PATH can be opened for reading (access R_OK; on Windows: opened).
bool Readable(const std::string &path);

// Opens PATH for reading. On POSIX not blocking, so that a FIFO does not
// wait here for a writer, and never becoming the controlling terminal.
int OpenRead(const std::string &path);
// Creates PATH for writing, mode 0600 on POSIX. PATH must not exist: an
// existing file, or a link of that name, gives EEXIST and is never opened
// (O_CREAT|O_EXCL|O_NOFOLLOW; CREATE_NEW). On Windows the file can be removed
// while it is open, so that an interrupted run can remove it.
int CreateNew(const std::string &path);
// Reads (writes) up to SIZE bytes at OFFSET without using the descriptor's
// position, so that threads may share it. The count, 0 at the end, or -1.
ssize_t ReadAt(int fd, void *data, size_t size, uint64_t offset);
ssize_t WriteAt(int fd, const void *data, size_t size, uint64_t offset);
// ReadAt and WriteAt until SIZE bytes are done, in pieces of at most
// FULL_IO_PIECE, through interrupted calls (EINTR). ReadFullAt returns the
// count, short only at the end of the file, or -1; WriteFullAt 0, or -1 with
// errno (EIO for a write that took nothing).
constexpr size_t FULL_IO_PIECE = 1 << 20;
ssize_t ReadFullAt(int fd, void *data, size_t size, uint64_t offset);
int WriteFullAt(int fd, const void *data, size_t size, uint64_t offset);
// Sets the mode 0777 less the umask on POSIX, as a compiler's linker sets
// a program's; nothing to do on Windows (returns 0).
int MakeExecutable(int fd);
// Flushes the file's data to the disk (fsync; FlushFileBuffers).
int SyncToDisk(int fd);
int Close(int fd);

// Renames FROM to TO, replacing a file TO in one step (rename; MoveFileExW
// with MOVEFILE_REPLACE_EXISTING|MOVEFILE_WRITE_THROUGH).
int Replace(const std::string &from, const std::string &to);
// Removes the file PATH. Async-signal-safe on POSIX (unlink), so that
// OnEndingSignal's cleanup may call it with a path it already holds.
int Remove(const char *path);

// PATH as the payload code's file calls take it. On POSIX they are the host
// stand-in's, which reads "X:..." as drive X: such a relative name gets "./"
// before it, so that it stays a file. On Windows PATH as it is.
std::string PayloadPath(const std::string &path);
// fopen of a UTF-8 path.
FILE *OpenStream(const std::string &path, const char *mode);
// A write-only unbuffered stream whose every fwrite reaches WRITE(COOKIE,
// data, size), which returns false when it refuses the bytes (the fwrite
// then fails); closed with fclose. fopencookie on POSIX; on Windows a stream
// on the NUL device whose fwrite calls are routed at link time.
FILE *OpenSinkStream(bool (*write)(void *cookie, const char *data, size_t size), void *cookie);

// The running program's own file (/proc/self/exe; GetModuleFileNameW);
// empty when it cannot be told.
std::string ProgramPath();
// Writes up to SIZE bytes to standard output as they are (on Windows in
// binary mode, no CR before LF); the count, or -1.
ssize_t WriteStandardOutput(const char *data, size_t size);
// Whether FD is a terminal (on Windows a console, not the NUL device).
bool IsTerminal(int fd);
unsigned long ProcessId();
// Makes a console show the UTF-8 that the tools print (its output code page
// set to UTF-8 until the program ends); nothing to do on POSIX.
void UseUtf8Console();
// Lets the process hold as many open files as the system allows (POSIX:
// the soft limit raised to the hard one; nothing to do on Windows).
void RaiseOpenFileLimit();

// The requests that end a run from outside: SIGINT, SIGTERM and SIGHUP on
// POSIX; Ctrl+C, Ctrl+Break and closing the console on Windows.

// While held, such a request waits until it is released. On POSIX the
// signals are held back in the calling thread only (another thread may still
// take one: OnEndingSignal's cleanup waits there for what this one makes),
// and released to the mask held before; on Windows the handler waits. Held
// and released in the same thread, never twice at once.
void HoldEndingSignals(bool hold);
// From now on such a request first calls CLEANUP, one request at a time,
// then ends the run as it would have; and a write past the file-size limit
// fails (EFBIG) like a full disk, instead of ending the run with the file
// left behind (SIGXFSZ ignored on POSIX). On POSIX CLEANUP runs in a signal
// handler and may make only async-signal-safe calls; on Windows it runs in
// a thread of the system's and may wait for a lock. A later call replaces
// CLEANUP.
void OnEndingSignal(void (*cleanup)());

// The bytes of a temporary file's name, its NUL included.
constexpr size_t TEMPORARY_NAME_SIZE = 25;
// A fresh name for a temporary file: ".qminst.partial-" and 8 random hex
// digits, drawn on every call from an engine each thread seeds once from
// the system's randomness and the process id, so that a name that exists
// is followed by another.
void TemporaryName(char (&name)[TEMPORARY_NAME_SIZE]);
// The names a maker of a temporary file tries before it gives up.
constexpr int TEMPORARY_NAME_TRIES = 100;

#ifdef _WIN32
// The errno nearest to a Windows error code (GetLastError's).
int ErrnoOf(unsigned long error);
// UTF-8 TEXT in UTF-16, as the wide calls take names. False (errno EINVAL)
// when TEXT is no UTF-8: bytes that are none are refused, never replaced,
// so that no two names reach one file.
bool Utf16(const std::string &text, std::wstring &wide);
// UTF-8 PATH as the wide calls take it: in UTF-16, and from MAX_PATH - 12
// characters on as a full path in the \\?\ form (\\?\UNC\ for a share),
// which has no length limit below 32767. False (errno set) when PATH is
// empty, no UTF-8 or has no full path.
bool WidePath(const std::string &path, std::wstring &wide);
// A handle of the system's (a HANDLE's value) on PATH for reading, shared
// with readers and writers, as the payload code's handle calls take it;
// -1 (INVALID_HANDLE_VALUE) with errno set. Closed with CloseHandle.
intptr_t OpenReadHandle(const std::string &path);
#endif

} // namespace port

#endif
