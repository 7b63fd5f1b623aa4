// An entry's bytes as the installer would install them: copied for a stored
// entry, expanded through the installer's own decoder for a packed one.
#ifndef QMINST_TOOLS_ENTRY_DATA_H
#define QMINST_TOOLS_ENTRY_DATA_H

#include "installer_file.h"

#include <cstddef>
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
// its StoredSize bytes, needing no bit past them and leaving none over.
// Opens F.path itself, so that entries can be read from several threads.
EntryCheck ReadEntryData(const InstallerFile &f, const ListedEntry &e, const EntrySink &sink);

#endif
