/*
 * Opens and vets the files that go into an installer, and explains each refusal in a text that is
 * empty on success. Open comes first: it records the descriptor and size of every input, and the
 * destructor closes the descriptors. SaverProblem then reads the program headers through such a
 * descriptor, while the limit checks use the recorded sizes without reading anything.
 */
#include "pack_inputs.h"

#include "format.h"
#include "bytes.h"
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

// The fields of a program's headers that tell a Windows GUI program: the
// offset of the PE header in the MZ header, then from the PE signature on
// the file header's characteristics, the optional header's magic and its
// subsystem.
constexpr size_t MZ_HEADER_SIZE = 64, MZ_PE_OFFSET = 0x3C;
// Offsets count from the PE signature: its 4 bytes and the 20 of the file header put the optional
// header at 24, and the characteristics are the last 2 bytes before it. The subsystem lies 68
// bytes into the optional header in both PE32 and PE32+, so one offset, 92, serves both, and 94
// bytes are enough to read.
constexpr size_t PE_CHARACTERISTICS = 22, PE_OPTIONAL_MAGIC = 24, PE_SUBSYSTEM = 24 + 68;
constexpr size_t PE_READ = PE_SUBSYSTEM + 2;
constexpr uint16_t IMAGE_EXECUTABLE = 0x0002, IMAGE_DLL = 0x2000;
constexpr uint16_t MAGIC_PE32 = 0x10B, MAGIC_PE32_PLUS = 0x20B;
constexpr uint16_t SUBSYSTEM_GUI = 2, SUBSYSTEM_CONSOLE = 3;

// SIZE bytes at OFFSET of FD, whole; false when the file has fewer.
bool ReadWhole(int fd, uint8_t *data, size_t size, uint64_t offset) {
    return port::ReadFullAt(fd, data, size, offset) == (ssize_t)size;
}

bool SameFile(const port::FileInfo &a, const port::FileInfo &b) {
    return a.volume == b.volume && a.index == b.index;
}

} // namespace

PackInputs::~PackInputs() {
    for (PackInput &in : inputs_) {
        if (in.fd >= 0)
            port::Close(in.fd);
    }
}

std::string PackInputs::Open(std::vector<PackInput> inputs, const std::string &stub,
                             const std::string &output) {
    // The object owns the list from here on, so descriptors opened before a refusal are still
    // closed by the destructor.
    inputs_ = std::move(inputs);
    // Every input is held open: allow as many as the system lets us.
    port::RaiseOpenFileLimit();
    port::FileInfo out;
    // A failed query is taken as no existing output, which switches off the comparisons with it
    // below.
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
        // The descriptor is queried instead of the path, so that what is checked here is the same
        // file that is packed later.
        if (port::InfoOfOpen(in.fd, st) != 0)
            return "cannot read " + in.path + ": " + strerror(errno);
        if (st.kind != port::FileKind::Regular)
            return in.path + " is " + KindOf(st.kind) + ": only regular files can be packed";
        // Compared by identity, since the output may name an input through a different path;
        // writing it would destroy data still to be read.
        if (outputExists && SameFile(st, out))
            return "the output " + output + " is the input " + in.path + ": it would be destroyed";
        if (st.size == 0)
            return in.path + " is empty: an entry of 0 bytes cannot be stored";
        // The pointer difference is the input's index. A second input with the same volume and
        // index is not added, and before then points at the first one, which the message names.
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

std::string SaverProblem(const PackInput &saver) {
    uint8_t mz[MZ_HEADER_SIZE], pe[PE_READ];
    if (!ReadWhole(saver.fd, mz, sizeof mz, 0) || mz[0] != 'M' || mz[1] != 'Z')
        return "it is not a Windows program (no MZ header)";
    // The offset of the PE header comes from the file itself; one that points too near or past the
    // end makes the read fall short and is reported as a missing header.
    if (!ReadWhole(saver.fd, pe, sizeof pe, GetLE32(mz + MZ_PE_OFFSET)) ||
        memcmp(pe, "PE\0\0", 4) != 0)
        return "it is not a Windows program (no PE header)";
    uint16_t characteristics = GetLE16(pe + PE_CHARACTERISTICS),
             magic = GetLE16(pe + PE_OPTIONAL_MAGIC), subsystem = GetLE16(pe + PE_SUBSYSTEM);
    if (magic != MAGIC_PE32 && magic != MAGIC_PE32_PLUS)
        return "it is not a Windows program (no optional header of an image)";
    // A DLL normally has the executable flag set too, so its own bit must be tested: 0x2102 has
    // both 0x2000 and 0x0002, and is refused here.
    if (characteristics & IMAGE_DLL)
        return "it is a DLL, not a program";
    if (!(characteristics & IMAGE_EXECUTABLE))
        return "it is not marked as an executable image";
    if (subsystem == SUBSYSTEM_CONSOLE)
        return "it is a console program, not a GUI program";
    if (subsystem != SUBSYSTEM_GUI)
        return "it is a program for Windows subsystem " + std::to_string(subsystem) +
               ", not a GUI program";
    return "";
}

std::string CheckEntryLimits(const std::vector<PackInput> &inputs) {
    uint64_t total = 0;
    for (const PackInput &in : inputs) {
        // The largest size accepted is ENTRY_LIMIT, one below the 2 GiB bound, so a file of
        // exactly 2 GiB is reported as 1 byte too large.
        if (in.size > ENTRY_LIMIT)
            return in.path + " has " + Bytes(in.size) + ": an entry must stay below 2 GiB (" +
                   Bytes(ENTRY_LIMIT + 1) + "); it is " + Bytes(in.size - ENTRY_LIMIT) +
                   " too large";
        total += in.size;
    }
    // Summed in 64 bits so that the excess can be seen: a total of 4294967296 is 1 byte too many,
    // where a 32-bit sum would have wrapped to 0.
    if (total > TOTAL_LIMIT)
        return "the files install " + Bytes(total) + " together; the installer counts at most " +
               Bytes(TOTAL_LIMIT) + ": " + Bytes(total - TOTAL_LIMIT) + " too many";
    return "";
}

std::string CheckStoredFileLimit(uint32_t anchor, const std::vector<PackInput> &inputs) {
    // Counts everything up to the anchor, the table for this number of entries and the data at its
    // unpacked size.
    uint64_t size = anchor + PayloadTableSize(inputs.size());
    for (const PackInput &in : inputs)
        size += in.size;
    if (size >= MAX_INSTALLER_FILE_SIZE)
        return "the installer would take " + Bytes(size) + "; it must stay below 2 GiB (" +
               Bytes(MAX_INSTALLER_FILE_SIZE) + "); it is " +
               Bytes(size - MAX_INSTALLER_FILE_SIZE + 1) + " too large";
    return "";
}
