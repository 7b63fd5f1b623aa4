// An installer file as the tools see it, read through the installer's own
// payload code, with what is wrong with it.
#ifndef QMINST_TOOLS_INSTALLER_FILE_H
#define QMINST_TOOLS_INSTALLER_FILE_H

#include "layout.h"
#include "tool_failure.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "format.h"

struct ListedEntry {
    int index;
    PayloadEntry record;
    std::string installedAs; // relative to the Windows directory, backslashes
    std::string directory;   // the part of installedAs before the file name
    std::string fileName;
    bool outsideFile; // data not wholly inside the installer file
    bool checked;     // the file's checksum record holds a CRC-32 for this entry
    uint32_t crc;     // that CRC-32 of the stored bytes, when checked
};

struct InstallerFile {
    std::string path;
    InstallerLayout layout;
    std::string rawTitle; // as stored, up to the first NUL (Windows-1252)
    std::string title;    // as the installer shows it: trailing blanks gone, UTF-8
    uint16_t firstFileNumber = 0;
    bool terminated = false; // the table ended with a terminator record
    // Every record of the table, up to the terminator or the file's end, in
    // index order. Empty from ReadInstallerHead, which counts them only.
    std::vector<ListedEntry> entries;
    uint32_t totalBytes = 0; // as the installer sums it, in 32 bits
    // Empty when the installer would accept the payload; else the reason it
    // refuses it, with the entry at fault ("entry 2: the data of the entry
    // does not lie inside the file").
    std::string damage;
    // The reason damage gives, without the "entry N: " that names the entry
    // at fault; empty when the installer accepts the payload.
    std::string problemText;
    // The entry at which the installer's check gives the payload up (data
    // outside the file, an impossible size, a total past 32 bits, a target
    // path too long); the entries before it are whole and inside the file.
    // entryCount when no entry is at fault.
    int damagedFrom = 0;
    std::string baseName; // the installer base name, UTF-8
    // Empty, or why the installer's own file name cannot be used as it is
    // (no Windows-1252 form, a base name of "", "." or "..", a character
    // Windows does not allow in a file name).
    std::string nameProblem;
    // Empty, or which two entries Windows would write to one file (their
    // names differ only in case, or in trailing dots and blanks).
    std::string clash;
    size_t entryCount = 0; // records before the terminator or the file's end
    // The naming rules' inputs, in Windows-1252: the installer's own file
    // name as Windows hands it over ('?' for each character it cannot hold),
    // its base name and its screen saver's file name.
    std::string ownName1252, baseName1252, saverFileName1252;
    std::string dataDirectory; // where entries from 1 on go, UTF-8, backslashes
    // The checksum record, as the installer's check found it: whole and
    // matching the header and table (a file of qminst pack), at that offset.
    bool protectedFile = false;
    uint32_t checksumsAt = 0;
};

// Reads PATH, its entry table included. A file that cannot be opened or is
// not a regular file is ToolFailure(ExitIo) with the system's reason; a
// foreign file, the bare stub ("no payload") or a payload cut inside its
// header is ToolFailure(ExitDamaged). A payload the installer would refuse
// for any other reason is returned, with damage and damagedFrom set.
InstallerFile ReadInstallerFile(const std::string &path);
// The same without building entries (entryCount still set), for commands
// that walk the table with EntryRecords in memory flat in its size.
InstallerFile ReadInstallerHead(const std::string &path);

// The "qminst: warning:" lines on stderr that say why F's own name cannot be
// used as it is and which entries clash; nothing when neither.
void WarnAboutName(const InstallerFile &f);

// Throws ToolFailure(ExitDamaged) with F's damage, if it has any.
void CheckEntriesInside(const InstallerFile &file);

// PATH in a form that the Windows calls of the payload code (and fopen,
// which the platform layer maps for drive paths) take as a host path: a
// relative name such as "C:demo.exe" is a file, not drive C.
std::string OpenablePath(const std::string &path);

// Entry I of F's table with its recorded CRC-32 when F is protected, read
// from the file record by record, safe to use
// from several threads at once.
class EntryRecords {
  public:
    explicit EntryRecords(const InstallerFile &f); // throws ToolFailure(ExitIo)
    ~EntryRecords();
    EntryRecords(const EntryRecords &) = delete;
    EntryRecords &operator=(const EntryRecords &) = delete;
    // Entry I (below F.entryCount), named as the installer names it, into
    // ENTRY; false when its record cannot be read.
    bool At(size_t i, ListedEntry &entry);
    // Entries FIRST to FIRST + COUNT - 1 (below F.entryCount), appended to
    // OUT in one read; false when their records cannot be read.
    bool Range(size_t first, size_t count, std::vector<ListedEntry> &out);

  private:
    const InstallerFile &file_;
    FILE *in_;
    uint64_t next_ = 0; // where the stream stands
    // Reads SIZE bytes at AT; the caller holds lock_.
    bool ReadLocked(uint64_t at, uint8_t *bytes, size_t size);
    std::mutex lock_;
};

// What a command throws when EntryRecords cannot read F's records: "FILE:
// the entry table cannot be read", ExitIo.
ToolFailure EntryTableUnreadable(const InstallerFile &f);

// Puts F at OFFSET from the file's start, 64-bit; false when it cannot.
bool SeekFile(FILE *f, uint64_t offset);

// Entry INDEX of F from its RECORD, named as the installer names it.
ListedEntry MakeListedEntry(const InstallerFile &f, int index, const PayloadEntry &record);

#endif
