// qminst extract: writes an installer file's entries where the installer
// would place them, below a directory of the user's.
#include "codepage.h"
#include "commands.h"
#include "entry_data.h"
#include "installer_file.h"
#include "port.h"

#include <cerrno>
#include <cstring>

namespace {

struct ExtractOptions {
    std::string file;
    std::string dir;
    bool flat = false;
    bool overwrite = false;
    bool quiet = false;
};

// Makes DIR/PART as a real directory: an existing symbolic link is refused,
// so that nothing is written outside the directory the user named.
std::string MakeDirectory(const std::string &dir, const std::string &part) {
    std::string path = dir + "/" + part;
    // An existing folder is reused, so a second run into the same directory works. A plain file of
    // that name also gives EEXIST, which is why IsRealFolder has to look at the path afterwards.
    if (port::MakeFolder(path) != 0 && errno != EEXIST)
        throw ToolFailure(ExitUsage, "cannot create " + path + ": " + strerror(errno));
    if (!port::IsRealFolder(path))
        throw ToolFailure(ExitUsage, path + " exists and is not a directory");
    return path;
}

// Names from the file can only be plain names: the installer's name rules
// drop separators, and "." and ".." never stand alone.
std::string PlainName(const std::string &name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw ToolFailure(ExitDamaged, "the entry name \"" + name + "\" cannot be written");
    return name;
}

// Works through the entries in file order. A target that cannot be created throws at once and
// leaves the files already written; a damaged entry loses only its own file, and the run goes on
// and throws with the count at the end.
void RunExtract(const ExtractOptions &o) {
    InstallerFile f = ReadInstallerFile(o.file);
    std::string base = Cp1252ToUtf8(HostBaseName(o.file));
    // Only the default is held to PlainName, because it comes from the installer's name; a
    // directory the user gives may be a whole path.
    std::string top = o.dir.empty() ? PlainName(base) : o.dir;
    if (port::MakeFolder(top) != 0 && errno != EEXIST)
        throw ToolFailure(ExitUsage, "cannot create " + top + ": " + strerror(errno));

    uint64_t total = 0, done = 0;
    for (const ListedEntry &e : f.entries)
        total += InstalledSize(&e.record);
    bool progress = !o.quiet && port::IsTerminal(2);
    int failed = 0;

    for (const ListedEntry &e : f.entries) {
        std::string dir = top;
        // Entry 0 goes straight into top, the others three folders down: with -d out and the base
        // name demo, entry 1 lands in out/BRANOVIK/QUELLMAR/demo/.
        if (e.index > 0 && !o.flat) {
            dir = MakeDirectory(MakeDirectory(MakeDirectory(top, "BRANOVIK"), "QUELLMAR"),
                                PlainName(base));
        }
        std::string target = dir + "/" + PlainName(e.fileName);
        // A total of 0 shows 100, so that nothing is divided by zero; 300 of 1200 bytes done shows
        // 25. The escape at the end clears what a longer name left on the line.
        if (progress)
            fprintf(stderr, "\r%3d%%  %s\033[K", total ? (int)(done * 100 / total) : 100,
                    e.installedAs.c_str());
        int fd = port::CreateOutput(target, o.overwrite);
        if (fd < 0 && errno == EEXIST)
            throw ToolFailure(ExitUsage, target + " exists; --overwrite replaces it");
        if (fd < 0)
            throw ToolFailure(ExitUsage, "cannot create " + target + ": " + strerror(errno));
        FILE *out = fdopen(fd, "wb");
        EntryCheck c = ReadEntryData(f, e, [out](const char *data, size_t size) {
            return fwrite(data, 1, size, out) == size;
        });
        // Buffered bytes may be written out only here, so a full disk can show up as a failed
        // fclose after a good check. It also closes fd, and comes before the removal of a bad file
        // below.
        bool closed = fclose(out) == 0;
        if (!c.ok || !closed) {
            port::Remove(target.c_str());
            fprintf(stderr, "%sqminst: %s: entry %d: %s\n", progress ? "\r\033[K" : "",
                    o.file.c_str(), e.index, c.ok ? "cannot write the target" : c.problem.c_str());
            failed++;
            continue;
        }
        done += InstalledSize(&e.record);
        if (!o.quiet)
            printf("%s\n", target.c_str());
    }
    if (progress)
        fprintf(stderr, "\r\033[K");
    if (failed)
        throw ToolFailure(ExitDamaged, std::to_string(failed) + " entr" +
                                           (failed == 1 ? "y" : "ies") + " not extracted");
}

} // namespace

void AddExtractCommand(CLI::App &app) {
    // Shared with the callback, which runs after this function has returned; CLI11 writes the
    // parsed values into it through references.
    auto o = std::make_shared<ExtractOptions>();
    CLI::App *cmd =
        app.add_subcommand("extract", "Write the entries where the installer would place them");
    cmd->add_option("file", o->file, "Installer file")->required();
    cmd->add_option("-d,--directory", o->dir,
                    "Directory standing for the Windows directory (default: a new folder named "
                    "after the installer)");
    cmd->add_flag("--flat", o->flat, "Put every entry directly in the directory");
    cmd->add_flag("--overwrite", o->overwrite, "Replace files that exist");
    cmd->add_flag("-q,--quiet", o->quiet, "Print nothing but errors");
    cmd->callback([o] { RunExtract(*o); });
}
