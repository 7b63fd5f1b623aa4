/*
 * Streams an entry's installed bytes to a caller's sink and judges whether the entry is whole.
 * Stored and packed entries take separate routes, one a plain copy and the other the decoder, but
 * both end in a CountingSink, which records how much was taken and whether the sink refused. That
 * record lets a failed write be told from damaged data. CheckEntriesInOrder runs the same check
 * over batches of entries on workers, which share a locked pool of input streams, and reports the
 * results in index order.
 */
#include "entry_data.h"

#include "damage.h"
#include "decoder.h"
#include "display.h"
#include "ordered_work.h"
#include "port.h"
#include "sha256.h"
#include "streams.h"
#include "tool_crc32.h"

#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

// An output stream that counts what reaches it and passes it on (or drops it).
struct CountingSink {
    // Borrowed: the caller's sink must outlive this struct. The function it points to may be
    // empty, in which case bytes are only counted.
    const EntrySink *target;
    uint64_t bytes;
    bool failed;
    int error;
};

// Hands SIZE bytes to the sink; false (and the sink's errno kept) when it refuses.
bool Pass(CountingSink *sink, const char *buffer, size_t size) {
    // A refused block is not added to bytes, so the count covers only blocks taken in full. errno
    // is saved at once, before a later library call can overwrite it.
    if (*sink->target && !(*sink->target)(buffer, size)) {
        sink->failed = true;
        sink->error = errno;
        return false;
    }
    sink->bytes += size;
    return true;
}

bool SinkWrite(void *cookie, const char *buffer, size_t size) {
    return Pass((CountingSink *)cookie, buffer, size);
}

// An unbuffered stream whose writes go to SINK, for the decoder.
FILE *SinkStream(CountingSink *sink) {
    return port::OpenSinkStream(SinkWrite, sink);
}

// Copies SIZE stored bytes from IN, their CRC-32 into CRC; false when they
// cannot be read or passed on.
bool CopyStored(FILE *in, uint64_t size, CountingSink *sink, uint32_t &crc) {
    char buffer[65536];
    crc = 0;
    while (size > 0) {
        // The comparison is made in 64 bits before narrowing to size_t. An entry of 70000 bytes is
        // read as 65536 and then 4464.
        size_t n = fread(buffer, 1, size < sizeof buffer ? (size_t)size : sizeof buffer, in);
        // Nothing read while bytes are still owed means end of file or a read error. The sink's
        // failed flag stays clear, which is how the caller tells this from a refused write.
        if (n == 0)
            return false;
        crc = ToolCrc32(crc, buffer, n);
        if (!Pass(sink, buffer, n))
            return false;
        size -= n;
    }
    return true;
}

// An entry whose stored bytes give ACTUAL where the record holds RECORDED.
std::string ChecksumProblem(uint32_t actual, uint32_t recorded) {
    char text[96];
    snprintf(text, sizeof text, " (CRC-32 %08x, recorded %08x)", (unsigned)actual,
             (unsigned)recorded);
    return EntryDamageText(ENTRY_CHECKSUM_MISMATCH) + std::string(text);
}

} // namespace

EntryCheck ReadEntryData(const InstallerFile &f, const ListedEntry &e, const EntrySink &out) {
    // An outside entry needs no stream, since the overload rejects it before looking at IN. A
    // failed open also passes null on, and is reported there.
    FILE *in = e.outsideFile ? nullptr : port::OpenStream(OpenablePath(f.path), "rb");
    EntryCheck check = ReadEntryData(f, e, out, in);
    if (in)
        fclose(in);
    return check;
}

EntryCheck ReadEntryData(const InstallerFile &, const ListedEntry &e, const EntrySink &out,
                         FILE *in) {
    EntryCheck check;
    const PayloadEntry &r = e.record;
    // Tested before the null stream, so such an entry is reported as lying outside the file and
    // not as an unreadable installer.
    if (e.outsideFile) {
        check.ok = false;
        check.problem = "data at " + std::to_string(r.DataOffset) + "+" +
                        std::to_string(r.StoredSize) + " lies outside the file";
        return check;
    }
    if (!in || !SeekFile(in, r.DataOffset)) {
        check.ok = false;
        check.problem = "cannot read the installer file";
        return check;
    }
    CountingSink sink{&out, 0, false, 0};
    // An expanded size of 0 marks a stored entry: its bytes are installed as they are, so the copy
    // loop's CRC-32 covers both the stored and the installed form.
    if (r.ExpandedSize == 0) {
        uint32_t crc = 0;
        check.ok = CopyStored(in, r.StoredSize, &sink, crc);
        check.sinkFailed = sink.failed;
        check.sinkErrno = sink.error;
        check.written = sink.bytes;
        if (!check.ok) {
            check.problem = sink.failed ? "cannot write the target" : "cannot read the data";
        } else if (StoredEntryDamage(crc, e.checked, e.crc) != ENTRY_WHOLE) {
            // The bytes have reached the sink: extract removes its partial file.
            check.ok = false;
            check.problem = ChecksumProblem(crc, e.crc);
        }
        return check;
    }

    FILE *stream = SinkStream(&sink);
    if (!stream) {
        check.ok = false;
        check.sinkFailed = true;
        check.sinkErrno = errno;
        check.problem = "cannot write the target";
        return check;
    }
    // The installer's own decoder and rule: its input stream reckons the
    // stored bytes' CRC-32 as the installer's does.
    int result = DecodeEntry(in, stream, r.ExpandedSize, r.StoredSize);
    // LastDecodeReport is not told which decode is meant, so no other decode may come between
    // DecodeEntry and this call.
    DecodeReport report;
    LastDecodeReport(&report);
    // Closed before the counters are read, so a write made during closing is still counted. The
    // stream holds a pointer to the local sink and must not outlive it.
    fclose(stream);
    check.written = sink.bytes;
    check.sinkFailed = sink.failed;
    check.sinkErrno = sink.error;
    int damage = PackedEntryDamage(result, &report, e.checked, e.crc);
    // Only the last branch sets this to true. A refused write is tested first, because it can also
    // make the decoder fail and would otherwise be blamed on the data. The closing size comparison
    // catches a decode that passed the damage rule although the sink did not take exactly
    // ExpandedSize bytes. Leftover bits are shown as whole bytes, so 19 bits read as 2.
    check.ok = false;
    if (sink.failed)
        check.problem = "cannot write the target";
    else if (damage == ENTRY_NOT_DECODED)
        check.problem =
            result == DECODE_READ_FAILED ? "cannot read the data" : "cannot write the target";
    else if (damage == ENTRY_NEEDS_BITS_PAST_END)
        check.problem = "the packed data is damaged or cut short: after " +
                        std::to_string(report.Produced) +
                        " bytes its stream needs bits past its stored size";
    else if (damage == ENTRY_RUNS_PAST_SIZE)
        check.problem = "the packed data is damaged: its stream runs " +
                        std::to_string(report.BytesCut) + " bytes past the expanded size";
    else if (damage == ENTRY_BYTES_LEFT_OVER)
        check.problem = "the packed data is damaged: " + std::to_string(report.StoredBitsLeft / 8) +
                        " stored bytes are left over after the expanded size";
    else if (damage == ENTRY_CHECKSUM_MISMATCH)
        check.problem = ChecksumProblem(report.StoredChecksum, e.crc);
    else if (sink.bytes != r.ExpandedSize)
        check.problem = "cannot write the target";
    else
        check.ok = true;
    return check;
}

namespace {

// Streams of one installer file for the workers, each used by one at a time.
class StreamPool {
  public:
    explicit StreamPool(const std::string &path) : path_(OpenablePath(path)) {}
    ~StreamPool() {
        // Closes only streams that have been given back, so each borrower must return its stream
        // before the pool is destroyed.
        for (FILE *f : free_)
            fclose(f);
    }
    FILE *Take() {
        {
            std::lock_guard<std::mutex> held(lock_);
            if (!free_.empty()) {
                FILE *f = free_.back();
                free_.pop_back();
                return f;
            }
        }
        // Opened outside the lock, so a slow open does not hold up other workers. The result may
        // be null. The pool sets no limit itself: it grows to as many streams as are in use at
        // once.
        return port::OpenStream(path_, "rb");
    }
    void Give(FILE *f) {
        std::lock_guard<std::mutex> held(lock_);
        free_.push_back(f);
    }

  private:
    std::string path_;
    std::mutex lock_;
    std::vector<FILE *> free_;
};

} // namespace

void CheckEntriesInOrder(const InstallerFile &f, unsigned jobs, bool hash,
                         const std::function<void(CheckedEntry &)> &report) {
    EntryRecords records(f);
    StreamPool streams(f.path);
    // damagedFrom equals entryCount when no single entry is at fault, which makes this false.
    bool faultEntry = (size_t)f.damagedFrom < f.entryCount;
    size_t batch = BatchSize(f.entryCount, jobs, MAX_BATCH);
    // Rounds up: 10 entries in batches of 4 make 3 batches, and no entries make none. BatchSize
    // must not return 0, as it is the divisor.
    size_t batches = (f.entryCount + batch - 1) / batch;
    struct Batch {
        // Stays false when the table cannot be read. The worker does not throw; the callback that
        // receives the batch does.
        bool read = false;
        std::vector<CheckedEntry> entries;
    };
    std::function<Batch(size_t)> work = [&](size_t b) {
        Batch result;
        // The last batch may be short: with 10 entries in batches of 4, batch 2 starts at entry 8
        // and holds 2.
        size_t first = b * batch, count = std::min(batch, f.entryCount - first);
        std::vector<ListedEntry> listed;
        if (!records.Range(first, count, listed))
            return result;
        result.read = true;
        // One stream serves the whole batch, one entry after another. If it is null, each entry
        // inside the file gets a read error as its verdict and the run goes on.
        FILE *in = streams.Take();
        for (ListedEntry &e : listed) {
            CheckedEntry c;
            c.entry = std::move(e);
            Sha256 sha;
            EntrySink sink = nullptr;
            if (hash)
                sink = [&sha](const char *data, size_t size) {
                    // sha is captured by reference and lives for one entry, so the sink must not
                    // be kept beyond the ReadEntryData call below.
                    sha.Add(data, size);
                    return true;
                };
            c.check = ReadEntryData(f, c.entry, sink, in);
            if (hash && c.check.ok)
                c.sha256 = sha.HexDigest();
            // Done after the entry's own check, so the payload check's reason replaces any verdict
            // reached from the bytes alone.
            if (faultEntry && (size_t)c.entry.index == (size_t)f.damagedFrom) {
                c.check.ok = false;
                c.check.problem = f.problemText;
            }
            result.entries.push_back(std::move(c));
        }
        // A null stream must stay out of the pool: the destructor passes whatever it holds to
        // fclose, and Take would hand the null out again without retrying the open.
        if (in)
            streams.Give(in);
        return result;
    };
    std::function<bool(size_t, Batch &)> each = [&](size_t, Batch &b) {
        if (!b.read)
            throw EntryTableUnreadable(f);
        for (CheckedEntry &c : b.entries)
            report(c);
        return true;
    };
    // Both callbacks refer to locals of this function, so no worker may still be running when this
    // call returns or throws.
    RunInOrder(batches, jobs, work, each);
}
