/*
 * Takes the files that go into an installer, holds them open until destruction, and turns each
 * reason for refusing them into a text, an empty one meaning success. Open fills in every input's
 * descriptor and size. The limit checks work from those sizes alone, so they mean something only
 * after Open has succeeded: one looks at each file and at the installed sum, the other at the
 * finished installer with its table.
 */
#include "pack_inputs.h"

#include "format.h"
#include "port.h"
#include "writer.h"

#include <cerrno>
#include <cstring>
#include <map>

namespace {

// An entry's sizes are DWORDs that the installer also seeks by: below 2 GiB.
constexpr uint64_t ENTRY_LIMIT = MAX_INSTALLER_FILE_SIZE - 1;
// The installer sums the installed sizes in a DWORD.
constexpr uint64_t TOTAL_LIMIT = 0xFFFFFFFFull;

std::string Bytes(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

const char *KindOf(port::FileKind kind) {
    switch (kind) {
    case port::FileKind::Folder:
        return "a folder";
    case port::FileKind::Pipe:
        return "a pipe";
    case port::FileKind::Device:
        return "a device";
    case port::FileKind::Socket:
        return "a socket";
    default:
        return "not a regular file";
    }
}

// Volume and index together identify a file, so two hard links to it compare equal although their
// paths differ.
bool SameFile(const port::FileInfo &a, const port::FileInfo &b) {
    return a.volume == b.volume && a.index == b.index;
}

} // namespace

// After an early return from Open, the inputs it did not reach still have fd -1 and are skipped.
PackInputs::~PackInputs() {
    for (PackInput &in : inputs_) {
        if (in.fd >= 0)
            port::Close(in.fd);
    }
}

std::string PackInputs::Open(std::vector<PackInput> inputs, const std::string &stub,
                             const std::string &output) {
    // Taken over before any check, so that the destructor closes what was already opened when a
    // later input is refused.
    inputs_ = std::move(inputs);
    // Every input is held open: allow as many as the system lets us.
    port::RaiseOpenFileLimit();
    port::FileInfo out;
    bool outputExists = port::InfoOfPath(output, out) == 0;
    if (outputExists && out.kind == port::FileKind::Folder)
        return "the output " + output + " is a folder";
    port::FileInfo st;
    if (port::InfoOfPath(stub, st) != 0 || !port::Readable(stub))
        return "cannot read the stub " + stub + ": " + strerror(errno);
    if (outputExists && SameFile(st, out))
        return "the output " + output + " is the stub " + stub + ": it would be destroyed";
    std::map<std::pair<uint64_t, uint64_t>, size_t> opened; // the first input of each file
    for (PackInput &in : inputs_) {
        in.fd = port::OpenRead(in.path);
        if (in.fd < 0)
            return "cannot read " + in.path + ": " + strerror(errno);
        // Asked of the open descriptor, not the path: the kind, identity and size belong to the
        // very file that will be read, even if the path is replaced meanwhile.
        if (port::InfoOfOpen(in.fd, st) != 0)
            return "cannot read " + in.path + ": " + strerror(errno);
        if (st.kind != port::FileKind::Regular)
            return in.path + " is " + KindOf(st.kind) + ": only regular files can be packed";
        if (outputExists && SameFile(st, out))
            return "the output " + output + " is the input " + in.path + ": it would be destroyed";
        if (st.size == 0)
            return in.path + " is empty: an entry of 0 bytes cannot be stored";
        // When the file is already in the map, emplace changes nothing and returns the earlier
        // element; its value is the index of the first input, whose path tells a repeated argument
        // from a second name for one file.
        auto [before, added] =
            opened.emplace(std::make_pair(st.volume, st.index), &in - &inputs_[0]);
        if (!added)
            return in.path +
                   (inputs_[before->second].path == in.path
                        ? " is given twice"
                        : " is the same file as " + inputs_[before->second].path) +
                   ": each file is packed once";
        in.size = st.size;
    }
    return "";
}

std::string CheckEntryLimits(const std::vector<PackInput> &inputs) {
    uint64_t total = 0;
    for (const PackInput &in : inputs) {
        if (in.size > ENTRY_LIMIT)
            return in.path + " has " + Bytes(in.size) + ": an entry must stay below 2 GiB (" +
                   Bytes(ENTRY_LIMIT + 1) + "); it is " + Bytes(in.size - ENTRY_LIMIT) +
                   " too large";
        total += in.size;
    }
    if (total > TOTAL_LIMIT)
        return "the files install " + Bytes(total) + " together; the installer counts at most " +
               Bytes(TOTAL_LIMIT) + ": " + Bytes(total - TOTAL_LIMIT) + " too many";
    return "";
}

std::string CheckStoredFileLimit(uint32_t anchor, const std::vector<PackInput> &inputs) {
    uint64_t size = anchor + PayloadTableSize(inputs.size());
    for (const PackInput &in : inputs)
        size += in.size;
    // The limit itself is refused, hence the + 1 in the message: a size equal to it is 1 byte too
    // large.
    if (size >= MAX_INSTALLER_FILE_SIZE)
        return "the installer would take " + Bytes(size) + "; it must stay below 2 GiB (" +
               Bytes(MAX_INSTALLER_FILE_SIZE) + "); it is " +
               Bytes(size - MAX_INSTALLER_FILE_SIZE + 1) + " too large";
    return "";
}
