// Handle file calls and the module path over the host's POSIX files.
#include <windows.h>

#include "control.h"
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
#include <utility>

namespace {

// Keys are upper-case letters: HostMapDrive and HostResolvePath both clear bit 0x20, so 'c' and
// 'C' reach the same entry.
std::map<char, std::string> drives;
std::string modulePath;
bool moduleFileNameFails = false;
HostFileStats stats;
// Negative means no fault. A positive value counts down by one per successful _lread, and at 0
// reads fail until HostFailReadsAfter sets another value.
int readFaultAfter = -1;
// One budget shared by _lwrite and DriveWrite through TakeDiskBytes; negative means no limit.
long long diskBytesLeft = -1;
bool movesFail = false;

// Handles open now and most at once, per host file (device, inode).
using FileKey = std::pair<dev_t, ino_t>;
// Keyed by inode rather than path, so different spellings of a path, and handles and streams on
// the same file, add to one count.
std::map<FileKey, int> openPerFile, mostPerFile;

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

// Has to run before the descriptor is closed, because KeyOf finds the file with fstat on it.
void CountClose(int fd) {
    FileKey key;
    if (KeyOf(fd, key) && openPerFile[key] > 0)
        openPerFile[key]--;
}

// How many of COUNT bytes the disk still takes; the rest is cut off.
size_t TakeDiskBytes(size_t count) {
    if (diskBytesLeft < 0)
        return count;
    // With 10 bytes left and COUNT 25 this takes 10 and leaves 0, so the next call gets 0. The
    // budget is charged before the write happens, and overwriting existing bytes uses it up too.
    size_t take = count < (unsigned long long)diskBytesLeft ? count : (size_t)diskBytesLeft;
    diskBytesLeft -= (long long)take;
    return take;
}

// Looks at the mode bit instead of trying to open the file, since root could write to it
// regardless. A missing file is not read-only, which lets _lcreat make new ones.
bool ReadOnly(const std::string &hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR);
}

// Finds NAME in DIR without regard to case; the exact name wins.
std::string MatchComponent(const std::string &dir, const std::string &name) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0)
        return name;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return name;
    // Stays as asked when nothing matches, so a file about to be created gets the caller's
    // spelling.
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

void HostUnmapAllDrives() {
    drives.clear();
}

bool HostResolvePath(const char *path, std::string &hostPath) {
    size_t n = strlen(path);
    if (n < 2 || path[1] != ':' || !((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z')) {
        hostPath = path;
        return true;
    }
    auto it = drives.find((char)(path[0] & ~0x20));
    if (it == drives.end())
        return false;
    std::string out = it->second;
    std::string part;
    // Runs up to and including the terminating NUL, which ends the last component. With C at
    // /tmp/c, "C:\windows\x.ini" grows from /tmp/c to /tmp/c/WINDOWS if that is the existing
    // spelling, then to /tmp/c/WINDOWS/x.ini. Empty parts from doubled slashes add nothing.
    for (size_t i = 2; i <= n; i++) {
        char c = path[i];
        if (c == '\\' || c == '/' || c == 0) {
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

void HostSetModulePath(const std::string &path) {
    modulePath = path;
}

void HostFailModuleFileName(bool fail) {
    moduleFileNameFails = fail;
}

HostFileStats HostGetFileStats() {
    return stats;
}

void HostResetFileStats() {
    // Handles still open will be closed later and lower openNow then, so the count survives the
    // reset, and both peaks restart from what is open now instead of from 0.
    int open = stats.openNow;
    stats = HostFileStats{};
    stats.openNow = open;
    stats.openMax = open;
    mostPerFile = openPerFile;
}

int HostMostOpenAtOnce(const std::string &path) {
    std::string host;
    struct stat st;
    // The lookup needs the file's inode, so a file that no longer exists at this path reports 0.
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

// Shared end of _lopen and _lcreat. The handle is the POSIX descriptor itself, which the other
// handle calls use directly; a failed open leaves the counters alone.
static HFILE Opened(int fd) {
    if (fd < 0)
        return HFILE_ERROR;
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
    int access = (mode & 3) == OF_WRITE ? O_WRONLY : (mode & 3) == OF_READWRITE ? O_RDWR : O_RDONLY;
    struct stat st;
    // Directories are refused here because a read-only POSIX open of one would succeed.
    if (stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return HFILE_ERROR;
    return Opened(open(host.c_str(), access));
}

HFILE _lcreat(LPCSTR path, int attribute) {
    (void)attribute;
    std::string host;
    // ReadOnly must be asked before the open, as O_TRUNC would already have emptied the file.
    if (!path || !HostResolvePath(path, host) || ReadOnly(host))
        return HFILE_ERROR;
    HFILE file = Opened(open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    if (file != HFILE_ERROR)
        HostLogEffect(std::string("create ") + path);
    return file;
}

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    stats.reads++;
    // Tested before the read, so a faulted call does not move the file position.
    if (readFaultAfter == 0)
        return (UINT)HFILE_ERROR;
    ssize_t got = read(file, buffer, count);
    if (got < 0)
        return (UINT)HFILE_ERROR;
    if (readFaultAfter > 0)
        readFaultAfter--;
    return (UINT)got;
}

UINT _lwrite(HFILE file, LPCCH buffer, UINT count) {
    // On a full disk this writes 0 bytes and returns 0, not HFILE_ERROR; callers notice by
    // comparing the result with COUNT.
    ssize_t put = write(file, buffer, TakeDiskBytes(count));
    return put < 0 ? (UINT)HFILE_ERROR : (UINT)put;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    stats.seeks++;
    int whence = origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : SEEK_SET;
    off_t at = lseek(file, offset, whence);
    return at < 0 ? HFILE_ERROR : (LONG)at;
}

HFILE _lclose(HFILE file) {
    CountClose(file);
    if (close(file) != 0)
        return HFILE_ERROR;
    stats.openNow--;
    return 0;
}

// Like Windows XP and later: a path that does not fit is cut, terminated, and
// the full buffer size returned.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
    (void)module;
    if (moduleFileNameFails)
        return 0;
    std::string path = modulePath;
    if (path.empty()) {
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0)
            return 0;
        path.assign(self, (size_t)n);
    }
    if (size == 0)
        return 0;
    // An equal length is already too long, since the NUL needs a byte: 8 characters in a buffer of
    // 8 give 7 characters, the NUL and the result 8. A path that fits returns its length without
    // the NUL.
    if (path.size() >= size) {
        memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = 0;
        return size;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}

BOOL MoveFileExA(LPCSTR existing, LPCSTR newName, DWORD flags) {
    std::string from, to;
    struct stat st;
    if (movesFail || !existing || !newName || !HostResolvePath(existing, from) ||
        !HostResolvePath(newName, to) || stat(from.c_str(), &st) != 0)
        return FALSE;
    // These checks come first because rename would replace an existing file without asking for any
    // flag.
    if (stat(to.c_str(), &st) == 0 &&
        (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(st.st_mode) || ReadOnly(to)))
        return FALSE;
    if (rename(from.c_str(), to.c_str()) != 0)
        return FALSE;
    HostLogEffect(std::string("move ") + existing + " " + newName);
    return TRUE;
}

// A stream of the standard library on a file of a mapped drive: its writes
// go through the disk's limit, and its handle is counted while it is open.
struct DriveStream {
    // Owned by the stream: opened in __wrap_fopen, closed in DriveClose, which also frees the
    // struct.
    int fd;
};

static ssize_t DriveRead(void *cookie, char *buffer, size_t size) {
    return read(static_cast<DriveStream *>(cookie)->fd, buffer, size);
}

static ssize_t DriveWrite(void *cookie, const char *buffer, size_t size) {
    size_t take = TakeDiskBytes(size);
    // Reached once the budget is used up; a write that fits in part goes through shortened first.
    // An empty write is not taken for a full disk.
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
    CountClose(stream->fd);
    int result = close(stream->fd);
    delete stream;
    return result;
}

// fopen, wrapped at link time: a path on a mapped drive opens its host file
// as a DriveStream; every other path is passed on unchanged.
extern "C" FILE *__real_fopen(const char *path, const char *mode);
extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
    std::string host;
    // The colon is tested here as well because HostResolvePath also succeeds for paths without a
    // drive. A path on an unmapped drive goes to the real fopen.
    if (!path || !mode || strlen(path) < 2 || path[1] != ':' || !HostResolvePath(path, host))
        return __real_fopen(path, mode);
    bool plus = strchr(mode, '+') != nullptr;
    // "r" needs an existing file, "w" creates or empties it, and other modes append. The plus is
    // searched for in the whole mode, so "rb+" and "r+b" are alike.
    int flags = mode[0] == 'r'   ? (plus ? O_RDWR : O_RDONLY)
                : mode[0] == 'w' ? (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC
                                 : (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
    int fd = open(host.c_str(), flags, 0644);
    if (fd < 0)
        return nullptr;
    DriveStream *cookie = new DriveStream{fd};
    // Only the per-file counts include streams; HostFileStats covers the handle calls alone.
    CountOpen(fd);
    FILE *stream = fopencookie(cookie, mode, {DriveRead, DriveWrite, DriveSeek, DriveClose});
    // No stream exists to call DriveClose later, so it is called here to undo the count, close the
    // descriptor and free the cookie.
    if (!stream)
        DriveClose(cookie);
    return stream;
}
