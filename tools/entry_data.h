// An entry's bytes as the installer would install them: copied for a stored
// entry, expanded through the installer's own decoder for a packed one.
#ifndef QMINST_TOOLS_ENTRY_DATA_H
#define QMINST_TOOLS_ENTRY_DATA_H

#include "installer_file.h"

#include <cstdio>
#include <string>

struct EntryCheck {
    bool ok = true;
    std::string problem; // what is wrong, for a line of `test` or an error of `extract`
    uint64_t written = 0;
};

// Writes entry E of F to OUT (null: only checks). A stored entry must lie
// inside the file; a packed one must expand to exactly its ExpandedSize from
// its StoredSize bytes, needing no bit past them and leaving none over.
EntryCheck WriteEntryData(const InstallerFile &f, const ListedEntry &e, FILE *out);

#endif
