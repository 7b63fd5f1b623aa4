// Hostile command lines and files, each with the whole output and exit code
// it must give: what a user who tries to make qminst write where it should
// not, or to confuse its messages, would see. Every command runs in the
// case's own folder with relative names, so that the messages are known to
// the byte; a run that fails leaves every file there as it was.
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
    return std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string>()(bytes));
}

std::map<std::string, std::string> Snapshot(const std::string &top) {
    std::map<std::string, std::string> seen;
    for (const auto &e : fs::recursive_directory_iterator(top)) {
        std::string at = fs::relative(e.path(), top).string();
        if (at[0] == '.')
            continue; // the runner's own files
        fs::file_status st = e.symlink_status();
        seen[at] = fs::is_symlink(st)     ? "<link>"
                   : fs::is_directory(st) ? "<folder>"
                                          : Fingerprint(Slurp(e.path().string()));
    }
    return seen;
}

struct Case {
    const char *what;
    std::string setUp; // bash, in the folder; "qm" is the program under test
    std::string args;  // of qminst, as bash reads them
    int exit;
    std::string out, err;
};

class Hostile : public ToolDir {
  protected:
    void Run(const std::vector<Case> &cases) {
        for (const Case &c : cases) {
            fs::remove_all(dir);
            fs::create_directory(dir);
            // A saver that is a Windows GUI program and a main data file.
            WriteFileBytes(Path("s.scr"), BuildPe(PeShape()).bytes);
            Text("m.dat", 2000);
            std::string script = "cd '" + dir + "' && qm() { " + Qminst + " \"$@\"; } && " +
                                 (c.setUp.empty() ? "true" : c.setUp);
            ASSERT_EQ(system(("bash -c '" + Quoted(script) + "' >/dev/null").c_str()), 0) << c.what;
            auto before = Snapshot(dir);
            Outcome r = Qm(c.args);
            EXPECT_EQ(r.exit, c.exit) << c.what << "\n" << r.err;
            EXPECT_EQ(r.out, c.out) << c.what;
            EXPECT_EQ(r.err, c.err) << c.what;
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

const std::string PackX = "qm pack -q -o X.SCR --title T s.scr m.dat";
const std::string PackHai = "qm pack -q -o Hai.exe --title T s.scr m.dat";

TEST_F(Hostile, ExtractNeverWritesOverTheInstallerItReads) {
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
    const std::string longName = "a." + std::string(243, 'b') + ".exe"; // 249 bytes
    Run({
        {"a line break in an input name", "",
         "pack -q -o o.exe --title T s.scr m.dat $'a\\nqminst: forged.mid'", 1, "",
         "qminst: cannot read a\\x0aqminst: forged.mid: No such file or directory\n"},
        {"an escape sequence in an input name", "",
         "pack -q -o o.exe --title T s.scr $'\\e[2J\\e[31mred.dat'", 1, "",
         "qminst: cannot read \\x1b[2J\\x1b[31mred.dat: No such file or directory\n"},
        {"an escape sequence in the output name", "",
         "pack -o $'\\e[31mo.exe' --title T s.scr m.dat", 0,
         "\\x1b[31mo.exe: 2 entries, 4560 bytes in, 38769 bytes out\n", ""},
        {"an output name with a drive's colon, on Linux a plain name", "",
         "pack -q -o C:demo.exe --title T s.scr m.dat", 0, "", ""},
        {"an output name of 249 bytes", "", "pack -q -o " + longName + " --title T s.scr", 0, "",
         ""},
    });
}

} // namespace
