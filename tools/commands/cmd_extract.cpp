// qminst extract: writes an installer file's entries where the installer
// would place them, below a folder of the user's, or one entry to standard
// output. Nothing that exists is lost: each file is written under a
// temporary name and moved over its target only when it is whole.
#include "codepage.h"
#include "commands.h"
#include "display.h"
#include "entry_data.h"
#include "folders.h"
#include "installer_file.h"
#include "ordered_work.h"
#include "port.h"
#include "win32names.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

namespace {

// -j is bounded so that the temporary files in flight (two per job) fit the
// table of live temporary files.
static_assert(2 * MAX_JOBS <= MAX_NEW_FILES, "every file in flight needs a slot");

// Added to the default folder's name when the installer's name has no dot,
// so that the folder is never the installer file itself.
const char *const UNDOTTED_FOLDER_SUFFIX = "-files";

struct ExtractOptions {
    std::string file;
    std::vector<size_t> indices; // none: every entry
    std::string dir;
    bool flat = false;
    bool overwrite = false;
    bool skipExisting = false;
    bool toStdout = false;
    bool quiet = false;
    unsigned jobs = DefaultJobs();
};

// Where one chosen entry goes: the folders below the top one, then its name.
struct Placement {
    ListedEntry entry;
    std::vector<std::string> folders;
    std::string key; // the folders joined with '/', naming the folder in a FolderTree
    std::string name;
    std::string shown; // the target's path, as it is shown
};

std::string Plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The progress line on standard error while files are written.
class Progress {
  public:
    Progress(uint64_t total, bool shown) : total_(total), shown_(shown) {}
    // NAME is the entry being waited for; DONE bytes are written.
    void Show(const std::string &name) {
        if (!shown_ || name.empty())
            return;
        fprintf(stderr, "\r%3d%%  %s\033[K", total_ ? (int)(done_ * 100 / total_) : 100,
                ShownText(name).c_str());
        fflush(stderr);
    }
    void Done(uint64_t bytes) { done_ += bytes; }
    void Clear() {
        if (shown_)
            fprintf(stderr, "\r\033[K");
    }

  private:
    uint64_t total_, done_ = 0;
    bool shown_;
};

// The folder the entries go below when -d is not given: the installer's base
// name, in the current folder.
std::string DefaultFolder(const InstallerFile &f, const std::string &shownFile) {
    if (!f.nameProblem.empty())
        throw ToolFailure(ExitUsage, shownFile + ": " + ShownText(f.nameProblem) +
                                         "; -d names a folder to extract it into");
    std::string base = f.baseName;
    std::string fileName = f.path.substr(f.path.find_last_of(port::PATH_SEPARATORS) + 1);
    if (base == fileName)
        base += UNDOTTED_FOLDER_SUFFIX;
    if (!IsPlainName(base))
        throw ToolFailure(ExitUsage, shownFile + ": the installer's name gives no folder name; " +
                                         "-d names a folder to extract it into");
    return base;
}

// The entries chosen by index, in entry order, each once: every entry when
// none is named, without a list of them.
class Chosen {
  public:
    Chosen(const InstallerFile &f, const std::vector<size_t> &indices, const std::string &shownFile)
        : listed_(indices), count_(indices.empty() ? f.entryCount : 0) {
        std::sort(listed_.begin(), listed_.end());
        listed_.erase(std::unique(listed_.begin(), listed_.end()), listed_.end());
        if (!listed_.empty() && listed_.back() >= f.entryCount)
            throw ToolFailure(ExitUsage, shownFile + " has no entry " +
                                             std::to_string(listed_.back()) + " (it has " +
                                             Plural(f.entryCount, "entry", "entries") + ")");
        if (!listed_.empty())
            count_ = listed_.size();
    }
    size_t Count() const { return count_; }
    size_t At(size_t k) const { return listed_.empty() ? k : listed_[k]; }
    // Drops the chosen entries from index WHOLE on; returns how many they were.
    size_t KeepBelow(size_t whole) {
        size_t kept = listed_.empty()
                          ? std::min(count_, whole)
                          : (size_t)(std::lower_bound(listed_.begin(), listed_.end(), whole) -
                                     listed_.begin());
        size_t dropped = count_ - kept;
        count_ = kept;
        if (!listed_.empty())
            listed_.resize(kept);
        return dropped;
    }
    // Reads chosen entries FIRST to FIRST + COUNT - 1 into OUT; false when
    // their records cannot be read.
    bool Read(EntryRecords &records, size_t first, size_t count,
              std::vector<ListedEntry> &out) const {
        out.clear();
        if (listed_.empty())
            return records.Range(first, count, out);
        out.resize(count);
        for (size_t k = 0; k < count; k++)
            if (!records.At(listed_[first + k], out[k]))
                return false;
        return true;
    }

  private:
    std::vector<size_t> listed_;
    size_t count_;
};

// How many leading entries are whole: every one of a sound file, else those
// before the entry at which the installer would give the payload up.
size_t WholeEntries(const InstallerFile &f) {
    return f.damage.empty() ? f.entryCount
                            : std::min(f.entryCount, (size_t)std::max(0, f.damagedFrom));
}

// The sink that writes to standard output, whole blocks or an error.
bool WriteStdout(const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = port::WriteStandardOutput(data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// -p: one entry to standard output, checked whole before its first byte goes;
// exit 2 after a whole entry of a damaged file, as for a folder.
void ExtractToStdout(const InstallerFile &f, const ExtractOptions &o,
                     const std::string &shownFile) {
    if (o.indices.size() != 1)
        throw ToolFailure(ExitUsage, "--stdout writes one entry: give its index");
    size_t index = Chosen(f, o.indices, shownFile).At(0);
    if (index >= WholeEntries(f))
        throw ToolFailure(ExitDamaged, shownFile + ": " + ShownText(f.damage));
    EntryRecords records(f);
    ListedEntry e;
    if (!records.At(index, e))
        throw EntryTableUnreadable(f);
    EntryCheck c = ReadEntryData(f, e, nullptr);
    if (c.ok)
        c = ReadEntryData(f, e, WriteStdout);
    if (c.sinkFailed)
        throw ToolFailure(ExitIo,
                          std::string("cannot write to standard output: ") + strerror(c.sinkErrno));
    if (!c.ok)
        throw ToolFailure(ExitDamaged,
                          shownFile + ": entry " + std::to_string(e.index) + ": " + c.problem);
    if (!f.damage.empty()) // the entry is whole, the file is not
        throw ToolFailure(ExitDamaged, shownFile + ": " + ShownText(f.damage));
}

// A target named NAME that Windows' calls would open as a device.
void RefuseDeviceName(int index, const std::string &name) {
    if (IsDeviceName(name.c_str()))
        throw ToolFailure(ExitUsage, "entry " + std::to_string(index) + ": \"" + ShownText(name) +
                                         "\" is a device name on Windows: the installer's calls "
                                         "would open the device, not write a file; it is not "
                                         "extracted");
}

// The target's path below the top folder as Windows compares names.
std::string FoldedTarget(const std::string &key, const std::string &name) {
    std::string folded = Utf8ToCp1252(key + "/" + name).value_or(key + "/" + name);
    Win32FoldCase(&folded[0], &folded[0]);
    return folded;
}

// Where entry E goes below TOP; names the installer could not write here are
// wrong use of the installer's name, not damage.
Placement Place(ListedEntry e, const std::string &top, bool flat) {
    Placement p;
    std::string folders = flat ? "" : e.directory;
    for (size_t at = 0; !folders.empty();) {
        size_t end = folders.find('\\', at);
        p.folders.push_back(folders.substr(at, end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    p.name = e.fileName;
    p.shown = ShownText(top);
    for (const std::string &part : p.folders) {
        if (!IsPlainName(part))
            throw ToolFailure(ExitUsage, "entry " + std::to_string(e.index) +
                                             ": the folder name \"" + ShownText(part) +
                                             "\" cannot be made; --flat puts every entry "
                                             "in one folder");
        p.key += "/" + part;
        p.shown += port::PATH_SEPARATOR + ShownText(part);
    }
    if (!IsPlainName(p.name))
        throw ToolFailure(ExitUsage, "entry " + std::to_string(e.index) + ": the name \"" +
                                         ShownText(p.name) + "\" cannot be written");
    // Device names are ASCII: their test on the UTF-8 form is that on the Windows-1252 one.
    for (const std::string &part : p.folders)
        RefuseDeviceName(e.index, part);
    RefuseDeviceName(e.index, p.name);
    p.shown += port::PATH_SEPARATOR + ShownText(p.name);
    p.entry = std::move(e);
    return p;
}

// The open folders below the top one, by their keys. Without MAKE, a folder
// that is missing stays closed (nothing is below it).
class FolderTree {
  public:
    FolderTree(const std::string &top, bool make) : make_(make) {
        std::string problem = Folder::OpenTop(top, make, folders_[""]);
        if (!problem.empty())
            throw ToolFailure(ExitIo, "cannot use " + ShownText(top) + ": " + problem);
        shownTop_ = ShownText(top);
    }
    // The folder of P, opened (or made) level by level; empty on success,
    // else what is wrong, with the folder's path (the same for every entry
    // below that folder).
    std::string Open(const Placement &p, const Folder **out) {
        std::string key, shown = shownTop_;
        const Folder *at = &folders_[key];
        for (const std::string &part : p.folders) {
            key += "/" + part;
            shown += port::PATH_SEPARATOR + ShownText(part);
            auto failed = problems_.find(key);
            if (failed != problems_.end())
                return failed->second;
            auto found = folders_.find(key);
            if (found == folders_.end()) {
                Folder child;
                if (at->IsOpen()) {
                    std::string problem = at->OpenChild(part, make_, child);
                    if (!problem.empty())
                        return problems_[key] = "cannot use " + shown + ": " + problem;
                }
                found = folders_.emplace(key, std::move(child)).first;
            }
            at = &found->second;
        }
        *out = at;
        return "";
    }
    // The folder of P once Open has opened it; safe from several threads
    // while nothing is opened.
    const Folder *Find(const Placement &p) const {
        auto found = folders_.find(p.key);
        return found == folders_.end() ? nullptr : &found->second;
    }

  private:
    bool make_;
    std::string shownTop_;
    std::map<std::string, Folder> folders_;
    std::map<std::string, std::string> problems_;
};

// Chosen entries go to the threads in batches of at most MAX_BATCH; the
// files of the batches in flight (at most two per job) must fit the table of
// live temporary files.
size_t ExtractBatchSize(size_t count, unsigned jobs) {
    size_t fit = std::max<size_t>(1, MAX_NEW_FILES / (2 * (size_t)jobs));
    return BatchSize(count, jobs, std::min(MAX_BATCH, fit));
}

// Reads the chosen entries batch by batch on the calling thread.
template <class Each> void ForEachChosen(const InstallerFile &f, const Chosen &chosen, Each each) {
    EntryRecords records(f);
    std::vector<ListedEntry> batch;
    for (size_t first = 0; first < chosen.Count(); first += MAX_BATCH) {
        size_t count = std::min(MAX_BATCH, chosen.Count() - first);
        if (!chosen.Read(records, first, count, batch))
            throw EntryTableUnreadable(f);
        for (size_t k = 0; k < count; k++)
            each(first + k, batch[k]);
    }
}

// What the first pass found: the chosen entries that --skip-existing keeps,
// the folders the others need, and their bytes.
struct Plan {
    std::vector<bool> skip;                   // by position among the chosen entries
    std::map<std::string, Placement> folders; // a placement in each needed folder, by key
    uint64_t bytes = 0;
};

// Every target that is in the way, before anything is written: one line for
// each, and one for each folder that cannot be used.
Plan CheckConflicts(const InstallerFile &f, const Chosen &chosen, const std::string &top,
                    const ExtractOptions &o) {
    Plan plan;
    plan.skip.resize(chosen.Count());
    FolderTree tree(top, false);
    // The installer being read is never a target: replaced while it is read,
    // every entry after it would come from the new bytes.
    port::FileInfo installer;
    bool known = port::InfoOfPath(OpenablePath(f.path), installer) == 0;
    size_t conflicts = 0, inTheWay = 0;
    std::set<std::string> said;
    std::map<std::string, int> targets; // folded, the first entry written there
    ForEachChosen(f, chosen, [&](size_t k, ListedEntry &e) {
        Placement p = Place(std::move(e), top, o.flat);
        const Folder *folder = nullptr;
        std::string problem = tree.Open(p, &folder);
        auto [first, added] = targets.emplace(FoldedTarget(p.key, p.name), p.entry.index);
        if (!added) {
            problem = "entries " + std::to_string(first->second) + " and " +
                      std::to_string(p.entry.index) + " are both " + p.shown +
                      " (Windows does not tell their names apart): the later would replace the "
                      "earlier; give the entries to extract by index";
            conflicts++;
            if (said.insert(problem).second)
                fprintf(stderr, "qminst: %s\n", problem.c_str());
            return;
        }
        NameKind kind = problem.empty() ? folder->KindOf(p.name) : NameKind::Missing;
        if (kind == NameKind::Folder)
            problem = p.shown + " is a folder; it is never replaced";
        else if (kind == NameKind::File && !o.skipExisting && known &&
                 folder->IsFile(p.name, installer.volume, installer.index))
            problem = p.shown + " is the installer file being read: it would be destroyed";
        else if (kind != NameKind::Missing && o.skipExisting)
            plan.skip[k] = true;
        else if (kind != NameKind::Missing && !o.overwrite) {
            problem = p.shown + " exists";
            inTheWay++;
        }
        if (!problem.empty()) {
            conflicts++;
            if (said.insert(problem).second)
                fprintf(stderr, "qminst: %s\n", problem.c_str());
        } else if (!plan.skip[k]) {
            plan.bytes += InstalledSize(&p.entry.record);
            if (!plan.folders.count(p.key))
                plan.folders.emplace(p.key, std::move(p));
        }
    });
    if (conflicts == 0)
        return plan;
    throw ToolFailure(ExitUsage,
                      inTheWay == conflicts
                          ? Plural(conflicts, "file is", "files are") +
                                " in the way; --overwrite replaces them, --skip-existing keeps them"
                          : Plural(conflicts, "target cannot", "targets cannot") +
                                " be written; nothing was extracted");
}

// Removes the folders made in this run that stay empty, however the run ends.
struct MadeFoldersGuard {
    ~MadeFoldersGuard() { RemoveEmptyMadeFolders(); }
};

// What a worker leaves for one entry: the whole file, closed but not yet in
// place (removed if it never gets there), or why there is none.
struct Written {
    Placement place;
    bool skipped = false;
    NewFile file;
    std::string writeProblem; // the file could not be made or finished
    EntryCheck check;
};

// Writes W's entry from IN into a new file in FOLDER: closed and waiting
// for its turn when whole, else removed at once.
void WriteEntry(const InstallerFile &f, const Folder &folder, FILE *in, Written &w) {
    w.writeProblem = NewFile::Create(folder, w.place.name, w.file);
    if (!w.writeProblem.empty())
        return;
    NewFile *file = &w.file;
    w.check = ReadEntryData(
        f, w.place.entry, [file](const char *data, size_t size) { return file->Write(data, size); },
        in);
    if (w.check.ok)
        w.writeProblem = w.file.Close();
    else
        w.file = NewFile();
}

struct WrittenBatch {
    bool read = false;
    std::vector<Written> entries;
    std::string nextName; // the entry after the batch, for the progress line
};

void RunExtract(const ExtractOptions &o) {
    InstallerFile f = ReadInstallerHead(o.file);
    std::string shownFile = ShownText(o.file);
    if (o.toStdout)
        return ExtractToStdout(f, o, shownFile);

    std::string top = o.dir.empty() ? DefaultFolder(f, shownFile) : o.dir;
    if (!o.dir.empty())
        WarnAboutName(f); // and the entries get the names list shows
    Chosen chosen(f, o.indices, shownFile);
    size_t whole = WholeEntries(f);
    size_t beyond = chosen.KeepBelow(whole);
    Plan plan = CheckConflicts(f, chosen, top, o);

    CleanUpOnSignals();
    MadeFoldersGuard guard;
    FolderTree tree(top, true);
    for (const auto &[key, p] : plan.folders) {
        const Folder *folder;
        std::string problem = tree.Open(p, &folder);
        if (!problem.empty())
            throw ToolFailure(ExitIo, problem);
    }

    EntryRecords records(f);
    size_t batch = ExtractBatchSize(chosen.Count(), o.jobs);
    size_t batches = (chosen.Count() + batch - 1) / batch;
    std::function<WrittenBatch(size_t)> work = [&](size_t b) {
        WrittenBatch result;
        size_t first = b * batch, count = std::min(batch, chosen.Count() - first);
        bool more = first + count < chosen.Count();
        std::vector<ListedEntry> listed;
        if (!chosen.Read(records, first, count + more, listed))
            return result;
        result.read = true;
        if (more)
            result.nextName = listed.back().installedAs;
        FILE *in = port::OpenStream(OpenablePath(f.path), "rb");
        std::string unread =
            in ? "" : std::string("the installer file cannot be read: ") + strerror(errno);
        for (size_t k = 0; k < count; k++) {
            Written w;
            w.place = Place(std::move(listed[k]), top, o.flat); // as the first pass placed it
            w.skipped = plan.skip[first + k];
            if (!w.skipped && in)
                WriteEntry(f, *tree.Find(w.place), in, w);
            else if (!w.skipped)
                w.writeProblem = unread;
            result.entries.push_back(std::move(w));
        }
        if (in)
            fclose(in);
        return result;
    };

    Progress progress(plan.bytes, !o.quiet && port::IsTerminal(2));
    size_t damaged = 0;
    std::function<bool(size_t, WrittenBatch &)> report = [&](size_t, WrittenBatch &b) {
        if (!b.read)
            throw EntryTableUnreadable(f);
        for (size_t k = 0; k < b.entries.size(); k++) {
            Written &w = b.entries[k];
            const Placement &p = w.place;
            if (w.skipped)
                continue;
            if (w.check.sinkFailed)
                throw ToolFailure(ExitIo,
                                  "cannot write " + p.shown + ": " + strerror(w.check.sinkErrno));
            if (!w.writeProblem.empty())
                throw ToolFailure(ExitIo, "cannot write " + p.shown + ": " + w.writeProblem);
            if (!w.check.ok) {
                progress.Clear();
                fprintf(stderr, "qminst: %s: entry %d: %s\n", shownFile.c_str(), p.entry.index,
                        w.check.problem.c_str());
                damaged++;
            } else {
                CommitResult committed = w.file.Commit(o.overwrite);
                // A target that came to be during the run is kept: quietly
                // with --skip-existing, as asked; else as an error.
                if (committed.outcome == CommitOutcome::TargetExists && !o.skipExisting)
                    throw ToolFailure(ExitUsage,
                                      p.shown + " came to be during the run and is kept");
                if (committed.outcome == CommitOutcome::Failed)
                    throw ToolFailure(ExitIo, "cannot write " + p.shown + ": " + committed.reason);
                if (committed.outcome == CommitOutcome::Moved && !o.quiet) {
                    progress.Clear(); // the name takes the progress line's place
                    printf("%s\n", p.shown.c_str());
                    fflush(stdout);
                }
            }
            progress.Done(InstalledSize(&p.entry.record));
            progress.Show(k + 1 < b.entries.size() ? b.entries[k + 1].place.entry.installedAs
                                                   : b.nextName);
        }
        return true;
    };
    if (chosen.Count() > 0) {
        ListedEntry e;
        if (records.At(chosen.At(0), e))
            progress.Show(e.installedAs);
    }
    try {
        RunInOrder(batches, o.jobs, work, report);
    } catch (...) {
        progress.Clear();
        fflush(stdout);
        throw;
    }
    progress.Clear();
    fflush(stdout);

    std::vector<std::string> reasons;
    if (!f.damage.empty())
        reasons.push_back(ShownText(f.damage) +
                          (beyond ? " (" + Plural(beyond, "entry", "entries") + " from entry " +
                                        std::to_string(whole) + " on not extracted)"
                                  : ""));
    if (damaged)
        reasons.push_back(Plural(damaged, "damaged entry", "damaged entries") + " not extracted");
    if (!reasons.empty()) {
        std::string message = shownFile + ": " + reasons[0];
        for (size_t i = 1; i < reasons.size(); i++)
            message += "; " + reasons[i];
        throw ToolFailure(ExitDamaged, message);
    }
}

} // namespace

void AddExtractCommand(CLI::App &app) {
    auto o = std::make_shared<ExtractOptions>();
    CLI::App *cmd =
        app.add_subcommand("extract", "Write the entries where the installer would place them");
    cmd->add_option("FILE", o->file, "Installer file")->required()->type_name("");
    cmd->add_option("INDEX", o->indices, "Indices of the entries to extract (default: all)")
        ->type_name("")
        ->check(NumberFrom(0, 4294967295ul));
    auto *dir =
        cmd->add_option(
               "-d,--directory", o->dir,
               "Folder standing for the Windows directory (default: a new folder named after the "
               "installer, with \"" +
                   std::string(UNDOTTED_FOLDER_SUFFIX) + "\" added when its name has no dot)")
            ->type_name("DIR");
    auto *flat = cmd->add_flag("--flat", o->flat, "Put every entry directly in the folder");
    auto *overwrite = cmd->add_flag("--overwrite", o->overwrite,
                                    "Replace files that exist (each only once its entry is whole)");
    auto *skip =
        cmd->add_flag("--skip-existing", o->skipExisting, "Keep files that exist, write the rest")
            ->excludes(overwrite);
    cmd->add_flag("-p,--stdout", o->toStdout,
                  "Write the one entry given by its index to standard output")
        ->excludes(dir)
        ->excludes(flat)
        ->excludes(overwrite)
        ->excludes(skip);
    AddJobsOption(cmd, o->jobs, "Entries decoded at the same time", MAX_JOBS);
    cmd->add_flag("-q,--quiet", o->quiet, "Print nothing but errors");
    cmd->callback([o] { RunExtract(*o); });
}
