// Writing installer files: a stub up to its anchor, then the payload. Host
// only (the tools and the tests); the stub never writes a payload.
#ifndef QMINST_PAYLOAD_WRITER_H
#define QMINST_PAYLOAD_WRITER_H

#include "format.h"
#include "layout.h"

#include <cstdint>
#include <string>
#include <vector>

struct InstallerEntry {
    std::vector<uint8_t> data; // the stored bytes: the file itself, or its packed stream
    uint32_t expandedSize = 0; // 0 for a stored entry
    char extension[PAYLOAD_EXTENSION_SIZE] = {}; // with its dot, NUL-padded
};

struct InstallerContents {
    uint8_t title[PAYLOAD_TITLE_SIZE] = {}; // Windows-1252, NUL-padded
    uint16_t firstFileNumber = 2;
    std::vector<InstallerEntry> entries;
};

// The payload as it stands from the anchor on, for an anchor at file offset
// ANCHOR: header, entry table, terminator, the checksum record, then the data
// in index order with absolute DataOffsets.
std::vector<uint8_t> BuildPayload(uint32_t anchor, const InstallerContents &contents);

// Bytes from the anchor to the first entry's data: header, records,
// terminator and the checksum record.
uint64_t PayloadTableSize(size_t entryCount);

// An installer file written as it goes: the stub up to its anchor, room for
// the entry table and the checksum record, then each entry's data in index
// order, its CRC-32 reckoned as it is written; the table and the record are
// written last. Everything goes to a temporary file of a fresh name beside
// the output (created with O_CREAT|O_EXCL|O_NOFOLLOW, so no file or link of
// that name is ever opened), which becomes the output by a rename only when
// it is whole; otherwise it is removed. Every call returns an empty text or
// what went wrong, after which only the destructor is left to call.
class InstallerWriter {
  public:
    InstallerWriter() = default;
    InstallerWriter(const InstallerWriter &) = delete;
    InstallerWriter &operator=(const InstallerWriter &) = delete;
    ~InstallerWriter(); // removes the temporary file unless Finish succeeded

    // Checks STUB, creates the temporary file for OUT and copies the stub up
    // to its anchor into it, followed by the header.
    std::string Begin(const std::string &stubPath, const std::string &outPath,
                      const uint8_t title[PAYLOAD_TITLE_SIZE], uint16_t firstFileNumber,
                      size_t entryCount);
    // The stub's anchor (valid after Begin).
    uint32_t Anchor() const { return layout_.anchor; }
    // Appends bytes of the entry being written.
    std::string Write(const uint8_t *data, size_t size);
    // Ends the entry: its record takes the bytes written since the last one.
    std::string EndEntry(uint32_t expandedSize, const char extension[PAYLOAD_EXTENSION_SIZE]);
    // The temporary file's path (valid after Begin, until Commit).
    const std::string &TemporaryPath() const { return temp_; }
    // Bytes of the file so far.
    uint64_t Size() const { return size_; }
    // After every entry's EndEntry: writes the table, the checksum record and
    // the padding the loader needs.
    std::string Complete();
    // After Complete: what the installer named INSTALLERNAME (Windows-1252, no
    // folder) would refuse in this file, by the installer's own check, with
    // the Windows directory at C:\WINDOWS; empty when it would install it.
    std::string CheckAsInstaller(const std::string &installerName) const;
    // After Complete: makes the file executable (port::MakeExecutable), flushes the
    // file to disk and renames it over OUT.
    std::string Commit();
    // Complete, then Commit.
    std::string Finish();

  private:
    std::string WriteAt(uint64_t offset, const uint8_t *data, size_t size);

    InstallerLayout layout_;
    std::string out_, temp_;
    int fd_ = -1;
    uint64_t size_ = 0;
    uint64_t entryStart_ = 0;
    size_t entryCount_ = 0;
    size_t entriesDone_ = 0;
    std::vector<uint8_t> table_; // the header, the records and the checksum record
    uint32_t entryCrc_ = 0;      // of the entry's bytes written so far
    std::vector<uint32_t> crcs_; // of each entry ended, in index order
};

// Writes STUB up to its anchor followed by the payload to OUT, through an
// InstallerWriter. Refuses a stub that is not one, an entry of 0 bytes and
// an output of 2 GiB or more. Returns an empty text, or what went wrong.
std::string WriteInstaller(const std::string &stubPath, const std::string &outPath,
                           const InstallerContents &contents);

#endif
