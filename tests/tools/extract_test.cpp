// qminst extract as a user (and an attacker) runs it: an installer file in,
// files below a folder out, and nothing lost or written elsewhere when
// something fails.
#include "payload_records.h"
#include "pe_builder.h"
#include "tool_dir.h"
#include "writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What a folder holds: each name below it, relative, with a file's bytes, or
// what else it is.
typedef std::map<std::string, std::string> Tree;
// Stands for a folder in a Tree, where the value would otherwise be file bytes. A test whose file
// holds just these characters could not be told from a folder.
const std::string FOLDER = "<folder>";

// Tests pack an installer, run the program through Qm and then compare what is on disk with an
// expected Tree, so one equality catches missing, extra and changed files alike.
class Extract : public ToolDir {
  protected:
    // The walk does not descend into linked folders, and the overloads used throw when NAME is
    // missing. A test that expects no folder at all must therefore ask Exists instead.
    Tree TreeOf(const std::string &name) const {
        Tree tree;
        for (const auto &e : fs::recursive_directory_iterator(Path(name))) {
            std::string at = fs::relative(e.path(), Path(name)).string();
            // The status is that of the name itself, not of what a link leads to. A FIFO ends up
            // as "<other>" without being opened, since reading one with no writer would block the
            // test.
            fs::file_status st = e.symlink_status();
            if (fs::is_symlink(st))
                tree[at] = "<link to " + fs::read_symlink(e.path()).string() + ">";
            else if (fs::is_directory(st))
                tree[at] = FOLDER;
            else if (fs::is_regular_file(st))
                tree[at] = Slurp(e.path().string());
            else
                tree[at] = "<other>";
        }
        return tree;
    }

    // Packs Hai.exe: a stored saver, a packed data file and a packed
    // further file. Returns the tree that extracting it makes.
    Tree PackHai(const std::string &name = "Hai.exe") {
        // The sizes matter to other tests: 3000 + 300000 + 5000 = 308000 bytes fix the progress
        // percentages, and the 300000-byte file is the one that must not fit a small disk or a
        // file size limit.
        Random("a.scr", 3000);
        Text("b.dat", 300000);
        Text("c.mid", 5000);
        Outcome r = Qm("pack --force -q -o " + Path(name) + " --title H a.scr b.dat c.mid");
        // A fatal ASSERT can't be used here, because it returns without a value and this function
        // returns a Tree. After a failed pack the caller goes on and fails at its own checks.
        EXPECT_EQ(r.exit, 0) << r.err;
        // The names are spelled out for the base name Hai, so the tree fits only an installer
        // called Hai.exe, in whatever folder. The saver's name is in capitals, the data names keep
        // their case, and entry 2 is numbered FILE0002.
        return {{"HAI.SCR", Slurp(Path("a.scr"))},
                {"BRANOVIK", FOLDER},
                {"BRANOVIK/QUELLMAR", FOLDER},
                {"BRANOVIK/QUELLMAR/Hai", FOLDER},
                {"BRANOVIK/QUELLMAR/Hai/Hai.DAT", Slurp(Path("b.dat"))},
                {"BRANOVIK/QUELLMAR/Hai/FILE0002.mid", Slurp(Path("c.mid"))}};
    }

    // Where the entry table of installer NAME starts.
    uint64_t Records(const std::string &name) { return FirstRecordAt(ListJson(name)); }

    // Removing a tree deletes links and FIFOs themselves and not what links point to, so files
    // planted outside NAME survive a reset.
    void Reset(const std::string &name) {
        fs::remove_all(Path(name));
        fs::create_directories(Path(name));
    }
};

// One real program, one text and one block of noise go through pack, list, test and extract, and
// must come back byte for byte.
TEST_F(Extract, PackedInstallerGivesBackEveryFile) {
    std::vector<uint8_t> program = ReadFileBytes("/bin/true");
    WriteFileBytes(Path("s.scr"), program);
    std::vector<uint8_t> text = Text("m.dat", 70000);
    auto noise = Random("n.mid", 5000); // random bytes do not get smaller: stored
    ASSERT_EQ(Qm("pack --force --pack -o " + Path("Meer.Blick.exe") + " --title Meer " +
                 Path("s.scr") + " " + Path("m.dat") + " " + Path("n.mid"))
                  .exit,
              0);
    nlohmann::json j = ListJson("Meer.Blick.exe");
    EXPECT_EQ(j["entries"][0]["packed"], true);
    EXPECT_EQ(j["entries"][1]["packed"], true);
    EXPECT_EQ(j["entries"][2]["packed"], false);
    EXPECT_EQ(j["entries"][1]["expanded_size"], 70000);
    // Text must shrink to under a quarter, here below 17500 bytes, so that a packer that merely
    // marks entries as packed doesn't pass.
    EXPECT_LT(j["entries"][1]["stored_size"].get<int>(), 70000 / 4);
    // The total counts expanded sizes: the program's own length plus 75000, whatever the entries
    // take up in the installer.
    EXPECT_EQ(j["total_bytes"], program.size() + 70000 + 5000);

    Outcome t = Qm("test " + Path("Meer.Blick.exe"));
    EXPECT_EQ(t.exit, 0) << t.out << t.err;

    Outcome r = Qm("extract -q -d " + Path("out") + " " + Path("Meer.Blick.exe"));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "") << "-q prints nothing";
    // The two dots in Meer.Blick.exe show the two naming rules apart: the saver's name stops at
    // the first dot and is put in capitals, while the data folder and data file lose just the last
    // extension.
    EXPECT_EQ(ReadFileBytes(Path("out/MEER.SCR")), program);
    EXPECT_EQ(ReadFileBytes(Path("out/BRANOVIK/QUELLMAR/Meer.Blick/Meer.Blick.DAT")), text);
    EXPECT_EQ(ReadFileBytes(Path("out/BRANOVIK/QUELLMAR/Meer.Blick/FILE0002.mid")), noise);

    // With --flat the data file lands directly in the given folder, without the BRANOVIK/QUELLMAR
    // levels.
    ASSERT_EQ(Qm("extract --flat -q -d " + Path("flat") + " " + Path("Meer.Blick.exe")).exit, 0);
    EXPECT_EQ(ReadFileBytes(Path("flat/Meer.Blick.DAT")), text);
}

TEST_F(Extract, WithoutADirectoryMakesOneNamedAfterTheInstaller) {
    Random("a.scr", 100);
    // Packed once and copied under each name below. The names that extract makes follow the
    // installer's present file name, not the one it was packed under.
    ASSERT_EQ(Qm("pack --force -q -o x.exe --title W a.scr").exit, 0);
    // In the cases below, Wal has no extension to drop, so its folder gets "-files" added. Grüße
    // keeps ü and ß while the plain letters become capitals. Łosoś has letters that turn into "?",
    // which is refused as a folder name but accepted with a warning once -d names the folder. For
    // .exe nothing is left to name a folder by.
    struct Case {
        const char *installer;
        const char *args;
        int exit;
        const char *saver; // where the saver lands; "" when nothing is written
        const char *err;   // a part of the error, or "" for none
    } cases[] = {
        {"Wal.exe", "", 0, "Wal/WAL.SCR", ""},
        {"Wal", "", 0, "Wal-files/WAL.SCR", ""}, // never a folder of the installer's own name
        {"Grüße.exe", "", 0, "Grüße/GRüßE.SCR", ""},
        {"Łosoś.exe", "", 1, "", "; -d names a folder to extract it into\n"},
        {"Łosoś.exe", "-d out", 0, "out/?OSO?.SCR", "qminst: warning: Łosoś.exe: "},
        {".exe", "", 1, "", "; -d names a folder to extract it into\n"},
    };
    int run = 0;
    for (const Case &c : cases) {
        // Each case gets a folder of its own, so nothing an earlier case wrote can be in the way
        // or be counted below.
        std::string in = "run" + std::to_string(run++);
        fs::create_directories(Path(in));
        fs::copy_file(Path("x.exe"), Path(in + "/" + c.installer));
        Outcome r = Qm(std::string("extract ") + c.args + " " + c.installer, Path(in));
        EXPECT_EQ(r.exit, c.exit) << c.installer << ": " << r.err;
        // Searching for "" succeeds at position 0, so this line proves nothing for cases without
        // an error. The next check covers them by asking that the error output be empty exactly
        // when none is expected.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.installer << ": " << r.err;
        EXPECT_EQ(r.err.empty(), *c.err == 0) << c.installer << ": " << r.err;
        if (*c.saver) {
            // The installer has a single entry, so the whole output is one path, relative to the
            // folder the command ran in.
            EXPECT_EQ(r.out, std::string(c.saver) + "\n") << c.installer;
            EXPECT_EQ(Slurp(Path(in + "/" + c.saver)), Slurp(Path("a.scr"))) << c.installer;
        } else {
            EXPECT_EQ(TreeOf(in).size(), 1u) << c.installer << ": the installer alone";
        }
    }
}

TEST_F(Extract, ProgressOnATerminalNothingWithQuiet) {
    PackHai();
    auto onTerminal = [&](const std::string &args) {
        // script runs the command on a pseudo-terminal, which a plain pipe is not; -e passes on
        // the command's exit code and /dev/null takes the recording. The command stands in double
        // quotes, so ARGS must not contain any. The terminal turns each line feed into "\r\n", as
        // the expected texts show.
        std::string cmd = "script -qec \"" + Qminst + " extract " + args + "\" /dev/null";
        FILE *p = popen(cmd.c_str(), "r");
        std::string seen;
        char buf[4096];
        // A failed popen leaves p null: the loop is then skipped and the -1 below fails the check
        // instead of crashing the test.
        for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
            seen.append(buf, n);
        EXPECT_EQ(p ? pclose(p) : -1, 0) << args << ": " << seen;
        return seen;
    };
    // The percentage is of expanded bytes finished before the entry named: 0 for the saver, 3000
    // of 308000 (0.97, shown as 0) for Hai.DAT and 303000 of 308000 (98.4, shown as 98) for the
    // last. "\033[K" clears the rest of the line, so a shorter text leaves no remains of a longer
    // one. One job keeps the sequence predictable.
    std::string seen = onTerminal("-j 1 -d " + Path("shown") + " " + Path("Hai.exe"));
    // Each name printed takes the place of the progress line, which then
    // names the entry being waited for, and is cleared at the end.
    for (const std::string &part :
         {"\r  0%  HAI.SCR\033[K\r\033[K" + Path("shown/HAI.SCR") + "\r\n",
          "\r  0%  BRANOVIK\\QUELLMAR\\Hai\\Hai.DAT\033[K\r\033[K" +
              Path("shown/BRANOVIK/QUELLMAR/Hai/Hai.DAT"),
          "\r 98%  BRANOVIK\\QUELLMAR\\Hai\\FILE0002.mid\033[K\r\033[K" +
              Path("shown/BRANOVIK/QUELLMAR/Hai/FILE0002.mid") + "\r\n"})
        EXPECT_NE(seen.find(part), std::string::npos) << seen;
    // The empty output counts for something because this run is on a terminal too, where progress
    // would otherwise appear.
    EXPECT_EQ(onTerminal("-q -d " + Path("quiet") + " " + Path("Hai.exe")), "");
    EXPECT_EQ(TreeOf("quiet"), TreeOf("shown"));
}

// Two ways to do harm by extracting: replacing a file the user did not offer, and following a link
// out of the chosen folder.
TEST_F(Extract, NeverReplacesOrLeavesTheDirectory) {
    Random("a.scr", 100);
    Random("b.dat", 100);
    ASSERT_EQ(Qm("pack --force -o " + Path("Hai.exe") + " --title H " + Path("a.scr") + " " +
                 Path("b.dat"))
                  .exit,
              0);
    mkdir(Path("out").c_str(), 0755);
    WriteFileBytes(Path("out/HAI.SCR"), {'o', 'l', 'd'});
    Outcome r = Qm("extract -q -d " + Path("out") + " " + Path("Hai.exe"));
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("--overwrite"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(Path("out/HAI.SCR")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Qm("extract -q --overwrite -d " + Path("out") + " " + Path("Hai.exe")).exit, 0);
    // The saver is 100 bytes and the planted file 3, so the size alone shows that the replacement
    // took place.
    EXPECT_EQ(ReadFileBytes(Path("out/HAI.SCR")).size(), 100u);

    // A link planted where a data directory goes is not followed.
    mkdir(Path("elsewhere").c_str(), 0755);
    // Were the link followed, the run would create QUELLMAR inside elsewhere, which is what the
    // last check looks for.
    mkdir(Path("out2").c_str(), 0755);
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("out2/BRANOVIK").c_str()), 0);
    r = Qm("extract -q -d " + Path("out2") + " " + Path("Hai.exe"));
    EXPECT_NE(r.exit, 0);
    EXPECT_FALSE(Exists("elsewhere/QUELLMAR"));
}

// Damage in an installer ends with exit code 2, as opposed to 1 for refused requests and failed
// writes. The other tests keep to the same split.
TEST_F(Extract, DamagedEntriesAreReportedAndNotLeftBehind) {
    Tree good = PackHai();
    std::vector<uint8_t> file = ReadFileBytes(Path("Hai.exe"));
    // Entry 1 now claims 0x1000000 bytes, that is 16 MiB. The table's place is taken from the
    // installer on disk, which is still whole at this point.
    PatchRecord(file, Records("Hai.exe"), 1, RECORD_STORED_SIZE,
                0x1000000); // entry 1 runs past the end
    // The damaged copy keeps the file name Hai.exe in another folder, so that the extracted names
    // stay those of the good tree.
    fs::create_directories(Path("bad"));
    WriteFileBytes(Path("bad/Hai.exe"), file);

    Outcome t = Qm("test bad/Hai.exe");
    EXPECT_EQ(t.exit, 2);
    EXPECT_NE(t.out.find("OK"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("FAILED"), std::string::npos) << t.out;

    Outcome r = Qm("extract -q -d out bad/Hai.exe");
    EXPECT_EQ(r.exit, 2);
    // The expected tree holds the saver alone: Hai.DAT, the entry after it and the folders for
    // both are absent.
    EXPECT_EQ(TreeOf("out"), (Tree{{"HAI.SCR", good["HAI.SCR"]}}))
        << "the whole entry, and no folder made for the damaged one";
}

// Replacing with --overwrite must not cost the old file when the new bytes turn out to be bad. The
// output folder is filled once and then used for every damaged copy in turn.
TEST_F(Extract, OverwriteWithADamagedCopyKeepsEveryGoodFile) {
    Tree good = PackHai();
    ASSERT_EQ(Qm("extract -q -d out Hai.exe").exit, 0);
    ASSERT_EQ(TreeOf("out"), good);
    // Each case starts from its own copy of these whole bytes, so the patches below do not add up.
    const std::vector<uint8_t> bytes = ReadFileBytes(Path("Hai.exe"));
    nlohmann::json j = ListJson("Hai.exe");
    uint64_t records = Records("Hai.exe");
    // Both numbers are read from the good installer's listing. The first case cuts the file at
    // datAt + datStored / 2, which leaves the saver whole, half of the data stream, and nothing of
    // the last entry.
    uint32_t datStored = j["entries"][1]["stored_size"], datAt = j["entries"][1]["data_offset"];
    struct Case {
        const char *what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"cut inside the data file's stream",
         std::vector<uint8_t>(bytes.begin(), bytes.begin() + datAt + datStored / 2)},
        {"the data file's stream 40 bytes short", bytes},
        {"the last entry reaching past the file", bytes},
    };
    PatchRecord(cases[1].file, records, 1, RECORD_STORED_SIZE, datStored - 40);
    PatchRecord(cases[2].file, records, 2, RECORD_STORED_SIZE, 0x1000000);
    fs::create_directories(Path("copy"));
    for (const Case &c : cases) {
        WriteFileBytes(Path("copy/Hai.exe"), c.file);
        Outcome r = Qm("extract -q --overwrite -d out copy/Hai.exe");
        EXPECT_EQ(r.exit, 2) << c.what << ": " << r.err;
        // rfind with position 0 tests for a prefix: the message must begin with the program's name
        // and the path as typed.
        EXPECT_EQ(r.err.rfind("qminst: copy/Hai.exe: ", 0), 0u) << c.what << ": " << r.err;
        // Entries still whole in the copy carry the same bytes as the files already there, so
        // replacing them does not show. A shortened, missing or leftover temporary file does.
        EXPECT_EQ(TreeOf("out"), good) << c.what << ": every file as it was, no temporary left";
    }
}

// Opening the target and writing into it would change a hard or symbolic link's other file, create
// the file a dangling link names, or wait for a reader on a FIFO. Putting a new file in the
// target's place avoids all of these.
TEST_F(Extract, LinksAndFifosAtATargetAreReplacedNeverWrittenThrough) {
    Tree good = PackHai();
    struct Case {
        const char *what;
        // Returns 0 on success, as the system calls it wraps do, so the loop can check the
        // planting in the same way for each kind.
        std::function<int()> plant; // puts something at out/HAI.SCR
    } cases[] = {
        {"hard link", [&] { return link(Path("victim").c_str(), Path("out/HAI.SCR").c_str()); }},
        {"symbolic link",
         [&] { return symlink(Path("victim").c_str(), Path("out/HAI.SCR").c_str()); }},
        {"dangling symbolic link",
         [&] { return symlink(Path("planted").c_str(), Path("out/HAI.SCR").c_str()); }},
        {"FIFO", [&] { return mkfifo(Path("out/HAI.SCR").c_str(), 0644); }},
    };
    for (const Case &c : cases) {
        // Written afresh for each kind, so that damage done in one round can't be blamed on the
        // next.
        WriteFileBytes(Path("victim"), {'m', 'i', 'n', 'e'});
        Reset("out");
        ASSERT_EQ(c.plant(), 0) << c.what;
        Outcome r = Qm("extract -q --overwrite -d out Hai.exe");
        EXPECT_EQ(r.exit, 0) << c.what << ": " << r.err;
        EXPECT_EQ(TreeOf("out"), good) << c.what;
        // For the hard link this is the telling check, since a Tree shows the same bytes whether
        // or not the name still shares its file with the victim.
        EXPECT_EQ(Slurp(Path("victim")), "mine") << c.what;
        EXPECT_FALSE(Exists("planted")) << c.what;
    }
}

TEST_F(Extract, FilesInTheWayAreListedFirstThenKeptOrReplacedAsAsked) {
    Tree good = PackHai();
    // Blocks two of the three targets, one with a FIFO and one with an old file, and leaves
    // FILE0002.mid free. It runs once for the expected trees and again before every case.
    auto plant = [&] {
        Reset("out");
        fs::create_directories(Path("out/BRANOVIK/QUELLMAR/Hai"));
        WriteFileBytes(Path("out/BRANOVIK/QUELLMAR/Hai/Hai.DAT"), {'o', 'l', 'd'});
        ASSERT_EQ(mkfifo(Path("out/HAI.SCR").c_str(), 0644), 0); // listed, never opened
    };
    plant();
    Tree before = TreeOf("out"), kept = before;
    // With --skip-existing the result is what was there plus the one file that had a free place.
    kept["BRANOVIK/QUELLMAR/Hai/FILE0002.mid"] = good["BRANOVIK/QUELLMAR/Hai/FILE0002.mid"];
    // Without a flag, everything in the way is reported at once and nothing is written, not even
    // the entry whose place is free. Skipping counts as success and prints just the file it wrote.
    struct Case {
        const char *flag;
        int exit;
        std::string out, err;
        Tree after;
    } cases[] = {
        {"", 1, "",
         "qminst: out/HAI.SCR exists\n"
         "qminst: out/BRANOVIK/QUELLMAR/Hai/Hai.DAT exists\n"
         "qminst: 2 files are in the way; --overwrite replaces them, --skip-existing keeps them\n",
         before},
        {"--skip-existing", 0, "out/BRANOVIK/QUELLMAR/Hai/FILE0002.mid\n", "", kept},
        {"--overwrite", 0,
         "out/HAI.SCR\nout/BRANOVIK/QUELLMAR/Hai/Hai.DAT\nout/BRANOVIK/QUELLMAR/Hai/FILE0002.mid\n",
         "", good},
    };
    for (const Case &c : cases) {
        plant();
        Outcome r = Qm(std::string("extract ") + c.flag + " -d out Hai.exe");
        EXPECT_EQ(r.exit, c.exit) << c.flag;
        EXPECT_EQ(r.out, c.out) << c.flag;
        EXPECT_EQ(r.err, c.err) << c.flag;
        EXPECT_EQ(TreeOf("out"), c.after) << c.flag;
    }

    // What no flag replaces: a folder at a target, a link where a folder goes.
    for (const char *flag : {"", "--overwrite", "--skip-existing"}) {
        // The count of 3 in the message is the saver, blocked by a folder, plus the two data files
        // that lie below the linked BRANOVIK. The link itself is reported once, not once for each
        // file behind it.
        Reset("out");
        fs::create_directories(Path("out/HAI.SCR"));
        ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("out/BRANOVIK").c_str()), 0);
        before = TreeOf("out");
        Outcome r = Qm(std::string("extract ") + flag + " -d out Hai.exe");
        EXPECT_EQ(r.exit, 1) << flag;
        EXPECT_EQ(r.err, "qminst: out/HAI.SCR is a folder; it is never replaced\n"
                         "qminst: cannot use out/BRANOVIK: a symbolic link, never followed\n"
                         "qminst: 3 targets cannot be written; nothing was extracted\n")
            << flag;
        EXPECT_EQ(TreeOf("out"), before) << flag;
    }
}

TEST_F(Extract, ChosenEntriesAndStandardOutput) {
    Tree good = PackHai();
    std::vector<uint8_t> bytes = ReadFileBytes(Path("Hai.exe"));
    nlohmann::json j = ListJson("Hai.exe");
    // Entry 1 loses the last 40 bytes of its stream while its place in the file stays valid, so
    // the fault comes to light when the entry is read.
    PatchRecord(bytes, Records("Hai.exe"), 1, RECORD_STORED_SIZE,
                j["entries"][1]["stored_size"].get<uint32_t>() - 40);
    ResealTable(bytes, j); // the stream's own fault, not the table's CRC
    fs::create_directories(Path("bad"));
    WriteFileBytes(Path("bad/Hai.exe"), bytes);
    bytes = ReadFileBytes(Path("Hai.exe"));
    // Here entry 1 is untouched and the fault lies in entry 2, so writing entry 1 to standard
    // output must give all its bytes and still end with 2.
    PatchRecord(bytes, Records("Hai.exe"), 2, RECORD_STORED_SIZE,
                0x1000000); // the last entry runs past the end
    fs::create_directories(Path("late"));
    WriteFileBytes(Path("late/Hai.exe"), bytes);
    const std::string dat = good["BRANOVIK/QUELLMAR/Hai/Hai.DAT"];
    // Valid indexes are 0 to 2. Standard output takes exactly one entry, so both no index and two
    // indexes are refused, and bytes of a damaged entry must not reach the output before the
    // damage is known.
    struct Case {
        std::string args;
        int exit;
        std::string out;
        const char *err; // a part of the error, or "" for none
    } cases[] = {
        {"-p Hai.exe 1", 0, dat, ""},
        {"--stdout Hai.exe 0", 0, good["HAI.SCR"], ""},
        {"-p Hai.exe", 1, "", "--stdout writes one entry: give its index"},
        {"-p Hai.exe 0 1", 1, "", "--stdout writes one entry: give its index"},
        {"-p Hai.exe 3", 1, "", "Hai.exe has no entry 3 (it has 3 entries)"},
        {"-p bad/Hai.exe 1", 2, "", "bad/Hai.exe: entry 1: "},    // nothing of a damaged entry
        {"-p late/Hai.exe 1", 2, dat, "late/Hai.exe: entry 2: "}, // a whole entry, then the fault
    };
    for (const Case &c : cases) {
        Outcome r = Qm("extract " + c.args);
        EXPECT_EQ(r.exit, c.exit) << c.args << ": " << r.err;
        // Compared inside EXPECT_TRUE so that a mismatch reports a length instead of printing up
        // to 300000 bytes.
        EXPECT_TRUE(r.out == c.out) << c.args << ": " << r.out.size() << " bytes out";
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(r.err.empty(), *c.err == 0) << c.args << ": " << r.err;
    }

    // Entries by index, in entry order; no folder is made that nothing needs.
    Outcome r = Qm("extract -d some Hai.exe 2 0 2");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "some/HAI.SCR\nsome/BRANOVIK/QUELLMAR/Hai/FILE0002.mid\n");
    Tree some = good;
    // The folders stay in the expected tree because FILE0002.mid still needs them. With the saver
    // alone, below, none of them may appear.
    some.erase("BRANOVIK/QUELLMAR/Hai/Hai.DAT");
    EXPECT_EQ(TreeOf("some"), some);
    EXPECT_EQ(Qm("extract -d saver Hai.exe 0").exit, 0);
    EXPECT_EQ(TreeOf("saver"), (Tree{{"HAI.SCR", good["HAI.SCR"]}}));
    // Index 0 is valid and 3 is not. All indexes have to be checked before anything is made, hence
    // no folder "none".
    r = Qm("extract -d none Hai.exe 0 3");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.err, "qminst: Hai.exe has no entry 3 (it has 3 entries)\n");
    EXPECT_FALSE(Exists("none"));
}

// A small file system mounted for one test, gone with it.
struct SmallMount {
    std::string at;
    bool mounted = false;
    std::string problem;
    // The mount point may be left from an earlier round, so the result of mkdir is not looked at.
    // Mounting usually needs privileges; on failure the reason is kept for the test to report, and
    // the object then has nothing to undo.
    SmallMount(const std::string &path, const char *options) : at(path) {
        mkdir(at.c_str(), 0755);
        mounted = mount("qminst-test", at.c_str(), "tmpfs", 0, options) == 0;
        if (!mounted)
            problem = strerror(errno);
    }
    ~SmallMount() {
        // MNT_DETACH takes the mount out of the tree even while something still uses it. A
        // destructor can't return an error, so a failure is added to the test's result. The object
        // must not be copied, or the same mount would be undone twice.
        if (mounted && umount2(at.c_str(), MNT_DETACH) != 0)
            ADD_FAILURE() << "cannot unmount " << at;
    }
};

TEST_F(Extract, AFullDiskOrAReadOnlyFolderIsExitOneWithTheReasonAndLosesNothing) {
    PackHai();
    // The 64 KiB disk can't hold the 300000 bytes of Hai.DAT. The 1 MiB one could, so there the
    // failure can come from the read-only state alone.
    struct Case {
        const char *what;
        const char *options;
        bool readOnly;
        const char *reason;
    } cases[] = {
        {"full disk", "size=64k", false, "No space left on device"},
        {"read-only", "size=1m", true, "Read-only file system"},
    };
    for (const Case &c : cases) {
        // Lives for one round: its destructor unmounts before the next round mounts at the same
        // path, and also when an ASSERT or the skip leaves the test early.
        SmallMount disk(Path("disk"), c.options);
        if (!disk.mounted) {
            GTEST_SKIP() << "SKIPPED LOUDLY: no tmpfs can be mounted here (" << disk.problem
                         << "); full disks are not tested";
        }
        // The old file must be in place before the remount, since nothing can be created
        // afterwards.
        fs::create_directories(Path("disk/BRANOVIK/QUELLMAR/Hai"));
        WriteFileBytes(Path("disk/BRANOVIK/QUELLMAR/Hai/Hai.DAT"), {'o', 'l', 'd'});
        if (c.readOnly) {
            // MS_REMOUNT changes the flags of the existing mount and keeps its contents, so the
            // old file is still there to lose.
            ASSERT_EQ(
                mount(nullptr, Path("disk").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                << strerror(errno);
        }
        Outcome r = Qm("extract -q --overwrite -j 1 -d disk Hai.exe 1");
        EXPECT_EQ(r.exit, 1) << c.what << ": " << r.err;
        EXPECT_EQ(r.err, std::string("qminst: cannot write disk/BRANOVIK/QUELLMAR/Hai/Hai.DAT: ") +
                             c.reason + "\n")
            << c.what;
        EXPECT_EQ(TreeOf("disk"), (Tree{{"BRANOVIK", FOLDER},
                                        {"BRANOVIK/QUELLMAR", FOLDER},
                                        {"BRANOVIK/QUELLMAR/Hai", FOLDER},
                                        {"BRANOVIK/QUELLMAR/Hai/Hai.DAT", "old"}}))
            << c.what << ": the old file, and no temporary file left";
    }
}

// Going over the limit also raises SIGXFSZ, which by default kills the process. The test asks for
// a normal exit with code 1 and a message, so the run has to outlive that signal.
TEST_F(Extract, AFileSizeLimitIsAWriteErrorThatLeavesNothingBehind) {
    PackHai();
    // 100 blocks of 1 KiB: the saver fits, the 300,000-byte data file does not.
    std::string line = "cd '" + dir + "' && ulimit -f 100 && " + Qminst +
                       " extract -q -j 1 -d out Hai.exe </dev/null 2>" + Path(".err");
    // bash is named explicitly because the unit of "ulimit -f" differs between shells; in bash,
    // 100 means 102400 bytes.
    int status = system(("bash -c \"" + line + "\"").c_str());
    std::string err = Slurp(Path(".err"));
    unlink(Path(".err").c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << ": " << err;
    EXPECT_EQ(err, "qminst: cannot write out/BRANOVIK/QUELLMAR/Hai/Hai.DAT: File too large\n");
    // The third file, 5000 bytes, would fit but is not expected either: nothing after the failed
    // entry is left in the folder.
    EXPECT_EQ(TreeOf("out"), (Tree{{"HAI.SCR", Slurp(Path("a.scr"))}}))
        << "no temporary file, no empty folder";
}

TEST_F(Extract, AFolderSwappedForALinkDuringTheRunNeverLeadsOutside) {
    InstallerContents contents;
    memcpy(contents.title, "R", 1);
    for (int i = 0; i < 24; i++) {
        InstallerEntry e;
        // Sizes run from 200 to 223 and fill bytes from 'a' to 'x', so no two entries have the
        // same contents.
        e.data.assign(200 + i, (uint8_t)('a' + i));
        memcpy(e.extension, ".BIN", 4);
        contents.entries.push_back(e);
    }
    ASSERT_EQ(WriteInstaller(Stub, Path("Hai.exe"), contents), "");
    // Everything a followed link would need to succeed is there outside.
    fs::create_directories(Path("outside/QUELLMAR/Hai"));
    // The folder and the link must both exist before the swapping starts, because RENAME_EXCHANGE
    // fails if either name is missing.
    fs::create_directories(Path("race/BRANOVIK"));
    ASSERT_EQ(symlink(Path("outside").c_str(), Path("race/link").c_str()), 0);
    // Taken before the fork, so it shows the outside folder before any run could reach it.
    const Tree outside = TreeOf("outside");

    // Swaps the folder and the link, each move whole, so that one of them
    // always stands at race/BRANOVIK.
    pid_t swapper = fork();
    // The child never leaves this loop by itself and so never returns into the test framework; the
    // parent kills it after the last run.
    if (swapper == 0) {
        std::string folder = Path("race/BRANOVIK"), link = Path("race/link");
        for (;;)
            renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
    std::map<int, int> exits;
    // Sixty runs give the swap many chances to fall between a check and a write. From the second
    // on, files of an earlier run may be in the way, hence --overwrite.
    for (int run = 0; run < 60; run++)
        exits[Qm("extract -q --overwrite -d race Hai.exe").exit]++;
    // The swapper is stopped and reaped before anything is checked, so no process is left behind.
    kill(swapper, SIGKILL);
    waitpid(swapper, nullptr, 0);
    EXPECT_EQ(TreeOf("outside"), outside) << "nothing written outside the folder";
    for (auto [code, runs] : exits)
        EXPECT_TRUE(code == 0 || code == 1) << runs << " runs ended with " << code;
    // Without one successful run the test would prove little, as refusing every time would also
    // leave the outside untouched. Reading exits[0] adds a zero count if there was none, which
    // then fails here.
    EXPECT_GT(exits[0], 0) << "a run that met the folder, not the link, extracted it";
}

TEST_F(Extract, EveryNumberOfJobsGivesTheSameFilesAndMessages) {
    std::string files;
    for (int i = 0; i < 14; i++) {
        std::string name = "f" + std::to_string(i) + ".b" + std::to_string(i);
        // Files 2, 5, 8 and 11 are noise and the other ten are text, so stored and packed entries
        // of varying size are mixed. The entries damaged below, 4 and 9, are both text.
        if (i % 3 == 2)
            Random(name, 9000 + 1000 * i, i);
        else
            Text(name, 20000 + 3000 * i);
        files += " " + name;
    }
    ASSERT_EQ(Qm("pack --force -q -o Hai.exe --title T" + files).exit, 0);
    // Two packed entries damaged: their messages come in entry order.
    std::vector<uint8_t> bytes = ReadFileBytes(Path("Hai.exe"));
    nlohmann::json j = ListJson("Hai.exe");
    // The patches go into the bytes in memory, and the file is rewritten after the loop, so
    // Records reads an undamaged table both times.
    for (int i : {4, 9})
        PatchRecord(bytes, Records("Hai.exe"), i, RECORD_STORED_SIZE,
                    j["entries"][i]["stored_size"].get<uint32_t>() - 30);
    WriteFileBytes(Path("Hai.exe"), bytes);

    Outcome first;
    Tree firstTree;
    for (const char *jobs : {"1", "8", "3"}) {
        std::string run = std::string("j") + jobs;
        // Each run works in a folder of its own but is given the same relative names, so the
        // outputs can be compared to the byte.
        fs::create_directories(Path(run));
        Outcome r = Qm("extract -j " + std::string(jobs) + " -d out ../Hai.exe", Path(run));
        Tree tree = TreeOf(run + "/out");
        // The run with one job comes first and is the reference: 14 entries less 2 damaged make 12
        // files, plus three folders. Later runs are compared with it, not checked again on their
        // own.
        if (firstTree.empty()) {
            first = r;
            firstTree = tree;
            EXPECT_EQ(r.exit, 2);
            EXPECT_EQ(tree.size(), 12u + 3) << "12 whole entries and their three folders";
            EXPECT_NE(r.err.find("entry 4: "), std::string::npos) << r.err;
            EXPECT_LT(r.err.find("entry 4: "), r.err.find("entry 9: ")) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit, first.exit) << "-j " << jobs;
        EXPECT_EQ(r.out, first.out) << "-j " << jobs;
        EXPECT_EQ(r.err, first.err) << "-j " << jobs;
        EXPECT_TRUE(tree == firstTree) << "-j " << jobs;
    }
}

TEST_F(Extract, ManyEntriesWithSomeKeptGiveTheSameFilesAndNamesForEveryNumberOfJobs) {
    // Enough entries that the threads take them in batches of many.
    const int count = 900;
    InstallerContents contents;
    memcpy(contents.title, "M", 1);
    for (int i = 0; i < count; i++) {
        InstallerEntry e;
        // The contents follow from the index, so a mix-up between threads shows. Entry 11, for
        // one, is 1 + 11 = 12 bytes of 'l', as checked below.
        e.data.assign(1 + i % 50, (uint8_t)('a' + i % 26));
        memcpy(e.extension, ".BIN", 4);
        contents.entries.push_back(e);
    }
    ASSERT_EQ(WriteInstaller(Stub, Path("Viele.exe"), contents), "");
    std::string expected;
    for (int i = 0; i < count; i++) {
        char name[32];
        // Entries 0 and 1 have names of their own and the rest are numbered by index. The first
        // two formats have no place for i, which is then simply ignored.
        snprintf(name, sizeof name,
                 i == 0   ? "VIELE.SCR"
                 : i == 1 ? "Viele.DAT"
                          : "FILE%04d.BIN",
                 i);
        std::string at = std::string(i == 0 ? "" : "BRANOVIK/QUELLMAR/Viele/") + name;
        // Every seventh entry from 3 on is kept and so not printed: 129 of 900, leaving 771 lines
        // in entry order.
        if (i % 7 != 3)
            expected += "out/" + at + "\n";
    }
    Tree first;
    for (const char *jobs : {"1", "8", "3"}) {
        std::string run = std::string("j") + jobs;
        fs::create_directories(Path(run + "/out/BRANOVIK/QUELLMAR/Viele"));
        // Steps through the same indexes that were left out of the expected output. None of them
        // is 0 or 1, so the FILE pattern fits each one.
        for (int i = 3; i < count; i += 7) { // kept by --skip-existing
            char name[32];
            snprintf(name, sizeof name, "FILE%04d.BIN", i);
            WriteFileBytes(Path(run + "/out/BRANOVIK/QUELLMAR/Viele/" + name), {'o', 'l', 'd'});
        }
        Outcome r = Qm("extract --skip-existing -j " + std::string(jobs) + " -d out ../Viele.exe",
                       Path(run));
        EXPECT_EQ(r.exit, 0) << "-j " << jobs << ": " << r.err;
        EXPECT_TRUE(r.out == expected) << "-j " << jobs << ":\n" << r.out;
        Tree tree = TreeOf(run + "/out");
        // Entry 10 is one of those kept (10 % 7 is 3) and must still hold the old bytes, while its
        // neighbour 11 is new.
        EXPECT_EQ(tree["BRANOVIK/QUELLMAR/Viele/FILE0010.BIN"], "old");
        EXPECT_EQ(tree["BRANOVIK/QUELLMAR/Viele/FILE0011.BIN"], std::string(12, 'l'));
        if (first.empty())
            first = tree;
        EXPECT_TRUE(tree == first) << "-j " << jobs;
    }
}

TEST_F(Extract, ASignalThatEndsTheRunRemovesItsTemporaryFiles) {
    // Thousands of entries whose names fill a pipe nobody reads: the run
    // stops at a name with finished files waiting for their turn.
    InstallerContents contents;
    memcpy(contents.title, "S", 1);
    // Even without the folder in front, a line such as out/BRANOVIK/QUELLMAR/Hai/FILE0002.BIN
    // takes 39 bytes, so 3000 of them come to about 117000, well over the 65536 a Linux pipe
    // normally holds.
    for (int i = 0; i < 3000; i++) {
        InstallerEntry e;
        e.data.assign(10, 'x');
        memcpy(e.extension, ".BIN", 4);
        contents.entries.push_back(e);
    }
    ASSERT_EQ(WriteInstaller(Stub, Path("Hai.exe"), contents), "");
    // Where the saver and the entries from 1 on go: each temporary file is
    // beside its target.
    std::string installed = ListJson("Hai.exe")["entries"][1]["installed_as"];
    std::replace(installed.begin(), installed.end(), '\\', '/');
    const std::string saverFolder = Path("out");
    const std::string dataFolder = Path("out/" + installed.substr(0, installed.rfind('/')));
    std::vector<std::string> seen; // the temporary files' paths
    // Scans again on each call and refills seen, so the paths always belong to the latest count.
    auto temporaries = [&] {
        seen.clear();
        for (const auto &e : fs::recursive_directory_iterator(Path("out")))
            if (e.path().filename().string().find(".partial") != std::string::npos)
                seen.push_back(e.path().string());
        return (int)seen.size();
    };
    // Made in advance because the scan would throw on a missing folder if it came before the child
    // had created it.
    fs::create_directories(Path("out"));
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Started directly and not through Qm, so that the process id is that of the program itself:
    // the signal reaches it and waitpid tells how it ended.
    pid_t child = fork();
    if (child == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        execl(Qminst.c_str(), "qminst", "extract", "-j", "4", "-d", Path("out").c_str(),
              Path("Hai.exe").c_str(), (char *)nullptr);
        // Reached when execl fails. _exit leaves at once, without running the test program's own
        // cleanup in the child.
        _exit(127);
    }
    // The parent keeps the reading end open, without reading, until the child is gone. Were it
    // closed early, the child's writes would fail with SIGPIPE instead of blocking.
    close(pipeEnds[1]);
    int waited = 0;
    // Polls every millisecond, up to 20000 times, and stops as soon as a temporary file is seen.
    for (; temporaries() == 0 && waited < 20000; waited++)
        usleep(1000);
    EXPECT_GT(temporaries(), 0) << "no temporary file seen in 20 s";
    for (const std::string &path : seen) {
        // An empty string means the path is as it should be. A temporary file may belong to the
        // data folder or to the saver's, so it has to fit one of the two.
        std::string inData = TemporaryPathProblem(path, dataFolder);
        EXPECT_TRUE(inData.empty() || TemporaryPathProblem(path, saverFolder).empty()) << inData;
    }
    kill(child, SIGTERM);
    int status;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    // The run must die of SIGTERM itself and not exit with a code, so that whoever started it can
    // see that it was interrupted, and yet have cleaned up first.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(temporaries(), 0);
}

} // namespace
