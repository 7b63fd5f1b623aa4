#include "folders.h"

#include "port.h"

#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Directories are opened for lookups only, never followed when links, and
// never waited on (O_NONBLOCK: a FIFO swapped in is refused, not opened).
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
constexpr int MAX_MADE_FOLDERS = 16;

// Read once before main, while there is one thread: umask can only be read by setting it.
const mode_t Umask = [] {
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}();

// The live temporary files, for the signal handler: a slot is taken, its
// name written, then its folder set; the handler removes every name whose
// folder is set. Lock-free, so the handler may read it at any moment.
struct LiveFile {
    std::atomic<bool> taken{false};
    std::atomic<int> folder{-1};
    char name[port::TEMPORARY_NAME_SIZE];
};
LiveFile LiveFiles[MAX_NEW_FILES];

// Once a signal ends the run no file is made; the handler waits for the ones
// being made (in threads that hold the signals back meanwhile, so never in
// the handler's own thread) before it removes them all.
std::atomic<bool> Ending{false};
std::atomic<int> BeingMade{0};
constexpr int MAKING_WAIT_STEPS = 1000; // of a millisecond each

// Folders made in this run, in the order they were made: a folder of its own
// (a duplicate descriptor) and the name in it, or AT_FDCWD and the user's path.
struct MadeFolder {
    int parent;
    char name[PATH_MAX];
};
MadeFolder MadeFolders[MAX_MADE_FOLDERS];
std::atomic<int> MadeCount{0};

void RememberMade(int parent, const std::string &name) {
    int n = MadeCount.load();
    assert(n < MAX_MADE_FOLDERS);
    if (n >= MAX_MADE_FOLDERS)
        return;
    MadeFolders[n].parent = parent == AT_FDCWD ? AT_FDCWD : fcntl(parent, F_DUPFD_CLOEXEC, 0);
    snprintf(MadeFolders[n].name, sizeof MadeFolders[n].name, "%s", name.c_str());
    MadeCount.store(n + 1);
}

// Async-signal-safe: only unlinkat, on what the tables hold.
void RemoveMadeFolders() {
    for (int i = MadeCount.load() - 1; i >= 0; i--)
        if (MadeFolders[i].parent != -1)
            unlinkat(MadeFolders[i].parent, MadeFolders[i].name, AT_REMOVEDIR);
}

// What an ending request does first: no file is made from then on, the ones
// being made are waited for, then every live file and the folders made in
// this run are removed.
void CleanUp() {
    Ending.store(true);
    const struct timespec step = {0, 1000000};
    for (int i = 0; i < MAKING_WAIT_STEPS && BeingMade.load() != 0; i++)
        nanosleep(&step, nullptr);
    for (LiveFile &f : LiveFiles) {
        int folder = f.folder.load();
        if (folder >= 0)
            unlinkat(folder, f.name, 0);
    }
    RemoveMadeFolders();
}

int TakeSlot() {
    for (int i = 0; i < MAX_NEW_FILES; i++) {
        bool expected = false;
        if (LiveFiles[i].taken.compare_exchange_strong(expected, true))
            return i;
    }
    return -1;
}

std::string Reason() {
    return strerror(errno);
}

// The making of a file, from its name in the table to its descriptor: the
// ending signals wait meanwhile in this thread, and the cleanup in any other
// waits for it.
class Making {
  public:
    Making() {
        port::HoldEndingSignals(true);
        BeingMade.fetch_add(1);
    }
    ~Making() {
        BeingMade.fetch_sub(1);
        port::HoldEndingSignals(false);
    }
    Making(const Making &) = delete;
    Making &operator=(const Making &) = delete;
};

// Why NAME in FOLDER could not be opened as a folder, when it is there.
std::string NotAFolder(int folder, const std::string &name) {
    struct stat st;
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return "a symbolic link, never followed";
        if (!S_ISDIR(st.st_mode))
            return "not a folder";
    }
    return Reason();
}

} // namespace

bool IsPlainName(const std::string &name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void Folder::Release(intptr_t handle) {
    close((int)handle);
}

std::string Folder::OpenTop(const std::string &path, bool make, Folder &out) {
    out = Folder();
    if (make) {
        if (mkdir(path.c_str(), 0777) == 0)
            RememberMade(AT_FDCWD, path);
        else if (errno != EEXIST)
            return Reason();
    }
    // The user's own path: links in it are followed, as the user named them.
    int fd = open(path.c_str(), (FOLDER_FLAGS & ~O_NOFOLLOW));
    if (fd < 0)
        return !make && errno == ENOENT ? "" : NotAFolder(AT_FDCWD, path);
    out.handle_ = fd;
    return "";
}

std::string Folder::OpenChild(const std::string &name, bool make, Folder &out) const {
    out = Folder();
    if (!IsPlainName(name))
        return PlainNameRefused();
    int parent = (int)handle_;
    if (make) {
        if (mkdirat(parent, name.c_str(), 0777) == 0)
            RememberMade(parent, name);
        else if (errno != EEXIST)
            return Reason();
    }
    int fd = openat(parent, name.c_str(), FOLDER_FLAGS);
    if (fd < 0)
        return !make && errno == ENOENT ? "" : NotAFolder(parent, name);
    out.handle_ = fd;
    return "";
}

NameKind Folder::KindOf(const std::string &name) const {
    struct stat st;
    if (handle_ < 0 || !IsPlainName(name) ||
        fstatat((int)handle_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return NameKind::Missing;
    if (S_ISREG(st.st_mode))
        return NameKind::File;
    return S_ISDIR(st.st_mode) ? NameKind::Folder : NameKind::Other;
}

bool Folder::IsFile(const std::string &name, uint64_t volume, uint64_t index) const {
    struct stat st;
    return handle_ >= 0 && IsPlainName(name) &&
           fstatat((int)handle_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           (uint64_t)st.st_dev == volume && (uint64_t)st.st_ino == index;
}

void RemoveEmptyMadeFolders() {
    RemoveMadeFolders();
    // Forgotten before their descriptors close, so that a signal handler never
    // reaches a closed one.
    int n = MadeCount.exchange(0);
    for (int i = 0; i < n; i++)
        if (MadeFolders[i].parent != AT_FDCWD && MadeFolders[i].parent != -1)
            close(MadeFolders[i].parent);
}

std::string NewFile::Create(const Folder &folder, const std::string &name, NewFile &out) {
    out = NewFile();
    if (!IsPlainName(name))
        return PlainNameRefused();
    int slot = TakeSlot();
    if (slot < 0)
        return "too many files at once";
    LiveFile &live = LiveFiles[slot];
    int dir = (int)folder.handle_;
    int fd = -1;
    Making making;
    if (Ending.load())
        errno = EINTR;
    for (int i = 0; i < port::TEMPORARY_NAME_TRIES && fd < 0 && !Ending.load(); i++) {
        port::TemporaryName(live.name);
        // Set before the file exists, so that a signal at any moment after
        // finds it; a random name that fails to be made is nobody's file.
        live.folder.store(dir);
        fd = openat(dir, live.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            int error = errno;
            live.folder.store(-1);
            errno = error;
            if (error != EEXIST)
                break;
        }
    }
    if (fd < 0) {
        std::string reason = Reason();
        live.taken.store(false);
        return reason;
    }
    out.slot_ = slot;
    out.file_ = fd;
    out.target_ = name;
    return "";
}

bool NewFile::Write(const char *data, size_t size) {
    assert(file_ >= 0);
    while (size > 0) {
        ssize_t n = write((int)file_, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= (size_t)n;
    }
    return true;
}

std::string NewFile::Close() {
    assert(slot_ >= 0);
    if (file_ < 0)
        return "";
    int fd = (int)file_;
    file_ = -1;
    std::string reason = fchmod(fd, 0666 & ~Umask) == 0 ? "" : Reason();
    if (close(fd) != 0 && reason.empty())
        reason = Reason();
    if (!reason.empty())
        Discard();
    return reason;
}

CommitResult NewFile::MoveClosed(bool replace) {
    assert(slot_ >= 0 && file_ < 0);
    LiveFile &live = LiveFiles[slot_];
    int dir = live.folder.load();
    bool made;
    if (replace) {
        // A rename replaces the name: a link or a second hard link at the
        // target is never written through.
        made = renameat(dir, live.name, dir, target_.c_str()) == 0;
    } else {
        made = renameat2(dir, live.name, dir, target_.c_str(), RENAME_NOREPLACE) == 0;
        if (!made && errno == EINVAL) {
            // A file system without RENAME_NOREPLACE: a new link fails when the target is there.
            made = linkat(dir, live.name, dir, target_.c_str(), 0) == 0;
            if (made)
                unlinkat(dir, live.name, 0);
        }
    }
    if (!made) {
        CommitResult result{CommitOutcome::TargetExists, ""};
        if (replace || errno != EEXIST)
            result = {CommitOutcome::Failed, Reason()};
        Discard();
        return result;
    }
    live.folder.store(-1);
    live.taken.store(false);
    slot_ = -1;
    return {};
}

void NewFile::Discard() {
    if (slot_ < 0)
        return;
    LiveFile &live = LiveFiles[slot_];
    if (file_ >= 0)
        close((int)file_);
    file_ = -1;
    unlinkat(live.folder.load(), live.name, 0);
    live.folder.store(-1);
    live.taken.store(false);
    slot_ = -1;
}

void CleanUpOnSignals() {
    port::OnEndingSignal(CleanUp);
}
