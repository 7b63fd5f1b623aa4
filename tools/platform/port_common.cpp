// What the port layer's two forms share.
#include "port.h"

#include <algorithm>
#include <cerrno>
#include <random>

namespace port {

// Makes names for temporary files and turns the platform's single positioned reads and writes into
// complete ones. Both loops add the running count to the buffer address and the file offset alike,
// so a short transfer resumes where it stopped and an interrupted call is simply repeated.
void TemporaryName(char (&name)[TEMPORARY_NAME_SIZE]) {
    thread_local std::mt19937_64 rng = [] {
        std::random_device seed;
        return std::mt19937_64((uint64_t)seed() << 32 ^ seed() ^ (uint64_t)ProcessId());
    }();
    // The shift leaves a value below 2^32, so %08llx prints exactly 8 digits: 16 characters of
    // prefix, 8 digits and the NUL fill the 25 bytes.
    snprintf(name, sizeof name, ".qminst.partial-%08llx", (unsigned long long)(rng() >> 32));
}

ssize_t ReadFullAt(int fd, void *data, size_t size, uint64_t offset) {
    uint8_t *to = (uint8_t *)data;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ReadAt(fd, to + done, std::min(size - done, FULL_IO_PIECE), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += (size_t)n;
    }
    return (ssize_t)done;
}

int WriteFullAt(int fd, const void *data, size_t size, uint64_t offset) {
    const uint8_t *from = (const uint8_t *)data;
    size_t done = 0;
    while (done < size) {
        ssize_t n = WriteAt(fd, from + done, std::min(size - done, FULL_IO_PIECE), offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return -1;
        }
        done += (size_t)n;
    }
    return 0;
}

} // namespace port
