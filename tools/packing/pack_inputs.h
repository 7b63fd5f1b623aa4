// The files pack is given: opened once, checked to be regular files that are
// not the output, and held open until they are read; and the limits of the
// file format, checked from their sizes before a byte is read.
#ifndef QMINST_TOOLS_PACK_INPUTS_H
#define QMINST_TOOLS_PACK_INPUTS_H

#include "format.h"

#include <cstdint>
#include <string>
#include <vector>

struct PackInput {
    std::string path;
    char extension[PAYLOAD_EXTENSION_SIZE] = {}; // the stored Extension
    int fd = -1;
    uint64_t size = 0;
};

class PackInputs {
  public:
    PackInputs() = default;
    PackInputs(const PackInputs &) = delete;
    PackInputs &operator=(const PackInputs &) = delete;
    ~PackInputs();

    // Opens every input (a FIFO without blocking) and refuses one that is not
    // a regular file or is empty, and an OUTPUT that is the same file (device
    // and inode, through any link) as an input or the STUB. Returns an empty
    // text or what is wrong.
    std::string Open(std::vector<PackInput> inputs, const std::string &stub,
                     const std::string &output);
    const std::vector<PackInput> &Inputs() const { return inputs_; }

  private:
    std::vector<PackInput> inputs_;
};

// Why the open SAVER is not a Windows GUI program (an MZ file with a PE
// header of an executable image, not a DLL, for the Windows GUI subsystem),
// which is what the installer registers and starts as the screen saver;
// empty when it is one.
std::string SaverProblem(const PackInput &saver);

// Each entry below 2 GiB, the installed total within 32 bits.
std::string CheckEntryLimits(const std::vector<PackInput> &inputs);
// The installer of these entries stored as they are, behind a stub whose
// anchor is at ANCHOR, below 2 GiB.
std::string CheckStoredFileLimit(uint32_t anchor, const std::vector<PackInput> &inputs);

#endif
