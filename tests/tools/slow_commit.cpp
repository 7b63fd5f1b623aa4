// Loaded into qminst (LD_PRELOAD) by the tests of a signal while pack syncs
// and renames its finished installer: fsync and rename of that file are slow
// enough for the test to send its signal at a known step. Each step first
// appends a line to the file named by $QMINST_SLOW_COMMIT_LOG, its name, a
// tab and the path of the file it is about, then waits half a second:
// "sync" before the real fsync, "rename" before the real rename, "renamed"
// after it (the path renamed from). Other calls pass straight through.
#include <dlfcn.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr long PAUSE_NS = 500 * 1000 * 1000;

void Step(const char *name, const char *path) {
    const char *log = getenv("QMINST_SLOW_COMMIT_LOG");
    if (!log)
        return;
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd >= 0) {
        char line[PATH_MAX + 32];
        int n = snprintf(line, sizeof line, "%s\t%s\n", name, path);
        ssize_t written = write(fd, line, n < 0 ? 0 : std::min((size_t)n, sizeof line - 1));
        (void)written;
        close(fd);
    }
    timespec pause = {0, PAUSE_NS};
    nanosleep(&pause, nullptr); // a signal ends the wait, and its handler runs
}

template <typename F> F Real(const char *name) {
    return (F)dlsym(RTLD_NEXT, name);
}

} // namespace

extern "C" int fsync(int fd) {
    char link[64], path[PATH_MAX] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (readlink(link, path, sizeof path - 1) < 0)
        strcpy(path, "?");
    Step("sync", path);
    return Real<int (*)(int)>("fsync")(fd);
}

extern "C" int rename(const char *from, const char *to) {
    bool finished = strstr(from, ".partial-") != nullptr;
    if (finished)
        Step("rename", from);
    int r = Real<int (*)(const char *, const char *)>("rename")(from, to);
    if (finished)
        Step("renamed", from);
    return r;
}
