// qminst extract: writes an installer file's entries where the installer
// would place them, below a folder of the user's, or one entry to standard
// output. Nothing that exists is lost: each file is written under a
// temporary name and moved over its target only when it is whole.
#include "commands.h"
#include "display.h"
#include "entry_data.h"
#include "folders.h"
#include "installer_file.h"
#include "ordered_work.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <unistd.h>

namespace {

// -j is bounded so that the temporary files in flight (two per job) fit the
// table of live temporary files.
constexpr unsigned MAX_JOBS = 1024;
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

// Where one selected entry goes: the folders below the top one, then its name.
struct Placement {
    const ListedEntry *entry;
    std::vector<std::string> folders;
    std::string name;
    std::string shown; // the target's path, as it is shown
    bool skip = false; // --skip-existing and the target is there
};

// What a worker leaves for the entry it wrote: the whole file not yet in
// place (removed if it never gets there), or why it is not.
struct Written {
    NewFile file;
    std::string createProblem;
    EntryCheck check;
};

std::string Plural(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The progress line on standard error while files are written.
class Progress {
  public:
    Progress(const std::vector<Placement> &work, bool shown) : work_(work), shown_(shown) {
        for (const Placement &p : work)
            total_ += InstalledSize(&p.entry->record);
    }
    // Entry I of the work is the one being waited for.
    void Show(size_t i) {
        if (!shown_ || i >= work_.size())
            return;
        fprintf(stderr, "\r%3d%%  %s\033[K", total_ ? (int)(done_ * 100 / total_) : 100,
                ShownText(work_[i].entry->installedAs).c_str());
        fflush(stderr);
    }
    void Done(size_t i) { done_ += InstalledSize(&work_[i].entry->record); }
    void Clear() {
        if (shown_)
            fprintf(stderr, "\r\033[K");
    }

  private:
    const std::vector<Placement> &work_;
    bool shown_;
    uint64_t total_ = 0, done_ = 0;
};

// The folder the entries go below when -d is not given: the installer's base
// name, in the current folder.
std::string DefaultFolder(const InstallerFile &f, const std::string &shownFile) {
    if (!f.nameProblem.empty())
        throw ToolFailure(ExitUsage, shownFile + ": " + ShownText(f.nameProblem) +
                                         "; -d names a folder to extract it into");
    std::string base = f.baseName;
    std::string fileName = f.path.substr(f.path.find_last_of('/') + 1);
    if (base == fileName)
        base += UNDOTTED_FOLDER_SUFFIX;
    if (!IsPlainName(base))
        throw ToolFailure(ExitUsage, shownFile + ": the installer's name gives no folder name; " +
                                         "-d names a folder to extract it into");
    return base;
}

// The entries chosen by index, in entry order, each once.
std::vector<size_t> Selected(const InstallerFile &f, const ExtractOptions &o,
                             const std::string &shownFile) {
    std::vector<size_t> chosen = o.indices;
    if (chosen.empty())
        for (size_t i = 0; i < f.entries.size(); i++)
            chosen.push_back(i);
    std::sort(chosen.begin(), chosen.end());
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    if (!chosen.empty() && chosen.back() >= f.entries.size())
        throw ToolFailure(ExitUsage, shownFile + " has no entry " + std::to_string(chosen.back()) +
                                         " (it has " +
                                         Plural(f.entries.size(), "entry", "entries") + ")");
    return chosen;
}

// How many leading entries are whole: every one of a sound file, else those
// before the entry at which the installer would give the payload up.
size_t WholeEntries(const InstallerFile &f) {
    return f.damage.empty() ? f.entries.size()
                            : std::min(f.entries.size(), (size_t)std::max(0, f.damagedFrom));
}

// The sink that writes to standard output, whole blocks or an error.
bool WriteStdout(const char *data, size_t size) {
    while (size > 0) {
        ssize_t n = write(STDOUT_FILENO, data, size);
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
    size_t index = Selected(f, o, shownFile)[0];
    if (index >= WholeEntries(f))
        throw ToolFailure(ExitDamaged, shownFile + ": " + ShownText(f.damage));
    const ListedEntry &e = f.entries[index];
    EntryCheck c = ReadEntryData(f, e, nullptr);
    if (c.ok)
        c = ReadEntryData(f, e, WriteStdout);
    if (c.sinkFailed)
        throw ToolFailure(ExitUsage,
                          std::string("cannot write to standard output: ") + strerror(c.sinkErrno));
    if (!c.ok)
        throw ToolFailure(ExitDamaged,
                          shownFile + ": entry " + std::to_string(e.index) + ": " + c.problem);
    if (!f.damage.empty()) // the entry is whole, the file is not
        throw ToolFailure(ExitDamaged, shownFile + ": " + ShownText(f.damage));
}

// Where each chosen entry goes below TOP; names the installer could not write
// here are wrong use of the installer's name, not damage.
std::vector<Placement> Place(const InstallerFile &f, const std::vector<size_t> &chosen,
                             const std::string &top, bool flat) {
    std::vector<Placement> places;
    for (size_t i : chosen) {
        Placement p;
        p.entry = &f.entries[i];
        std::string folders = flat ? "" : p.entry->directory;
        for (size_t at = 0; !folders.empty();) {
            size_t end = folders.find('\\', at);
            p.folders.push_back(folders.substr(at, end - at));
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        p.name = p.entry->fileName;
        p.shown = ShownText(top);
        for (const std::string &part : p.folders)
            p.shown += "/" + ShownText(part);
        p.shown += "/" + ShownText(p.name);
        for (const std::string &part : p.folders)
            if (!IsPlainName(part))
                throw ToolFailure(ExitUsage, "entry " + std::to_string(p.entry->index) +
                                                 ": the folder name \"" + ShownText(part) +
                                                 "\" cannot be made; --flat puts every entry "
                                                 "in one folder");
        if (!IsPlainName(p.name))
            throw ToolFailure(ExitUsage, "entry " + std::to_string(p.entry->index) +
                                             ": the name \"" + ShownText(p.name) +
                                             "\" cannot be written");
        places.push_back(p);
    }
    return places;
}

// The open folders below the top one, by their names joined with '/'.
// Without MAKE, a folder that is missing stays closed (nothing is below it).
class FolderTree {
  public:
    FolderTree(const std::string &top, bool make) : make_(make) {
        std::string problem = Folder::OpenTop(top, make, folders_[""]);
        if (!problem.empty())
            throw ToolFailure(ExitUsage, "cannot use " + ShownText(top) + ": " + problem);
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
            shown += "/" + ShownText(part);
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

  private:
    bool make_;
    std::string shownTop_;
    std::map<std::string, Folder> folders_;
    std::map<std::string, std::string> problems_;
};

// Every target that is in the way, before anything is written: one line for
// each, and one for each folder that cannot be used. Marks the targets that
// --skip-existing keeps.
void CheckConflicts(std::vector<Placement> &places, const std::string &top,
                    const ExtractOptions &o) {
    FolderTree tree(top, false);
    size_t conflicts = 0, inTheWay = 0;
    std::set<std::string> said;
    for (Placement &p : places) {
        const Folder *folder = nullptr;
        std::string problem = tree.Open(p, &folder);
        NameKind kind = problem.empty() ? folder->KindOf(p.name) : NameKind::Missing;
        if (kind == NameKind::Folder)
            problem = p.shown + " is a folder; it is never replaced";
        else if (kind != NameKind::Missing && o.skipExisting)
            p.skip = true;
        else if (kind != NameKind::Missing && !o.overwrite) {
            problem = p.shown + " exists";
            inTheWay++;
        }
        if (problem.empty())
            continue;
        conflicts++;
        if (said.insert(problem).second)
            fprintf(stderr, "qminst: %s\n", problem.c_str());
    }
    if (conflicts == 0)
        return;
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

void RunExtract(const ExtractOptions &o) {
    InstallerFile f = ReadInstallerFile(o.file);
    std::string shownFile = ShownText(o.file);
    if (o.toStdout)
        return ExtractToStdout(f, o, shownFile);

    std::string top = o.dir.empty() ? DefaultFolder(f, shownFile) : o.dir;
    if (!o.dir.empty())
        WarnAboutName(f); // and the entries get the names list shows
    std::vector<size_t> chosen = Selected(f, o, shownFile);
    size_t whole = WholeEntries(f);
    size_t beyond = (size_t)(chosen.end() - std::lower_bound(chosen.begin(), chosen.end(), whole));
    chosen.resize(chosen.size() - beyond);

    std::vector<Placement> places = Place(f, chosen, top, o.flat);
    CheckConflicts(places, top, o);
    places.erase(
        std::remove_if(places.begin(), places.end(), [](const Placement &p) { return p.skip; }),
        places.end());

    CleanUpOnSignals();
    MadeFoldersGuard guard;
    FolderTree tree(top, true);
    std::vector<const Folder *> folders(places.size());
    for (size_t i = 0; i < places.size(); i++) {
        std::string problem = tree.Open(places[i], &folders[i]);
        if (!problem.empty())
            throw ToolFailure(ExitUsage, problem);
    }

    Progress progress(places, !o.quiet && isatty(STDERR_FILENO));
    size_t damaged = 0;
    std::function<Written(size_t)> work = [&](size_t i) {
        Written w;
        w.createProblem = NewFile::Create(*folders[i], places[i].name, w.file);
        if (!w.createProblem.empty())
            return w;
        NewFile *file = &w.file;
        w.check = ReadEntryData(f, *places[i].entry, [file](const char *data, size_t size) {
            return file->Write(data, size);
        });
        return w;
    };
    std::function<bool(size_t, Written &)> report = [&](size_t i, Written &w) {
        const Placement &p = places[i];
        if (!w.createProblem.empty())
            throw ToolFailure(ExitUsage, "cannot write " + p.shown + ": " + w.createProblem);
        if (w.check.sinkFailed)
            throw ToolFailure(ExitUsage,
                              "cannot write " + p.shown + ": " + strerror(w.check.sinkErrno));
        if (!w.check.ok) {
            progress.Clear();
            fprintf(stderr, "qminst: %s: entry %d: %s\n", shownFile.c_str(), p.entry->index,
                    w.check.problem.c_str());
            damaged++;
        } else {
            std::string problem = w.file.Commit(o.overwrite);
            if (problem == "exists" && o.skipExisting)
                problem.clear(); // it came to be during the run: kept, as asked
            else if (problem == "exists")
                throw ToolFailure(ExitUsage, p.shown + " came to be during the run and is kept");
            else if (!problem.empty())
                throw ToolFailure(ExitUsage, "cannot write " + p.shown + ": " + problem);
            else if (!o.quiet) {
                progress.Clear(); // the name takes the progress line's place
                printf("%s\n", p.shown.c_str());
                fflush(stdout);
            }
        }
        progress.Done(i);
        progress.Show(i + 1);
        return true;
    };
    progress.Show(0);
    try {
        RunInOrder(places.size(), o.jobs, work, report);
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
    cmd->add_option("file", o->file, "Installer file")->required();
    cmd->add_option("entries", o->indices, "Indices of the entries to extract (default: all)");
    auto *dir = cmd->add_option(
        "-d,--directory", o->dir,
        "Folder standing for the Windows directory (default: a new folder named after the "
        "installer, with \"" +
            std::string(UNDOTTED_FOLDER_SUFFIX) + "\" added when its name has no dot)");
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
    cmd->add_option("-j,--jobs", o->jobs,
                    "Entries decoded at the same time (default: one per hardware thread)")
        ->check(CLI::Range(1u, MAX_JOBS));
    cmd->add_flag("-q,--quiet", o->quiet, "Print nothing but errors");
    cmd->callback([o] { RunExtract(*o); });
}
