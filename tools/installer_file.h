// An installer file as the tools see it, read through the installer's own
// payload code, with what is wrong with it.
#ifndef QMINST_TOOLS_INSTALLER_FILE_H
#define QMINST_TOOLS_INSTALLER_FILE_H

#include "layout.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "format.h"

// Exit codes of every subcommand.
enum ExitCode { ExitOk = 0, ExitUsage = 1, ExitDamaged = 2 };

// Thrown by the commands; main prints the message and exits with the code.
struct ToolFailure : std::runtime_error {
    int code;
    ToolFailure(int c, const std::string &message) : std::runtime_error(message), code(c) {}
};

struct ListedEntry {
    int index;
    PayloadEntry record;
    std::string installedAs; // relative to the Windows directory, backslashes
    std::string directory;   // the part of installedAs before the file name
    std::string fileName;
    bool outsideFile; // data not wholly inside the installer file
};

struct InstallerFile {
    std::string path;
    InstallerLayout layout;
    std::string rawTitle; // as stored, up to the first NUL (Windows-1252)
    std::string title;    // as the installer shows it: trailing blanks gone, UTF-8
    uint16_t firstFileNumber = 0;
    bool terminated = false; // the table ended with a terminator record
    std::vector<ListedEntry> entries;
    uint32_t totalBytes = 0; // as the installer sums it, in 32 bits
    // Empty when the installer would accept the payload; else the reason it
    // refuses it, with the entry at fault ("data of entry 2 lies outside ...").
    std::string damage;
    // The first entry that is not listed whole and inside the file; the
    // entries before it are sound. entries.size() when there is none.
    int damagedFrom = 0;
    std::string baseName; // the installer base name, UTF-8
    // Empty, or why the installer's own file name cannot be used as it is
    // (no Windows-1252 form, a base name of "", "." or "..").
    std::string nameProblem;
};

// Reads PATH; throws ToolFailure(ExitDamaged) for a file that is not an
// installer or whose header or entry table is cut short.
InstallerFile ReadInstallerFile(const std::string &path);

// Throws ToolFailure(ExitDamaged) naming the entries whose data does not
// lie wholly inside the file.
void CheckEntriesInside(const InstallerFile &file);

// The installer base name and screen-saver name for a file on the host.
std::string HostBaseName(const std::string &path);

#endif
