// qminst test: checks an installer file without writing anything.
#include "commands.h"
#include "display.h"
#include "entry_data.h"
#include "installer_file.h"
#include "json_lines.h"
#include "ordered_work.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

// What "OK" can promise, said on every run.
const char *const NoChecksumNote =
    "stored data has no checksum: OK means whole and decodable, not unchanged";
const char *const ChecksumNote =
    "every entry checked against its CRC-32: OK means whole, decodable and unchanged";

const char *Note(const InstallerFile &f) {
    return f.protectedFile ? ChecksumNote : NoChecksumNote;
}

// The width of the name column: the longest installed name among the first
// entries, so that a large table needs no pass of its own.
size_t NameColumnWidth(const InstallerFile &f) {
    // The width starts at the least value and only grows: names 12, 55 and 30 columns wide give
    // 55, and names all under 40 give 40. With 1000 entries the last 936 are not measured, so a
    // longer name among them does not widen the column.
    const size_t sample = 64, least = 40;
    size_t width = least;
    EntryRecords records(f);
    for (size_t i = 0; i < f.entryCount && i < sample; i++) {
        ListedEntry e;
        if (records.At(i, e))
            width = std::max(width, ShownWidth(ShownText(e.installedAs)));
    }
    return width;
}

} // namespace

void AddTestCommand(CLI::App &app) {
    // CLI11 writes the parsed values through references to these and runs the callback during
    // parsing, after this function has returned. Plain locals would be gone by then; the shared
    // pointers copied into the callback keep the values alive.
    auto path = std::make_shared<std::string>();
    auto jobs = std::make_shared<unsigned>(DefaultJobs());
    auto json = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand("test", "Check an installer file without writing");
    cmd->add_option("FILE", *path, "Installer file")->required()->type_name("");
    AddJobsOption(cmd, *jobs, "Entries checked at once");
    cmd->add_flag("--json", *json, "Print one JSON object: each entry's verdict and reason");
    cmd->callback([path, jobs, json] {
        InstallerFile f = ReadInstallerHead(*path);
        WarnAboutName(f);
        size_t bad = 0;
        if (*json) {
            // The object is printed in pieces, with the totals after the array, since bad is final
            // only once the last entry has been checked.
            printf("{\n  \"entries\": ");
            JsonArrayLines array;
            CheckEntriesInOrder(f, *jobs, false, [&](CheckedEntry &c) {
                // An ExpandedSize of 0 marks a stored entry, the same test by which ReadEntryData
                // chooses between copying and decoding.
                nlohmann::json record = {{"index", c.entry.index},
                                         {"installed_as", c.entry.installedAs},
                                         {"packed", c.entry.record.ExpandedSize != 0},
                                         {"verdict", c.check.ok ? "ok" : "damaged"},
                                         {"reason", TextOrNull(c.check.problem)}};
                array.Add(record);
                bad += !c.check.ok;
            });
            array.End();
            printf(",\n");
            printf("  \"entry_count\": %zu,\n  \"damaged\": %zu,\n", f.entryCount, bad);
            printf("  \"damage\": %s,\n", TextOrNull(f.damage).dump().c_str());
            printf("  \"name_problem\": %s,\n", TextOrNull(f.nameProblem).dump().c_str());
            printf("  \"protected\": %s,\n", f.protectedFile ? "true" : "false");
            printf("  \"clash\": %s,\n", TextOrNull(f.clash).dump().c_str());
            printf("  \"note\": %s\n}\n", nlohmann::json(Note(f)).dump().c_str());
        } else {
            // The width has to be known before the first line is printed, as lines already out
            // cannot be realigned.
            size_t width = NameColumnWidth(f);
            CheckEntriesInOrder(f, *jobs, false, [&](CheckedEntry &c) {
                const ListedEntry &e = c.entry;
                printf("%5d  %-6s  %s  %s\n", e.index, e.record.ExpandedSize ? "packed" : "stored",
                       PaddedTo(ShownText(e.installedAs), width).c_str(),
                       c.check.ok ? "OK" : ("FAILED: " + c.check.problem).c_str());
                bad += !c.check.ok;
            });
            if (!f.damage.empty())
                printf("The installer refuses this file: %s\n", f.damage.c_str());
            printf("%zu entries, %zu damaged; %s\n", f.entryCount, bad, Note(f));
        }
        // Pushes the report out before the failure below is thrown, so that on a shared terminal
        // the entry lines come ahead of the error main prints to stderr.
        fflush(stdout);
        CheckEntriesInside(f);
        // Thrown only once the report is complete; main turns it into exit code 2. A count of 1
        // reads "1 damaged entry", 3 reads "3 damaged entries".
        if (bad)
            throw ToolFailure(ExitDamaged, ShownText(f.path) + ": " + std::to_string(bad) +
                                               " damaged entr" + (bad == 1 ? "y" : "ies"));
    });
}
