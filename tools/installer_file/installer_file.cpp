#include "installer_file.h"

#include "anchor.h"
#include "bytes.h"
#include "codepage.h"
#include "display.h"
#include "integrity.h"
#include "names.h"
#include "port.h"
#include "win32names.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <map>
#include <windows.h>

namespace {

// The Windows directory the tools name targets in, as the installer's check
// of its own payload is given it.
const char *const WindowsDirectory = "C:\\WINDOWS";

// Why PATH cannot be read as an installer file, or "".
std::string UnreadableReason(const std::string &path) {
    port::FileInfo info;
    if (port::InfoOfPath(path, info) != 0)
        return strerror(errno);
    if (info.kind == port::FileKind::Folder)
        return strerror(EISDIR);
    if (info.kind != port::FileKind::Regular)
        return "not a regular file";
    FILE *f = port::OpenStream(path, "rb");
    if (!f)
        return strerror(errno);
    fclose(f);
    return "";
}

// The file name part of a host path.
std::string HostFileName(const std::string &path) {
    return path.substr(path.find_last_of(port::PATH_SEPARATORS) + 1);
}

// The naming rules' inputs from the host file name, and what is wrong with it.
void NameInstaller(InstallerFile &file) {
    std::string name = HostFileName(file.path);
    std::string missing;
    file.ownName1252 = Utf8ToCp1252Lossy(name, missing);
    if (file.ownName1252.size() >= MAX_PATH)
        file.ownName1252.resize(MAX_PATH - 1);
    char base[MAX_PATH];
    char saver[MAX_PATH];
    InstallerBaseName(file.ownName1252.c_str(), base);
    MakeSaverFileName(file.ownName1252.c_str(), saver);
    file.baseName1252 = base;
    file.saverFileName1252 = saver;
    file.baseName = Cp1252ToUtf8(base);
    // The data folder as the installer's CreateDirectory makes it.
    char folder[MAX_PATH];
    Win32FinalName(base, folder);
    file.dataDirectory = Cp1252ToUtf8(DATA_DIRECTORY "\\" + std::string(folder));

    const char *forbidden = strpbrk(file.ownName1252.c_str(), "\\:*?\"<>|");
    bool control = false;
    for (unsigned char c : file.ownName1252)
        control |= c < 0x20 || c == 0x7F;
    std::string b = file.baseName1252;
    if (!missing.empty())
        file.nameProblem = "the installer cannot use its own name: " + ShownText(missing) +
                           " cannot be written in Windows-1252, Windows hands the installer '?' "
                           "in place of each, and the installer then cannot open its own file; "
                           "the names shown are those of that form; rename the file";
    else if (b.empty() || b == "." || b == "..")
        file.nameProblem = "its base name (the name up to its last dot) is \"" + b +
                           "\": the installer would put its data files into " DATA_DIRECTORY "\\" +
                           b + " instead of a folder of their own; rename the file";
    else if (forbidden || control)
        file.nameProblem = "its name holds " +
                           (forbidden ? "'" + std::string(1, *forbidden) + "'"
                                      : std::string("a control character")) +
                           ", which Windows does not allow in a file name";
    else if (IsDeviceName(saver) || IsDeviceName(base))
        file.nameProblem = "its name makes " +
                           ShownText(Cp1252ToUtf8(IsDeviceName(saver) ? saver : base)) +
                           ", a device name: Windows opens the device in place of the file, so "
                           "the installer cannot write it; rename the file";
    else if (b.back() == ' ')
        file.nameProblem = "its base name ends in a blank, which Windows drops from the data "
                           "folder's name but not from the paths below it: the installer cannot "
                           "write its data files; rename the file";
}

// The name that entry I's file is written under, as Windows names it, upper-cased as Windows
// compares names; empty when it does not fit.
std::string FoldedEntryName(const InstallerFile &f, size_t i, const PayloadEntry &record) {
    char name[MAX_PATH];
    if (!EntryFileName((int)i, f.firstFileNumber, record.Extension, f.baseName1252.c_str(),
                       f.saverFileName1252.c_str(), name))
        return "";
    Win32FinalName(name, name);
    Win32FoldCase(name, name);
    return name;
}

// Why the payload from H, at the anchor, is refused, as CheckPayload says
// it; "" when it is sound. The entry at fault, or -1, goes to ENTRY; the
// reason, and whether the checksum record is there, and where, to FILE.
std::string PayloadDamage(HFILE h, InstallerFile &file, int &entry) {
    PayloadSummary summary;
    int problem = CheckPayload(h, file.ownName1252.c_str(), WindowsDirectory, &summary);
    entry = summary.EntryIndex;
    file.protectedFile = summary.Protected != 0;
    file.checksumsAt = summary.ChecksumsAt;
    if (problem == PAYLOAD_SOUND)
        return "";
    std::string &text = file.problemText;
    text = PayloadProblemText(problem);
    if (problem == PAYLOAD_PATH_TOO_LONG)
        text += " (" + ShownText(Cp1252ToUtf8(summary.LongName)) + ")";
    return entry >= 0 ? "entry " + std::to_string(entry) + ": " + text : text;
}

// Whether the file is a stub with nothing put behind its anchor: it ends
// with its resource section, and every byte from the anchor on is 0.
bool OnlyZerosAfterAnchor(const std::string &path, const InstallerLayout &layout) {
    if (layout.fileSize > (uint64_t)layout.rsrcRawData + layout.rsrcRawSize)
        return false;
    FILE *f = port::OpenStream(path, "rb");
    if (!f)
        return false;
    bool zeros = SeekFile(f, layout.anchor);
    char block[4096];
    size_t n;
    while (zeros && (n = fread(block, 1, sizeof block, f)) > 0) {
        for (size_t i = 0; i < n && zeros; i++)
            zeros = block[i] == 0;
    }
    fclose(f);
    return zeros;
}

// The PAYLOAD_ENTRY_SIZE bytes of a record at BYTES, by the installer's own decoding.
PayloadEntry RecordFromBytes(const uint8_t *bytes) {
    PayloadEntry record;
    DecodePayloadEntry(bytes, &record);
    return record;
}

// Counts FILE's records as the installer counts them, those before the
// terminator or the first short read, into entryCount and terminated;
// returns the sum of their installed sizes.
uint64_t CountRecords(const std::string &path, InstallerFile &file) {
    FILE *f = port::OpenStream(path, "rb");
    if (!f || !SeekFile(f, (uint64_t)file.layout.anchor + PAYLOAD_HEADER_SIZE)) {
        if (f)
            fclose(f);
        throw ToolFailure(ExitIo, ShownText(file.path) + ": cannot be read");
    }
    uint64_t total = 0;
    uint8_t block[PAYLOAD_ENTRY_SIZE * 4096];
    for (;;) {
        size_t n = fread(block, 1, sizeof block, f);
        size_t k = 0;
        for (; k + PAYLOAD_ENTRY_SIZE <= n; k += PAYLOAD_ENTRY_SIZE) {
            PayloadEntry record = RecordFromBytes(block + k);
            if (record.StoredSize == 0) {
                file.terminated = true;
                break;
            }
            file.entryCount++;
            total += InstalledSize(&record);
        }
        if (file.terminated || n < sizeof block)
            break;
    }
    fclose(f);
    return total;
}

// The first two entries that Windows would write to one file (names that
// differ only in case, or in trailing dots and blanks), as a message; empty
// when there are none. The data files' names are FILE, the file number and
// the extension, and the main data file's is the base name and ".DAT": names
// of that form with distinct numbers never meet, so only the main data
// file's and those of another form are held, each then checked against the
// one entry whose number its name spells.
std::string FindClash(const std::string &host, const InstallerFile &f) {
    if (f.entryCount < 3)
        return "";
    FILE *in = port::OpenStream(host, "rb");
    if (!in)
        return "";
    std::map<std::string, size_t> held; // folded name, entry
    std::pair<size_t, size_t> clash(0, 0);
    auto readRecord = [&](size_t i, PayloadEntry &record) {
        uint8_t bytes[PAYLOAD_ENTRY_SIZE];
        if (!SeekFile(in,
                      (uint64_t)f.layout.anchor + PAYLOAD_HEADER_SIZE + PAYLOAD_ENTRY_SIZE * i) ||
            fread(bytes, 1, sizeof bytes, in) != sizeof bytes)
            return false;
        record = RecordFromBytes(bytes);
        return true;
    };
    for (size_t i = 1; i < f.entryCount && !clash.second; i++) {
        PayloadEntry record;
        if (!readRecord(i, record))
            break;
        std::string name = FoldedEntryName(f, i, record);
        char safe[PAYLOAD_EXTENSION_SIZE + 1];
        SafeExtension(record.Extension, safe);
        size_t n = strlen(safe);
        if (i >= 2 && n > 1 && safe[0] == '.' && safe[n - 1] != '.' && safe[n - 1] != ' ')
            continue;
        auto [at, added] = held.emplace(name, i);
        if (!added)
            clash = {at->second, i};
    }
    for (auto it = held.begin(); it != held.end() && !clash.second; ++it) {
        const std::string &name = it->first;
        size_t digits = name.compare(0, 4, "FILE") == 0 ? name.find('.', 4) : std::string::npos;
        if (digits == std::string::npos || digits == 4 || digits - 4 > 10 ||
            name.find_first_not_of("0123456789", 4) != digits ||
            (digits - 4 > 4 && name[4] == '0') || (digits - 4 < 4))
            continue;
        unsigned long long number = std::stoull(name.substr(4, digits - 4));
        long long i = (long long)number - f.firstFileNumber + 2;
        PayloadEntry record;
        if (i < 2 || (size_t)i >= f.entryCount || (size_t)i == it->second ||
            !readRecord((size_t)i, record) || FoldedEntryName(f, (size_t)i, record) != name)
            continue;
        clash = {std::min(it->second, (size_t)i), std::max(it->second, (size_t)i)};
    }
    fclose(in);
    if (!clash.second)
        return "";
    return "entries " + std::to_string(clash.first) + " and " + std::to_string(clash.second) +
           " are both installed in " + ShownText(f.dataDirectory) +
           " under one name (Windows does not tell case, or trailing dots and blanks, apart): the "
           "installer writes the later over the earlier";
}

ListedEntry RecordToEntry(const InstallerFile &f, int index, const uint8_t *bytes) {
    return MakeListedEntry(f, index, RecordFromBytes(bytes));
}

} // namespace

std::string OpenablePath(const std::string &path) {
    return port::PayloadPath(path);
}

ListedEntry MakeListedEntry(const InstallerFile &f, int index, const PayloadEntry &record) {
    ListedEntry e{};
    e.index = index;
    e.record = record;
    char name[MAX_PATH];
    if (!EntryFileName(index, f.firstFileNumber, record.Extension, f.baseName1252.c_str(),
                       f.saverFileName1252.c_str(), name))
        name[0] = 0;
    // The file Windows' calls make of the name: "FILE0002." is FILE0002.
    Win32FinalName(name, name);
    e.fileName = Cp1252ToUtf8(name);
    e.directory = index == 0 ? "" : f.dataDirectory;
    e.installedAs = e.directory.empty() ? e.fileName : e.directory + "\\" + e.fileName;
    e.outsideFile = (uint64_t)record.DataOffset + record.StoredSize > f.layout.fileSize;
    return e;
}

InstallerFile ReadInstallerHead(const std::string &path) {
    InstallerFile file;
    file.path = path;
    const std::string shown = ShownText(path);
    const std::string host = OpenablePath(path);
    std::string problem = UnreadableReason(host);
    if (!problem.empty())
        throw ToolFailure(ExitIo, shown + ": " + problem);
    problem = InspectInstaller(host, file.layout);
    if (!problem.empty())
        throw ToolFailure(ExitDamaged, shown + ": not an installer file: " + problem);
    NameInstaller(file);

    HFILE h = OpenInstallerFile(host);
    if (h == HFILE_ERROR)
        throw ToolFailure(ExitIo, shown + ": cannot be read");
    int faultEntry = -1;
    file.damage = PayloadDamage(h, file, faultEntry);
    char title[PAYLOAD_TITLE_SIZE + 1] = {};
    WORD first = 0;
    bool headerWhole = _lread(h, title, PAYLOAD_TITLE_SIZE) == PAYLOAD_TITLE_SIZE &&
                       ReadFirstFileNumber(h, &first);
    _lclose(h);
    uint64_t total = headerWhole ? CountRecords(host, file) : 0;
    if (!file.damage.empty() && file.entryCount == 0 && OnlyZerosAfterAnchor(host, file.layout))
        throw ToolFailure(ExitDamaged,
                          shown + ": no payload: nothing follows the installer stub's anchor");
    if (!headerWhole)
        throw ToolFailure(ExitDamaged, shown + ": " + file.damage);

    file.rawTitle = title;
    char trimmed[PAYLOAD_TITLE_SIZE + 1];
    memcpy(trimmed, title, sizeof trimmed);
    TrimTitle(trimmed);
    file.title = Cp1252ToUtf8(trimmed);
    file.firstFileNumber = first;
    file.totalBytes = (uint32_t)total;
    file.damagedFrom = faultEntry >= 0 ? faultEntry : (int)file.entryCount;
    file.clash = FindClash(host, file);
    return file;
}

InstallerFile ReadInstallerFile(const std::string &path) {
    InstallerFile file = ReadInstallerHead(path);
    EntryRecords records(file);
    file.entries.reserve(file.entryCount);
    for (size_t i = 0; i < file.entryCount; i++) {
        ListedEntry e;
        if (!records.At(i, e))
            throw ToolFailure(ExitIo, ShownText(path) + ": cannot be read");
        file.entries.push_back(e);
    }
    return file;
}

void WarnAboutName(const InstallerFile &f) {
    if (!f.nameProblem.empty())
        fprintf(stderr, "qminst: warning: %s: %s\n", ShownText(f.path).c_str(),
                f.nameProblem.c_str());
    if (!f.clash.empty())
        fprintf(stderr, "qminst: warning: %s: %s\n", ShownText(f.path).c_str(), f.clash.c_str());
}

void CheckEntriesInside(const InstallerFile &f) {
    if (!f.damage.empty())
        throw ToolFailure(ExitDamaged, ShownText(f.path) + ": " + f.damage);
}

EntryRecords::EntryRecords(const InstallerFile &f) : file_(f) {
    in_ = port::OpenStream(OpenablePath(f.path), "rb");
    if (!in_)
        throw ToolFailure(ExitIo, ShownText(f.path) + ": " + strerror(errno));
}

ToolFailure EntryTableUnreadable(const InstallerFile &f) {
    return ToolFailure(ExitIo, ShownText(f.path) + ": the entry table cannot be read");
}

EntryRecords::~EntryRecords() {
    fclose(in_);
}

bool EntryRecords::At(size_t i, ListedEntry &entry) {
    std::vector<ListedEntry> one;
    if (!Range(i, 1, one))
        return false;
    entry = std::move(one[0]);
    return true;
}

bool EntryRecords::Range(size_t first, size_t count, std::vector<ListedEntry> &out) {
    assert(first + count <= file_.entryCount);
    std::vector<uint8_t> bytes(PAYLOAD_ENTRY_SIZE * count);
    std::vector<uint8_t> crcs(file_.protectedFile ? PAYLOAD_CHECKSUM_ENTRY_SIZE * count : 0);
    uint64_t at = (uint64_t)file_.layout.anchor + PAYLOAD_HEADER_SIZE + PAYLOAD_ENTRY_SIZE * first;
    uint64_t crcsAt = (uint64_t)file_.checksumsAt + PAYLOAD_CHECKSUM_FIXED_SIZE +
                      PAYLOAD_CHECKSUM_ENTRY_SIZE * first;
    {
        std::lock_guard<std::mutex> held(lock_);
        if (!ReadLocked(at, bytes.data(), bytes.size()) ||
            (!crcs.empty() && !ReadLocked(crcsAt, crcs.data(), crcs.size())))
            return false;
    }
    for (size_t k = 0; k < count; k++) {
        out.push_back(RecordToEntry(file_, (int)(first + k), &bytes[PAYLOAD_ENTRY_SIZE * k]));
        if (!crcs.empty()) {
            out.back().checked = true;
            out.back().crc = GetLE32(&crcs[PAYLOAD_CHECKSUM_ENTRY_SIZE * k]);
        }
    }
    return true;
}

bool EntryRecords::ReadLocked(uint64_t at, uint8_t *bytes, size_t size) {
    // Records are mostly read in order: the stream's buffer serves them
    // without a seek that would drop it.
    if ((next_ != at && !SeekFile(in_, at)) || fread(bytes, 1, size, in_) != size) {
        next_ = UINT64_MAX;
        return false;
    }
    next_ = at + size;
    return true;
}

bool SeekFile(FILE *f, uint64_t offset) {
    // POSIX: fseeko and ftello with a 64-bit off_t. A stream already there
    // keeps its buffer: entries that follow each other cost no seek.
    return ftello(f) == (off_t)offset || fseeko(f, (off_t)offset, SEEK_SET) == 0;
}
