// Handle file calls and the module path over the host's POSIX files.
#include <windows.h>

#include "control.h"
#include "control_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

std::map<char, std::string> drives;
std::string modulePath;
bool moduleFileNameFails = false;
HostFileStats stats;
int readFaultAfter = -1;

// Finds NAME in DIR without regard to case; the exact name wins.
std::string MatchComponent(const std::string &dir, const std::string &name) {
    struct stat st;
    if (stat((dir + "/" + name).c_str(), &st) == 0)
        return name;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return name;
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
    int open = stats.openNow;
    stats = HostFileStats{};
    stats.openNow = open;
    stats.openMax = open;
}

void HostFailReadsAfter(int after) {
    readFaultAfter = after;
}

static HFILE Opened(int fd) {
    if (fd < 0)
        return HFILE_ERROR;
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
    if (stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return HFILE_ERROR;
    return Opened(open(host.c_str(), access));
}

HFILE _lcreat(LPCSTR path, int attribute) {
    (void)attribute;
    std::string host;
    if (!path || !HostResolvePath(path, host))
        return HFILE_ERROR;
    HFILE file = Opened(open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644));
    if (file != HFILE_ERROR)
        HostLogEffect(std::string("create ") + path);
    return file;
}

UINT _lread(HFILE file, LPVOID buffer, UINT count) {
    stats.reads++;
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
    ssize_t put = write(file, buffer, count);
    return put < 0 ? (UINT)HFILE_ERROR : (UINT)put;
}

LONG _llseek(HFILE file, LONG offset, int origin) {
    stats.seeks++;
    int whence = origin == FILE_CURRENT ? SEEK_CUR : origin == FILE_END ? SEEK_END : SEEK_SET;
    off_t at = lseek(file, offset, whence);
    return at < 0 ? HFILE_ERROR : (LONG)at;
}

HFILE _lclose(HFILE file) {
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
    if (path.size() >= size) {
        memcpy(buffer, path.data(), size - 1);
        buffer[size - 1] = 0;
        return size;
    }
    memcpy(buffer, path.c_str(), path.size() + 1);
    return (DWORD)path.size();
}

// fopen, wrapped at link time: a path on a mapped drive opens its host file;
// every other path is passed on unchanged.
extern "C" FILE *__real_fopen(const char *path, const char *mode);
extern "C" FILE *__wrap_fopen(const char *path, const char *mode) {
    std::string host;
    if (path && HostResolvePath(path, host))
        return __real_fopen(host.c_str(), mode);
    return __real_fopen(path, mode);
}
