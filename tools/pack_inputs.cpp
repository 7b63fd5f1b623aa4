#include "pack_inputs.h"

#include "writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An entry's sizes are DWORDs that the installer also seeks by: below 2 GiB.
constexpr uint64_t ENTRY_LIMIT = 0x7FFFFFFFull;
// The installer sums the installed sizes in a DWORD.
constexpr uint64_t TOTAL_LIMIT = 0xFFFFFFFFull;

std::string Bytes(uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

const char *KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a pipe";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

bool SameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Every input is held open: allow as many descriptors as the system lets us.
void RaiseDescriptorLimit() {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

} // namespace

PackInputs::~PackInputs() {
    for (PackInput &in : inputs_) {
        if (in.fd >= 0)
            close(in.fd);
    }
}

std::string PackInputs::Open(std::vector<PackInput> inputs, const std::string &stub,
                             const std::string &output) {
    inputs_ = std::move(inputs);
    RaiseDescriptorLimit();
    struct stat out;
    bool outputExists = stat(output.c_str(), &out) == 0;
    if (outputExists && S_ISDIR(out.st_mode))
        return "the output " + output + " is a folder";
    struct stat st;
    if (stat(stub.c_str(), &st) != 0 || access(stub.c_str(), R_OK) != 0)
        return "cannot read the stub " + stub + ": " + strerror(errno);
    if (outputExists && SameFile(st, out))
        return "the output " + output + " is the stub " + stub + ": it would be destroyed";
    for (PackInput &in : inputs_) {
        // Not blocking: a FIFO would otherwise wait here for a writer.
        in.fd = open(in.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (in.fd < 0)
            return "cannot read " + in.path + ": " + strerror(errno);
        if (fstat(in.fd, &st) != 0)
            return "cannot read " + in.path + ": " + strerror(errno);
        if (!S_ISREG(st.st_mode))
            return in.path + " is " + KindOf(st.st_mode) + ": only regular files can be packed";
        if (outputExists && SameFile(st, out))
            return "the output " + output + " is the input " + in.path + ": it would be destroyed";
        if (st.st_size == 0)
            return in.path + " is empty: an entry of 0 bytes cannot be stored";
        in.size = (uint64_t)st.st_size;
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
    if (size >= INSTALLER_FILE_LIMIT)
        return "the installer would take " + Bytes(size) + "; it must stay below 2 GiB (" +
               Bytes(INSTALLER_FILE_LIMIT) + "); it is " + Bytes(size - INSTALLER_FILE_LIMIT + 1) +
               " too large";
    return "";
}
