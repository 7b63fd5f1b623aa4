/*
 * Turns an installer on disk into an InstallerFile in two passes. The first walks the payload
 * through one handle: the title, the first file number, then entry records until one cannot be
 * read. The second works from those records in memory, giving each its file name, its directory
 * and a check that its data lies within the file. Failures in the first pass throw ToolFailure, so
 * a returned object has a whole header and a terminated table, though its entries may still point
 * outside the file.
 */
#include "installer_file.h"

#include "anchor.h"
#include "codepage.h"
#include "names.h"
#include "port.h"

#include <windows.h>

std::string HostBaseName(const std::string &path) {
    // With no separator, find_last_of gives npos and adding 1 wraps to 0, so the whole path is the
    // name.
    std::string name = path.substr(path.find_last_of(port::PATH_SEPARATORS) + 1);
    char base[MAX_PATH];
    InstallerBaseName(name.substr(0, MAX_PATH - 1).c_str(), base);
    return base;
}

InstallerFile ReadInstallerFile(const std::string &path) {
    InstallerFile file;
    file.path = path;
    std::string problem = InspectInstaller(path, file.layout);
    if (!problem.empty())
        throw ToolFailure(ExitDamaged, path + ": not an installer file: " + problem);

    HFILE h = OpenPayloadFile(path.c_str());
    if (h == HFILE_ERROR)
        throw ToolFailure(ExitDamaged, path + ": the payload cannot be found");
    char title[PAYLOAD_TITLE_SIZE + 1] = {};
    WORD first = 0;
    bool headerWhole = _lread(h, title, PAYLOAD_TITLE_SIZE) == PAYLOAD_TITLE_SIZE &&
                       ReadFirstFileNumber(h, &first);
    std::vector<PayloadEntry> records;
    while (headerWhole) {
        PayloadEntry record{};
        if (!ReadPayloadEntry(h, &record)) {
            // The terminator is a whole record; a short read stops earlier.
            LONG at = _llseek(h, 0, FILE_CURRENT);
            // After two entries, a terminator leaves the position at the header plus three
            // records; a short third read falls below that.
            file.terminated = (uint64_t)at - file.layout.anchor ==
                              PAYLOAD_HEADER_SIZE + PAYLOAD_ENTRY_SIZE * (records.size() + 1);
            break;
        }
        records.push_back(record);
    }
    // Closed before either throw below, so a damaged file does not leak the handle.
    _lclose(h);
    if (!headerWhole)
        throw ToolFailure(ExitDamaged, path + ": cut short inside the payload header");
    if (!file.terminated)
        throw ToolFailure(ExitDamaged, path + ": cut short inside the entry table (" +
                                           std::to_string(records.size()) +
                                           " whole entries, no terminator)");

    file.rawTitle = title;
    std::string shown = file.rawTitle;
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    file.title = Cp1252ToUtf8(shown);
    file.firstFileNumber = first;

    std::string fileName = path.substr(path.find_last_of(port::PATH_SEPARATORS) + 1);
    char saverFileName[MAX_PATH];
    MakeSaverFileName(fileName.substr(0, MAX_PATH - 1).c_str(), saverFileName);
    std::string base = HostBaseName(path);
    std::string dataDirectory = "BRANOVIK\\QUELLMAR\\" + base;

    for (size_t i = 0; i < records.size(); i++) {
        ListedEntry e{};
        e.index = (int)i;
        e.record = records[i];
        char name[MAX_PATH];
        if (!EntryFileName(e.index, first, e.record.Extension, base.c_str(), saverFileName, name))
            name[0] = 0;
        e.fileName = Cp1252ToUtf8(name);
        e.directory = i == 0 ? "" : Cp1252ToUtf8(dataDirectory);
        e.installedAs = e.directory.empty() ? e.fileName : e.directory + "\\" + e.fileName;
        // Added in 64 bits: offset 0xFFFFFFF0 with size 0x20 gives 0x100000010 instead of wrapping
        // to 0x10. Data ending exactly at the file size counts as inside.
        e.outsideFile = (uint64_t)e.record.DataOffset + e.record.StoredSize > file.layout.fileSize;
        file.totalBytes += InstalledSize(&e.record);
        file.entries.push_back(e);
    }
    return file;
}
