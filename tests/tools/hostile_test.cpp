// Hostile command lines and files, each with the whole output and exit code
// it must give: what a user who tries to make qminst write where it should
// not, or to confuse its messages, would see. Every command runs in the
// case's own folder with relative names, so that the messages are known to
// the byte; a run that fails leaves every file there as it was.
#include "layout.h"
#include "pe_builder.h"
#include "tool_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// Every name below the folder, with a file's size and a hash of its bytes, or
// what else it is.
std::string Fingerprint(const std::string &bytes) {
    // Size and hash keep a failed comparison readable. The hash values are compared within one
    // process, which is as far as std::hash promises the same result.
    return std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>()(bytes));
}

// Taken before and after a run to show that nothing changed. It covers names, kinds and contents,
// but not times or permissions.
std::map<std::string, std::string> Snapshot(const std::string &top) {
    std::map<std::string, std::string> seen;
    for (const auto &e : fs::recursive_directory_iterator(top)) {
        std::string at = fs::relative(e.path(), top).string();
        // AT is the path from the top, so this leaves out hidden names at the top together with
        // everything below them; a hidden file deeper down is still recorded.
        if (at[0] == '.')
            continue; // the runner's own files
        fs::file_status st = e.symlink_status();
        // What is neither a link nor a folder is read as a file. A case must not put a FIFO in its
        // folder, or this would wait for a writer.
        seen[at] = fs::is_symlink(st)     ? "<link>"
                   : fs::is_directory(st) ? "<folder>"
                                          : Fingerprint(Slurp(e.path().string()));
    }
    return seen;
}

// A file offset a payload's bytes lie at, written as list writes it: OFFSET
// bytes after the default stub's anchor, so that the expected texts hold for
// any build of the stub.
std::string AfterAnchor(uint32_t offset) {
    // The function returns a string, so a fatal ASSERT is not possible; a stub that can't be
    // inspected is reported as a failure and the text still gets built.
    InstallerLayout layout;
    EXPECT_EQ(InspectInstaller(Stub, layout), "");
    return std::to_string(layout.anchor + offset);
}

// Unlike a check for part of a message, out and err are compared as a whole, so an extra line or a
// changed word fails the case.
struct Case {
    const char *what;
    std::string setUp; // bash, in the folder; "qm" is the program under test
    std::string args;  // of qminst, as bash reads them
    int exit;
    std::string out, err;
};

class Hostile : public ToolDir {
  protected:
    // Carries out the cases one after the other: fresh folder, two standard inputs, the case's own
    // set-up, a snapshot, the command, then the comparisons.
    void Run(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            // Starting from an empty folder keeps the cases independent, so they can be reordered,
            // added or removed.
            fs::remove_all(dir);
            fs::create_directory(dir);
            // A saver that is a Windows GUI program and a main data file.
            WriteFileBytes(Path("s.scr"), BuildPe(PeShape()).bytes);
            // With the saver's 2560 bytes this makes the 4560 bytes in that the expected pack
            // message names. Changing either input changes sizes and offsets throughout the
            // tables.
            Text("m.dat", 2000);
            // The set-up is joined with &&, so a failing step fails the whole script; "true" fills
            // the place when there is none. The function qm passes its arguments on unchanged
            // through "$@".
            std::string script = "cd '" + dir + "' && qm() { " + Qminst + " \"$@\"; } && " +
                                 (c.setUp.empty() ? "true" : c.setUp);
            // The output of the set-up is dropped but its errors stay visible. A failure here
            // leaves Run, and the cases after it are not tried.
            ASSERT_EQ(system(("bash -c '" + Quoted(script) + "' >/dev/null").c_str()), 0) << c.what;
            // Taken after the set-up, so that the files it makes belong to the state a failing run
            // must leave alone.
            auto before = Snapshot(dir);
            Outcome r = Qm(c.args);
            EXPECT_EQ(r.exit, c.exit) << c.what << "\n" << r.err;
            EXPECT_EQ(r.out, c.out) << c.what;
            EXPECT_EQ(r.err, c.err) << c.what;
            // Successful runs are meant to write files, so just the failing ones are held to an
            // unchanged folder.
            if (c.exit != 0) {
                EXPECT_EQ(Snapshot(dir), before) << c.what << ": the run changed the folder";
            }
        }
    }

  private:
    // TEXT inside single quotes of bash.
    static std::string Quoted(const std::string &text) {
        std::string quoted;
        for (char ch : text)
            quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
        return quoted;
    }
};

// An installer called X.SCR has the very name its saver is extracted under, so extracting into its
// own folder aims at the installer itself.
const std::string PackX = "qm pack --force -q -o X.SCR --title T s.scr m.dat";
const std::string PackHai = "qm pack --force -q -o Hai.exe --title T s.scr m.dat";

TEST_F(Hostile, ExtractNeverWritesOverTheInstallerItReads) {
    // In the second case the installer is reached through a hard link under quite another name, so
    // comparing paths would miss it; the files themselves must be compared. With --skip-existing
    // the installer is just one more file already there: it is kept and the data file is still
    // written.
    Run({
        {"the installer is the saver's target", PackX, "extract X.SCR -d . --overwrite", 1, "",
         "qminst: ./X.SCR is the installer file being read: it would be destroyed\n"
         "qminst: 1 target cannot be written; nothing was extracted\n"},
        {"a hard link of the installer at a data target",
         PackHai + " && mkdir -p out/BRANOVIK/QUELLMAR/Hai && ln Hai.exe "
                   "out/BRANOVIK/QUELLMAR/Hai/Hai.DAT",
         "extract -q --overwrite -d out Hai.exe", 1, "",
         "qminst: out/BRANOVIK/QUELLMAR/Hai/Hai.DAT is the installer file being read: it would "
         "be destroyed\n"
         "qminst: 1 target cannot be written; nothing was extracted\n"},
        {"kept, not replaced, with --skip-existing", PackX, "extract X.SCR -d . --skip-existing", 0,
         "./BRANOVIK/QUELLMAR/X/X.DAT\n", ""},
    });
}

TEST_F(Hostile, PackShowsEveryNameEscapedAndTakesAnyNameTheSystemTakes) {
    // 2 + 243 + 4 bytes. Linux file systems commonly allow 255 bytes in a name, so there is room
    // for 6 more, and a temporary name made by adding a longer ending to this one could not be
    // created.
    const std::string longName = "a." + std::string(243, 'b') + ".exe"; // 249 bytes
    // bash turns $'\n' and $'\e' into the real control bytes, and the messages must show them as
    // \x0a and \x1b. Otherwise a file name could begin a line that looks like the program's own,
    // or clear and colour the terminal. The same goes for the summary of a successful pack, where
    // 4560 is 2560 + 2000.
    Run({
        {"a line break in an input name", "",
         "pack --force -q -o o.exe --title T s.scr m.dat $'a\\nqminst: forged.mid'", 1, "",
         "qminst: cannot read a\\x0aqminst: forged.mid: No such file or directory\n"},
        {"an escape sequence in an input name", "",
         "pack --force -q -o o.exe --title T s.scr $'\\e[2J\\e[31mred.dat'", 1, "",
         "qminst: cannot read \\x1b[2J\\x1b[31mred.dat: No such file or directory\n"},
        {"an escape sequence in the output name", "",
         "pack --force -o $'\\e[31mo.exe' --title T s.scr m.dat", 0,
         "\\x1b[31mo.exe: 2 entries, 4560 bytes in, " + AfterAnchor(504) + " bytes out\n", ""},
        {"an output name with a drive's colon, on Linux a plain name", "",
         "pack --force -q -o C:demo.exe --title T s.scr m.dat", 0, "", ""},
        {"an output name of 249 bytes", "", "pack --force -q -o " + longName + " --title T s.scr",
         0, "", ""},
    });
}

TEST_F(Hostile, NamesAreThoseWindowsMakesAndNoTwoEntriesShareAFile) {
    // Pack refuses to make this clash, so the set-up goes round it: packed as F.exe the entries
    // are F.DAT and FILE0002.DAT, and after the renaming entry 1 becomes FILE0002.DAT as well.
    const std::string clashing =
        "echo x > x.DAT && qm pack --force -q -o F.exe --title T s.scr m.dat "
        "x.DAT && mv F.exe FILE0002.exe";
    // The offsets follow from one another: 122 + 232 = 354 for entry 1 and 354 + 170 = 524 for
    // entry 2, while the total of 4562 is 2560 + 2000 + 2 expanded bytes. A clash is an error for
    // pack, a warning for list and test, and stops extract unless the chosen indexes leave out one
    // of the two. Device names count by the part before the first dot, so nul.x.exe is refused as
    // NUL.
    Run({
        {"two entries installed as one file", "echo x > x.DAT",
         "pack --force -q -o FILE0002.exe --title T s.scr m.dat x.DAT", 1, "",
         "qminst: m.dat and x.DAT would both be installed as FILE0002.DAT (Windows does not tell "
         "the names apart): the installer would write one over the other\n"},
        {"two names that differ only in case", "echo x > x.dat",
         "pack --force -q -o FILE0002.exe --title T s.scr m.dat x.dat", 1, "",
         "qminst: m.dat and x.dat would both be installed as FILE0002.dat (Windows does not tell "
         "the names apart): the installer would write one over the other\n"},
        {"the same file twice", "", "pack --force -q -o o.exe --title T s.scr m.dat m.dat", 1, "",
         "qminst: m.dat is given twice: each file is packed once\n"},
        {"the same file through a hard link", "ln m.dat n.dat",
         "pack --force -q -o o.exe --title T s.scr m.dat n.dat", 1, "",
         "qminst: n.dat is the same file as m.dat: each file is packed once\n"},
        {"a device name as the saver", "", "pack --force -q -o CON.exe --title T s.scr m.dat", 1,
         "",
         "qminst: the output name makes CON.SCR, a device name on Windows: the installer would "
         "open the device in place of the file\n"},
        {"a device name with an extension", "", "pack --force -q -o nul.x.exe --title T s.scr", 1,
         "",
         "qminst: the output name makes NUL.SCR, a device name on Windows: the installer would "
         "open the device in place of the file\n"},
        {"a base name that ends in a blank", "",
         "pack --force -q -o 'a .exe' --title T s.scr m.dat", 1, "",
         "qminst: the output's base name \"a \" ends in a blank, which Windows drops from the data "
         "folder's name: the installer could not write its data files\n"},
        {"an extension that ends in a dot", "echo x > x.",
         "pack --force -q -o o.exe --title T s.scr m.dat x.", 0, "",
         "qminst: warning: x.: Windows drops the trailing dots and blanks of FILE0002.: it is "
         "installed as FILE0002\n"},
        {"list names a clash", clashing, "list FILE0002.exe", 0,
         "Title:             T\n"
         "First file number: 2\n"
         "Checksums:         CRC-32 of the table and of every entry, at offset " +
             AfterAnchor(98) +
             "\n"
             "Index  Role          Kind        Stored    Expanded      Offset  Installed as\n"
             "    0  screen saver  packed         232        2560       " +
             AfterAnchor(122) +
             "  FILE0002.SCR\n"
             "    1  main data     packed         170        2000       " +
             AfterAnchor(354) +
             "  "
             "BRANOVIK\\QUELLMAR\\FILE0002\\FILE0002.DAT\n"
             "    2  data          stored           2           -       " +
             AfterAnchor(524) +
             "  "
             "BRANOVIK\\QUELLMAR\\FILE0002\\FILE0002.DAT\n"
             "Total bytes:       4562\n",
         "qminst: warning: FILE0002.exe: entries 1 and 2 are both installed in "
         "BRANOVIK\\QUELLMAR\\FILE0002 under one name (Windows does not tell case, or trailing "
         "dots and blanks, apart): the installer writes the later over the earlier\n"},
        {"test names a clash", clashing, "test -j 1 FILE0002.exe", 0,
         "    0  packed  FILE0002.SCR                              OK\n"
         "    1  packed  BRANOVIK\\QUELLMAR\\FILE0002\\FILE0002.DAT   OK\n"
         "    2  stored  BRANOVIK\\QUELLMAR\\FILE0002\\FILE0002.DAT   OK\n"
         "3 entries, 0 damaged; every entry checked against its CRC-32: OK means whole, decodable "
         "and unchanged\n",
         "qminst: warning: FILE0002.exe: entries 1 and 2 are both installed in "
         "BRANOVIK\\QUELLMAR\\FILE0002 under one name (Windows does not tell case, or trailing "
         "dots and blanks, apart): the installer writes the later over the earlier\n"},
        {"extract says what the clash is", clashing, "extract -q -d out FILE0002.exe", 1, "",
         "qminst: warning: FILE0002.exe: entries 1 and 2 are both installed in "
         "BRANOVIK\\QUELLMAR\\FILE0002 under one name (Windows does not tell case, or trailing "
         "dots and blanks, apart): the installer writes the later over the earlier\n"
         "qminst: entries 1 and 2 are both out/BRANOVIK/QUELLMAR/FILE0002/FILE0002.DAT (Windows "
         "does not tell their names apart): the later would replace the earlier; give the "
         "entries to extract by index\n"
         "qminst: 1 target cannot be written; nothing was extracted\n"},
        {"extract of one of the two", clashing, "extract -d out FILE0002.exe 0 2", 0,
         "out/FILE0002.SCR\nout/BRANOVIK/QUELLMAR/FILE0002/FILE0002.DAT\n",
         "qminst: warning: FILE0002.exe: entries 1 and 2 are both installed in "
         "BRANOVIK\\QUELLMAR\\FILE0002 under one name (Windows does not tell case, or trailing "
         "dots and blanks, apart): the installer writes the later over the earlier\n"},
        {"extract refuses a device name",
         "qm pack --force -q -o c.exe --title T s.scr && mv c.exe CON.exe",
         "extract -d out CON.exe", 1, "",
         "qminst: warning: CON.exe: its name makes CON.SCR, a device name: Windows opens the "
         "device "
         "in place of the file, so the installer cannot write it; rename the file\n"
         "qminst: entry 0: \"CON.SCR\" is a device name on Windows: the installer's calls would "
         "open the device, not write a file; it is not extracted\n"},
        {"extract places a name as Windows does",
         "echo x > x. && qm pack --force -q -o o.exe --title T s.scr m.dat x.",
         "extract -d out o.exe", 0,
         "out/O.SCR\nout/BRANOVIK/QUELLMAR/o/o.DAT\nout/BRANOVIK/QUELLMAR/o/FILE0002\n", ""},
    });
}

} // namespace
