/*
 * Reads one entry's bytes from the installer file, hands them to the caller's sink and tells
 * whether they are whole. A stored entry is copied in blocks; a packed one goes through the
 * decoder, which writes to a stream opened on SinkWrite. Both paths end in Pass, which counts the
 * bytes taken and remembers a refusal in the CountingSink. ReadEntryData turns that state, with
 * the decoder's report, into the verdict.
 */
#include "entry_data.h"

#include "decoder.h"
#include "port.h"
#include "streams.h"

#include <cerrno>
#include <cstdio>

namespace {

// An output stream that counts what reaches it and passes it on (or drops it).
struct CountingSink {
    const EntrySink *target;
    uint64_t bytes;
    bool failed;
    int error;
};

// Hands SIZE bytes to the sink; false (and the sink's errno kept) when it refuses.
bool Pass(CountingSink *sink, const char *buffer, size_t size) {
    if (*sink->target && !(*sink->target)(buffer, size)) {
        sink->failed = true;
        // errno is saved at once, since later library calls, such as closing the streams, may
        // change it.
        sink->error = errno;
        return false;
    }
    sink->bytes += size;
    return true;
}

bool SinkWrite(void *cookie, const char *buffer, size_t size) {
    return Pass((CountingSink *)cookie, buffer, size);
}

// Copies SIZE stored bytes from IN; false when they cannot be read or passed on.
bool CopyStored(FILE *in, uint64_t size, CountingSink *sink) {
    char buffer[65536];
    while (size > 0) {
        // A size of 100000 is read as 65536 and then 34464 bytes. A short read just continues the
        // loop; a read of 0, at the end of the file or on an error, ends it as a failure.
        size_t n = fread(buffer, 1, size < sizeof buffer ? (size_t)size : sizeof buffer, in);
        if (n == 0 || !Pass(sink, buffer, n))
            return false;
        size -= n;
    }
    return true;
}

} // namespace

EntryCheck ReadEntryData(const InstallerFile &f, const ListedEntry &e, const EntrySink &out) {
    EntryCheck check;
    const PayloadEntry &r = e.record;
    if (e.outsideFile) {
        check.ok = false;
        check.problem = "data at " + std::to_string(r.DataOffset) + "+" +
                        std::to_string(r.StoredSize) + " lies outside the file";
        return check;
    }
    FILE *in = port::OpenStream(f.path, "rb");
    if (!in || fseeko(in, r.DataOffset, SEEK_SET) != 0) {
        if (in)
            fclose(in);
        check.ok = false;
        check.problem = "cannot read the installer file";
        return check;
    }
    CountingSink sink{&out, 0, false, 0};
    if (r.ExpandedSize == 0) {
        check.ok = CopyStored(in, r.StoredSize, &sink);
        check.sinkFailed = sink.failed;
        check.sinkErrno = sink.error;
        if (!check.ok)
            check.problem = sink.failed ? "cannot write the target" : "cannot read the data";
        check.written = sink.bytes;
        fclose(in);
        return check;
    }

    FILE *stream = port::OpenSinkStream(SinkWrite, &sink);
    if (!stream) {
        fclose(in);
        check.ok = false;
        check.problem = "cannot write the target";
        return check;
    }
    int result = DecodeEntry(in, stream, r.ExpandedSize, r.StoredSize);
    DecodeReport report;
    LastDecodeReport(&report);
    // Closing flushes what the stream still buffers through SinkWrite, so sink is final only after
    // this line; reading it earlier could miss the last bytes or a refusal.
    fclose(stream);
    fclose(in);
    check.written = sink.bytes;
    check.sinkFailed = sink.failed;
    check.sinkErrno = sink.error;
    // Tested first so that a refused write is not reported as damage to the entry.
    if (sink.failed) {
        check.ok = false;
        check.problem = "cannot write the target";
    } else if (result == DECODE_CUT_SHORT) {
        check.ok = false;
        check.problem = "the packed stream needs bits past its stored size after " +
                        std::to_string(report.Produced) + " bytes: the entry is cut short";
    } else if (result == DECODE_READ_FAILED) {
        check.ok = false;
        check.problem = "cannot read the data";
    } else if (report.BytesCut > 0) {
        check.ok = false;
        check.problem = "the packed stream runs " + std::to_string(report.BytesCut) +
                        " bytes past the expanded size";
    } else if (report.StoredBitsLeft >= 8) {
        // Fewer than 8 bits left over are less than a whole byte and pass; 20 bits left are
        // reported as 2 bytes.
        check.ok = false;
        check.problem = std::to_string(report.StoredBitsLeft / 8) + " stored bytes are left over";
    } else if (result == DECODE_WRITE_FAILED || sink.bytes != r.ExpandedSize) {
        check.ok = false;
        check.problem = "cannot write the target";
    }
    return check;
}
