/*
 * Produces an installer from a stub and its entries, either as a payload in memory (BuildPayload)
 * or streamed to a temporary file (InstallerWriter), with shared helpers laying out the table.
 * Begin reserves the table at its final size, so the entry count must be known before any data is
 * written. Each entry is a run of Write calls closed by EndEntry, which collect records and CRCs
 * in memory. Complete writes the finished table over the reserved place, and Commit renames the
 * file. size_ is the offset of the next appended byte throughout.
 */
#include "writer.h"

#include "bytes.h"
#include "anchor.h"
#include "format.h"
#include "integrity.h"
#include "layout.h"
#include "port.h"
#include "signature.h"
#include "tool_crc32.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t COPY_BLOCK = 1 << 20;

// Reads errno, so it has to be called before another library call can overwrite it.
std::string Reason() {
    return strerror(errno);
}

std::string DirectoryOf(const std::string &path) {
    size_t slash = path.find_last_of(port::PATH_SEPARATORS);
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A fresh file beside OUT, never one that exists (nor a link of its name).
int CreateTemporary(const std::string &out, std::string &temp, std::string &problem) {
    // Beside OUT, not after its name: an output name near the system's limit
    // leaves no room for a suffix.
    size_t slash = out.find_last_of(port::PATH_SEPARATORS);
    // Keeps the separator, so that a name can be appended directly; a bare output name gives an
    // empty folder and thus the current directory.
    std::string folder = slash == std::string::npos ? "" : out.substr(0, slash + 1);
    for (int i = 0; i < port::TEMPORARY_NAME_TRIES; i++) {
        char name[port::TEMPORARY_NAME_SIZE];
        port::TemporaryName(name);
        temp = folder + name;
        int fd = port::CreateNew(temp);
        if (fd >= 0)
            return fd;
        // Only a name already taken is worth another try; any other error would meet the next name
        // too.
        if (errno != EEXIST)
            break;
    }
    std::string dir = DirectoryOf(out);
    port::FileInfo st;
    // Asking about the folder itself tells an unusable folder from a failure to create the file in
    // it.
    if ((errno == ENOENT || errno == ENOTDIR) && port::InfoOfPath(dir, st) != 0)
        problem = "the folder " + dir + " cannot be used: " + Reason();
    else
        problem = "cannot create a file in " + dir + ": " + Reason();
    temp.clear();
    return -1;
}

std::string FullWrite(int fd, uint64_t offset, const uint8_t *data, size_t size) {
    return port::WriteFullAt(fd, data, size, offset) == 0 ? "" : Reason();
}

// The header at the start of TABLE: the title, then the first file number.
void PutHeader(uint8_t *table, const uint8_t title[PAYLOAD_TITLE_SIZE], uint16_t firstFileNumber) {
    memcpy(table, title, PAYLOAD_TITLE_SIZE);
    PutLE16(table + PAYLOAD_TITLE_SIZE, firstFileNumber);
}

// One entry's record of the table.
void PutRecord(uint8_t *record, uint64_t dataOffset, uint64_t dataSize, uint32_t expandedSize,
               const char extension[PAYLOAD_EXTENSION_SIZE]) {
    // The table holds 32-bit fields; in InstallerWriter the size limit in Write keeps offset and
    // size within them.
    PutLE32(record, (DWORD)dataOffset);
    PutLE32(record + 4, (DWORD)dataSize);
    PutLE32(record + 8, expandedSize);
    memcpy(record + 12, extension, PAYLOAD_EXTENSION_SIZE);
}

// Bytes of the header and every record, the terminator included: what the
// checksum record's first CRC-32 covers.
uint64_t RecordsEnd(size_t entryCount) {
    return PAYLOAD_HEADER_SIZE + (uint64_t)PAYLOAD_ENTRY_SIZE * (entryCount + 1);
}

// The checksum record at the end of TABLE (of PayloadTableSize(CRCS.size())
// bytes, its records filled in): the magic, the records' CRC-32, then CRCS.
void PutChecksums(uint8_t *table, const std::vector<uint32_t> &crcs) {
    size_t recordsEnd = (size_t)RecordsEnd(crcs.size());
    uint8_t *at = table + recordsEnd;
    memcpy(at, PAYLOAD_CHECKSUM_MAGIC, PAYLOAD_CHECKSUM_MAGIC_SIZE);
    // Covers the records as they stand now, so every PutRecord must come before this; a record
    // changed later would no longer match.
    PutLE32(at + PAYLOAD_CHECKSUM_MAGIC_SIZE, ToolCrc32(0, table, recordsEnd));
    at += PAYLOAD_CHECKSUM_FIXED_SIZE;
    for (uint32_t crc : crcs) {
        PutLE32(at, crc);
        at += PAYLOAD_CHECKSUM_ENTRY_SIZE;
    }
}

} // namespace

uint64_t PayloadTableSize(size_t entryCount) {
    return RecordsEnd(entryCount) + PAYLOAD_CHECKSUM_FIXED_SIZE +
           (uint64_t)PAYLOAD_CHECKSUM_ENTRY_SIZE * entryCount;
}

std::vector<uint8_t> BuildPayload(uint32_t anchor, const InstallerContents &contents) {
    size_t tableSize = (size_t)PayloadTableSize(contents.entries.size());
    std::vector<uint8_t> out(tableSize);
    PutHeader(out.data(), contents.title, contents.firstFileNumber);
    // DataOffsets count from the start of the file: with an anchor of 1000 and a table of 200
    // bytes the first entry lies at 1200, and if it has 50 bytes the second lies at 1250.
    uint64_t dataOffset = (uint64_t)anchor + tableSize;
    BYTE *record = out.data() + PAYLOAD_HEADER_SIZE;
    std::vector<uint32_t> crcs;
    for (const InstallerEntry &e : contents.entries) {
        PutRecord(record, dataOffset, e.data.size(), e.expandedSize, e.extension);
        record += PAYLOAD_ENTRY_SIZE;
        dataOffset += e.data.size();
        crcs.push_back(ToolCrc32(0, e.data.data(), e.data.size()));
    }
    // The terminator stays as 16 zero bytes; the checksum record follows it.
    PutChecksums(out.data(), crcs);
    // Appending may move the buffer, so it waits until RECORD, which points into it, is no longer
    // used.
    for (const InstallerEntry &e : contents.entries)
        out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
}

InstallerWriter::~InstallerWriter() {
    if (fd_ >= 0)
        port::Close(fd_);
    // temp_ is empty when no temporary file was created or Commit has renamed it. The handle is
    // closed first, as Windows does not normally delete a file that is open.
    if (!temp_.empty())
        port::Remove(temp_.c_str());
}

std::string InstallerWriter::WriteAt(uint64_t offset, const uint8_t *data, size_t size) {
    std::string why = FullWrite(fd_, offset, data, size);
    return why.empty() ? "" : "cannot write " + out_ + ": " + why;
}

std::string InstallerWriter::Begin(const std::string &stubPath, const std::string &outPath,
                                   const uint8_t title[PAYLOAD_TITLE_SIZE],
                                   uint16_t firstFileNumber, size_t entryCount) {
    std::string problem = InspectInstaller(stubPath, layout_);
    if (!problem.empty())
        return "the stub " + stubPath + " is not an installer stub: " + problem;
    out_ = outPath;
    entryCount_ = entryCount;
    // Zeros throughout: EndEntry fills one record per entry, and the one left over is the
    // terminator.
    table_.assign((size_t)PayloadTableSize(entryCount), 0);
    PutHeader(table_.data(), title, firstFileNumber);

    // Opened before the temporary file is created, so an unreadable stub leaves nothing to remove.
    int stub = port::OpenRead(stubPath);
    if (stub < 0)
        return "cannot read the stub " + stubPath + ": " + Reason();
    fd_ = CreateTemporary(out_, temp_, problem);
    if (fd_ < 0) {
        port::Close(stub);
        return "cannot write " + out_ + ": " + problem;
    }
    std::vector<uint8_t> block(COPY_BLOCK);
    while (size_ < layout_.anchor && problem.empty()) {
        // The last block is cut at the anchor: 1.5 MiB of stub are copied as 1 MiB and then 0.5
        // MiB, and nothing from the anchor on is taken over.
        size_t want = (size_t)std::min<uint64_t>(block.size(), layout_.anchor - size_);
        ssize_t n = port::ReadFullAt(stub, block.data(), want, size_);
        if (n < 0 || (size_t)n < want) {
            problem = "cannot read the stub " + stubPath + ": " +
                      (n < 0 ? Reason() : std::string("it changed while being read"));
            break;
        }
        // A signed stub's signature would not cover the installer.
        if (size_ == 0)
            ClearStubSignature(block.data(), (size_t)n, layout_);
        problem = WriteAt(size_, block.data(), (size_t)n);
        size_ += (uint64_t)n;
    }
    port::Close(stub);
    // The table's place is filled now and written again at the end.
    if (problem.empty())
        problem = WriteAt(size_, table_.data(), table_.size());
    size_ += table_.size();
    // The first entry starts at the anchor plus the table size, the same offset that BuildPayload
    // reckons.
    entryStart_ = size_;
    return problem;
}

std::string InstallerWriter::Write(const uint8_t *data, size_t size) {
    assert(fd_ >= 0);
    // Checked before writing, so a refused piece adds nothing to the file. size_ already counts
    // the stub and the table.
    if (size_ + size >= MAX_INSTALLER_FILE_SIZE)
        return "the installer would be 2 GiB or larger (at least " + std::to_string(size_ + size) +
               " bytes; at most " + std::to_string(MAX_INSTALLER_FILE_SIZE - 1) + " fit)";
    std::string problem = WriteAt(size_, data, size);
    size_ += size;
    // Carries the CRC on from the previous piece, so an entry may arrive in any number of calls;
    // EndEntry sets it back to 0.
    entryCrc_ = ToolCrc32(entryCrc_, data, size);
    return problem;
}

std::string InstallerWriter::EndEntry(uint32_t expandedSize,
                                      const char extension[PAYLOAD_EXTENSION_SIZE]) {
    assert(entriesDone_ < entryCount_);
    // No byte has been written since Begin or the last EndEntry.
    if (size_ == entryStart_)
        return "an entry of 0 bytes cannot be stored: it would end the entry table";
    // entriesDone_ picks the record and is then raised: the third entry finds it at 2, skips two
    // records and leaves it at 3.
    PutRecord(table_.data() + PAYLOAD_HEADER_SIZE + PAYLOAD_ENTRY_SIZE * entriesDone_++,
              entryStart_, size_ - entryStart_, expandedSize, extension);
    crcs_.push_back(entryCrc_);
    entryCrc_ = 0;
    entryStart_ = size_;
    return "";
}

std::string InstallerWriter::Complete() {
    // PutChecksums finds its place from the number of CRCs, so a missing entry would put the
    // checksum record too early in the table.
    assert(fd_ >= 0 && entriesDone_ == entryCount_);
    PutChecksums(table_.data(), crcs_);
    // Goes back to the anchor, over the zero records written by Begin; size_ stays, as the file
    // does not grow.
    std::string problem = WriteAt(layout_.anchor, table_.data(), table_.size());
    // The loader maps the resource section's raw data: a small payload is
    // padded so that the file holds all of it.
    uint64_t rawEnd = (uint64_t)layout_.rsrcRawData + layout_.rsrcRawSize;
    if (problem.empty() && size_ < rawEnd) {
        std::vector<uint8_t> zeros((size_t)(rawEnd - size_), 0);
        problem = WriteAt(size_, zeros.data(), zeros.size());
        size_ = rawEnd;
    }
    return problem;
}

std::string InstallerWriter::CheckAsInstaller(const std::string &installerName) const {
    // Opens the file by its temporary name, so the check has to run before Commit, which renames
    // the file and clears temp_.
    HFILE h = OpenInstallerFile(port::PayloadPath(temp_));
    if (h == HFILE_ERROR)
        return "the installer could not find its own payload";
    PayloadSummary summary;
    int problem = CheckPayload(h, installerName.c_str(), "C:\\WINDOWS", &summary);
    _lclose(h);
    if (problem == PAYLOAD_SOUND)
        return "";
    std::string text =
        std::string("the installer would refuse itself: ") + PayloadProblemText(problem);
    if (problem == PAYLOAD_PATH_TOO_LONG)
        text += std::string(" (") + summary.LongName + ")";
    else if (summary.EntryIndex >= 0)
        text += " (entry " + std::to_string(summary.EntryIndex) + ")";
    return text;
}

std::string InstallerWriter::Commit() {
    assert(fd_ >= 0);
    std::string problem;
    if (port::MakeExecutable(fd_) != 0)
        problem = "cannot set the mode of " + out_ + ": " + Reason();
    // Flushed before the rename, so that the output name does not come to stand for data still
    // waiting to be written.
    if (problem.empty() && port::SyncToDisk(fd_) != 0)
        problem = "cannot write " + out_ + ": " + Reason();
    int closed = port::Close(fd_);
    // Closed whatever happened before, and marked so that the destructor does not close it again.
    fd_ = -1;
    if (problem.empty() && closed != 0)
        problem = "cannot write " + out_ + ": " + Reason();
    if (problem.empty() && port::Replace(temp_, out_) != 0)
        problem = "cannot write " + out_ + ": " + Reason();
    // The name is given up only after the rename; after a failure it stays set and the destructor
    // removes the file.
    if (problem.empty())
        temp_.clear();
    return problem;
}

std::string InstallerWriter::Finish() {
    std::string problem = Complete();
    return problem.empty() ? Commit() : problem;
}

std::string WriteInstaller(const std::string &stubPath, const std::string &outPath,
                           const InstallerContents &contents) {
    // Looks through all entries before Begin, so an empty one is refused before the stub is copied
    // or a temporary file made.
    for (const InstallerEntry &e : contents.entries) {
        if (e.data.empty())
            return "an entry of 0 bytes cannot be stored: it would end the entry table";
    }
    InstallerWriter writer;
    std::string problem = writer.Begin(stubPath, outPath, contents.title, contents.firstFileNumber,
                                       contents.entries.size());
    for (const InstallerEntry &e : contents.entries) {
        if (problem.empty())
            problem = writer.Write(e.data.data(), e.data.size());
        if (problem.empty())
            problem = writer.EndEntry(e.expandedSize, e.extension);
    }
    // The first problem skips all further steps and is the one returned; WRITER then goes out of
    // scope and removes its temporary file.
    return problem.empty() ? writer.Finish() : problem;
}
