// qminst test: checks an installer file without writing anything.
#include "commands.h"
#include "entry_data.h"
#include "installer_file.h"
#include "ordered_work.h"

#include <cstdio>

void AddTestCommand(CLI::App &app) {
    auto path = std::make_shared<std::string>();
    auto jobs = std::make_shared<unsigned>(DefaultJobs());
    CLI::App *cmd = app.add_subcommand("test", "Check an installer file without writing");
    cmd->add_option("file", *path, "Installer file")->required();
    cmd->add_option("-j,--jobs", *jobs,
                    "Entries checked at once (default: one per hardware thread)")
        ->check(CLI::PositiveNumber);
    // ReadEntryData checks each entry, report prints its line and counts the damaged ones, and the
    // throw waits until after the summary, so that one bad entry does not hide the state of the
    // others.
    cmd->callback([path, jobs] {
        InstallerFile f = ReadInstallerFile(*path);
        int bad = 0;
        // Passing no sink leaves out the writing that extract does with the same call.
        std::function<EntryCheck(size_t)> check = [&f](size_t i) {
            return ReadEntryData(f, f.entries[i], nullptr);
        };
        std::function<bool(size_t, EntryCheck &)> report = [&](size_t i, EntryCheck &c) {
            const ListedEntry &e = f.entries[i];
            // The joined FAILED text is a temporary that lives until printf returns, so its
            // c_str() may be used here.
            printf("%5d  %-6s  %-40s  %s\n", e.index, e.record.ExpandedSize ? "packed" : "stored",
                   e.installedAs.c_str(), c.ok ? "OK" : ("FAILED: " + c.problem).c_str());
            bad += !c.ok;
            return true;
        };
        RunInOrder(f.entries.size(), *jobs, check, report);
        printf("%zu entries, %d damaged\n", f.entries.size(), bad);
        // Sent out now so that the table stands before the error.
        fflush(stdout);
        if (bad)
            throw ToolFailure(ExitDamaged, f.path + ": " + std::to_string(bad) + " damaged entr" +
                                               (bad == 1 ? "y" : "ies"));
    });
}
