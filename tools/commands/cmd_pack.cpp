// qminst pack: writes an installer file from a stub and the files to install.
#include "codepage.h"
#include "commands.h"
#include "display.h"
#include "installer_file.h"
#include "ordered_work.h"
#include "pack_inputs.h"
#include "packing.h"
#include "names.h"
#include "port.h"
#include "win32names.h"
#include "writer.h"

#include <cctype>
#include <cstring>
#include <map>
#include <new>

namespace {

struct PackOptions {
    std::string output;
    std::string title;
    int firstNumber = 2;
    std::string stub;
    bool store = false;
    bool pack = false; // accepted; packing is the default
    unsigned jobs = DefaultJobs();
    bool quiet = false;
    bool force = false;
    std::vector<std::string> files;
};

// qminst-stub.exe beside the qminst program (a build tree), else where
// cmake --install puts it: ../share/qminst/ from the program's own directory.
std::string DefaultStub() {
    std::string dir = port::ProgramPath();
    if (dir.empty())
        dir = "./qminst";
    dir = dir.substr(0, dir.find_last_of(port::PATH_SEPARATORS) + 1);
    std::string beside = dir + "qminst-stub.exe",
                installed = dir + "../share/qminst/qminst-stub.exe";
    port::FileInfo info;
    return port::InfoOfPath(beside, info) != 0 && port::InfoOfPath(installed, info) == 0 ? installed
                                                                                         : beside;
}

// The first control character of UTF-8 TEXT (C0, DEL or C1), as U+XXXX; empty when none.
std::string ControlCharacter(const std::string &text) {
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = (unsigned char)text[i];
        unsigned code = 0x10000;
        if (c < 0x20 || c == 0x7F)
            code = c;
        else if (c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] >= 0x80 &&
                 (unsigned char)text[i + 1] <= 0x9F)
            code = (unsigned char)text[i + 1];
        if (code <= 0xFF) {
            char name[16];
            snprintf(name, sizeof name, "U+%04X", code);
            return name;
        }
    }
    return "";
}

void StoreTitle(const std::string &utf8, uint8_t title[PAYLOAD_TITLE_SIZE]) {
    std::string control = ControlCharacter(utf8);
    if (!control.empty())
        throw ToolFailure(ExitUsage, "the title has a control character (" + control +
                                         "); the installer would show it as it is");
    auto bytes = Utf8ToCp1252(utf8);
    if (!bytes)
        throw ToolFailure(ExitUsage, "the title has a character outside Windows-1252");
    if (bytes->size() > PAYLOAD_TITLE_SIZE)
        throw ToolFailure(ExitUsage, "the title takes " + std::to_string(bytes->size()) +
                                         " bytes in Windows-1252; at most " +
                                         std::to_string(PAYLOAD_TITLE_SIZE) + " fit");
    memset(title, 0, PAYLOAD_TITLE_SIZE);
    memcpy(title, bytes->data(), bytes->size());
}

// The installer names its saver and data folder after its own file name:
// OUTPUT's, in Windows-1252.
std::string InstallerName(const std::string &output) {
    std::string name = output.substr(output.find_last_of(port::PATH_SEPARATORS) + 1);
    auto bytes = Utf8ToCp1252(name);
    if (!bytes)
        throw ToolFailure(ExitUsage, "the output name \"" + name +
                                         "\" has a character outside Windows-1252: the "
                                         "installer could not name its files after it");
    return *bytes;
}

// The stored Extension of a further file: its own extension, dot included.
void ExtensionOf(const std::string &path, char extension[PAYLOAD_EXTENSION_SIZE]) {
    std::string name = path.substr(path.find_last_of(port::PATH_SEPARATORS) + 1);
    size_t dot = name.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    auto bytes = Utf8ToCp1252(ext);
    if (!bytes)
        throw ToolFailure(ExitUsage, path + ": the extension has a character outside Windows-1252");
    if (bytes->size() > PAYLOAD_EXTENSION_SIZE)
        throw ToolFailure(ExitUsage, path + ": the extension \"" + ext + "\" is longer than " +
                                         std::to_string(PAYLOAD_EXTENSION_SIZE) +
                                         " characters (dot included)");
    for (unsigned char c : *bytes) {
        if (c < 0x20 || strchr("\\/:*?\"<>|", c))
            throw ToolFailure(ExitUsage,
                              path + ": the extension has a character Windows forbids in names");
    }
    memset(extension, 0, PAYLOAD_EXTENSION_SIZE);
    memcpy(extension, bytes->data(), bytes->size());
}

// The temporary file of the run, removed when a signal ends it.
char InterruptedTemporary[4096];

void RemoveTemporary() {
    if (InterruptedTemporary[0])
        port::Remove(InterruptedTemporary); // async-signal-safe
}

void RemoveTemporaryOnSignals(const std::string &path) {
    snprintf(InterruptedTemporary, sizeof InterruptedTemporary, "%s", path.c_str());
    port::OnEndingSignal(RemoveTemporary);
}

// What in the installer's name or the entries' names Windows would not
// write as named: device names and a base name that ends in a blank refused,
// two entries that Windows would write to one file refused, an extension
// whose trailing dots or blanks Windows drops a warning.
void CheckWindowsNames(const std::string &installerName, const std::vector<PackInput> &inputs,
                       int firstNumber) {
    char base[MAX_PATH], saver[MAX_PATH];
    InstallerBaseName(installerName.c_str(), base);
    MakeSaverFileName(installerName.c_str(), saver);
    for (const char *name : {(const char *)saver, (const char *)base}) {
        if (IsDeviceName(name) && (name == saver || inputs.size() > 1))
            throw ToolFailure(ExitUsage, "the output name makes " + Cp1252ToUtf8(name) +
                                             ", a device name on Windows: the installer "
                                             "would open the device in place of the file");
    }
    size_t n = strlen(base);
    if (inputs.size() > 1 && n > 0 && base[n - 1] == ' ')
        throw ToolFailure(ExitUsage, "the output's base name \"" + Cp1252ToUtf8(base) +
                                         "\" ends in a blank, which Windows drops from the data "
                                         "folder's name: the installer could not write its data "
                                         "files");
    std::map<std::string, size_t> names;
    for (size_t i = 1; i < inputs.size(); i++) {
        char name[MAX_PATH], final[MAX_PATH];
        if (!EntryFileName((int)i, (WORD)firstNumber, inputs[i].extension, base, saver, name))
            continue; // the installer's own check names it
        Win32FinalName(name, final);
        if (strcmp(name, final) != 0)
            fprintf(stderr,
                    "qminst: warning: %s: Windows drops the trailing dots and blanks of "
                    "%s: it is installed as %s\n",
                    ShownText(inputs[i].path).c_str(), Cp1252ToUtf8(name).c_str(),
                    Cp1252ToUtf8(final).c_str());
        Win32FoldCase(final, final);
        auto [at, added] = names.emplace(final, i);
        if (!added)
            throw ToolFailure(ExitUsage, inputs[at->second].path + " and " + inputs[i].path +
                                             " would both be installed as " + Cp1252ToUtf8(name) +
                                             " (Windows does not tell the names apart): the "
                                             "installer would write one over the other");
    }
}

// A one-line warning, with the names in it already shown as text.
void Warn(const std::string &text) {
    fprintf(stderr, "qminst: warning: %s\n", text.c_str());
}

// Names that the installer takes but that are most likely a slip: a main
// data file whose name does not end in .DAT, an output whose name does not
// end in .exe.
void WarnAboutNames(const PackOptions &o) {
    auto endsIn = [](const std::string &path, const std::string &ending) {
        if (path.size() < ending.size())
            return false;
        for (size_t i = 0; i < ending.size(); i++) {
            if (tolower((unsigned char)path[path.size() - ending.size() + i]) != ending[i])
                return false;
        }
        return true;
    };
    if (o.files.size() > 1 && !endsIn(o.files[1], ".dat"))
        Warn(ShownText(o.files[1]) +
             " is the main data file, installed as a .DAT file, but its own name does not "
             "end in .DAT");
    if (!endsIn(o.output, ".exe"))
        Warn("the output name " + ShownText(o.output) +
             " does not end in .exe, the ending by which Windows runs a file as a "
             "program");
}

void Check(const std::string &problem) {
    if (!problem.empty())
        throw ToolFailure(ExitUsage, problem);
}

void RunPack(const PackOptions &o) {
    uint8_t title[PAYLOAD_TITLE_SIZE];
    StoreTitle(o.title, title);
    std::string installerName = InstallerName(o.output);

    std::vector<PackInput> inputs(o.files.size());
    for (size_t i = 0; i < o.files.size(); i++) {
        inputs[i].path = o.files[i];
        if (i == 0)
            memcpy(inputs[i].extension, ".SCR", PAYLOAD_EXTENSION_SIZE);
        else if (i == 1)
            memcpy(inputs[i].extension, ".DAT", PAYLOAD_EXTENSION_SIZE);
        else
            ExtensionOf(o.files[i], inputs[i].extension);
    }
    CheckWindowsNames(installerName, inputs, o.firstNumber);
    std::string stub = o.stub.empty() ? DefaultStub() : o.stub;
    PackInputs files;
    Check(files.Open(inputs, stub, o.output));
    std::string saver = SaverProblem(files.Inputs()[0]);
    if (!saver.empty() && !o.force)
        throw ToolFailure(ExitUsage, o.files[0] + " is not a Windows GUI program: " + saver +
                                         "; the installer would register it as the "
                                         "screen saver (--force packs it all the same)");
    WarnAboutNames(o);
    Check(CheckEntryLimits(files.Inputs()));

    InstallerWriter writer;
    // Held back while the temporary file comes to be, so none ends the run
    // before its name is known.
    port::HoldEndingSignals(true);
    std::string begun = writer.Begin(stub, o.output, title, (uint16_t)o.firstNumber, inputs.size());
    RemoveTemporaryOnSignals(writer.TemporaryPath());
    port::HoldEndingSignals(false);
    Check(begun);
    if (o.store)
        Check(CheckStoredFileLimit(writer.Anchor(), files.Inputs()));

    PackProgress progress(files.Inputs(), !o.quiet && port::IsTerminal(2));
    std::string written = o.store ? StoreEntries(files.Inputs(), writer, progress)
                                  : PackEntries(files.Inputs(), o.jobs, writer, progress);
    progress.Clear();
    Check(written);
    Check(writer.Complete());
    Check(writer.CheckAsInstaller(installerName));
    // Still removed by a signal while the file is synced and renamed: once
    // renamed, its temporary name is gone and the removal finds nothing.
    std::string committed = writer.Commit();
    InterruptedTemporary[0] = 0;
    Check(committed);
    if (!o.quiet)
        printf("%s: %zu %s, %llu bytes in, %llu bytes out\n", ShownText(o.output).c_str(),
               inputs.size(), inputs.size() == 1 ? "entry" : "entries",
               (unsigned long long)progress.BytesIn(), (unsigned long long)writer.Size());
}

} // namespace

void AddPackCommand(CLI::App &app) {
    auto o = std::make_shared<PackOptions>();
    CLI::App *cmd = app.add_subcommand("pack", "Write an installer file");
    cmd->add_option("-o,--output", o->output, "Installer file to write")
        ->type_name("OUT")
        ->required();
    cmd->add_option("--title", o->title,
                    "Screen saver title (UTF-8, at most " + std::to_string(PAYLOAD_TITLE_SIZE) +
                        " bytes in Windows-1252)")
        ->type_name("TITLE")
        ->required();
    cmd->add_option("--first-number", o->firstNumber,
                    "File number of the first further data file (0–65535, default 2)")
        ->type_name("N")
        ->check(NumberFrom(0, 65535));
    cmd->add_option(
           "--stub", o->stub,
           "Installer stub (default: qminst-stub.exe beside qminst, else in ../share/qminst/)")
        ->type_name("STUB");
    auto *store = cmd->add_flag("--store", o->store,
                                "Store every entry as it is (default: pack each entry "
                                "where that makes it smaller)");
    cmd->add_flag("--pack", o->pack, "Pack each entry where that makes it smaller (the default)")
        ->excludes(store);
    AddJobsOption(cmd, o->jobs, "Entries packed at the same time");
    cmd->add_flag("-q,--quiet", o->quiet, "Print neither the progress nor the summary");
    cmd->add_flag("--force", o->force,
                  "Pack a screen saver that is not a Windows GUI program all the same");
    cmd->add_option("SAVER.SCR", o->files,
                    "The screen saver, then its main data file (MAIN.DAT), then further "
                    "files")
        ->type_name("")
        ->required();
    cmd->callback([o] {
        // Every failure leaves as a ToolFailure: no other exception reaches main.
        try {
            RunPack(*o);
        } catch (const ToolFailure &) {
            throw;
        } catch (const std::bad_alloc &e) {
            throw ToolFailure(ExitIo, std::string("pack failed: ") + e.what());
        } catch (const std::exception &e) {
            throw ToolFailure(ExitUsage, std::string("pack failed: ") + e.what());
        }
    });
}
