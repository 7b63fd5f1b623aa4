/*
 * Shows tests how code uses stdio. Streams made with fopencookie read from or append to vectors, a
 * map ties each open FILE to its IoLog, and the wrapped fread and fwrite look the stream up and
 * add one event after the real call returns. DecodeLogged gives both streams one log, so reads and
 * writes keep their common order. The vectors and the log are borrowed and must outlive the
 * stream, which has to be closed with CloseLogged.
 */
#include "stream_log.h"
#include "streams.h"
#include <algorithm>
#include <cstring>
#include <map>

namespace {

// Built on first use, so a wrapped call made during static initialization finds a finished map.
std::map<FILE *, IoLog *> &Logs() {
    static std::map<FILE *, IoLog *> logs;
    return logs;
}

// Yields null for streams not opened here, which then pass through the wrappers unlogged.
IoLog *LogOf(FILE *f) {
    auto it = Logs().find(f);
    return it == Logs().end() ? nullptr : it->second;
}

struct Input {
    const std::vector<uint8_t> *data;
    size_t pos;
};

struct Output {
    std::vector<uint8_t> *sink;
    size_t capacity;
};

ssize_t ReadInput(void *cookie, char *buf, size_t size) {
    auto *in = static_cast<Input *>(cookie);
    // The inner min keeps the subtraction from wrapping below zero. With 3 bytes and pos 2, a
    // request for 10 gives 1; at the end n is 0, which stdio takes as end of file.
    size_t n = std::min(size, in->data->size() - std::min(in->pos, in->data->size()));
    if (n)
        memcpy(buf, in->data->data() + in->pos, n);
    in->pos += n;
    return (ssize_t)n;
}

ssize_t WriteOutput(void *cookie, const char *buf, size_t size) {
    auto *out = static_cast<Output *>(cookie);
    // Takes what still fits: with a capacity of 16394 and 16384 bytes held, a block of 16384
    // leaves 10.
    size_t n = std::min(size, out->capacity - std::min(out->capacity, out->sink->size()));
    out->sink->insert(out->sink->end(), buf, buf + n);
    return n == 0 && size != 0 ? -1 : (ssize_t)n;
}

// fclose hands back a bare void pointer, so each cookie type needs its own instance to delete it
// properly.
template <class T> int Close(void *cookie) {
    delete static_cast<T *>(cookie);
    return 0;
}

FILE *Logged(FILE *f, IoLog &log) {
    if (f)
        Logs()[f] = &log;
    return f;
}

} // namespace

extern "C" {
size_t __real_fread(void *buffer, size_t size, size_t count, FILE *f);
size_t __real_fwrite(const void *buffer, size_t size, size_t count, FILE *f);

size_t __wrap_fread(void *buffer, size_t size, size_t count, FILE *f) {
    size_t n = __real_fread(buffer, size, count, f);
    if (IoLog *log = LogOf(f))
        log->events.push_back({'r', size * count, size * n});
    return n;
}

size_t __wrap_fwrite(const void *buffer, size_t size, size_t count, FILE *f) {
    size_t n = __real_fwrite(buffer, size, count, f);
    if (IoLog *log = LogOf(f))
        log->events.push_back({'w', size * count, size * n});
    return n;
}
}

std::vector<size_t> IoLog::Reads() const {
    std::vector<size_t> r;
    for (const IoEvent &e : events)
        if (e.kind == 'r')
            r.push_back(e.requested);
    return r;
}

std::vector<size_t> IoLog::Writes() const {
    std::vector<size_t> w;
    for (const IoEvent &e : events)
        if (e.kind == 'w')
            w.push_back(e.done);
    return w;
}

FILE *OpenLoggedInput(const std::vector<uint8_t> &data, IoLog &log) {
    cookie_io_functions_t io = {ReadInput, nullptr, nullptr, Close<Input>};
    return Logged(fopencookie(new Input{&data, 0}, "rb", io), log);
}

FILE *OpenLoggedOutput(std::vector<uint8_t> &sink, IoLog &log, size_t capacity) {
    cookie_io_functions_t io = {nullptr, WriteOutput, nullptr, Close<Output>};
    FILE *f = fopencookie(new Output{&sink, capacity}, "wb", io);
    if (f)
        setvbuf(f, nullptr, _IONBF, 0); // a failing write shows in fwrite's count
    return Logged(f, log);
}

void CloseLogged(FILE *f) {
    // The entry goes first, since a later stream may be given the same FILE address and would be
    // logged to a stale IoLog.
    Logs().erase(f);
    fclose(f);
}

LoggedDecode DecodeLogged(StreamDecoder decoder, const std::vector<uint8_t> &data, DWORD expanded,
                          DWORD stored, size_t capacity) {
    LoggedDecode d;
    FILE *in = OpenLoggedInput(data, d.log);
    FILE *out = OpenLoggedOutput(d.out, d.log, capacity);
    // Both keep their buffers and counts between calls; a NULL file clears what an earlier decode
    // left.
    ReadPtr(NULL, 0, 0);
    WritePtr(NULL, 0, 0, 0);
    d.result = decoder(in, out, expanded, stored, 514);
    // Closing before the return takes the pointers to d.log out of the map while d still exists.
    CloseLogged(out);
    CloseLogged(in);
    return d;
}
