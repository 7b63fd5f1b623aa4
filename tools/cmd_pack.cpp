// qminst pack: writes an installer file from a stub and the files to install.
#include "codepage.h"
#include "commands.h"
#include "installer_file.h"
#include "packing.h"
#include "writer.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

struct PackOptions {
    std::string output;
    std::string title;
    int firstNumber = 2;
    std::string stub;
    bool pack = false;
    std::vector<std::string> files;
};

// qminst-stub.exe beside the qminst program (a build tree), else where
// cmake --install puts it: ../share/qminst/ from the program's own directory.
std::string DefaultStub() {
    char self[4096];
    // readlink writes no terminating zero, so n gives the length; when it fails, the search starts
    // from the current directory. /usr/bin/qminst gives the directory /usr/bin/ and the second
    // candidate /usr/bin/../share/qminst/qminst-stub.exe.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, (size_t)n) : std::string("./qminst");
    dir = dir.substr(0, dir.find_last_of('/') + 1);
    std::string beside = dir + "qminst-stub.exe",
                installed = dir + "../share/qminst/qminst-stub.exe";
    // The installed stub is chosen only when it exists and the one beside does not. With neither,
    // the path beside comes back and RunPack's error names it.
    return access(beside.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed
                                                                                     : beside;
}

std::vector<uint8_t> ReadInput(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ToolFailure(ExitUsage, "cannot read " + path);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    if (data.empty())
        throw ToolFailure(ExitUsage, path + " is empty: an entry of 0 bytes cannot be stored");
    return data;
}

// The stored Extension of a further file: its own extension, dot included.
void ExtensionOf(const std::string &path, char extension[4]) {
    // The folders are cut off first, so that a dot in one of them is not taken for the extension:
    // a.b/readme has none, and data.tar.gz has ".gz".
    std::string name = path.substr(path.find_last_of('/') + 1);
    size_t dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    auto bytes = Utf8ToCp1252(ext);
    if (!bytes)
        throw ToolFailure(ExitUsage, path + ": the extension has a character outside Windows-1252");
    // Counted after conversion, in Windows-1252 bytes: ".é" takes 2, while ".jpeg" takes 5 and is
    // refused. The memcpy below relies on this limit.
    if (bytes->size() > 4)
        throw ToolFailure(ExitUsage, path + ": the extension \"" + ext +
                                         "\" is longer than 4 characters (dot included)");
    // Unsigned, since bytes from 0x80 up could otherwise be negative and count as below 0x20.
    // Testing that bound first also keeps a zero byte from strchr, which would match it with the
    // end of its string.
    for (unsigned char c : *bytes) {
        if (c < 0x20 || strchr("\\/:*?\"<>|", c))
            throw ToolFailure(ExitUsage,
                              path + ": the extension has a character Windows forbids in names");
    }
    // Zeros fill the unused bytes: ".c" is stored as '.', 'c', 0, 0.
    memset(extension, 0, 4);
    memcpy(extension, bytes->data(), bytes->size());
}

// Reads, checks and packs every input before WriteInstaller is called, so a bad title, extension
// or file ends the run before any output is written.
void RunPack(const PackOptions &o) {
    InstallerContents contents;
    auto title = Utf8ToCp1252(o.title);
    if (!title)
        throw ToolFailure(ExitUsage, "the title has a character outside Windows-1252");
    if (title->size() > 32)
        throw ToolFailure(ExitUsage, "the title takes " + std::to_string(title->size()) +
                                         " bytes in Windows-1252; at most 32 fit");
    memcpy(contents.title, title->data(), title->size());
    contents.firstFileNumber = (uint16_t)o.firstNumber;

    for (size_t i = 0; i < o.files.size(); i++) {
        InstallerEntry entry;
        // The first two extensions are fixed whatever the input is called: saver.bin in first
        // place is stored as ".SCR".
        if (i == 0)
            memcpy(entry.extension, ".SCR", 4);
        else if (i == 1)
            memcpy(entry.extension, ".DAT", 4);
        else
            ExtensionOf(o.files[i], entry.extension);
        std::vector<uint8_t> data = ReadInput(o.files[i]);
        if (o.pack) {
            std::vector<uint8_t> packed = PackForInstaller(data);
            // Stored as is where packing does not make the entry smaller.
            if (!packed.empty() && packed.size() < data.size()) {
                // Taken before data is replaced, while it still has the unpacked size. 1000 bytes
                // packed to 999 are kept packed with expandedSize 1000; packed to 1000 they stay
                // as they are.
                entry.expandedSize = (uint32_t)data.size();
                data = std::move(packed);
            }
        }
        entry.data = std::move(data);
        contents.entries.push_back(std::move(entry));
    }

    std::string stub = o.stub.empty() ? DefaultStub() : o.stub;
    if (access(stub.c_str(), R_OK) != 0)
        throw ToolFailure(ExitUsage, "cannot read the stub " + stub);
    std::string problem = WriteInstaller(stub, o.output, contents);
    if (!problem.empty())
        throw ToolFailure(ExitUsage, problem);
}

} // namespace

void AddPackCommand(CLI::App &app) {
    auto o = std::make_shared<PackOptions>();
    CLI::App *cmd = app.add_subcommand("pack", "Write an installer file");
    cmd->add_option("-o,--output", o->output, "Installer file to write")->required();
    cmd->add_option("--title", o->title,
                    "Screen saver title (UTF-8, at most 32 bytes in Windows-1252)")
        ->required();
    cmd->add_option("--first-number", o->firstNumber, "File number of the first further data file")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    cmd->add_option(
        "--stub", o->stub,
        "Installer stub (default: qminst-stub.exe beside qminst, else in ../share/qminst/)");
    cmd->add_flag("--pack", o->pack, "Pack each entry where that makes it smaller");
    cmd->add_option("files", o->files, "SAVER.SCR [MAIN.DAT [FILE...]]")->required();
    cmd->callback([o] { RunPack(*o); });
}
