// Handle file calls and the module path over the host's POSIX files.
#include <windows.h>

#include "control.h"
#include "control_registry.h"
#include "code_pages.h"
#include "control_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace {

// Keys are upper-case letters because both HostMapDrive and HostResolvePath clear bit 0x20, so 'c'
// and 'C' reach the same host directory.
std::map<char, std::string> drives;
std::wstring modulePath; // empty: the host's own executable
bool moduleFileNameFails = false;
HostFileStats stats;
// Negative means no fault, 0 makes _lread fail, and a positive value falls by one with each read
// that succeeds.
int readFaultAfter = -1;
// Negative means no limit. The handle writes and the stream writes draw on this one budget through
// TakeDiskBytes.
long long diskBytesLeft = -1;
bool movesFail = false;

// Handles open now and most at once, and opens by name, per host file
// (device, inode).
using FileKey = std::pair<dev_t, ino_t>;
// Keying by device and inode gives two spellings of a path one count, and lets the count follow a
// file through a rename.
std::map<FileKey, int> openPerFile, mostPerFile, opensByName;

// Descriptors and streams the program holds, for a death to close.
std::set<int> openFds;
// A stream of the standard library on a file of a mapped drive (fopen, or
// _fdopen over a handle, whose descriptor it then owns as a handle); a dead
// one (its process killed) discards what it still has to write.
struct DriveStream {
    // Becomes -1 when the process is killed, so a leftover stream cannot touch a later file that
    // gets the same descriptor number.
    int fd;
    // True for _fdopen: the descriptor is in openFds and is closed through CloseFd. False for
    // fopen: it is counted per file, but is in neither openFds nor the open figures of stats.
    bool handle;
    bool dead;
};
std::set<DriveStream *> liveStreams;

// Holds, faults and steps of the wide calls.
std::set<FileKey> heldFiles;
int writtenFiles = 0; // files made by CreateFileW for writing since the fault was set
// Counts from 1; 0 switches the fault off, because the counter is raised before it is compared.
int writeFaultNth = 0;
HostFileFault writeFault = HostFileFault::Write;
// Held by file and not by descriptor, so a duplicated handle or a stream over the same file fails
// as well.
std::set<FileKey> writeFaultFiles;
// Held by descriptor, so the fault hits one particular handle; CloseHandle takes the entry out
// when it reports the failure.
std::set<int> closeFaultFds;
std::set<int> writeFds; // opened for writing by CreateFileW
int moveCalls = 0;
int moveFaultNth = 0;
int steps = 0;
// 0 means no death is planned.
int dieAt = 0;

// The unit starts as the byte itself, so a byte that HostDecodeByte leaves alone keeps its own
// value.
wchar_t WideOf(unsigned char c) {
    WCHAR unit = c;
    HostDecodeByte(1252, c, unit);
    return unit;
}

// The byte of W in code page PAGE, or -1 when it has none (or PAGE is not modelled).
int ByteOf(wchar_t w, UINT page = 1252) {
    WCHAR unit;
    // Searches the code page backwards by decoding each byte in turn; the lowest matching byte
    // wins.
    for (int b = 0; b < 0x100; b++)
        if (HostDecodeByte(page, (unsigned char)b, unit) && unit == w)
            return b;
    return -1;
}

// Appends CODE encoded as UTF-8 to OUT.
void AppendUtf8(std::string &out, uint32_t code) {
    if (code < 0x80) {
        out += (char)code;
        return;
    }
    if (code < 0x800) {
        out += (char)(0xC0 | (code >> 6));
    } else if (code < 0x10000) {
        out += (char)(0xE0 | (code >> 12));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
    } else {
        out += (char)(0xF0 | (code >> 18));
        out += (char)(0x80 | ((code >> 12) & 0x3F));
        out += (char)(0x80 | ((code >> 6) & 0x3F));
    }
    // The longer forms share this last byte, which holds the low six bits: U+00E9 gives C3 above
    // and A9 here, U+20AC gives E2 82 and then AC.
    out += (char)(0x80 | (code & 0x3F));
}

std::wstring Widen(const std::string &text) {
    std::wstring wide;
    for (unsigned char c : text)
        wide += WideOf(c);
    return wide;
}

// Windows-1252 bytes where they exist, else REPLACEMENT (or UTF-8 when 0).
std::string Narrow(const wchar_t *wide, char replacement) {
    std::string out;
    for (; *wide; wide++) {
        // U+0416 has no Windows-1252 byte: with '?' as REPLACEMENT it becomes '?', with 0 it
        // becomes the UTF-8 bytes D0 96, which keeps different names different.
        int b = ByteOf(*wide);
        if (b >= 0) {
            out += (char)b;
        } else if (replacement) {
            out += replacement;
        } else {
            AppendUtf8(out, (uint32_t)*wide); // each unit alone, surrogates too
        }
    }
    return out;
}

// The name a wide path is logged and resolved under, without \\?\.
std::string WindowsName(const wchar_t *path) {
    // The prefix must go because HostResolvePath expects the drive letter first: \\?\C:\A becomes
    // C:\A.
    if (wcsncmp(path, L"\\\\?\\", 4) == 0)
        path += 4;
    return Narrow(path, 0);
}

// False for a negative or closed descriptor, leaving KEY as it was. The counters rely on this when
// an open has failed and they are handed HFILE_ERROR.
bool KeyOf(int fd, FileKey &key) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        return false;
    key = FileKey(st.st_dev, st.st_ino);
    return true;
}

void CountOpen(int fd) {
    FileKey key;
    if (!KeyOf(fd, key))
        return;
    int now = ++openPerFile[key];
    if (now > mostPerFile[key])
        mostPerFile[key] = now;
}

// Must run before the descriptor is closed, since fstat can no longer identify the file
// afterwards. The count does not go below zero.
void CountClose(int fd) {
    FileKey key;
    if (KeyOf(fd, key) && openPerFile[key] > 0)
        openPerFile[key]--;
}

// Kept apart from CountOpen because DuplicateHandle adds an open handle without opening the file
// by name again.
void CountOpenByName(int fd) {
    FileKey key;
    if (KeyOf(fd, key))
        opensByName[key]++;
}

// Compares the file's identity, so a hold applies under any spelling of the path; a path that does
// not exist is not held.
bool Held(const std::string &hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 && heldFiles.count(FileKey(st.st_dev, st.st_ino)) > 0;
}

bool WriteFaulted(int fd) {
    FileKey key;
    return KeyOf(fd, key) && writeFaultFiles.count(key) > 0;
}

// How many of COUNT bytes the disk still takes; the rest is cut off.
size_t TakeDiskBytes(size_t count) {
    if (diskBytesLeft < 0)
        return count;
    // With 10 bytes left, a request for 16 takes 10 and leaves 0, and the next request takes 0.
    // The budget is charged before the write is made.
    size_t take = count < (unsigned long long)diskBytesLeft ? count : (size_t)diskBytesLeft;
    diskBytesLeft -= (long long)take;
    return take;
}

// Reads the owner's write bit instead of trying an open, so the answer is the same for a user whom
// the host lets write anyway. Directories do not count as read-only.
bool ReadOnly(const std::string &hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Finds NAME in DIR without regard to case; the exact name wins.
std::string MatchComponent(const std::string &dir, const std::string &name) {
    struct stat st;
    // An exact match is tested first because the host can hold two names that differ only in case.
    if (stat((dir + "/" + name).c_str(), &st) == 0)
        return name;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return name;
    // With no match NAME comes back unchanged, so a file about to be created gets the spelling the
    // caller asked for.
    std::string found = name;
    while (dirent *e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

} // namespace

void HostMapDrive(char letter, const std::string &hostDir) {
    char key = (char)(letter & ~0x20);
    if (hostDir.empty())
        drives.erase(key);
    else
        drives[key] = hostDir;
}

// Holds, numbered faults and the planned death go with the drives. The disk limit, the read fault,
// HostFailMoves and the statistics stay as they are.
void HostUnmapAllDrives() {
    drives.clear();
    heldFiles.clear();
    HostFailWrittenFile(0, HostFileFault::Write);
    HostFailMoveNumber(0);
    HostDieAtStep(0);
}

bool HostResolvePathW(const wchar_t *path, std::string &hostPath) {
    if (!path)
        return false;
    return HostResolvePath(WindowsName(path).c_str(), hostPath);
}

bool HostResolvePath(const char *path, std::string &hostPath) {
    size_t n = strlen(path);
    // A path without a drive letter is taken as a host path and passed through unchanged.
    if (n < 2 || path[1] != ':' || !((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) {
        hostPath = path;
        return true;
    }
    auto it = drives.find((char)(path[0] & ~0x20));
    // A letter with no mapping fails, which the callers report as a path that was not found.
    if (it == drives.end())
        return false;
    std::string out = it->second;
    std::string part;
    // Starts after "C:" and runs up to and including the terminating NUL, so the last component is
    // handled like those that end in a separator.
    for (size_t i = 2; i <= n; i++) {
        char c = path[i];
        if (c == '\\' || c == '/' || c == 0) {
            // OUT is the directory resolved so far, so each level has its real spelling before the
            // next is searched. Empty parts and "." are dropped: with C on /t, C:\\a\.\b gives
            // /t/a/b.
            if (!part.empty() && part != ".")
                out += "/" + MatchComponent(out, part);
            part.clear();
        } else {
            part += c;
        }
    }
    hostPath = out;
    return true;
}

// An empty path brings back the default, the host's own executable.
void HostSetModulePath(const std::string &path) {
    modulePath = Widen(path);
}

void HostSetModulePathW(const std::wstring &path) {
    modulePath = path;
}

void HostFailModuleFileName(bool fail) {
    moduleFileNameFails = fail;
}

HostFileStats HostGetFileStats() {
    return stats;
}

void HostResetFileStats() {
    // Handles still open survive the reset; the maximum restarts from their number, as do the
    // maxima per file.
    int open = stats.openNow;
    stats = HostFileStats{};
    stats.openNow = open;
    stats.openMax = open;
    mostPerFile = openPerFile;
    opensByName.clear();
}

// Answers for the file that lies at PATH now, whatever name it was opened under; 0 when there is
// none.
int HostOpensByName(const std::string &path) {
    std::string host;
    struct stat st;
    if (!HostResolvePath(path.c_str(), host) || stat(host.c_str(), &st) != 0)
        return 0;
    auto it = opensByName.find(FileKey(st.st_dev, st.st_ino));
    return it == opensByName.end() ? 0 : it->second;
}

// The file must exist already, otherwise nothing is held. The hold belongs to the file, so it
// moves along with a rename.
void HostHoldOpen(const std::string &path, bool held) {
    std::string host;
    struct stat st;
    if (!HostResolvePath(path.c_str(), host) || stat(host.c_str(), &st) != 0)
        return;
    if (held)
        heldFiles.insert(FileKey(st.st_dev, st.st_ino));
    else
        heldFiles.erase(FileKey(st.st_dev, st.st_ino));
}

// Restarts the count, so NTH is relative to this call: 1 means the next file made. Faults already
// armed on files or handles are dropped too.
void HostFailWrittenFile(int nth, HostFileFault fault) {
    writtenFiles = 0;
    writeFaultNth = nth;
    writeFault = fault;
    writeFaultFiles.clear();
    closeFaultFds.clear();
}

// NTH counts from this call, and 0 switches the fault off.
void HostFailMoveNumber(int nth) {
    moveCalls = 0;
    moveFaultNth = nth;
}

// Steps are counted anew from here. A first run with 0 followed by HostSteps tells how many steps
// there are to die at.
void HostDieAtStep(int step) {
    steps = 0;
    dieAt = step;
}

int HostSteps() {
    return steps;
}

int HostMostOpenAtOnce(const std::string &path) {
    std::string host;
    struct stat st;
    if (!HostResolvePath(path.c_str(), host) || stat(host.c_str(), &st) != 0)
        return 0;
    auto it = mostPerFile.find(FileKey(st.st_dev, st.st_ino));
    return it == mostPerFile.end() ? 0 : it->second;
}

void HostSetDiskBytesLeft(long long bytes) {
    diskBytesLeft = bytes;
}

void HostFailMoves(bool fail) {
    movesFail = fail;
}

void HostFailReadsAfter(int after) {
    readFaultAfter = after;
}

// The HFILE is the descriptor itself. Entering it in openFds makes it valid for CloseHandle,
// DuplicateHandle and _fdopen, and lets HostStep close it when the process dies.
static HFILE Opened(int fd) {
    if (fd < 0)
        return HFILE_ERROR;
    openFds.insert(fd);
    CountOpen(fd);
    stats.opens++;
    stats.openNow++;
    if (stats.openNow > stats.openMax)
        stats.openMax = stats.openNow;
    return fd;
}

HFILE _lopen(LPCSTR path, int mode) {
    std::string host;
    if (!path || !HostResolvePath(path, host))
        return HFILE_ERROR;
    // The two lowest bits of MODE choose the access; the sharing bits above them have no effect
    // here.
    int access = (mode & 3) == OF_WRITE ? O_WRONLY : (mode & 3) == OF_READWRITE ? O_RDWR : O_RDONLY;
    struct stat st;
    // Directories are turned away explicitly because POSIX lets open succeed on one for reading.
    if (stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return HFILE_ERROR;
    HFILE file = Opened(open(host.c_str(), access));
    CountOpenByName(file);
    return file;
}

HFILE _lcreat(LPCSTR path, int attribute) {
    (void)attribute;
    std::string host;
    // The read-only test comes before the open because O_TRUNC would empty an existing file.
    if (!path || !HostResolvePath(path, host) || ReadOnly(host))
        return HFILE_ERROR;
    HFILE file = Opened(open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    CountOpenByName(file);
    if (file != HFILE_ERROR)
        HostLogEffect(std::string("create ") + path);
    return file;
}

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    // A read that fails is counted as well.
    stats.reads++;
    if (readFaultAfter == 0)
        return (UINT)HFILE_ERROR;
    ssize_t got = read(file, buffer, count);
    if (got < 0)
        return (UINT)HFILE_ERROR;
    // Only successful reads use up the allowance: after HostFailReadsAfter(2), two reads work and
    // the third fails, as do later ones until it is set again.
    if (readFaultAfter > 0)
        readFaultAfter--;
    return (UINT)got;
}

UINT _lwrite(HFILE file, LPCCH buffer, UINT count) {
    // A disk that fills up shows as a smaller count, down to 0, and not as HFILE_ERROR; callers
    // must compare the result with COUNT.
    ssize_t put = write(file, buffer, TakeDiskBytes(count));
    return put < 0 ? (UINT)HFILE_ERROR : (UINT)put;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    stats.seeks++;
    int whence = origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : SEEK_SET;
    off_t at = lseek(file, offset, whence);
    return at < 0 ? HFILE_ERROR : (LONG)at;
}

// Closes a descriptor the program holds: 0, or -1 when the host refuses.
static int CloseFd(int fd) {
    // The count needs a descriptor that is still open. The sets are cleared before the close
    // because the host may hand out the same number again.
    CountClose(fd);
    openFds.erase(fd);
    writeFds.erase(fd);
    if (close(fd) != 0)
        return -1;
    stats.openNow--;
    return 0;
}

HFILE _lclose(HFILE file) {
    return CloseFd(file) == 0 ? 0 : HFILE_ERROR;
}

// Like Windows XP and later: a path that does not fit is cut, terminated, and
// the full buffer size returned.
static bool ModulePath(std::wstring &path) {
    path = modulePath;
    if (path.empty()) {
        char self[4096];
        // readlink adds no terminating NUL, so the text is built from the returned length.
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return false;
        path = Widen(std::string(self, (size_t)n));
    }
    return true;
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    (void)module;
    std::wstring path;
    if (moduleFileNameFails || !ModulePath(path) || size == 0)
        return 0;
    // A path of 10 characters with SIZE 10 is cut to 9 plus the NUL and returns 10; with SIZE 11
    // it fits and also returns 10. A result equal to SIZE is the sign of a cut.
    if (path.size() >= size) {
        wmemcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = 0;
        return size;
    }
    wmemcpy(buffer, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    (void)module;
    std::wstring wide;
    if (moduleFileNameFails || !ModulePath(wide))
        return 0;
    // Characters outside Windows-1252 become '?', so this text may not name the real file; the W
    // call keeps them.
    std::string path = Narrow(wide.c_str(), '?');
    if (size == 0)
        return 0;
    if (path.size() >= size) {
        memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = 0;
        return size;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}

static BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A rename within the host file system, as MoveFileEx does it on one volume.
static BOOL Move(const std::string &existing, const std::string &newName, const std::string &from,
                 const std::string &to, DWORD flags) {
    // The step comes first, so a death here leaves both names untouched.
    HostStep();
    struct stat st;
    // The call is counted even if it would fail anyway, for instance because the source is
    // missing; while movesFail is set it is not counted.
    if (movesFail || ++moveCalls == moveFaultNth)
        return Fail(ERROR_ACCESS_DENIED);
    if (stat(from.c_str(), &st) != 0)
        return Fail(ERROR_FILE_NOT_FOUND);
    if (stat(to.c_str(), &st) == 0) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING))
            return Fail(ERROR_ALREADY_EXISTS);
        // POSIX rename would replace a read-only or open target, so the refusals Windows makes are
        // tested here.
        if (S_ISDIR(st.st_mode) || ReadOnly(to) || Held(to))
            return Fail(ERROR_ACCESS_DENIED);
    }
    if (rename(from.c_str(), to.c_str()) != 0)
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
    HostLogEffect("move " + existing + " " + newName);
    return TRUE;
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
    std::string from, to;
    if (!existing || !newName || !HostResolvePath(existing, from) || !HostResolvePath(newName, to))
        return Fail(ERROR_PATH_NOT_FOUND);
    return Move(existing, newName, from, to, flags);
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR newName, DWORD flags) {
    // A delayed move is only recorded: it is neither a step nor a counted move. A null NEWNAME
    // asks for removal and is passed on as an empty text.
    if (existing && (flags & MOVEFILE_DELAY_UNTIL_REBOOT))
        return HostScheduleAtReboot(WindowsName(existing), newName ? WindowsName(newName) : "");
    std::string from, to;
    if (!existing || !newName || !HostResolvePathW(existing, from) ||
        !HostResolvePathW(newName, to))
        return Fail(ERROR_PATH_NOT_FOUND);
    return Move(WindowsName(existing), WindowsName(newName), from, to, flags);
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD creation, DWORD flags, HANDLE templateFile) {
    (void)share;
    (void)security;
    (void)flags;
    (void)templateFile;
    bool writing = (access & GENERIC_WRITE) != 0;
    // Opens for reading are no steps, so adding one does not shift the step numbers that tests
    // use.
    if (writing)
        HostStep();
    std::string host;
    if (!path || !HostResolvePathW(path, host)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    struct stat st;
    bool exists = stat(host.c_str(), &st) == 0;
    DWORD error = 0;
    if (exists && S_ISDIR(st.st_mode))
        error = ERROR_ACCESS_DENIED;
    else if (exists && Held(host))
        error = ERROR_SHARING_VIOLATION;
    else if (creation == OPEN_EXISTING && !exists)
        error = ERROR_FILE_NOT_FOUND;
    else if (creation == CREATE_NEW && exists)
        error = ERROR_FILE_EXISTS;
    else if (writing && exists && ReadOnly(host))
        error = ERROR_ACCESS_DENIED;
    if (error) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    int mode = writing ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
    if (creation == CREATE_ALWAYS)
        mode |= O_CREAT | O_TRUNC;
    else if (creation == CREATE_NEW)
        mode |= O_CREAT | O_EXCL;
    // O_EXCL for CREATE_NEW and the absence of O_CREAT for OPEN_EXISTING repeat the checks above
    // in the open itself.
    int fd = open(host.c_str(), mode, 0644);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    Opened(fd);
    CountOpenByName(fd);
    if (writing)
        writeFds.insert(fd);
    // A file made (not one opened as it is, as the installer's probe of a
    // target does) counts for the write faults and shows as an effect.
    if (writing && creation != OPEN_EXISTING) {
        if (++writtenFiles == writeFaultNth) {
            FileKey key;
            // A close fault belongs to this handle alone, while a write fault belongs to the file
            // and reaches duplicates and streams.
            if (writeFault == HostFileFault::Close)
                closeFaultFds.insert(fd);
            else if (KeyOf(fd, key))
                writeFaultFiles.insert(key);
        }
        HostLogEffect("create " + WindowsName(path));
    }
    // CREATE_ALWAYS over an existing file succeeds and still sets ERROR_ALREADY_EXISTS, as on
    // Windows; otherwise the last error is cleared.
    SetLastError(exists && creation == CREATE_ALWAYS ? ERROR_ALREADY_EXISTS : 0);
    return (HANDLE)(intptr_t)fd;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) {
    (void)overlapped;
    HostStep();
    int fd = (int)(intptr_t)file;
    // Set before any failure can return, so the caller never reads an old count.
    if (written)
        *written = 0;
    if (WriteFaulted(fd))
        return Fail(ERROR_DISK_FULL);
    ssize_t put = write(fd, buffer, TakeDiskBytes(count));
    if (put < 0)
        return Fail(ERROR_ACCESS_DENIED);
    if (written)
        *written = (DWORD)put;
    // With 4 bytes left and 10 asked for, 4 reach the file, WRITTEN is 4 and the call fails; the
    // partial data stays in the file.
    if ((DWORD)put < count)
        return Fail(ERROR_DISK_FULL);
    return TRUE;
}

HANDLE GetCurrentProcess(void) {
    return (HANDLE)(LONG_PTR)-1;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options) {
    (void)sourceProcess;
    (void)targetProcess;
    (void)access;
    (void)inherit;
    (void)options;
    int fd = (int)(intptr_t)source;
    if (!target || !openFds.count(fd))
        return Fail(ERROR_ACCESS_DENIED);
    // dup shares the file position with the source. The copy does not enter writeFds, so closing
    // it is no step, and a close fault on the source does not pass to it.
    int copy = dup(fd);
    if (copy < 0)
        return Fail(ERROR_ACCESS_DENIED);
    Opened(copy);
    *target = (HANDLE)(intptr_t)copy;
    return TRUE;
}

// A file handle; the mutexes are closed by HostCloseMutex.
BOOL CloseHandle(HANDLE object) {
    if (HostCloseMutex(object))
        return TRUE;
    int fd = (int)(intptr_t)object;
    if (!openFds.count(fd))
        return Fail(ERROR_ACCESS_DENIED);
    // The step must come before CloseFd, which forgets that the handle was for writing; a death
    // here happens with the file still open.
    if (writeFds.count(fd))
        HostStep();
    // The descriptor is really closed even when the fault applies; only the result reports
    // failure.
    bool fault = closeFaultFds.erase(fd) > 0;
    if (CloseFd(fd) != 0 || fault)
        return Fail(ERROR_DISK_FULL);
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
    (void)security;
    HostStep();
    std::string host;
    if (!path || !HostResolvePathW(path, host))
        return Fail(ERROR_PATH_NOT_FOUND);
    // Makes one level only, so a missing parent gives ERROR_PATH_NOT_FOUND.
    if (mkdir(host.c_str(), 0755) != 0)
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);
    HostLogEffect("mkdir " + WindowsName(path));
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    HostStep();
    std::string host;
    if (!path || !HostResolvePathW(path, host))
        return Fail(ERROR_PATH_NOT_FOUND);
    // A comparison of texts apart from case, so the path must be spelled as in
    // HostSetCurrentDirectory. The empty default matches no real path.
    if (strcasecmp(WindowsName(path).c_str(), HostCurrentDirectory().c_str()) == 0)
        return Fail(ERROR_SHARING_VIOLATION);
    if (rmdir(host.c_str()) != 0)
        return Fail(ERROR_ACCESS_DENIED);
    HostLogEffect("rmdir " + WindowsName(path));
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    std::string host;
    struct stat st;
    if (!path || !HostResolvePathW(path, host) || stat(host.c_str(), &st) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    return st.st_mode & S_IWUSR ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// Windows refuses to delete a read-only file or one another program holds.
BOOL DeleteFileW(LPCWSTR path) {
    HostStep();
    std::string host;
    if (!path || !HostResolvePathW(path, host))
        return Fail(ERROR_PATH_NOT_FOUND);
    struct stat st;
    if (stat(host.c_str(), &st) != 0)
        return Fail(ERROR_FILE_NOT_FOUND);
    // unlink stands last so that it runs only when none of the refusals applies; POSIX itself
    // would delete a read-only or open file.
    if (S_ISDIR(st.st_mode) || ReadOnly(host) || Held(host) || unlink(host.c_str()) != 0)
        return Fail(ERROR_ACCESS_DENIED);
    HostLogEffect("delete " + WindowsName(path));
    return TRUE;
}

// UTF-8 of COUNT UTF-16 units; an unpaired surrogate becomes U+FFFD, as
// Windows makes it.
static std::string Utf8FromUtf16(const WCHAR *wide, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; i++) {
        uint32_t code = wide[i];
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < count && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] < 0xE000) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The second unit is skipped afterwards.
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            i++;
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int count, LPSTR text, int room,
                        LPCSTR defaultChar, BOOL *usedDefault) {
    (void)flags;
    // CP_ACP is the ANSI code page the stand-in models; else 1252.
    UINT page = codePage == CP_ACP ? HostAnsiCodePage() : 1252;
    // A negative COUNT includes the terminating NUL, so the NUL is converted and counted in the
    // result; with an explicit COUNT nothing is terminated.
    size_t length = count < 0 ? wcslen(wide) + 1 : (size_t)count;
    if (codePage == CP_UTF8) {
        // UTF-8 can express every character, so Windows rejects a default character or the flag
        // for it.
        if (defaultChar || usedDefault) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        std::string bytes = Utf8FromUtf16(wide, length);
        if (room == 0)
            return (int)bytes.size();
        if ((size_t)room < bytes.size()) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        memcpy(text, bytes.data(), bytes.size());
        return (int)bytes.size();
    }
    if (usedDefault)
        *usedDefault = FALSE;
    // Room 0 asks for the size. Each unit becomes exactly one byte here, so a surrogate pair takes
    // two default characters.
    if (room == 0)
        return (int)length;
    if ((size_t)room < length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < length; i++) {
        int b = ByteOf(wide[i], page);
        if (b < 0 && usedDefault)
            *usedDefault = TRUE;
        text[i] = b >= 0 ? (char)b : defaultChar ? *defaultChar : '?';
    }
    return (int)length;
}

// The calls of a DriveStream: writes go through the disk's limit and the
// write faults, and its descriptor is counted while it is open.
static ssize_t DriveRead(void *cookie, char *buffer, size_t size) {
    return read(static_cast<DriveStream *>(cookie)->fd, buffer, size);
}

static ssize_t DriveWrite(void *cookie, const char *buffer, size_t size) {
    DriveStream *stream = static_cast<DriveStream *>(cookie);
    // Claiming success lets the C library discard its buffer when it flushes the stream later,
    // with nothing reaching the disk.
    if (stream->dead)
        return (ssize_t)size;
    if (WriteFaulted(stream->fd)) {
        errno = ENOSPC;
        return -1;
    }
    size_t take = TakeDiskBytes(size);
    // ENOSPC is reported only when no byte fits; a write that partly fits returns the smaller
    // count.
    if (take == 0 && size > 0) {
        errno = ENOSPC;
        return -1;
    }
    return write(static_cast<DriveStream *>(cookie)->fd, buffer, take);
}

static int DriveSeek(void *cookie, off64_t *offset, int whence) {
    off_t at = lseek(static_cast<DriveStream *>(cookie)->fd, (off_t)*offset, whence);
    if (at < 0)
        return -1;
    *offset = at;
    return 0;
}

static int DriveClose(void *cookie) {
    DriveStream *stream = static_cast<DriveStream *>(cookie);
    // Leaves the set before the object is deleted, so HostStep never walks over a freed stream.
    liveStreams.erase(stream);
    int result;
    if (stream->handle) {
        result = CloseFd(stream->fd);
    } else {
        // A stream from fopen never went through Opened, so CloseFd would lower stats.openNow
        // without a matching open.
        CountClose(stream->fd);
        result = close(stream->fd);
    }
    delete stream;
    return result;
}

static FILE *StreamOver(int fd, const char *mode, bool handle) {
    DriveStream *cookie = new DriveStream{fd, handle, false};
    FILE *stream = fopencookie(cookie, mode, {DriveRead, DriveWrite, DriveSeek, DriveClose});
    if (!stream) {
        // On failure the descriptor is closed as well, so callers have nothing to clean up. On
        // success the FILE owns the cookie, and DriveClose deletes it.
        DriveClose(cookie);
        return nullptr;
    }
    liveStreams.insert(cookie);
    return stream;
}

int _open_osfhandle(intptr_t handle, int flags) {
    (void)flags;
    // Gives back the same number without a new descriptor, so handle and descriptor must not both
    // be closed.
    int fd = (int)handle;
    return openFds.count(fd) ? fd : -1;
}

FILE *_fdopen(int descriptor, const char *mode) {
    if (!openFds.count(descriptor) || !mode)
        return nullptr;
    // From here fclose closes the descriptor, and the handle it came from with it.
    return StreamOver(descriptor, mode, true);
}

int _close(int descriptor) {
    return CloseFd(descriptor);
}

// A killed process's streams: their FILE objects stay with the host library
// (a test process cannot reclaim them safely), but they let go of their
// descriptors and never write again.
void HostStep() {
    steps++;
    if (dieAt == 0 || steps != dieAt)
        return;
    // Cleared first so that the program can be started again after the catch without dying a
    // second time.
    dieAt = 0;
    for (DriveStream *stream : liveStreams) {
        stream->dead = true;
        // Descriptors that came from handles are in openFds and are closed below; closing them
        // here too would close them twice.
        if (!stream->handle)
            close(stream->fd);
        stream->fd = -1;
    }
    liveStreams.clear();
    // Works on a copy because CloseFd erases from openFds during the loop.
    std::set<int> fds = openFds;
    for (int fd : fds)
        CloseFd(fd);
    HostForgetMutexes();
    // Unwinds to the test that planned the death; everything the process held has to be released
    // before this.
    throw HostProcessDied{};
}

// fopen, wrapped at link time: a path on a mapped drive opens its host file
// as a DriveStream; every other path is passed on unchanged.
extern "C" FILE *__real_fopen(const char *path, const char *mode);
extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
    std::string host;
    // A drive letter that is not mapped also goes to the real fopen, with its name unchanged.
    if (!path || !mode || strlen(path) < 2 || path[1] != ':' || !HostResolvePath(path, host))
        return __real_fopen(path, mode);
    bool plus = strchr(mode, '+') != nullptr;
    // Any first letter other than 'r' or 'w' is treated as append.
    int flags = mode[0] == 'r'   ? (plus ? O_RDWR : O_RDONLY)
                : mode[0] == 'w' ? (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC
                                 : (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    int fd = open(host.c_str(), flags, 0644);
    if (fd < 0)
        return nullptr;
    // Counts the file only and skips Opened, so streams from fopen do not show in the handle
    // figures of stats.
    CountOpen(fd);
    CountOpenByName(fd);
    return StreamOver(fd, mode, false);
}
