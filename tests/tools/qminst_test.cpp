// qminst pack and list as a user runs them: files in, text and exit codes out.
#include "payload_records.h"
#include "pe_builder.h"
#include "tool_dir.h"
#include "writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Dir = ToolDir;
using Pack = Dir;

// Packs three files of known length and checks the listing against the raw bytes. The offsets, the
// CRCs and the end of the file are worked out here from the inputs, so a change to the written
// layout shows even if list and pack still agree with each other.
TEST_F(Pack, ThreeEntriesChainTheirOffsets) {
    auto scr = Random("saver.scr", 120832, 1);
    auto dat = Random("main.dat", 363034, 2);
    auto mid = Random("song.MID", 112597, 3);
    Outcome r = Qm("pack --force -o " + Path("Aquarium.exe") + " --title 'Aquarium 2000' " +
                   Path("saver.scr") + " " + Path("main.dat") + " " + Path("song.MID"));
    ASSERT_EQ(r.exit, 0) << r.err;
    nlohmann::json j = ListJson("Aquarium.exe");
    EXPECT_EQ(j["title"], "Aquarium 2000");
    EXPECT_EQ(j["first_file_number"], 2);
    // 120832 + 363034 + 112597 = 596463: the total counts the data of the entries, not the stub,
    // the header or the records.
    EXPECT_EQ(j["total_bytes"], 596463);
    ASSERT_EQ(j["entries"].size(), 3u);
    // Installed names follow the output file's name, not the inputs': entry 0 gets it in upper
    // case, entry 1 as written. Entry 2 is named by the first file number, which is 2 when no
    // --first-number is given.
    EXPECT_EQ(j["entries"][0]["installed_as"], "AQUARIUM.SCR");
    EXPECT_EQ(j["entries"][1]["installed_as"], "BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT");
    EXPECT_EQ(j["entries"][2]["installed_as"], "BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID");
    EXPECT_EQ(j["entries"][2]["extension"], ".MID");

    // Header, three records and the terminator, the checksum record, then the
    // data in index order.
    std::vector<uint8_t> file = ReadFileBytes(Path("Aquarium.exe"));
    const std::vector<uint8_t> *data[] = {&scr, &dat, &mid};
    // Only the first offset is taken from the listing. Each later one must be the previous offset
    // plus the previous size, so a gap, padding or a changed order fails, and ending on
    // file.size() rules out trailing bytes.
    uint64_t next = j["entries"][0]["data_offset"].get<uint64_t>();
    std::vector<uint8_t> stub = ReadFileBytes(Stub);
    for (int i = 0; i < 3; i++) {
        const auto &e = j["entries"][i];
        EXPECT_EQ(e["data_offset"].get<uint64_t>(), next) << i;
        EXPECT_EQ(e["stored_size"].get<size_t>(), data[i]->size());
        // 0 marks an entry kept as it is; its stored size is then also its installed size.
        EXPECT_EQ(e["expanded_size"], 0);
        EXPECT_TRUE(std::equal(data[i]->begin(), data[i]->end(), file.begin() + (long)next)) << i;
        next += data[i]->size();
    }
    EXPECT_EQ(next, file.size());
    // Counted back from the data: the checksum record ends where entry 0 begins, and holds a fixed
    // part and one CRC for each of the three entries.
    uint64_t checksums = j["entries"][0]["data_offset"].get<uint64_t>() -
                         PAYLOAD_CHECKSUM_FIXED_SIZE - 3 * PAYLOAD_CHECKSUM_ENTRY_SIZE;
    EXPECT_EQ(j["protected"], true);
    EXPECT_EQ(j["checksums_offset"], checksums);
    // Three records and the terminator fill four record sizes in front of the checksum record, so
    // the argument is the place of record 0. The header, which opens with the title, starts at the
    // anchor before it.
    uint64_t anchor = AnchorBefore(checksums - 4 * PAYLOAD_ENTRY_SIZE);
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + (long)anchor, stub.begin()))
        << "the stub up to its anchor";
    EXPECT_EQ(std::string(file.begin() + (long)anchor, file.begin() + (long)anchor + 13),
              "Aquarium 2000");
    // The checksum record: its magic, the CRC-32 of header and table, then
    // each entry's, little-endian, as zlib reckons them.
    auto le32 = [&](uint64_t at) {
        // Each byte is widened to unsigned before the shift; a plain byte becomes an int, and one
        // of 0x80 or more shifted by 24 would run into its sign bit.
        return (uint32_t)file[at] | (uint32_t)file[at + 1] << 8 | (uint32_t)file[at + 2] << 16 |
               (uint32_t)file[at + 3] << 24;
    };
    EXPECT_EQ(std::string(file.begin() + (long)checksums, file.begin() + (long)checksums + 8),
              std::string("QMCRC32\x1A"));
    // The magic takes 8 bytes, so this CRC is at 8 and the entries' start at 12. It runs from the
    // anchor up to the checksum record and so covers the terminator too.
    EXPECT_EQ(le32(checksums + 8), crc32(0, file.data() + anchor, (uInt)(checksums - anchor)));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(le32(checksums + 12 + 4 * i), crc32(0, data[i]->data(), (uInt)data[i]->size()))
            << i;

    Outcome text = Qm("list " + Path("Aquarium.exe"));
    EXPECT_EQ(text.exit, 0);
    EXPECT_NE(text.out.find("596463"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("FILE0002.MID"), std::string::npos) << text.out;
}

// Trailing spaces are kept in the file and dropped only when listed, so the two checks expect
// different titles.
TEST_F(Pack, TitleIsStoredInWindows1252AndListedInUtf8) {
    Random("a.scr", 10);
    ASSERT_EQ(
        Qm("pack --force -o " + Path("x.exe") + " --title 'Schöner Tag   ' " + Path("a.scr")).exit,
        0);
    EXPECT_EQ(ListJson("x.exe")["title"], "Schöner Tag");
    std::vector<uint8_t> bytes = ReadFileBytes(Path("x.exe"));
    std::string file(bytes.begin(), bytes.end());
    // The length 15 is given because the literal holds a NUL: 11 characters, 3 spaces and the NUL.
    // The ö must be the single byte F6, not its two UTF-8 bytes.
    EXPECT_NE(file.find(std::string("Sch\xF6ner Tag   \0", 15)), std::string::npos);
}

// Each refusal must exit with 1, say something on stderr and leave neither the output nor its
// .partial file. The cases share one output name, so a file left by one would fail the later ones
// as well.
TEST_F(Pack, BadInputIsRefusedWithoutOutput) {
    Random("a.scr", 10);
    Random("b.dat", 10);
    Random("long.media", 10);
    // The title limit counts Windows-1252 bytes: 31 x and two ö make 33, although they are 35 in
    // UTF-8.
    struct Case {
        const char *what;
        std::string args;
    } cases[] = {
        {"title over 32 bytes", "--title '" + std::string(33, 'x') + "' " + Path("a.scr")},
        {"title of 32 bytes after conversion",
         "--title '" + std::string(31, 'x') + "öö' " + Path("a.scr")},
        {"character outside Windows-1252", "--title 'Stern ★' " + Path("a.scr")},
        {"extension over 4 characters",
         "--title t " + Path("a.scr") + " " + Path("b.dat") + " " + Path("long.media")},
        {"missing input", "--title t " + Path("none.scr")},
        {"stub without the anchor", "--title t --stub /bin/true " + Path("a.scr")},
        {"first number out of range", "--title t --first-number 65536 " + Path("a.scr")},
        {"no files", "--title t"},
    };
    for (const Case &c : cases) {
        Outcome r = Qm("pack --force -o " + Path("out.exe") + " " + c.args);
        EXPECT_EQ(r.exit, 1) << c.what << ": " << r.err;
        EXPECT_FALSE(r.err.empty()) << c.what;
        EXPECT_FALSE(Exists("out.exe")) << c.what;
        EXPECT_FALSE(Exists("out.exe.partial")) << c.what;
    }
}

using List = Dir;

// Writes an installer straight from contents, for shapes pack does not make.
void WriteDirect(const std::string &path, const InstallerContents &c) {
    // ASSERT leaves only this helper, not the test that called it; the test goes on and fails
    // again when it reads the file.
    ASSERT_EQ(WriteInstaller(Stub, path, c), "");
}

// Builds an entry of SIZE equal bytes, without setting an expanded size. EXT must have four
// readable bytes, since the field is copied whole and has no terminator of its own: shorter
// extensions are spelled out with NULs, as in ".A\0\0".
InstallerEntry Entry(size_t size, const char *ext) {
    InstallerEntry e;
    e.data.assign(size, 0x5A);
    memcpy(e.extension, ext, 4);
    return e;
}

// From entry 2 on the number is the first file number plus the index less 2, padded to at least
// four digits: with 100, entry 5 is FILE0103. It must not wrap at 16 bits, so 65535 is followed by
// 65536. Four NULs as extension give a name without a dot.
TEST_F(List, EntryTableShapes) {
    struct Case {
        const char *what;
        uint16_t first;
        std::vector<InstallerEntry> entries;
        std::vector<std::string> names; // installed_as of each entry
        uint32_t total;
    } cases[] = {
        {"one entry", 7, {Entry(5, ".SCR")}, {"T.SCR"}, 5},
        {"first number 0",
         0,
         {Entry(1, ".SCR"), Entry(1, ".DAT"), Entry(1, ".AAA"), Entry(1, ".BBB")},
         {"T.SCR", "BRANOVIK\\QUELLMAR\\t\\t.DAT", "BRANOVIK\\QUELLMAR\\t\\FILE0000.AAA",
          "BRANOVIK\\QUELLMAR\\t\\FILE0001.BBB"},
         4},
        {"first number 100",
         100,
         {Entry(1, ".SCR"), Entry(1, ".DAT"), Entry(1, ".A\0\0"), Entry(1, ".B\0\0"),
          Entry(1, ".C\0\0"), Entry(1, ".D\0\0")},
         {"T.SCR", "BRANOVIK\\QUELLMAR\\t\\t.DAT", "BRANOVIK\\QUELLMAR\\t\\FILE0100.A",
          "BRANOVIK\\QUELLMAR\\t\\FILE0101.B", "BRANOVIK\\QUELLMAR\\t\\FILE0102.C",
          "BRANOVIK\\QUELLMAR\\t\\FILE0103.D"},
         6},
        {"first number 65535, three-character extension and four NULs",
         65535,
         {Entry(1, ".SCR"), Entry(1, ".DAT"), Entry(1, ".MI\0"), Entry(1, "\0\0\0\0")},
         {"T.SCR", "BRANOVIK\\QUELLMAR\\t\\t.DAT", "BRANOVIK\\QUELLMAR\\t\\FILE65535.MI",
          "BRANOVIK\\QUELLMAR\\t\\FILE65536"},
         4},
    };
    for (const Case &c : cases) {
        InstallerContents contents;
        memcpy(contents.title, "Titel", 5);
        contents.firstFileNumber = c.first;
        contents.entries = c.entries;
        WriteDirect(Path("t.exe"), contents);
        nlohmann::json j = ListJson("t.exe");
        EXPECT_EQ(j["total_bytes"], c.total) << c.what;
        EXPECT_EQ(j["first_file_number"], c.first) << c.what;
        ASSERT_EQ(j["entries"].size(), c.names.size()) << c.what;
        for (size_t i = 0; i < c.names.size(); i++)
            EXPECT_EQ(j["entries"][i]["installed_as"], c.names[i]) << c.what << " entry " << i;
    }
}

// A title may fill its whole field, and then no NUL ends it; the reader has to stop after 32 bytes
// and not run on into the header fields behind.
TEST_F(List, TitleOf32CharactersWithoutNul) {
    InstallerContents contents;
    memset(contents.title, 'Q', 32);
    contents.entries = {Entry(3, ".SCR")};
    WriteDirect(Path("q.exe"), contents);
    EXPECT_EQ(ListJson("q.exe")["title"], std::string(32, 'Q'));
}

TEST_F(List, DataOutOfIndexOrderIsReadFromEachOffset) {
    InstallerContents contents;
    // The shorter entry first: swapped, both still end inside the file.
    contents.entries = {Entry(50, ".SCR"), Entry(100, ".DAT")};
    // The data starts as 50 bytes, then 100. Swapped, entry 1 ends at first + 100 and entry 0 at
    // first + 100 as well, inside the 150. With the 100 first, it would be moved to first + 100
    // and end 50 bytes past the file.
    WriteDirect(Path("o.exe"), contents);
    nlohmann::json j = ListJson("o.exe");
    uint32_t first = j["entries"][0]["data_offset"], second = j["entries"][1]["data_offset"];
    std::vector<uint8_t> file = ReadFileBytes(Path("o.exe"));
    uint64_t records = FirstRecordAt(j);
    PatchRecord(file, records, 0, RECORD_DATA_OFFSET, second);
    PatchRecord(file, records, 1, RECORD_DATA_OFFSET, first);
    // A file of another writer: the CRCs would call the swap damage.
    StripChecksums(file, j);
    WriteFileBytes(Path("o.exe"), file);
    j = ListJson("o.exe");
    EXPECT_EQ(j["entries"][0]["data_offset"], second);
    EXPECT_EQ(j["entries"][1]["data_offset"], first);
    EXPECT_EQ(j["total_bytes"], 150);
}

using Test = Dir;

// Changes one size in the record of a packed entry and expects test to find that the stream and
// its sizes disagree, in either direction.
TEST_F(Test, FindsPackedEntriesThatDoNotFitTheirSizes) {
    Text("s.scr", 30000);
    Text("m.dat", 9000);
    ASSERT_EQ(Qm("pack --force --pack -o " + Path("F.exe") + " --title F " + Path("s.scr") + " " +
                 Path("m.dat"))
                  .exit,
              0);
    nlohmann::json j = ListJson("F.exe");
    // The changed sizes mean something only for a packed entry, so the test stops here if pack
    // chose to store the text.
    ASSERT_EQ(j["entries"][0]["packed"], true);
    uint32_t stored = j["entries"][0]["stored_size"];
    uint64_t records = FirstRecordAt(j);
    const std::vector<uint8_t> good = ReadFileBytes(Path("F.exe"));
    struct Case {
        const char *what;
        RecordField field;
        uint32_t value;
        const char *report;
    } cases[] = {
        {"stored size cut by 40 bytes", RECORD_STORED_SIZE, stored - 40, "damaged or cut short"},
        {"stored size 40 bytes too large", RECORD_STORED_SIZE, stored + 40,
         "stored bytes are left over"},
        {"expanded size 5000 bytes too small", RECORD_EXPANDED_SIZE, 25000, "FAILED"},
    };
    for (const Case &c : cases) {
        // Starts from the intact bytes each time, so the changes do not add up. Entry 1 is never
        // touched, hence exactly one damaged entry.
        std::vector<uint8_t> file = good;
        PatchRecord(file, records, 0, c.field, c.value);
        ResealTable(file, j); // the stream's own fault, not the table's CRC
        WriteFileBytes(Path("bad.exe"), file);
        Outcome r = Qm("test " + Path("bad.exe"));
        EXPECT_EQ(r.exit, 2) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find(c.report), std::string::npos) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("1 damaged"), std::string::npos) << c.what << "\n" << r.out;
    }
}

} // namespace
