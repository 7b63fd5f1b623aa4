// qminst list: shows an installer file's title, entries and sizes.
#include "codepage.h"
#include "commands.h"
#include "display.h"
#include "entry_data.h"
#include "installer_file.h"
#include "json_lines.h"
#include "ordered_work.h"
#include "signature.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>

namespace {

const char *Role(int index) {
    return index == 0 ? "screen saver" : index == 1 ? "main data" : "data";
}

std::string ExtensionText(const PayloadEntry &e) {
    return Cp1252ToUtf8(std::string(e.Extension, strnlen(e.Extension, PAYLOAD_EXTENSION_SIZE)));
}

void PrintText(const InstallerFile &f) {
    printf("Title:             %s\n", ShownText(f.title).c_str());
    printf("First file number: %u\n", f.firstFileNumber);
    if (f.protectedFile)
        printf("Checksums:         CRC-32 of the table and of every entry, at offset %u\n",
               f.checksumsAt);
    else
        printf("Checksums:         none\n");
    printf("%5s  %-12s  %-6s  %10s  %10s  %10s  %s\n", "Index", "Role", "Kind", "Stored",
           "Expanded", "Offset", "Installed as");
    EntryRecords records(f);
    for (size_t i = 0; i < f.entryCount; i++) {
        ListedEntry e;
        if (!records.At(i, e))
            throw EntryTableUnreadable(f);
        bool packed = e.record.ExpandedSize != 0;
        std::string expanded = packed ? std::to_string(e.record.ExpandedSize) : "-";
        printf("%5d  %-12s  %-6s  %10u  %10s  %10u  %s\n", e.index, Role(e.index),
               packed ? "packed" : "stored", (unsigned)e.record.StoredSize, expanded.c_str(),
               (unsigned)e.record.DataOffset, ShownText(e.installedAs).c_str());
    }
    printf("Total bytes:       %u\n", f.totalBytes);
    if (!CertificateKind(f.layout).empty())
        printf("signed: %s, %u bytes, not verified\n", CertificateKind(f.layout).c_str(),
               f.layout.certificatesSize);
}

// One object, written as it goes: the file's fields, then each entry on a
// line of its own as soon as it is hashed. Returns the entries that could
// not be read whole.
size_t PrintJson(const InstallerFile &f, unsigned jobs, std::string &firstProblem) {
    nlohmann::json signature = nullptr;
    if (!CertificateKind(f.layout).empty())
        signature = {{"kind", CertificateKind(f.layout)},
                     {"offset", f.layout.certificatesAt},
                     {"size", f.layout.certificatesSize},
                     {"verified", false}};
    printf("{\n");
    printf("  \"title\": %s,\n", nlohmann::json(f.title).dump().c_str());
    printf("  \"first_file_number\": %u,\n", f.firstFileNumber);
    printf("  \"total_bytes\": %u,\n", f.totalBytes);
    printf("  \"entry_count\": %zu,\n", f.entryCount);
    printf("  \"damage\": %s,\n", TextOrNull(f.damage).dump().c_str());
    printf("  \"name_problem\": %s,\n", TextOrNull(f.nameProblem).dump().c_str());
    printf("  \"clash\": %s,\n", TextOrNull(f.clash).dump().c_str());
    printf("  \"signature\": %s,\n", signature.dump().c_str());
    printf("  \"protected\": %s,\n", f.protectedFile ? "true" : "false");
    printf("  \"checksums_offset\": %s,\n",
           f.protectedFile ? std::to_string(f.checksumsAt).c_str() : "null");
    printf("  \"entries\": ");
    JsonArrayLines array;
    size_t bad = 0;
    CheckEntriesInOrder(f, jobs, true, [&](CheckedEntry &c) {
        const ListedEntry &e = c.entry;
        nlohmann::json record = {{"index", e.index},
                                 {"role", Role(e.index)},
                                 {"packed", e.record.ExpandedSize != 0},
                                 {"data_offset", e.record.DataOffset},
                                 {"stored_size", e.record.StoredSize},
                                 {"expanded_size", e.record.ExpandedSize},
                                 // The bytes installed, for stored entries too (their
                                 // expanded_size field is 0).
                                 {"installed_size", InstalledSize(&e.record)},
                                 {"extension", ExtensionText(e.record)},
                                 {"installed_as", e.installedAs},
                                 {"sha256", TextOrNull(c.sha256)},
                                 {"problem", TextOrNull(c.check.problem)}};
        array.Add(record);
        if (!c.check.ok && bad++ == 0)
            firstProblem = "entry " + std::to_string(e.index) + ": " + c.check.problem;
    });
    array.End();
    printf("\n}\n");
    return bad;
}

} // namespace

void AddListCommand(CLI::App &app) {
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    auto jobs = std::make_shared<unsigned>(DefaultJobs());
    CLI::App *cmd = app.add_subcommand("list", "Show an installer file's title and entries");
    cmd->add_option("FILE", *path, "Installer file")->required()->type_name("");
    cmd->add_flag("--json", *json,
                  "Print one JSON object, with the SHA-256 of each entry's installed bytes");
    AddJobsOption(cmd, *jobs, "Entries hashed at once for --json");
    cmd->callback([path, json, jobs] {
        InstallerFile f = ReadInstallerHead(*path);
        WarnAboutName(f);
        std::string problem;
        size_t bad = 0;
        if (*json)
            bad = PrintJson(f, *jobs, problem);
        else
            PrintText(f);
        fflush(stdout);
        CheckEntriesInside(f);
        if (bad)
            throw ToolFailure(
                ExitDamaged,
                ShownText(f.path) + ": " + problem +
                    (bad > 1 ? " (and " + std::to_string(bad - 1) + " more damaged)" : ""));
    });
}
