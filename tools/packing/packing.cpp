/*
 * Feeds the entries to an InstallerWriter in index order, either copied block by block or
 * compressed by workers, with a progress bar on standard error. Both routes check that an input
 * still has the size it was opened with, and close each entry with EndEntry, passing 0 for a
 * stored entry and the original size for a packed one. In the packing route PackOne hands its
 * result to the write callback, where an empty stream means that the entry is stored as it is.
 */
#include "packing.h"

#include "encoder.h"
#include "ordered_work.h"
#include "port.h"
#include "writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>

namespace {

constexpr size_t READ_BLOCK = 1 << 20;
constexpr int BAR_WIDTH = 30;
// What PackEntries lets its workers and the entries waiting to be written hold.
constexpr uint64_t PACK_MEMORY_BUDGET = 512ull << 20;
// A worker's match finder, parser and spans beside its entry.
constexpr uint64_t WORKER_FIXED_MEMORY = 2ull << 20;

// An entry of 10 MiB counts as 32 MiB, so 16 of them fill the 512 MiB budget; one above 170 MiB
// exceeds it by itself.
uint64_t WorkerMemory(const PackInput &in) {
    return 3 * in.size + WORKER_FIXED_MEMORY;
}

// Reads SIZE bytes of IN at OFFSET.
std::string ReadInput(const PackInput &in, uint64_t offset, uint8_t *to, size_t size) {
    ssize_t n = port::ReadFullAt(in.fd, to, size, offset);
    if (n < 0)
        return "cannot read " + in.path + ": " + strerror(errno);
    // Only after the negative case is gone, because the cast would turn -1 into a huge count that
    // passes for a full read.
    if ((size_t)n < size)
        return "cannot read " + in.path + ": it became shorter while being packed";
    return "";
}

// Whether IN has no byte past the size it had when it was opened: one that
// grew meanwhile would be cut without a word.
std::string CheckNotGrown(const PackInput &in) {
    uint8_t byte;
    // Reads one byte just past the recorded size: 0 bytes read means that the file still ends
    // there.
    ssize_t n = port::ReadFullAt(in.fd, &byte, 1, in.size);
    if (n < 0)
        return "cannot read " + in.path + ": " + strerror(errno);
    return n == 0 ? "" : "cannot read " + in.path + ": it grew while being packed";
}

// One entry as a worker leaves it.
struct PackedEntry {
    std::string problem;
    std::vector<uint8_t> buffer; // the input behind LZHUF_PREFIX spaces, kept when stored
    std::vector<uint8_t> stream; // the packed stream, empty when stored
};

// Exceptions, such as a failed allocation, become the entry's problem text, so they reach the
// caller the same way as read errors.
PackedEntry PackOne(const PackInput &in) {
    PackedEntry entry;
    try {
        entry.buffer = LzhufBuffer((size_t)in.size);
        entry.problem = ReadInput(in, 0, entry.buffer.data() + LZHUF_PREFIX, (size_t)in.size);
        if (!entry.problem.empty())
            return entry;
        // Kept only when smaller than the input.
        entry.stream = PackLzhufBuffer(entry.buffer, 1, (size_t)in.size);
        entry.problem = CheckNotGrown(in);
        // Assigning a new vector gives the memory back, which clear() would not; the entry may
        // wait a while for its turn to be written.
        if (!entry.stream.empty())
            entry.buffer = std::vector<uint8_t>();
    } catch (const std::exception &e) {
        entry.problem = "cannot pack " + in.path + ": " + e.what();
    }
    return entry;
}

} // namespace

PackProgress::PackProgress(const std::vector<PackInput> &inputs, bool shown)
    : inputs_(inputs), shown_(shown) {
    for (const PackInput &in : inputs)
        total_ += in.size;
}

void PackProgress::Show(size_t index) {
    if (!shown_)
        return;
    // With 50 of 200 bytes done, 50 * 30 / 200 gives 7 marks and 23 blanks, at 25%. A total of 0
    // shows a full bar instead of dividing by it. The closing escape sequence erases what is left
    // of a longer path shown before.
    int filled = total_ ? (int)(done_ * BAR_WIDTH / total_) : BAR_WIDTH;
    fprintf(stderr, "\r[%s%*s] %3d%%  %s\033[K", std::string((size_t)filled, '#').c_str(),
            BAR_WIDTH - filled, "", total_ ? (int)(done_ * 100 / total_) : 100,
            inputs_[index].path.c_str());
    fflush(stderr);
}

void PackProgress::Done(size_t index) {
    done_ += inputs_[index].size;
}

void PackProgress::Clear() {
    if (shown_)
        fprintf(stderr, "\r\033[K");
}

std::string StoreEntries(const std::vector<PackInput> &inputs, InstallerWriter &writer,
                         PackProgress &progress) {
    std::vector<uint8_t> block(READ_BLOCK);
    for (size_t i = 0; i < inputs.size(); i++) {
        const PackInput &in = inputs[i];
        progress.Show(i);
        for (uint64_t at = 0; at < in.size;) {
            // The last block is cut to what remains: 2.5 MiB is read as 1, 1 and 0.5 MiB.
            size_t n = (size_t)std::min<uint64_t>(block.size(), in.size - at);
            std::string problem = ReadInput(in, at, block.data(), n);
            if (problem.empty())
                problem = writer.Write(block.data(), n);
            if (!problem.empty())
                return problem;
            at += n;
        }
        // Checked before EndEntry, so an input that grew is refused before its entry is completed.
        std::string problem = CheckNotGrown(in);
        if (problem.empty())
            problem = writer.EndEntry(0, in.extension);
        if (!problem.empty())
            return problem;
        progress.Done(i);
    }
    return "";
}

std::string PackEntries(const std::vector<PackInput> &inputs, unsigned jobs,
                        InstallerWriter &writer, PackProgress &progress) {
    std::string problem;
    std::function<PackedEntry(size_t)> work = [&](size_t i) { return PackOne(inputs[i]); };
    std::function<bool(size_t, PackedEntry &)> write = [&](size_t i, PackedEntry &entry) {
        problem = entry.problem;
        if (problem.empty() && !entry.stream.empty())
            problem = writer.Write(entry.stream.data(), entry.stream.size());
        else if (problem.empty())
            problem = writer.Write(entry.buffer.data() + LZHUF_PREFIX, (size_t)inputs[i].size);
        if (problem.empty())
            problem = writer.EndEntry(entry.stream.empty() ? 0 : (uint32_t)inputs[i].size,
                                      inputs[i].extension);
        progress.Done(i);
        // Moves the bar on to the next entry to be written, whichever entries the workers are
        // packing at the time.
        if (problem.empty() && i + 1 < inputs.size())
            progress.Show(i + 1);
        return problem.empty();
    };
    if (!inputs.empty())
        progress.Show(0);
    try {
        RunInOrder(
            inputs.size(), jobs, work, write,
            HeldBound{[&](size_t i) { return WorkerMemory(inputs[i]); }, PACK_MEMORY_BUDGET});
    } catch (const std::system_error &e) {
        // Fewer workers do the same work; none at all cannot.
        return std::string("cannot start a packing worker: ") + e.what();
    }
    return problem;
}
