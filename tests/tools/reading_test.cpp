// How qminst reads installer files: the text it shows, the names it gives,
// what it calls damaged, and its integrity manifest.
#include "display.h"
#include "entry_data.h"
#include "installer_file.h"
#include "payload_records.h"
#include "pe_builder.h"
#include "sha256.h"
#include "tool_dir.h"
#include "writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The width is that of the escaped text: ESC and BEL take four columns each, so with the 8
// characters between them the second case is 16 wide. A C1 control is shown by its code point,
// while bytes that are not valid UTF-8, such as an overlong form or a surrogate, are escaped one
// by one. A backslash is not doubled.
TEST(ShownText, EscapesEveryControlAndKeepsPrintableText) {
    struct Case {
        std::string in, shown;
        size_t width;
    } cases[] = {
        {"Schöner Tag", "Schöner Tag", 11},
        {"\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07", 16},
        {"a\nb\tc\rd", "a\\x0ab\\x09c\\x0dd", 16},
        {std::string("nul\0x", 5), "nul\\x00x", 8},
        {"del\x7f", "del\\x7f", 7},
        {"\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d", "\\x81\\x8d\\x8f\\x90\\x9d", 20},
        {"\xc2\x85 NEL, \xc2\x9b CSI", "\\x85 NEL, \\x9b CSI", 18},
        {"\xc2\xa0nbsp \xe2\x82\xac", "\xc2\xa0nbsp \xe2\x82\xac", 7},
        {"back\\slash", "back\\slash", 10},
        {"bad \xff \xc3 \xc0\xaf \xed\xa0\x80", "bad \\xff \\xc3 \\xc0\\xaf \\xed\\xa0\\x80", 35},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ShownText(c.in), c.shown) << c.shown;
        EXPECT_EQ(ShownWidth(ShownText(c.in)), c.width) << c.shown;
    }
    // Grüße has 5 characters but 7 bytes. Padding counted in bytes would add nothing here; counted
    // in characters it adds two spaces. Text already wider than the column is left whole.
    EXPECT_EQ(PaddedTo("Grüße", 7), "Grüße  ");
    EXPECT_EQ(PaddedTo("Grüße", 3), "Grüße");
}

TEST(Sha256, KnownVectorsInPiecesOfEverySize) {
    // The 56-byte message is there for the padding: the end mark and the 8-byte length need 9 more
    // bytes, which makes 65 and forces a second 64-byte block. The million bytes run through many
    // blocks in a row.
    struct Case {
        std::string message, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmno"
         "pqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case &c : cases) {
        // Whole, then in pieces that fall on either side of every block edge.
        for (size_t piece : {c.message.size() + 1, (size_t)1, (size_t)63, (size_t)65}) {
            // A fresh object for each piece size, as the digest ends a run. For the empty message
            // the loop below does not run at all, so the digest is also tested without a single
            // Add.
            Sha256 sha;
            for (size_t at = 0; at < c.message.size(); at += piece)
                sha.Add(c.message.data() + at, std::min(piece, c.message.size() - at));
            EXPECT_EQ(sha.HexDigest(), c.digest) << c.message.size() << " in " << piece;
        }
    }
}

using Reading = ToolDir;

// EXPANDED left at 0 makes a stored entry; any other value declares DATA to be a packed stream
// that gives that many bytes. Nothing here checks that it does, which is how the tests below build
// damaged entries.
InstallerEntry Entry(std::vector<uint8_t> data, const char *ext, uint32_t expanded = 0) {
    InstallerEntry e;
    e.data = std::move(data);
    e.expandedSize = expanded;
    memcpy(e.extension, ext, 4);
    return e;
}

// Cuts TITLE at the 32 bytes of the field; a title of that length is left without a NUL.
InstallerContents Contents(const char *title, std::vector<InstallerEntry> entries) {
    InstallerContents c;
    memcpy(c.title, title, std::min<size_t>(strlen(title), 32));
    c.entries = std::move(entries);
    return c;
}

void Write(const std::string &path, const InstallerContents &c) {
    ASSERT_EQ(WriteInstaller(Stub, path, c), "");
}

// Where entry INDEX's record lies in the installer file at PATH.
uint64_t RecordIn(const std::string &path, int index) {
    // The place is found by inspecting the file, and a fault reported there fails the test.
    // Changes that make a file unreadable must therefore come after the last lookup in it.
    InstallerLayout layout;
    EXPECT_EQ(InspectInstaller(path, layout), "");
    return RecordAt(layout.anchor, index);
}

// Field FIELD (not the extension) of entry INDEX set to VALUE in the
// installer file at PATH.
void PatchRecord(const std::string &path, int index, RecordField field, uint32_t value) {
    // Written low byte first, as the records are: 0x100000 becomes 00 00 10 00. FIELD is itself
    // the byte offset of the field within the record.
    uint8_t bytes[4];
    for (int k = 0; k < 4; k++)
        bytes[k] = (uint8_t)(value >> (8 * k));
    uint64_t at = RecordIn(path, index) + field;
    // "r+b" overwrites in place; "wb" would empty the installer first.
    FILE *f = fopen(path.c_str(), "r+b");
    ASSERT_TRUE(f) << path;
    EXPECT_EQ(fseeko(f, (off_t)at, SEEK_SET), 0);
    EXPECT_EQ(fwrite(bytes, 1, 4, f), 4u);
    fclose(f);
}

// Also lengthens a file when SIZE lies past its end, filling it with zeros; the case with the huge
// entries relies on that.
void CutAt(const std::string &path, uint64_t size) {
    ASSERT_EQ(truncate(path.c_str(), (off_t)size), 0);
}

std::vector<uint8_t> Bytes(size_t size, uint8_t value) {
    return std::vector<uint8_t>(size, value);
}

// Each case makes one unreadable file and runs the reading commands on it. Exit code 1 stands for
// a file that cannot be opened or read, 2 for one whose contents are wrong, and the message must
// follow the path on stderr.
TEST_F(Reading, BadFilesGetTheInstallersReasonAndExitCode) {
    const InstallerContents good =
        Contents("Gut", {Entry(Bytes(4000, 1), ".SCR"), Entry(Bytes(10, 2), ".DAT"),
                         Entry(Bytes(10, 3), ".MID")});
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make; // writes the file at its path
        int exit;
        std::string message; // in the qminst: line of list and of test
        bool readData;       // list --json and test read the entries' data: too slow for some
        // The name matters for the last case: 230 n's appear in both the folder and the file name
        // of entry 1, over 460 characters, while entry 0 uses them once and still fits. That is
        // why entry 1 is blamed.
        std::string name = "bad.exe";
    } cases[] = {
        {"missing", [](const std::string &) {}, 1, "No such file or directory", true},
        {"a directory", [](const std::string &p) { mkdir(p.c_str(), 0755); }, 1, "Is a directory",
         true},
        {"a foreign program",
         [](const std::string &p) { WriteFileBytes(p, ReadFileBytes("/bin/true")); }, 2,
         "not an installer file", true},
        {"the bare stub", [](const std::string &p) { WriteFileBytes(p, ReadFileBytes(Stub)); }, 2,
         "no payload", true},
        {"header cut short",
         [&](const std::string &p) {
             Write(p, good);
             // Ends the file 10 bytes before the first record, so inside the header. RecordIn is
             // an argument and so looks at the file while it is still whole.
             CutAt(p, RecordIn(p, 0) - 10);
         },
         2, "cut short inside the payload header", true},
        {"terminator first", [](const std::string &p) { Write(p, Contents("Leer", {})); }, 2,
         "the entry table has no entry", true},
        {"table cut short before its terminator",
         [&](const std::string &p) {
             Write(p, good);
             // The cut below also removes all entry data, which lies behind the table. Left where
             // it was, entry 0 would itself point outside the file and could be reported instead
             // of the missing table end.
             PatchRecord(p, 0, RECORD_DATA_OFFSET,
                         0); // data inside the stub: the record stays sound
             PatchRecord(p, 0, RECORD_STORED_SIZE, 100);
             // Ends the file within record 1, just before its expanded size.
             CutAt(p, RecordIn(p, 1) + RECORD_EXPANDED_SIZE);
         },
         2, "cut short inside the entry table", true},
        {"data of an entry outside the file",
         [&](const std::string &p) {
             Write(p, good);
             // Claims 1 MiB for an entry of 10 bytes, with little more than another 10 behind it.
             PatchRecord(p, 1, RECORD_STORED_SIZE, 0x100000);
         },
         2, "entry 1: the data of the entry does not lie inside the file", true},
        {"a packed entry larger than its stored bytes can give",
         [&](const std::string &p) {
             Write(p, good);
             // The 4000 stored bytes would have to give more than 312,000 bytes each. Any expanded
             // size other than 0 also turns this stored entry into a packed one.
             PatchRecord(p, 0, RECORD_EXPANDED_SIZE, 1248655152);
         },
         2, "entry 0: the packed entry cannot expand to its expanded size", true},
        {"installed sizes past 32 bits",
         [&](const std::string &p) {
             // Three entries on the same 92 MB of zeros, each expanding to
             // just under 2 GiB.
             Write(p, good);
             std::vector<uint8_t> file = ReadFileBytes(p);
             // 88 MiB, enough for the claimed size to pass as possible: about 23 bytes out of each
             // stored one. Two entries of just under 2 GiB still sum below 2^32; the third goes
             // over, so entry 2 is named.
             uint32_t stored = 0x5800000;
             // The file is grown before the records are changed, so that the new offsets and sizes
             // lie inside it.
             CutAt(p, file.size() + stored);
             for (int i = 0; i < 3; i++) {
                 PatchRecord(p, i, RECORD_DATA_OFFSET, (uint32_t)file.size());
                 PatchRecord(p, i, RECORD_STORED_SIZE, stored);
                 PatchRecord(p, i, RECORD_EXPANDED_SIZE, MAX_INSTALLER_FILE_SIZE - 1);
             }
         },
         2, "entry 2: the installed sizes do not sum within 32 bits", false},
        {"a name too long for the data files' paths", [&](const std::string &p) { Write(p, good); },
         2,
         "entry 1: the target path does not fit 260 characters (" + std::string(230, 'n') + ".DAT)",
         true, std::string(230, 'n') + ".exe"},
    };
    for (const Case &c : cases) {
        std::string path = Path(c.name);
        c.make(path);
        for (const char *command : {"list", "list --json", "test"}) {
            // Plain list reads no entry data, so the slow case still runs through that one
            // command.
            if (!c.readData && std::string(command) != "list")
                continue;
            Outcome r = Qm(std::string(command) + " " + path);
            EXPECT_EQ(r.exit, c.exit) << c.what << ", " << command << ": " << r.err;
            EXPECT_NE(r.err.find("qminst: " + path + ": "), std::string::npos)
                << c.what << ", " << command << ": " << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos)
                << c.what << ", " << command << ": " << r.err;
        }
        // One of the cases makes a directory, which remove on a plain file would not handle, and
        // the first makes nothing; -rf copes with both and clears the name for the next case.
        std::string clear = "rm -rf " + path;
        ASSERT_EQ(system(clear.c_str()), 0);
    }
}

// A fault in entry 1 must not hide entry 0: list prints its line, test gives it a verdict and the
// JSON its hash, though the exit code is 2.
TEST_F(Reading, ADamagedFileStillShowsTheEntriesBeforeTheFault) {
    std::vector<uint8_t> saver = Bytes(4000, 1);
    Write(Path("d.exe"), Contents("D", {Entry(saver, ".SCR"), Entry(Bytes(10, 2), ".DAT")}));
    PatchRecord(Path("d.exe"), 1, RECORD_STORED_SIZE, 0x100000);
    Outcome list = Qm("list " + Path("d.exe"));
    EXPECT_EQ(list.exit, 2);
    EXPECT_NE(list.out.find("    0  screen saver  stored        4000"), std::string::npos)
        << list.out;
    Outcome test = Qm("test " + Path("d.exe"));
    EXPECT_EQ(test.exit, 2);
    EXPECT_NE(test.out.find("D.SCR                                     OK"), std::string::npos)
        << test.out;
    EXPECT_NE(test.out.find("FAILED: the data of the entry does not lie inside the file"),
              std::string::npos)
        << test.out;
    Outcome json = Qm("list --json " + Path("d.exe"));
    // With false as the last argument the parser returns a discarded value and does not throw, so
    // broken output fails the check with its text shown. Even for a damaged file, stdout has to be
    // complete JSON.
    nlohmann::json j = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << json.out;
    EXPECT_EQ(j["damage"], "entry 1: the data of the entry does not lie inside the file");
    EXPECT_EQ(j["entries"][0]["sha256"],
              "0d206c94e5ba5046f7e6952c38c6b2d2d7191b3de532bc8e2ec6e78d36cee936");
    // An entry whose data cannot be read has null for its hash, not the hash of a part or of
    // nothing.
    EXPECT_TRUE(j["entries"][1]["sha256"].is_null());
}

// One file is renamed for each case, so only its name can change the result. Data files use the
// name up to its last dot; the screen saver only up to the first, with just a to z raised:
// Meer.Blick.exe gives MEER.SCR, and Grüße keeps its ü and ß.
TEST_F(Reading, NamesComeFromTheInstallersNameInWindows1252) {
    Write(Path("w.exe"), Contents("W", {Entry(Bytes(5, 1), ".SCR"), Entry(Bytes(5, 2), ".DAT"),
                                        Entry(Bytes(5, 3), ".MID")}));
    struct Case {
        const char *file;
        const char *saver, *data; // installed_as of entries 0 and 1
        const char *problem;      // in name_problem and the warning line; "" for none
    } cases[] = {
        {"Grüße.exe", "GRüßE.SCR", "BRANOVIK\\QUELLMAR\\Grüße\\Grüße.DAT", ""},
        {"Meer.Blick.exe", "MEER.SCR", "BRANOVIK\\QUELLMAR\\Meer.Blick\\Meer.Blick.DAT", ""},
        {"nodot", "NODOT.SCR", "BRANOVIK\\QUELLMAR\\nodot\\nodot.DAT", ""},
        {"C:demo.exe", "C:DEMO.SCR", "BRANOVIK\\QUELLMAR\\C:demo\\C:demo.DAT",
         "its name holds ':', which Windows does not allow"},
        {"Łosoś.exe", "?OSO?.SCR", "BRANOVIK\\QUELLMAR\\?oso?\\?oso?.DAT",
         "the installer cannot use its own name: Ł, ś cannot be written in Windows-1252"},
        {".exe", ".SCR", "BRANOVIK\\QUELLMAR\\\\.DAT",
         "its base name (the name up to its last "
         "dot) is \"\""},
        {"..exe", ".SCR", "BRANOVIK\\QUELLMAR\\.\\..DAT", "is \".\": the installer would put"},
        // Latin-1 bytes: one '?' for each byte that is not UTF-8, the dot kept.
        {"caf\xe9.exe", "CAF?.SCR", "BRANOVIK\\QUELLMAR\\caf?\\caf?.DAT",
         "the installer cannot use its own name: \\xe9 cannot be written in Windows-1252"},
        {"...exe", ".SCR", "BRANOVIK\\QUELLMAR\\..\\...DAT", "is \"..\": the installer would put"},
    };
    for (const Case &c : cases) {
        std::string path = Path(c.file);
        ASSERT_EQ(rename(Path("w.exe").c_str(), path.c_str()), 0) << c.file;
        Outcome r = Qm("list --json '" + path + "'");
        // A doubtful name is a warning on stderr and a field in the JSON; it does not change the
        // exit code.
        EXPECT_EQ(r.exit, 0) << c.file << ": " << r.err;
        nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << c.file << ": " << r.out;
        EXPECT_EQ(j["entries"][0]["installed_as"], c.saver) << c.file;
        EXPECT_EQ(j["entries"][1]["installed_as"], c.data) << c.file;
        // An empty problem demands more than a missing text: the field must be null and stderr
        // empty.
        if (*c.problem) {
            EXPECT_NE(j["name_problem"].get<std::string>().find(c.problem), std::string::npos)
                << c.file << ": " << j["name_problem"];
            EXPECT_NE(r.err.find("qminst: warning: " + ShownText(path) + ": "), std::string::npos)
                << c.file << ": " << r.err;
        } else {
            EXPECT_TRUE(j["name_problem"].is_null()) << c.file << ": " << j["name_problem"];
            EXPECT_EQ(r.err, "") << c.file;
        }
        // Run from the installer's folder: a bare name with a colon is a file.
        Outcome here = Qm(std::string("test '") + c.file + "'", dir);
        EXPECT_EQ(here.exit, 0) << c.file << ": " << here.err;
        EXPECT_NE(here.out.find(c.saver), std::string::npos) << c.file << ": " << here.out;
        // Gives the file its old name back, which the next case renames from; without this the
        // test cannot go on.
        ASSERT_EQ(rename(path.c_str(), Path("w.exe").c_str()), 0) << c.file;
    }
}

// Title and file name both carry control characters, which must reach the terminal only as
// escapes. The bytes 81 and 9d have no character in Windows-1252 and are shown by their value.
TEST_F(Reading, ControlCharactersAreShownEscapedAndColumnsCountCharacters) {
    Write(Path("k.exe"), Contents("\x1b]0;x\x07 A\nB \x81\x9d\x7f",
                                  {Entry(Bytes(5, 1), ".SCR"), Entry(Bytes(5, 2), ".DAT")}));
    // The installer's own name with a line break and an escape in it.
    std::string name = "Grüße\nx\x1b[2J.exe";
    ASSERT_EQ(rename(Path("k.exe").c_str(), Path(name).c_str()), 0);
    Outcome list = Qm("list '" + Path(name) + "'");
    EXPECT_EQ(list.exit, 0) << list.err;
    EXPECT_NE(list.out.find("Title:             \\x1b]0;x\\x07 A\\x0aB \\x81\\x9d\\x7f\n"),
              std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("BRANOVIK\\QUELLMAR\\Grüße\\x0ax\\x1b[2J\\Grüße\\x0ax\\x1b[2J.DAT\n"),
              std::string::npos)
        << list.out;
    Outcome test = Qm("test '" + Path(name) + "'");
    EXPECT_EQ(test.exit, 0) << test.err;
    EXPECT_NE(test.err.find("Grüße\\x0ax\\x1b[2J.exe: its name holds a control character"),
              std::string::npos)
        << test.err;
    // Covers stdout and stderr of both commands. Newline is the one control allowed below 0x20; a
    // C1 control would be two bytes in UTF-8, neither below 0x20, so it needs its own search.
    for (const Outcome *r : {&list, &test}) {
        for (char c : r->out + r->err)
            EXPECT_FALSE((unsigned char)c < 0x20 && c != '\n') << "a raw control";
        EXPECT_EQ(r->out.find("\xc2\x81"), std::string::npos) << "a raw C1 control";
    }
    // The verdicts of test stand in one column, whatever the names hold.
    size_t column = std::string::npos;
    std::istringstream lines(test.out);
    for (std::string line; std::getline(lines, line);) {
        // The two spaces pick out the verdicts: the closing line of test also says OK, but after a
        // single space.
        size_t ok = line.rfind("  OK");
        if (ok == std::string::npos)
            continue;
        // Measured in characters, since ü and ß take two bytes each and would shift a count of
        // bytes.
        size_t width = ShownWidth(line.substr(0, ok));
        EXPECT_TRUE(column == std::string::npos || width == column) << test.out;
        column = width;
    }
    // Fails if no verdict was found, in which case the loop would have compared nothing.
    EXPECT_NE(column, std::string::npos) << test.out;
}

// The lines of a sha256sum run over FILES in DIR, as a map from file to digest.
std::map<std::string, std::string> Sha256Sum(const std::string &dir,
                                             const std::vector<std::string> &files) {
    std::string command = "cd '" + dir + "' && sha256sum";
    for (const std::string &f : files)
        command += " '" + f + "'";
    std::map<std::string, std::string> sums;
    FILE *p = popen(command.c_str(), "r");
    char line[4096];
    while (p && fgets(line, sizeof line, p)) {
        std::string l(line);
        // A line is 64 hex digits, two separating characters, the name and a newline: the name
        // starts at 66, and its length is the line's less 67.
        sums[l.substr(66, l.size() - 67)] = l.substr(0, 64);
    }
    // -1 stands for a pipe that could not be opened; a file missing from FILES gives a status
    // other than 0.
    EXPECT_EQ(p ? pclose(p) : -1, 0) << command;
    return sums;
}

// Compares the listed hashes with those sha256sum finds for the extracted files, so the check does
// not rest on the project's own SHA-256. Then one bit is changed, first with the checksum record
// in place and then without it.
TEST_F(Reading, Sha256IsThatOfTheInstalledBytesAndCatchesWhatTestCannot) {
    WriteFileBytes(Path("s.scr"), ReadFileBytes("/bin/true"));
    Text("m.dat", 70000);
    Random("n.mid", 5000);
    ASSERT_EQ(Qm("pack --force --pack -o " + Path("Hash.exe") + " --title H " + Path("s.scr") +
                 " " + Path("m.dat") + " " + Path("n.mid"))
                  .exit,
              0);
    ASSERT_EQ(Qm("extract -q -d " + Path("out") + " " + Path("Hash.exe")).exit, 0);
    // In the order of the entries, because the loop below pairs them by index. Extracted paths
    // have slashes where the listing has backslashes.
    std::vector<std::string> files = {"HASH.SCR", "BRANOVIK/QUELLMAR/Hash/Hash.DAT",
                                      "BRANOVIK/QUELLMAR/Hash/FILE0002.mid"};
    std::map<std::string, std::string> sums = Sha256Sum(Path("out"), files);
    nlohmann::json j = ListJson("Hash.exe");
    ASSERT_EQ(j["entries"].size(), 3u);
    EXPECT_EQ(j["entries"][0]["packed"], true);
    for (size_t i = 0; i < files.size(); i++)
        EXPECT_EQ(j["entries"][i]["sha256"], sums[files[i]]) << files[i];

    // A changed byte of a stored entry: its CRC-32 shows it to test.
    std::vector<uint8_t> file = ReadFileBytes(Path("Hash.exe"));
    // Flips one bit, 100 bytes into the 5000 of entry 2. No size or offset changes, so the earlier
    // listing still fits the file and can be used again below.
    file[j["entries"][2]["data_offset"].get<size_t>() + 100] ^= 1;
    WriteFileBytes(Path("Hash.exe"), file);
    Outcome t = Qm("test " + Path("Hash.exe"));
    EXPECT_EQ(t.exit, 2) << t.out;
    EXPECT_NE(t.out.find("FILE0002.mid       FAILED: the stored bytes do not match their CRC-32"),
              std::string::npos)
        << t.out;
    // Without the checksum record (a file of another writer) test has none
    // to see it by and says so; the hash shows it.
    StripChecksums(file, j);
    WriteFileBytes(Path("Hash.exe"), file);
    t = Qm("test " + Path("Hash.exe"));
    EXPECT_EQ(t.exit, 0) << t.out;
    EXPECT_NE(t.out.find("3 entries, 0 damaged; stored data has no checksum: OK means whole and "
                         "decodable, not unchanged\n"),
              std::string::npos)
        << t.out;
    nlohmann::json changed = ListJson("Hash.exe");
    // The untouched entry keeps its hash, so the difference in entry 2 comes from its own data and
    // not from taking out the record.
    EXPECT_EQ(changed["entries"][1]["sha256"], sums[files[1]]);
    EXPECT_NE(changed["entries"][2]["sha256"], sums[files[2]]);
}

// Runs each command with one job and with eight and wants the same bytes from both: neither the
// order of the entries nor that of the messages may depend on which job is done first.
TEST_F(Reading, ManyEntriesAreStreamedWholeAndInOrderForEveryNumberOfJobs) {
    // 20,000 entries, every tenth packed, some of those damaged.
    std::vector<InstallerEntry> entries;
    Text("t.txt", 3000);
    ASSERT_EQ(Qm("pack --force --pack -o " + Path("one.exe") + " --title O " + Path("t.txt")).exit,
              0);
    nlohmann::json one = ListJson("one.exe");
    std::vector<uint8_t> oneFile = ReadFileBytes(Path("one.exe"));
    // Lifts the packed stream out of a one-entry installer, so that it can be put into many
    // entries without running pack again.
    size_t at = one["entries"][0]["data_offset"], stored = one["entries"][0]["stored_size"];
    std::vector<uint8_t> packed(oneFile.begin() + (long)at, oneFile.begin() + (long)(at + stored));
    // Without its last 20 bytes the stream ends before it has given the 3000 bytes its record
    // promises.
    std::vector<uint8_t> cut(packed.begin(), packed.end() - 20);
    const size_t count = 20000;
    for (size_t i = 0; i < count; i++) {
        // Gives 2000 packed entries, of which the 20 at 3, 1003, 2003 and so on are cut; entry 13
        // is the first whole one. The others are 1 to 7 bytes long and filled with the low byte of
        // their index, so neighbours differ and a swapped pair shows in the hashes.
        if (i % 10 == 3)
            entries.push_back(Entry(i % 1000 == 3 ? cut : packed, ".TXT", 3000));
        else
            entries.push_back(Entry(Bytes(1 + i % 7, (uint8_t)i), ".BIN"));
    }
    Write(Path("many.exe"), Contents("Viele", entries));

    Outcome json1 = Qm("list --json -j 1 " + Path("many.exe"));
    Outcome json8 = Qm("list --json -j 8 " + Path("many.exe"));
    EXPECT_EQ(json1.exit, 2);
    // The first damaged entry is the one named, also when eight jobs are at work, as the
    // comparison below requires.
    EXPECT_NE(json1.err.find("entry 3: the packed data is damaged or cut short"), std::string::npos)
        << json1.err;
    EXPECT_EQ(json8.out, json1.out);
    EXPECT_EQ(json8.err, json1.err);
    nlohmann::json j = nlohmann::json::parse(json1.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded());
    ASSERT_EQ(j["entries"].size(), count);
    EXPECT_EQ(j["entry_count"], count);
    Sha256 text;
    std::vector<uint8_t> textBytes = ReadFileBytes(Path("t.txt"));
    text.Add(textBytes.data(), textBytes.size());
    std::string textSum = text.HexDigest();
    size_t damaged = 0;
    for (size_t i = 0; i < count; i++) {
        const nlohmann::json &e = j["entries"][i];
        ASSERT_EQ(e["index"], i);
        // The same conditions as in the loop that built the entries; the two must be changed
        // together.
        if (i % 1000 == 3) {
            EXPECT_TRUE(e["sha256"].is_null()) << i;
            damaged++;
        } else if (i % 10 == 3) {
            EXPECT_EQ(e["sha256"], textSum) << i;
        } else {
            Sha256 sha;
            std::vector<uint8_t> data = Bytes(1 + i % 7, (uint8_t)i);
            sha.Add(data.data(), data.size());
            EXPECT_EQ(e["sha256"], sha.HexDigest()) << i;
        }
    }

    Outcome test1 = Qm("test -j 1 " + Path("many.exe"));
    Outcome test8 = Qm("test -j 8 " + Path("many.exe"));
    EXPECT_EQ(test1.exit, 2);
    EXPECT_EQ(test8.out, test1.out);
    EXPECT_EQ(test8.err, test1.err);
    // The count was taken in the loop above and comes to 20.
    EXPECT_NE(test1.out.find("20000 entries, " + std::to_string(damaged) + " damaged"),
              std::string::npos);
    Outcome testJson1 = Qm("test --json -j 1 " + Path("many.exe"));
    Outcome testJson8 = Qm("test --json -j 8 " + Path("many.exe"));
    EXPECT_EQ(testJson8.out, testJson1.out);
    nlohmann::json t = nlohmann::json::parse(testJson1.out, nullptr, false);
    ASSERT_FALSE(t.is_discarded());
    EXPECT_EQ(t["damaged"], damaged);
    EXPECT_EQ(t["entries"][3]["verdict"], "damaged");
    EXPECT_NE(t["entries"][3]["reason"].get<std::string>().find("damaged or cut short"),
              std::string::npos);
    // Entry 13 is packed like entry 3 but whole, so being packed is not what makes an entry
    // damaged.
    EXPECT_EQ(t["entries"][13]["verdict"], "ok");
}

// The decoder on its own, without the installer's check of the sizes in
// front of it: a stream that lacks bits fails, and at once.
TEST_F(Reading, DecodingStopsAtTheFirstBitPastTheStoredSize) {
    struct Case {
        const char *what;
        std::vector<uint8_t> stream;
        uint32_t expanded;
    } cases[] = {
        // Needs exactly 2^32 more bits than it has: a count kept in 32 bits
        // would call it whole.
        {"7 bytes claiming 1,248,655,152", {0xf5, 0x43, 0x3b, 0xaf, 0x6d, 0x1b, 0x7a}, 1248655152},
        {"1 byte claiming 2 GiB", {0x00}, 0x7FFFFFFF},
        {"1 byte claiming 4 GiB", {0xff}, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        WriteFileBytes(Path("stream"), c.stream);
        InstallerFile f;
        f.path = Path("stream");
        // No installer is inspected here, so the one layout value this test supplies is set by
        // hand: the file is nothing but the stream, at offset 0.
        f.layout.fileSize = c.stream.size();
        PayloadEntry record{0, (DWORD)c.stream.size(), c.expanded, {'.', 'D', 'A', 'T'}};
        ListedEntry e = MakeListedEntry(f, 1, record);
        uint64_t taken = 0;
        // The callback receives the decoded bytes piece by piece; it counts them and returns true
        // to ask for more, so a stop can only come from the decoder.
        EntryCheck check = ReadEntryData(f, e, [&](const char *, size_t size) {
            taken += size;
            return true;
        });
        EXPECT_FALSE(check.ok) << c.what;
        EXPECT_NE(check.problem.find("damaged or cut short"), std::string::npos)
            << c.what << ": " << check.problem;
        // Fewer than 100 bytes may come out where gigabytes are claimed. This tells a decoder that
        // stops at the end of its input from one that goes on producing output and fails late.
        EXPECT_LT(taken, 100u) << c.what;
    }
}

} // namespace

namespace {

// Runs the same three inputs stored and packed; the installed sizes have to agree although the raw
// fields differ.
TEST_F(Reading, ListJsonGivesEachEntrysInstalledSizeBesideItsRawFields) {
    Text("a.scr", 5000);
    Random("b.dat", 700);
    Text("c.mid", 9000);
    for (const char *mode : {"--store", "--pack"}) {
        Outcome r = Qm(std::string("pack --force -q ") + mode + " -o " + Path("o.exe") +
                       " --title T " + Path("a.scr") + " " + Path("b.dat") + " " + Path("c.mid"));
        ASSERT_EQ(r.exit, 0) << r.err;
        nlohmann::json j = ListJson("o.exe");
        uint64_t sum = 0;
        for (const auto &e : j["entries"]) {
            uint64_t raw = e["expanded_size"], stored = e["stored_size"];
            // A stored entry has an expanded size of 0, so its stored size counts. The choice is
            // made entry by entry, since --pack need not pack each of them: the 700 random bytes
            // may stay stored.
            EXPECT_EQ(e["installed_size"].get<uint64_t>(), e["packed"] ? raw : stored) << e;
            sum += e["installed_size"].get<uint64_t>();
        }
        // 14,700 bytes in either mode, the sum of the input lengths, so packing must not change
        // what is reported as installed.
        EXPECT_EQ(sum, 5000u + 700u + 9000u) << mode;
        EXPECT_EQ(j["total_bytes"].get<uint64_t>(), sum) << mode;
    }
}

} // namespace
