// Writing the entries of an installer: stored as they are, read in blocks,
// or packed by workers in parallel and written in index order.
#ifndef QMINST_TOOLS_PACKING_H
#define QMINST_TOOLS_PACKING_H

#include "pack_inputs.h"

#include <cstdint>
#include <string>
#include <vector>

class InstallerWriter;

// A bar on standard error while entries are written (when SHOWN), and the
// bytes taken in for the summary.
class PackProgress {
  public:
    PackProgress(const std::vector<PackInput> &inputs, bool shown);
    // Entry INDEX is the one being waited for.
    void Show(size_t index);
    // Entry INDEX is written.
    void Done(size_t index);
    void Clear();
    uint64_t BytesIn() const { return done_; }

  private:
    const std::vector<PackInput> &inputs_;
    bool shown_;
    uint64_t total_ = 0, done_ = 0;
};

// Each entry stored as it is, read in blocks of 1 MiB: the memory needed does
// not grow with the payload.
std::string StoreEntries(const std::vector<PackInput> &inputs, InstallerWriter &writer,
                         PackProgress &progress);

// Each entry packed at the better parse, stored as it is where packing does
// not make it smaller. JOBS workers pack entries (RunInOrder of
// ordered_work.h), each written in index order; the stream does not depend
// on which worker packs an entry, so the file is the same for every JOBS. A
// worker holds its entry whole: the input (its size), the best stream so far
// and the one being built (each below the input's size), about 1.5 MiB of
// match finder and parser, and the prices of the tree's spans (about 1.1 KiB
// per 16,000 steps): at most 3 times the entry's size plus 2 MiB. A worker
// takes the next entry only while what all workers and the entries waiting
// to be written need stays within 512 MiB, or when nothing else is held, so
// a single larger entry is packed alone.
std::string PackEntries(const std::vector<PackInput> &inputs, unsigned jobs,
                        InstallerWriter &writer, PackProgress &progress);

#endif
