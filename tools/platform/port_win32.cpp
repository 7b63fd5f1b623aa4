// The port layer's Windows forms: the wide Win32 calls, with UTF-8 paths
// converted to UTF-16 and the system's errors mapped to errno.
#include "port.h"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <mutex>
#include <vector>

namespace port {

const char *const PATH_SEPARATORS = "/\\:";
const char *const PATH_SEPARATOR = "\\";

int ErrnoOf(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    default:
        return EIO;
    }
}

namespace {

void SetErrno(DWORD error) {
    errno = ErrnoOf(error);
}

// 0 when a call succeeded, else -1 with errno set from the system's error.
int Result(BOOL succeeded) {
    if (succeeded)
        return 0;
    SetErrno(GetLastError());
    return -1;
}

// Paths from this many characters on are given to the system in their long
// form (\\?\ before the full path): a folder's path must leave room for a
// file name of 8.3 in it.
constexpr size_t LONG_PATH = MAX_PATH - 12;

// CreateFileW of a UTF-8 path; INVALID_HANDLE_VALUE with errno set.
HANDLE Create(const std::string &path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    std::wstring wide;
    if (!WidePath(path, wide))
        return INVALID_HANDLE_VALUE;
    HANDLE h = CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        SetErrno(GetLastError());
    return h;
}

// A descriptor owning H; closing it closes H.
int Descriptor(HANDLE h, int flags) {
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    int fd = _open_osfhandle((intptr_t)h, flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int InfoOfHandle(HANDLE h, FileInfo &info) {
    DWORD type = GetFileType(h);
    info = FileInfo();
    if (type == FILE_TYPE_PIPE) {
        info.kind = FileKind::Pipe;
        return 0;
    }
    if (type == FILE_TYPE_CHAR) {
        info.kind = FileKind::Device;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION about;
    if (type != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &about)) {
        SetErrno(GetLastError());
        return -1;
    }
    info.kind =
        about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? FileKind::Folder : FileKind::Regular;
    info.size = (uint64_t)about.nFileSizeHigh << 32 | about.nFileSizeLow;
    info.volume = about.dwVolumeSerialNumber;
    info.index = (uint64_t)about.nFileIndexHigh << 32 | about.nFileIndexLow;
    return 0;
}

const DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The most one ReadFile or WriteFile call is given; the callers loop.
const DWORD IO_CHUNK = 1u << 30;

DWORD Chunk(size_t size) {
    return size > IO_CHUNK ? IO_CHUNK : (DWORD)size;
}

// OFFSET for a positioned ReadFile or WriteFile on a handle opened for
// synchronous use: the call reads or writes there and leaves the file
// position of no concern.
OVERLAPPED At(uint64_t offset) {
    OVERLAPPED at = {};
    at.Offset = (DWORD)offset;
    at.OffsetHigh = (DWORD)(offset >> 32);
    return at;
}

// The streams of OpenSinkStream; fwrite and fclose are wrapped at link time
// (-Wl,--wrap=fwrite,--wrap=fclose) and look their stream up here.
struct Sink {
    FILE *stream;
    bool (*write)(void *, const char *, size_t);
    void *cookie;
};
std::mutex SinksLock;
std::vector<Sink> Sinks;

bool FindSink(FILE *stream, Sink &found) {
    std::lock_guard<std::mutex> guard(SinksLock);
    for (const Sink &s : Sinks) {
        if (s.stream == stream) {
            found = s;
            return true;
        }
    }
    return false;
}

// Entered while ending requests are held; the console handler waits on it.
CRITICAL_SECTION EndingLock;
void (*volatile EndingCleanup)();

BOOL WINAPI OnConsoleEvent(DWORD) {
    EnterCriticalSection(&EndingLock);
    if (EndingCleanup)
        EndingCleanup();
    LeaveCriticalSection(&EndingLock);
    return FALSE; // the default handler ends the process
}

void InstallConsoleHandler() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    InitializeCriticalSection(&EndingLock);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

UINT ConsoleCodePageBefore;

void RestoreConsole() {
    SetConsoleOutputCP(ConsoleCodePageBefore);
}

} // namespace

bool Utf16(const std::string &text, std::wstring &wide) {
    wide.clear();
    if (text.empty())
        return true;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(),
                                nullptr, 0);
    if (n <= 0) {
        errno = EINVAL;
        return false;
    }
    wide.assign((size_t)n, L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), (int)text.size(), &wide[0], n);
    return true;
}

bool WidePath(const std::string &path, std::wstring &wide) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!Utf16(path, wide))
        return false;
    if (wide.size() < LONG_PATH || wide.compare(0, 4, L"\\\\?\\") == 0)
        return true;
    // The \\?\ form is taken as it stands: the full path first, with its
    // separators and its "." and ".." resolved as the system resolves them.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    DWORD length = size ? GetFullPathNameW(wide.c_str(), size, &full[0], nullptr) : 0;
    if (length == 0 || length >= size) {
        SetErrno(GetLastError());
        return false;
    }
    full.resize(length);
    if (full.compare(0, 2, L"\\\\") == 0) // a share: \\server\share\...
        wide = L"\\\\?\\UNC\\" + full.substr(2);
    else
        wide = L"\\\\?\\" + full;
    return true;
}

int InfoOfPath(const std::string &path, FileInfo &info) {
    // No access asked: folders and files in use can be looked at too.
    HANDLE h = Create(path, 0, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    int r = InfoOfHandle(h, info);
    CloseHandle(h);
    return r;
}

int InfoOfOpen(int fd, FileInfo &info) {
    HANDLE h = (HANDLE)_get_osfhandle(fd);
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    return InfoOfHandle(h, info);
}

intptr_t OpenReadHandle(const std::string &path) {
    return (intptr_t)Create(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL);
}

bool Readable(const std::string &path) {
    HANDLE h = Create(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

int OpenRead(const std::string &path) {
    // A folder opens too, so that the caller can tell it is one.
    return Descriptor(
        Create(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS),
        _O_RDONLY);
}

int CreateNew(const std::string &path) {
    // Others may read it (the installer's own check opens it by name) and
    // remove it (the console handler of an interrupted run).
    return Descriptor(Create(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL),
                      _O_WRONLY);
}

ssize_t ReadAt(int fd, void *data, size_t size, uint64_t offset) {
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    if (!ReadFile((HANDLE)_get_osfhandle(fd), data, Chunk(size), &n, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        SetErrno(GetLastError());
        return -1;
    }
    return (ssize_t)n;
}

ssize_t WriteAt(int fd, const void *data, size_t size, uint64_t offset) {
    OVERLAPPED at = At(offset);
    DWORD n = 0;
    if (!WriteFile((HANDLE)_get_osfhandle(fd), data, Chunk(size), &n, &at)) {
        SetErrno(GetLastError());
        return -1;
    }
    return (ssize_t)n;
}

int MakeExecutable(int) {
    return 0;
}

int SyncToDisk(int fd) {
    return Result(FlushFileBuffers((HANDLE)_get_osfhandle(fd)));
}

int Close(int fd) {
    return _close(fd);
}

int Replace(const std::string &from, const std::string &to) {
    std::wstring wideFrom, wideTo;
    if (!WidePath(from, wideFrom) || !WidePath(to, wideTo))
        return -1;
    return Result(MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

int Remove(const char *path) {
    std::wstring wide;
    if (!WidePath(path, wide))
        return -1;
    return Result(DeleteFileW(wide.c_str()));
}

std::string PayloadPath(const std::string &path) {
    return path;
}

FILE *OpenStream(const std::string &path, const char *mode) {
    std::wstring wide, wideMode;
    if (!WidePath(path, wide) || !Utf16(mode, wideMode))
        return nullptr;
    return _wfopen(wide.c_str(), wideMode.c_str());
}

FILE *OpenSinkStream(bool (*write)(void *cookie, const char *data, size_t size), void *cookie) {
    FILE *stream = fopen("NUL", "wb");
    if (!stream)
        return nullptr;
    setvbuf(stream, nullptr, _IONBF, 0);
    std::lock_guard<std::mutex> guard(SinksLock);
    Sinks.push_back(Sink{stream, write, cookie});
    return stream;
}

std::string ProgramPath() {
    std::vector<wchar_t> self(MAX_PATH);
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, self.data(), (DWORD)self.size());
        if (n == 0)
            return "";
        if (n < self.size()) {
            int size =
                WideCharToMultiByte(CP_UTF8, 0, self.data(), (int)n, nullptr, 0, nullptr, nullptr);
            std::string utf8((size_t)size, '\0');
            WideCharToMultiByte(CP_UTF8, 0, self.data(), (int)n, &utf8[0], size, nullptr, nullptr);
            return utf8;
        }
        self.resize(self.size() * 2);
    }
}

ssize_t WriteStandardOutput(const char *data, size_t size) {
    static const bool binary = _setmode(1, _O_BINARY) != -1;
    (void)binary;
    return _write(1, data, size > IO_CHUNK ? IO_CHUNK : (unsigned)size);
}

bool IsTerminal(int fd) {
    DWORD mode;
    return GetConsoleMode((HANDLE)_get_osfhandle(fd), &mode) != 0;
}

unsigned long ProcessId() {
    return GetCurrentProcessId();
}

void UseUtf8Console() {
    UINT before = GetConsoleOutputCP();
    if (before == 0 || before == CP_UTF8)
        return;
    ConsoleCodePageBefore = before;
    if (SetConsoleOutputCP(CP_UTF8))
        atexit(RestoreConsole);
}

void RaiseOpenFileLimit() {}

void HoldEndingSignals(bool hold) {
    InstallConsoleHandler();
    if (hold)
        EnterCriticalSection(&EndingLock);
    else
        LeaveCriticalSection(&EndingLock);
}

void OnEndingSignal(void (*cleanup)()) {
    InstallConsoleHandler();
    EndingCleanup = cleanup;
}

} // namespace port

// The sink streams' side of fwrite and fclose; every other stream goes on
// to the C library's own.
extern "C" size_t __real_fwrite(const void *data, size_t size, size_t count, FILE *stream);
extern "C" int __real_fclose(FILE *stream);

extern "C" size_t __wrap_fwrite(const void *data, size_t size, size_t count, FILE *stream) {
    port::Sink sink;
    if (!port::FindSink(stream, sink))
        return __real_fwrite(data, size, count, stream);
    return sink.write(sink.cookie, (const char *)data, size * count) ? count : 0;
}

extern "C" int __wrap_fclose(FILE *stream) {
    {
        std::lock_guard<std::mutex> guard(port::SinksLock);
        for (size_t i = 0; i < port::Sinks.size(); i++) {
            if (port::Sinks[i].stream == stream) {
                port::Sinks.erase(port::Sinks.begin() + (long)i);
                break;
            }
        }
    }
    return __real_fclose(stream);
}
