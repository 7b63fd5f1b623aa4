// qminst list: shows an installer file's title, entries and sizes.
#include "codepage.h"
#include "commands.h"
#include "installer_file.h"
#include "signature.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace {

// The role follows from position alone, in the order pack takes its files: the saver, its main
// data, then further files.
const char *Role(int index) {
    return index == 0 ? "screen saver" : index == 1 ? "main data" : "data";
}

// Extension has no terminating zero when all four bytes are used, as in ".SCR", so the length is
// capped at 4; ".c" padded with zeros gives 2. PrintJson needs the conversion, as dump throws on
// bytes that are not UTF-8.
std::string ExtensionText(const PayloadEntry &e) {
    return Cp1252ToUtf8(std::string(e.Extension, strnlen(e.Extension, 4)));
}

void PrintText(const InstallerFile &f) {
    printf("Title:             %s\n", f.title.c_str());
    printf("First file number: %u\n", f.firstFileNumber);
    printf("%5s  %-12s  %-6s  %10s  %10s  %10s  %s\n", "Index", "Role", "Kind", "Stored",
           "Expanded", "Offset", "Installed as");
    for (const ListedEntry &e : f.entries) {
        // An ExpandedSize of 0 marks an entry stored as is, which is why its column shows "-"
        // instead of a size.
        bool packed = e.record.ExpandedSize != 0;
        std::string expanded = packed ? std::to_string(e.record.ExpandedSize) : "-";
        printf("%5d  %-12s  %-6s  %10u  %10s  %10u  %s\n", e.index, Role(e.index),
               packed ? "packed" : "stored", (unsigned)e.record.StoredSize, expanded.c_str(),
               (unsigned)e.record.DataOffset, e.installedAs.c_str());
    }
    printf("Total bytes:       %u\n", f.totalBytes);
    if (!CertificateKind(f.layout).empty())
        printf("signed: %s, %u bytes, not verified\n", CertificateKind(f.layout).c_str(),
               f.layout.certificatesSize);
}

void PrintJson(const InstallerFile &f) {
    nlohmann::json entries = nlohmann::json::array();
    for (const ListedEntry &e : f.entries) {
        entries.push_back({{"index", e.index},
                           {"role", Role(e.index)},
                           {"packed", e.record.ExpandedSize != 0},
                           {"data_offset", e.record.DataOffset},
                           {"stored_size", e.record.StoredSize},
                           {"expanded_size", e.record.ExpandedSize},
                           {"extension", ExtensionText(e.record)},
                           {"installed_as", e.installedAs}});
    }
    // nlohmann::json sorts object keys by name, so the order written here is not the order
    // printed.
    nlohmann::json out = {{"title", f.title},
                          {"first_file_number", f.firstFileNumber},
                          {"total_bytes", f.totalBytes},
                          {"entries", entries}};
    // Set before the test, so that a reader finds the key for an unsigned file too and can compare
    // it with null.
    out["signature"] = nullptr;
    if (!CertificateKind(f.layout).empty())
        out["signature"] = {{"kind", CertificateKind(f.layout)},
                            {"offset", f.layout.certificatesAt},
                            {"size", f.layout.certificatesSize},
                            {"verified", false}};
    printf("%s\n", out.dump(2).c_str());
}

} // namespace

// Throws for entries whose data does not lie inside the file, naming them.
void CheckEntriesInside(const InstallerFile &f) {
    // Entries 2 and 5 give "2, 5"; the comma then picks "entries" over "entry" in the message.
    std::string outside;
    for (const ListedEntry &e : f.entries) {
        if (e.outsideFile)
            outside += (outside.empty() ? "" : ", ") + std::to_string(e.index);
    }
    if (!outside.empty())
        throw ToolFailure(ExitDamaged,
                          f.path + ": the data of entr" +
                              (outside.find(',') == std::string::npos ? "y " : "ies ") + outside +
                              " lies outside the file");
}

void AddListCommand(CLI::App &app) {
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App *cmd = app.add_subcommand("list", "Show an installer file's title and entries");
    cmd->add_option("file", *path, "Installer file")->required();
    cmd->add_flag("--json", *json, "Print one JSON object");
    cmd->callback([path, json] {
        InstallerFile f = ReadInstallerFile(*path);
        if (*json)
            PrintJson(f);
        else
            PrintText(f);
        // The listing goes out before the check throws, so a file with entries outside it is still
        // shown in full, ahead of the error.
        fflush(stdout);
        CheckEntriesInside(f);
    });
}
