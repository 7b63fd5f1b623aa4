// Memory-backed stdio streams that log every fread and fwrite made on them
// (the test programs link with fread and fwrite wrapped, see CMakeLists.txt).
#ifndef QMINST_TESTS_LZHUF_STREAM_LOG_H
#define QMINST_TESTS_LZHUF_STREAM_LOG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>

struct IoEvent {
    char kind;        // 'r' fread, 'w' fwrite
    size_t requested; // bytes asked for
    size_t done;      // bytes read or written
    bool operator==(const IoEvent &o) const {
        return kind == o.kind && requested == o.requested && done == o.done;
    }
};

struct IoLog {
    std::vector<IoEvent> events;
    std::vector<size_t> Reads() const;  // bytes asked for, per read
    std::vector<size_t> Writes() const; // bytes written, per write
};

// Reads DATA from its beginning; past its end, reads deliver nothing.
FILE *OpenLoggedInput(const std::vector<uint8_t> &data, IoLog &log);
// Appends to SINK, unbuffered; once SINK holds CAPACITY bytes, writes fail.
FILE *OpenLoggedOutput(std::vector<uint8_t> &sink, IoLog &log, size_t capacity = SIZE_MAX);
// Closes a logged stream; its calls are no longer logged.
void CloseLogged(FILE *f);

typedef int (*StreamDecoder)(FILE *, FILE *, DWORD, DWORD, WORD);

// One entry decoded from DATA by DECODER, with the streams reset first as the
// installer's expansion does: its DecodeResult, what it wrote, and its calls.
struct LoggedDecode {
    int result;
    std::vector<uint8_t> out;
    IoLog log; // reads and writes in the order they happened
};
LoggedDecode DecodeLogged(StreamDecoder decoder, const std::vector<uint8_t> &data, DWORD expanded,
                          DWORD stored, size_t capacity = SIZE_MAX);

#endif
