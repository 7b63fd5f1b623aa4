// qminst pack as an author (and an attacker) runs it: files in, an installer,
// messages and exit codes out.
#include "pe_builder.h"
#include "tool_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <csignal>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs the pack command as a separate process on files made in a test folder, then checks its exit
// code, its exact messages, the installer it wrote and what else remains in the folder. The
// refusal tests walk tables of cases, each from an emptied folder. The signal and growth tests
// fork the tool directly and watch for its temporary file to know when to act. The rest compare
// bytes, modes and the JSON listing of finished installers. Two helpers serve them all: one lists
// the temporary files still present, the other turns short '@' names into full paths.
class PackTest : public ToolDir {
  protected:
    // Names in the folder that pack did not put there by the end of a run.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        DIR *d = opendir(dir.c_str());
        while (dirent *e = readdir(d)) {
            // The dash at the end matters: ".qminst.partial-00000000" counts, while
            // "OUT.exe.partial" does not. Names come in the folder's own order, so a caller that
            // expects more than one must sort them.
            if (strstr(e->d_name, ".partial-"))
                names.push_back(e->d_name);
        }
        closedir(d);
        return names;
    }
    // S with each '@' replaced by the folder's path and a slash.
    std::string Expanded(std::string s) const {
        // The search starts again at the front after each replacement and ends when no '@' is
        // left, so the folder's path must not hold one itself. With the folder /tmp/x, "-o @a.scr"
        // becomes "-o /tmp/x/a.scr".
        for (size_t at; (at = s.find('@')) != std::string::npos;)
            s.replace(at, 1, dir + "/");
        return s;
    }
};

// Each case starts from a fresh a.scr and b.dat, adds its own files and links, and must end with
// exit code 1, one line of error, both inputs unchanged and no out.exe or temporary file.
TEST_F(PackTest, BadInputsAreRefusedAndNothingIsTouched) {
    const uint64_t GiB2 = 0x80000000ull;
    struct Case {
        const char *what;
        std::function<void()> setUp;
        std::string args;    // after "pack --force --title ..." unless it names its own title
        std::string message; // the whole line after "qminst: ", or a part of it
    } cases[] = {
        {"output is the saver", [] {}, "-o @a.scr @a.scr @b.dat",
         "the output @a.scr is the input @a.scr: it would be destroyed"},
        {"output is a data file through a hard link",
         [&] { link(Path("b.dat").c_str(), Path("hard.exe").c_str()); },
         "-o @hard.exe @a.scr @b.dat",
         "the output @hard.exe is the input @b.dat: it would be destroyed"},
        {"output is the saver through a symbolic link",
         [&] { symlink(Path("a.scr").c_str(), Path("soft.exe").c_str()); },
         "-o @soft.exe @a.scr @b.dat",
         "the output @soft.exe is the input @a.scr: it would be destroyed"},
        {"output is the stub", [&] { WriteFileBytes(Path("stub.exe"), ReadFileBytes(Stub)); },
         "--stub @stub.exe -o @stub.exe @a.scr",
         "the output @stub.exe is the stub @stub.exe: it would be destroyed"},
        {"output is the stub through a hard link",
         [&] {
             // The stub is copied into the folder first, so a run that did overwrite it would
             // destroy the copy and not the stub the other tests use.
             WriteFileBytes(Path("stub.exe"), ReadFileBytes(Stub));
             // A hard link gives one file two unrelated names, so comparing paths cannot find the
             // clash; the file itself has to be compared.
             link(Path("stub.exe").c_str(), Path("stub2.exe").c_str());
         },
         "--stub @stub.exe -o @stub2.exe @a.scr",
         "the output @stub2.exe is the stub @stub.exe: it would be destroyed"},
        {"a folder as input", [&] { mkdir(Path("folder").c_str(), 0755); },
         "-o @out.exe @a.scr @folder", "@folder is a folder: only regular files can be packed"},
        {"a FIFO as input", [&] { mkfifo(Path("fifo").c_str(), 0644); },
         "-o @out.exe @a.scr @b.dat @fifo", "@fifo is a pipe: only regular files can be packed"},
        {"/dev/zero as input", [] {}, "-o @out.exe /dev/zero",
         "/dev/zero is a device: only regular files can be packed"},
        {"an input of 2 GiB", [&] { Sparse("big.dat", GiB2); }, "-o @out.exe @a.scr @big.dat",
         "@big.dat has 2147483648 bytes: an entry must stay below 2 GiB (2147483648 bytes); it "
         "is 1 byte too large"},
        {"sizes that wrap the 32-bit total",
         [&] {
             // Both files are one byte below the limit for a single entry, so only the total can
             // fail: 2 * 2147483647 + 3000 for b.dat is 4294970294, which is 2999 above
             // 4294967295. In 32 bits that sum would wrap to 2998 and look small.
             Sparse("w1.dat", GiB2 - 1);
             Sparse("w2.dat", GiB2 - 1);
         },
         "-o @out.exe @w1.dat @w2.dat @b.dat",
         "the files install 4294970294 bytes together; the installer counts at most 4294967295 "
         "bytes: 2999 bytes too many"},
        {"stored entries beyond a 2 GiB file",
         [&] {
             // Two entries of 1 GiB each pass the limit for an entry and for the total, but stored
             // unpacked they alone make 2147483648 bytes, already the size the output must stay
             // below.
             Sparse("h1.dat", GiB2 / 2);
             Sparse("h2.dat", GiB2 / 2);
         },
         "--store -o @out.exe @h1.dat @h2.dat", "it must stay below 2 GiB (2147483648 bytes)"},
        {"title with a tab", [] {}, "--title $'A\\tB' -o @out.exe @a.scr",
         "the title has a control character (U+0009)"},
        {"title with an escape", [] {}, "--title $'\\e]0;x\\a' -o @out.exe @a.scr",
         "the title has a control character (U+001B)"},
        {"title with DEL", [] {}, "--title $'A\\x7f' -o @out.exe @a.scr",
         "the title has a control character (U+007F)"},
        {"title with a C1 control", [] {}, "--title $'A\\xc2\\x85' -o @out.exe @a.scr",
         "the title has a control character (U+0085)"},
        {"output name outside Windows-1252", [] {}, "-o @Łosoś.exe @a.scr",
         "the output name \"Łosoś.exe\" has a character outside Windows-1252"},
        {"output name too long for the data files' paths", [] {},
         "-o @" + std::string(200, 'x') + ".exe @a.scr @b.dat",
         "the installer would refuse itself: "},
        {"missing output folder", [] {}, "-o @none/out.exe @a.scr",
         "cannot write @none/out.exe: the folder @none cannot be used: No such file or "
         "directory"},
        {"missing input", [] {}, "-o @out.exe @a.scr @gone.dat",
         "cannot read @gone.dat: No such file or directory"},
    };
    for (const Case &c : cases) {
        // The shell's * does not match names that begin with a dot, so a hidden temporary file
        // left by one case is still there for the check of the next.
        system(("rm -rf " + dir + "/*").c_str());
        std::vector<uint8_t> saver = Text("a.scr", 5000), data = Random("b.dat", 3000);
        // Runs after a.scr and b.dat are written, because some cases link to them.
        c.setUp();
        // A case that tests the title brings its own --title; the others get a plain one, so that
        // the title cannot be the reason for their refusal.
        std::string title = c.args.find("--title") == std::string::npos ? "--title T " : "";
        // The saver here is plain text, which pack refuses without --force; with it, the run gets
        // as far as the fault each case is about.
        Outcome r = Qm("pack --force " + title + Expanded(c.args));
        EXPECT_EQ(r.exit, 1) << c.what << ": " << r.err;
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix.
        EXPECT_EQ(r.err.rfind("qminst: ", 0), 0u) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(Expanded(c.message)), std::string::npos) << c.what << ": " << r.err;
        // The first newline must also be the last character. On an empty message both sides would
        // be the same huge value and agree; the prefix check above is what catches that.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.what << ": one line";
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(ReadFileBytes(Path("a.scr")), saver) << c.what;
        EXPECT_EQ(ReadFileBytes(Path("b.dat")), data) << c.what;
        EXPECT_FALSE(Exists("out.exe")) << c.what;
        EXPECT_EQ(Leftovers(), std::vector<std::string>()) << c.what;
    }
}

// A Windows program whose PE header has these characteristics, optional
// header magic and subsystem.
std::vector<uint8_t> Program(uint16_t characteristics, uint16_t magic, uint16_t subsystem) {
    PeShape shape;
    shape.characteristics = characteristics;
    shape.magic = magic;
    shape.subsystem = subsystem;
    return BuildPe(shape).bytes;
}

// Here the whole error output is compared, not a part of it, so an extra warning fails a case as
// surely as a missing one.
TEST_F(PackTest, TheSaverMustBeAWindowsGuiProgramAndSlipsInNamesAreWarnedOf) {
    // The two characteristics differ only in the bit 0x2000, which marks a DLL. The magic numbers
    // are those of 32-bit and 64-bit optional headers; the subsystems used below are 1 for native,
    // 2 for GUI and 3 for console.
    const uint16_t exe = 0x0102, dll = 0x2102, pe32 = 0x10B, pe32plus = 0x20B;
    std::vector<uint8_t> mzOnly(200, 0);
    mzOnly[0] = 'M';
    mzOnly[1] = 'Z';
    // The offset 0x40 lies within the 200 bytes, where there are only zeros, so the refusal comes
    // from the absent PE signature and not from an offset beyond the end of the file.
    mzOnly[0x3C] = 0x40; // a DOS program: no PE header there
    const std::string refused = " is not a Windows GUI program: ",
                      why = "; the installer would register it as the screen saver (--force "
                            "packs it all the same)\n";
    struct Case {
        const char *what;
        std::vector<uint8_t> saver;
        std::string args; // after "pack -q --title T"; @ is the test's folder
        int exit;
        std::string err;
    } cases[] = {
        {"a GUI program", Program(exe, pe32, 2), "-o @o.exe @a.scr @b.dat", 0, ""},
        {"a 64-bit GUI program, names in other letter cases", Program(exe, pe32plus, 2),
         "-o @o.EXE @a.scr @B.DAT", 0, ""},
        {"a text file", std::vector<uint8_t>(300, 'x'), "-o @o.exe @a.scr @b.dat", 1,
         "qminst: @a.scr" + refused + "it is not a Windows program (no MZ header)" + why},
        {"a DOS program", mzOnly, "-o @o.exe @a.scr", 1,
         "qminst: @a.scr" + refused + "it is not a Windows program (no PE header)" + why},
        {"a DLL", Program(dll, pe32, 2), "-o @o.exe @a.scr", 1,
         "qminst: @a.scr" + refused + "it is a DLL, not a program" + why},
        {"a console program", Program(exe, pe32, 3), "-o @o.exe @a.scr", 1,
         "qminst: @a.scr" + refused + "it is a console program, not a GUI program" + why},
        {"a native program", Program(exe, pe32, 1), "-o @o.exe @a.scr", 1,
         "qminst: @a.scr" + refused + "it is a program for Windows subsystem 1, not a GUI program" +
             why},
        {"a text file with --force", std::vector<uint8_t>(300, 'x'),
         "--force -o @o.exe @a.scr @b.dat", 0, ""},
        {"a main data file not named .DAT", Program(exe, pe32, 2), "-o @o.exe @a.scr @b.txt", 0,
         "qminst: warning: @b.txt is the main data file, installed as a .DAT file, but its own "
         "name does not end in .DAT\n"},
        {"an output not named .exe", Program(exe, pe32, 2), "-o @o.scr @a.scr @b.dat", 0,
         "qminst: warning: the output name @o.scr does not end in .exe, the ending by which "
         "Windows runs a file as a program\n"},
    };
    for (const Case &c : cases) {
        system(("rm -rf " + dir + "/*").c_str());
        WriteFileBytes(Path("a.scr"), c.saver);
        // All three data files exist in every case, so only the name given on the command line
        // decides about the warning. b.dat and B.DAT are two files where the file system tells
        // letter cases apart.
        for (const char *data : {"b.dat", "B.DAT", "b.txt"})
            Text(data, 3000);
        // The warnings are expected in spite of -q, and with exit code 0: they do not stop the
        // installer from being written.
        Outcome r = Qm("pack -q --title T " + Expanded(c.args));
        // Compared as a pair so that a failure shows the exit code and the message together.
        EXPECT_EQ((std::pair<int, std::string>(r.exit, r.err)),
                  (std::pair<int, std::string>(c.exit, Expanded(c.err))))
            << c.what;
        // These are the three output names the cases use; one must exist exactly when the run
        // succeeded.
        bool written = Exists("o.exe") || Exists("o.EXE") || Exists("o.scr");
        EXPECT_EQ(written, c.exit == 0) << c.what;
    }
}

TEST_F(PackTest, FilesNamedLikeTheTemporaryFileAreNeverTouched) {
    Text("a.scr", 4000);
    Random("victim", 100, 7);
    std::vector<uint8_t> victim = ReadFileBytes(Path("victim"));
    // A mode unlike that of an installer, so that a change of mode through one of the planted
    // links would show as well as a change of content.
    chmod(Path("victim").c_str(), 0600);
    // Names a temporary file has had, beside the outputs: a link to the
    // victim, or a file of the user's.
    struct Planted {
        const char *name;
        bool link;
    } planted[] = {
        {"OUT.exe.partial", true},
        {"own.exe.partial", false},
        {".qminst.partial-00000000", true},
        {".qminst.partial-ffffffff", false},
    };
    for (const Planted &p : planted) {
        if (p.link)
            ASSERT_EQ(symlink(Path("victim").c_str(), Path(p.name).c_str()), 0) << p.name;
        else
            WriteFileBytes(Path(p.name), {'m', 'i', 'n', 'e'});
    }

    // Each output meets its own planted name: OUT.exe the link OUT.exe.partial, own.exe the plain
    // file own.exe.partial. The two names with a dot lie beside both.
    for (const char *out : {"OUT.exe", "own.exe"}) {
        Outcome r = Qm("pack --force -q --title T -o " + Path(out) + " " + Path("a.scr"));
        ASSERT_EQ(r.exit, 0) << r.err;
        struct stat st;
        // lstat does not follow links, so an output that had become a link to some other file
        // would fail the next check.
        ASSERT_EQ(lstat(Path(out).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << out;
        // 0755 is 0777 less a umask of 022, which this test takes as given.
        EXPECT_EQ(st.st_mode & 07777, 0755u) << out;
    }
    EXPECT_EQ(ReadFileBytes(Path("victim")), victim);
    struct stat st;
    ASSERT_EQ(stat(Path("victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    for (const Planted &p : planted) {
        if (p.link) {
            // readlink writes no terminating zero; the zeroed buffer and the one byte held back
            // provide it.
            char target[4096] = {};
            ASSERT_GT(readlink(Path(p.name).c_str(), target, sizeof target - 1), 0) << p.name;
            EXPECT_EQ(std::string(target), Path("victim")) << p.name;
        } else {
            EXPECT_EQ(Slurp(Path(p.name)), "mine") << p.name;
        }
    }
    std::vector<std::string> left = Leftovers();
    std::sort(left.begin(), left.end());
    // Only the two planted names with the dash are listed, so neither run added a temporary file
    // of its own.
    EXPECT_EQ(left,
              (std::vector<std::string>{".qminst.partial-00000000", ".qminst.partial-ffffffff"}));
}

// The output of one round is replaced in the next under another mask, so a mode carried over from
// the old file would show too.
TEST_F(PackTest, TheOutputIsExecutableAsTheUmaskAllows) {
    Text("a.scr", 4000);
    for (mode_t mask : {022, 077, 027, 002}) {
        // The tool inherits the mask from this process. It is put back right after the run, before
        // an assertion can leave the test with the wrong mask set.
        mode_t before = umask(mask);
        Outcome r = Qm("pack --force -q --title T -o " + Path("out.exe") + " " + Path("a.scr"));
        umask(before);
        ASSERT_EQ(r.exit, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(Path("out.exe").c_str(), &st), 0);
        // For example, mask 027 must give 0750 and mask 077 must give 0700.
        EXPECT_EQ(st.st_mode & 07777, 0777u & ~mask) << std::oct << mask;
    }
}

TEST_F(PackTest, AnInterruptedPackLeavesNothingBehind) {
    Text("big.scr", 40 << 20); // packing takes many seconds
    WriteFileBytes(Path("OUT.exe"), {'o', 'l', 'd'});
    pid_t child = fork();
    // The tool replaces the child itself, with no shell between, so the signal reaches it and its
    // status comes straight back. If it cannot be started, _exit ends the child without running
    // the test program's own cleanup a second time.
    if (child == 0) {
        execl(Qminst.c_str(), "qminst", "pack", "--force", "-q", "--title", "T", "-o",
              Path("OUT.exe").c_str(), Path("big.scr").c_str(), (char *)nullptr);
        _exit(127);
    }
    // The temporary file is the sign that the run is under way; a signal sent earlier would prove
    // nothing about the cleanup.
    while (Leftovers().empty())
        usleep(1000);
    kill(child, SIGTERM);
    int status;
    waitpid(child, &status, 0);
    // The tool must die of the signal, not exit with a code of its own, so that its caller can see
    // it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
    EXPECT_EQ(Slurp(Path("OUT.exe")), "old");
}

// The rename is the dividing line: a signal during the sync or before the rename takes place
// leaves the old OUT.exe, one after it leaves the complete new installer, and in no case does a
// temporary file remain.
TEST_F(PackTest, ASignalWhileTheInstallerIsSyncedAndRenamedLeavesNoTemporaryFile) {
    Text("s.scr", 20000);
    const std::string log = Path("steps.log");
    struct Case {
        const char *step; // what the run is doing when the signal comes
        int signal;
        bool replaced; // whether OUT.exe is the new installer afterwards
    } cases[] = {
        {"sync", SIGINT, false},   {"sync", SIGTERM, false},   {"sync", SIGHUP, false},
        {"rename", SIGINT, false}, {"rename", SIGTERM, false}, {"rename", SIGHUP, false},
        {"renamed", SIGINT, true}, {"renamed", SIGTERM, true}, {"renamed", SIGHUP, true},
    };
    for (const Case &c : cases) {
        std::string what = std::string(c.step) + ", signal " + std::to_string(c.signal);
        WriteFileBytes(Path("OUT.exe"), {'o', 'l', 'd'});
        // Without this, lines of the round before would end the wait at once.
        unlink(log.c_str());
        pid_t child = fork();
        if (child == 0) {
            // Set in the child only, so the preloaded library acts on the tool and not on the test
            // program.
            setenv("LD_PRELOAD", QMINST_SLOW_COMMIT, 1);
            setenv("QMINST_SLOW_COMMIT_LOG", log.c_str(), 1);
            execl(Qminst.c_str(), "qminst", "pack", "--force", "-q", "--title", "T", "-o",
                  Path("OUT.exe").c_str(), Path("s.scr").c_str(), (char *)nullptr);
            _exit(127);
        }
        // The step's line is written as it begins; the signal comes during its pause.
        std::string wanted = "\n" + std::string(c.step) + "\t";
        // The newline put in front lets the first line of the log match like any other, and the
        // tab at the end of the wanted text keeps "rename" from matching "renamed". The wait gives
        // up after 10000 pauses of a millisecond, and the search below then fails the case.
        for (int i = 0; i < 10000 && ("\n" + Slurp(log)).find(wanted) == std::string::npos; i++)
            usleep(1000);
        // The temporary file, as pack named it, is still there (or renamed) in the pause.
        std::vector<std::string> during = Leftovers();
        kill(child, c.signal);
        int status;
        waitpid(child, &status, 0);
        std::string steps = "\n" + Slurp(log);
        size_t at = steps.find(wanted);
        ASSERT_NE(at, std::string::npos) << what;
        at += wanted.size();
        // Takes the rest of the step's line, from behind the tab up to the newline: the path of
        // the temporary file.
        std::string temporary = steps.substr(at, steps.find('\n', at) - at);
        EXPECT_EQ(TemporaryPathProblem(temporary, dir), "") << what;
        std::vector<std::string> expected;
        // Cuts off the folder and the slash, leaving the bare name that the folder listing gives.
        // After the rename that name is gone, so the list stays empty.
        if (!c.replaced)
            expected.push_back(temporary.substr(dir.size() + 1));
        // This list was taken before the signal. It shows that there was a file to remove, without
        // which the empty list afterwards would mean little.
        EXPECT_EQ(during, expected) << what;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << what << ": " << status;
        EXPECT_EQ(Leftovers(), std::vector<std::string>()) << what;
        if (c.replaced)
            EXPECT_EQ(ListJson("OUT.exe")["entries"].size(), 1u) << what;
        else
            EXPECT_EQ(Slurp(Path("OUT.exe")), "old") << what;
    }
}

// Random bytes do not shrink, so the entry exceeds the limit of 102400 bytes whether it is stored
// or packed.
TEST_F(PackTest, AFileSizeLimitIsAWriteErrorThatLeavesNothingBehind) {
    // 100 blocks of 1 KiB: the stub fits, the 300,000 bytes of the entry do not.
    Random("big.scr", 300000);
    for (const char *option : {"--store", "--pack"}) {
        WriteFileBytes(Path("OUT.exe"), {'o', 'l', 'd'});
        // The limit is set inside the bash that starts the tool, so it does not touch the test
        // program. The change of folder lets the output be named without a path, as the message
        // then repeats it.
        std::string line = "cd '" + dir + "' && ulimit -f 100 && " + Qminst + " pack " + option +
                           " --force -q --title T -o OUT.exe big.scr </dev/null 2>" + Path(".err");
        int status = system(("bash -c \"" + line + "\"").c_str());
        std::string err = Slurp(Path(".err"));
        unlink(Path(".err").c_str());
        // By default, going over the limit kills a process with SIGXFSZ. A normal exit with code 1
        // shows that the tool gets the failed write as an error and can report it and clean up.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << option << ": " << status;
        EXPECT_EQ(err, "qminst: cannot write OUT.exe: File too large\n") << option;
        EXPECT_EQ(Leftovers(), std::vector<std::string>()) << option;
        EXPECT_EQ(Slurp(Path("OUT.exe")), "old") << option;
    }
}

TEST_F(PackTest, AnInputThatGrowsWhilePackedIsRefusedAsOneThatShrinks) {
    Text("big.scr", 40 << 20); // packing takes many seconds
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    if (child == 0) {
        // Sends the tool's error output into the pipe, where the parent reads it.
        dup2(out[1], 2);
        execl(Qminst.c_str(), "qminst", "pack", "--force", "-q", "--title", "T", "-o",
              Path("OUT.exe").c_str(), Path("big.scr").c_str(), (char *)nullptr);
        _exit(127);
    }
    // The parent must give up its own writing end, or the read loop below would never see the end
    // of the pipe.
    close(out[1]);
    while (Leftovers().empty())
        usleep(1000);
    // Appends four bytes while the tool is at work, which leaves the existing bytes as they were;
    // only the greater length can give the change away.
    FILE *grow = fopen(Path("big.scr").c_str(), "ab");
    fputs("more", grow);
    fclose(grow);
    std::string err;
    char buffer[256];
    // Reads until the tool has ended and its end of the pipe is closed, and only then waits for
    // its status, so a full pipe cannot block the two against each other.
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        err.append(buffer, (size_t)n);
    close(out[0]);
    int status;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(err, "qminst: cannot read " + Path("big.scr") + ": it grew while being packed\n");
    EXPECT_FALSE(Exists("OUT.exe"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>());
}

TEST_F(PackTest, OutputIsTheSameForEveryRunAndEveryNumberOfJobs) {
    std::string files;
    for (int i = 0; i < 9; i++) {
        std::string name = "f" + std::to_string(i) + ".bin";
        // Files 2, 5 and 8 are random and the other six are text. The sizes differ too, so pieces
        // worked on side by side are unlikely to finish in order.
        if (i % 3 == 2)
            Random(name, 20000 + 5000 * i, i);
        else
            Text(name, 30000 + 7000 * i);
        files += " " + Path(name);
    }
    std::string first;
    // 8 comes twice to compare two runs with the same setting; 1 and 3 compare different numbers
    // of threads.
    for (const char *jobs : {"1", "8", "8", "3"}) {
        Outcome r = Qm("pack --force -q -j " + std::string(jobs) + " --title T -o " +
                       Path("x.exe") + files);
        ASSERT_EQ(r.exit, 0) << r.err;
        std::string bytes = Slurp(Path("x.exe"));
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << "-j " << jobs;
    }
    // Text is packed, random bytes are stored as they are; both come back whole.
    nlohmann::json j = ListJson("x.exe");
    ASSERT_EQ(j["entries"].size(), 9u);
    for (int i = 0; i < 9; i++) {
        // An expanded size of 0 marks an entry stored as it is; a packed one gives its size after
        // unpacking.
        bool packed = j["entries"][i]["expanded_size"].get<uint64_t>() != 0;
        EXPECT_EQ(packed, i % 3 != 2) << i;
    }
    EXPECT_EQ(Qm("test " + Path("x.exe")).exit, 0);
}

TEST_F(PackTest, StoreKeepsEntriesAsTheyAreAndTheSummaryCountsBytes) {
    std::vector<uint8_t> text = Text("a.scr", 50000);
    Text("b.dat", 20000);
    Outcome r = Qm("pack --force --store --title T -o " + Path("s.exe") + " " + Path("a.scr") +
                   " " + Path("b.dat"));
    ASSERT_EQ(r.exit, 0) << r.err;
    size_t size = ReadFileBytes(Path("s.exe")).size();
    // 50000 and 20000 bytes go in; the size that comes out is taken from the file itself, not from
    // a fixed number.
    EXPECT_EQ(r.out, Path("s.exe") + ": 2 entries, 70000 bytes in, " + std::to_string(size) +
                         " bytes out\n");
    EXPECT_EQ(r.err, "") << "no progress bar off a terminal";
    nlohmann::json j = ListJson("s.exe");
    EXPECT_EQ(j["entries"][0]["expanded_size"], 0);
    std::string file = Slurp(Path("s.exe"));
    // The listing gives the place of the entry's data within the installer, so the original text
    // must be found there byte for byte.
    uint64_t at = j["entries"][0]["data_offset"];
    EXPECT_EQ(file.substr(at, text.size()), std::string(text.begin(), text.end()));

    // Packing is the default; --pack is still accepted, --store with it is not.
    for (const char *option : {"", "--pack"}) {
        r = Qm("pack --force -q " + std::string(option) + " --title T -o " + Path("p.exe") + " " +
               Path("a.scr"));
        ASSERT_EQ(r.exit, 0) << option << r.err;
        EXPECT_EQ(r.out + r.err, "") << option;
        EXPECT_EQ(ListJson("p.exe")["entries"][0]["expanded_size"], 50000) << option;
    }
    EXPECT_EQ(
        Qm("pack --force --pack --store --title T -o " + Path("p.exe") + " " + Path("a.scr")).exit,
        1);
}

TEST_F(PackTest, ProgressBarOnATerminal) {
    Text("a.scr", 60000);
    // script runs the tool on a pseudo-terminal, without which no bar is drawn. Its option -e
    // passes on the tool's exit code, which the check of pclose relies on.
    std::string cmd = "script -qec \"" + Qminst + " pack --force --title T -o " + Path("t.exe") +
                      " " + Path("a.scr") + "\" /dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string seen;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        seen.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << seen;
    EXPECT_NE(seen.find("\r[                              ]   0%  " + Path("a.scr")),
              std::string::npos)
        << seen;
    // The carriage return and the escape sequence go back to the start of the line and clear it,
    // so the summary takes the place of the bar.
    EXPECT_NE(seen.find("\r\033[K" + Path("t.exe") + ": 1 entry, 60000 bytes in"),
              std::string::npos)
        << seen;
}

} // namespace
