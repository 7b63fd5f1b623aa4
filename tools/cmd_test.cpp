// qminst test: checks an installer file without writing anything.
#include "commands.h"
#include "entry_data.h"
#include "installer_file.h"

#include <cstdio>

void AddTestCommand(CLI::App &app) {
    auto path = std::make_shared<std::string>();
    CLI::App *cmd = app.add_subcommand("test", "Check an installer file without writing");
    cmd->add_option("file", *path, "Installer file")->required();
    cmd->callback([path] {
        InstallerFile f = ReadInstallerFile(*path);
        int bad = 0;
        for (const ListedEntry &e : f.entries) {
            EntryCheck c = WriteEntryData(f, e, nullptr);
            printf("%5d  %-6s  %-40s  %s\n", e.index, e.record.ExpandedSize ? "packed" : "stored",
                   e.installedAs.c_str(), c.ok ? "OK" : ("FAILED: " + c.problem).c_str());
            bad += !c.ok;
        }
        printf("%zu entries, %d damaged\n", f.entries.size(), bad);
        fflush(stdout);
        if (bad)
            throw ToolFailure(ExitDamaged, f.path + ": " + std::to_string(bad) + " damaged entr" +
                                               (bad == 1 ? "y" : "ies"));
    });
}
