#include "entry_data.h"

#include "decoder.h"
#include "streams.h"

namespace {

// An output stream that counts what reaches it and passes it on (or drops it).
struct CountingSink {
    FILE *target;
    uint64_t bytes;
};

ssize_t SinkWrite(void *cookie, const char *buffer, size_t size) {
    CountingSink *sink = (CountingSink *)cookie;
    if (sink->target && fwrite(buffer, 1, size, sink->target) != size)
        return 0;
    sink->bytes += size;
    return (ssize_t)size;
}

bool CopyStored(FILE *in, uint64_t size, FILE *out) {
    char buffer[65536];
    while (size > 0) {
        size_t n = fread(buffer, 1, size < sizeof buffer ? (size_t)size : sizeof buffer, in);
        if (n == 0 || (out && fwrite(buffer, 1, n, out) != n))
            return false;
        size -= n;
    }
    return true;
}

} // namespace

EntryCheck WriteEntryData(const InstallerFile &f, const ListedEntry &e, FILE *out) {
    EntryCheck check;
    const PayloadEntry &r = e.record;
    if (e.outsideFile) {
        check.ok = false;
        check.problem = "data at " + std::to_string(r.DataOffset) + "+" +
                        std::to_string(r.StoredSize) + " lies outside the file";
        return check;
    }
    FILE *in = fopen(f.path.c_str(), "rb");
    if (!in || fseeko(in, r.DataOffset, SEEK_SET) != 0) {
        if (in)
            fclose(in);
        check.ok = false;
        check.problem = "cannot read the installer file";
        return check;
    }
    if (r.ExpandedSize == 0) {
        check.ok = CopyStored(in, r.StoredSize, out);
        if (!check.ok)
            check.problem = out ? "cannot write the target" : "cannot read the data";
        check.written = check.ok ? r.StoredSize : 0;
        fclose(in);
        return check;
    }

    CountingSink sink{out, 0};
    cookie_io_functions_t io = {nullptr, SinkWrite, nullptr, nullptr};
    FILE *stream = fopencookie(&sink, "wb", io);
    setvbuf(stream, nullptr, _IONBF, 0);
    int result = DecodeEntry(in, stream, r.ExpandedSize, r.StoredSize);
    DecodeReport report;
    LastDecodeReport(&report);
    fclose(stream);
    fclose(in);
    check.written = sink.bytes;
    if (result == DECODE_CUT_SHORT) {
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
        check.ok = false;
        check.problem = std::to_string(report.StoredBitsLeft / 8) + " stored bytes are left over";
    } else if (result == DECODE_WRITE_FAILED || sink.bytes != r.ExpandedSize) {
        check.ok = false;
        check.problem = "cannot write the target";
    }
    return check;
}
