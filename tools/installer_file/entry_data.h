// An entry's bytes as the installer would install them: copied for a stored
// entry, expanded through the installer's own decoder for a packed one.
#ifndef QMINST_TOOLS_ENTRY_DATA_H
#define QMINST_TOOLS_ENTRY_DATA_H

#include "installer_file.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

// Receives an entry's bytes in order. Returns false when they cannot be
// taken (a write error, errno telling why); the entry then stops there.
typedef std::function<bool(const char *data, size_t size)> EntrySink;

struct EntryCheck {
    bool ok = true;
    bool sinkFailed = false; // the sink refused: a write error, not damage
    int sinkErrno = 0;       // errno as the sink left it when it refused
    std::string problem;     // what is wrong, for a line of `test` or an error of `extract`
    uint64_t written = 0;    // bytes the sink took
};

// Passes entry E of F to SINK (null: only checks). A stored entry must lie
// inside the file; a packed one must expand to exactly its ExpandedSize from
// its StoredSize bytes. Whether it is whole is the installer's own rule
// (payload/damage.h): no bit needed past the stored bytes, none over but the
// last byte's padding, and with a checksum record (E.checked) the stored
// bytes' CRC-32 equal to E.crc. The sink may have taken every byte of an
// entry that is then found damaged.
// Opens F.path itself, so that entries can be read from several threads.
EntryCheck ReadEntryData(const InstallerFile &f, const ListedEntry &e, const EntrySink &sink);
// The same from IN, a stream of F.path the caller opened (at any position)
// and uses from one thread at a time; a null IN (F.path could not be
// opened) makes an entry inside the file "cannot read the installer file".
EntryCheck ReadEntryData(const InstallerFile &f, const ListedEntry &e, const EntrySink &sink,
                         FILE *in);

// An entry with its verdict: read and checked, its installed bytes hashed
// when asked for.
struct CheckedEntry {
    ListedEntry entry;
    EntryCheck check;   // check.ok false: damaged, check.problem says why
    std::string sha256; // of the installed bytes; empty unless hashed and whole
};

// Reads every entry of F (from ReadInstallerHead: its table is read record
// by record) on up to JOBS threads and hands each to REPORT on the calling
// thread in index order, in memory bounded by JOBS, not by the number of
// entries. The entry at which the installer's check gives the payload up
// is damaged with that check's reason, even when its own bytes are whole.
// REPORT may throw; a record that cannot be read is ToolFailure(ExitIo).
void CheckEntriesInOrder(const InstallerFile &f, unsigned jobs, bool hash,
                         const std::function<void(CheckedEntry &)> &report);

#endif
