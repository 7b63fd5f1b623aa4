// The port layer's POSIX forms: the calls themselves.
#include "port.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace port {

// Answers file, stream, process and signal requests, mostly with one system call each, whose -1
// and errno pass straight to the caller. A request that ends the run goes to one handler, which
// runs the cleanup stored by OnEndingSignal; HoldEndingSignals blocks that same set of signals in
// the calling thread, so the handler cannot break into the work between hold and release. A sink
// stream keeps its callback in a heap record that lives until fclose.
const char *const PATH_SEPARATORS = "/";
const char *const PATH_SEPARATOR = "/";

namespace {

FileKind KindOf(mode_t mode) {
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::Pipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}

void Fill(const struct stat &st, FileInfo &info) {
    info.kind = KindOf(st.st_mode);
    info.size = (uint64_t)st.st_size;
    info.volume = (uint64_t)st.st_dev;
    info.index = (uint64_t)st.st_ino;
}

// The requests that end a run from outside.
const int ENDING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// The pointer itself is volatile, since the handler may read it between any two steps of the
// ordinary code.
void (*volatile EndingCleanup)();

void EndingSignals(sigset_t *set) {
    sigemptyset(set);
    for (int sig : ENDING_SIGNALS)
        sigaddset(set, sig);
}

void CleanUpAndEnd(int sig) {
    if (EndingCleanup)
        EndingCleanup();
    // The default action must be back before the raise: the process then dies by this very signal,
    // which its parent sees in the wait status, and the handler is not entered again.
    signal(sig, SIG_DFL);
    raise(sig); // delivered once the handler returns
}

} // namespace

int InfoOfPath(const std::string &path, FileInfo &info) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return -1;
    Fill(st, info);
    return 0;
}

int InfoOfOpen(int fd, FileInfo &info) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    Fill(st, info);
    return 0;
}

bool Readable(const std::string &path) {
    return access(path.c_str(), R_OK) == 0;
}

int OpenRead(const std::string &path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

int CreateNew(const std::string &path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

ssize_t ReadAt(int fd, void *data, size_t size, uint64_t offset) {
    return pread(fd, data, size, (off_t)offset);
}

ssize_t WriteAt(int fd, const void *data, size_t size, uint64_t offset) {
    return pwrite(fd, data, size, (off_t)offset);
}

namespace {
// Read once before main, while there is one thread: umask can only be read by setting it.
const mode_t Umask = [] {
    mode_t mask = umask(022);
    umask(mask);
    return mask;
}();
} // namespace

int MakeExecutable(int fd) {
    // fchmod does not apply the umask by itself: with 022 the mode becomes 0755, with 077 it
    // becomes 0700.
    return fchmod(fd, 0777 & ~Umask);
}

int SyncToDisk(int fd) {
    return fsync(fd);
}

int Close(int fd) {
    return close(fd);
}

int Replace(const std::string &from, const std::string &to) {
    return rename(from.c_str(), to.c_str());
}

int Remove(const char *path) {
    return unlink(path);
}

std::string PayloadPath(const std::string &path) {
    return path.size() >= 2 && path[1] == ':' ? "./" + path : path;
}

FILE *OpenStream(const std::string &path, const char *mode) {
    return fopen(path.c_str(), mode);
}

namespace {

struct Sink {
    bool (*write)(void *, const char *, size_t);
    void *cookie;
};

ssize_t SinkWrite(void *cookie, const char *data, size_t size) {
    Sink *sink = (Sink *)cookie;
    // fopencookie expects 0 for a failed write, never a negative count.
    return sink->write(sink->cookie, data, size) ? (ssize_t)size : 0;
}

int SinkClose(void *cookie) {
    delete (Sink *)cookie;
    return 0;
}

} // namespace

FILE *OpenSinkStream(bool (*write)(void *cookie, const char *data, size_t size), void *cookie) {
    Sink *sink = new Sink{write, cookie};
    cookie_io_functions_t io = {nullptr, SinkWrite, nullptr, SinkClose};
    FILE *stream = fopencookie(sink, "wb", io);
    // Without a stream SinkClose will never run, so the record is freed here.
    if (!stream) {
        delete sink;
        return nullptr;
    }
    // Set before the first write: with a buffer, a refusal would show only at a later flush, not
    // at the fwrite that caused it.
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

std::string ProgramPath() {
    char self[4096];
    // readlink adds no NUL, so the string is built from the count it returns.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, (size_t)n) : std::string();
}

ssize_t WriteStandardOutput(const char *data, size_t size) {
    return write(STDOUT_FILENO, data, size);
}

bool IsTerminal(int fd) {
    return isatty(fd) != 0;
}

unsigned long ProcessId() {
    return (unsigned long)getpid();
}

void UseUtf8Console() {}

void RaiseOpenFileLimit() {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

void HoldEndingSignals(bool hold) {
    // Released to the mask held before, so that signals blocked by whoever
    // started the program stay blocked.
    static thread_local sigset_t before;
    if (!hold) {
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return;
    }
    sigset_t ending;
    EndingSignals(&ending);
    // A second hold before the release would save a mask with these signals already blocked, and
    // the release would then leave them blocked.
    pthread_sigmask(SIG_BLOCK, &ending, &before);
}

void OnEndingSignal(void (*cleanup)()) {
    // Stored before the handlers are installed, so that the first signal they take already finds
    // it.
    EndingCleanup = cleanup;
    struct sigaction action = {};
    action.sa_handler = CleanUpAndEnd;
    EndingSignals(&action.sa_mask); // one request at a time
    for (int sig : ENDING_SIGNALS)
        sigaction(sig, &action, nullptr);
    signal(SIGXFSZ, SIG_IGN);
}

} // namespace port
