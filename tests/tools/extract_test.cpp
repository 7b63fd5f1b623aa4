// qminst extract as a user runs it: an installer file in, files below a
// folder out, and nothing lost or written elsewhere when something fails.
#include "pe_builder.h"
#include "tool_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The installer file's bytes with entry INDEX's record field at FIELD set to VALUE.
void PatchRecord(std::vector<uint8_t> &file, uint64_t firstRecord, int index, int field,
                 uint32_t value) {
    for (int k = 0; k < 4; k++)
        file[firstRecord + 16 * index + field + k] = (uint8_t)(value >> (8 * k));
}

using Extract = ToolDir;

TEST_F(Extract, PackedInstallerGivesBackEveryFile) {
    std::vector<uint8_t> program = ReadFileBytes("/bin/true");
    WriteFileBytes(Path("s.scr"), program);
    std::vector<uint8_t> text = Text("m.dat", 70000);
    auto noise = Random("n.mid", 5000); // random bytes do not get smaller: stored
    ASSERT_EQ(Qm("pack --pack -o " + Path("Meer.Blick.exe") + " --title Meer " + Path("s.scr") +
                 " " + Path("m.dat") + " " + Path("n.mid"))
                  .exit,
              0);
    nlohmann::json j = ListJson("Meer.Blick.exe");
    EXPECT_EQ(j["entries"][0]["packed"], true);
    EXPECT_EQ(j["entries"][1]["packed"], true);
    EXPECT_EQ(j["entries"][2]["packed"], false);
    EXPECT_EQ(j["entries"][1]["expanded_size"], 70000);
    EXPECT_LT(j["entries"][1]["stored_size"].get<int>(), 70000 / 4);
    EXPECT_EQ(j["total_bytes"], program.size() + 70000 + 5000);

    Outcome t = Qm("test " + Path("Meer.Blick.exe"));
    EXPECT_EQ(t.exit, 0) << t.out << t.err;

    Outcome r = Qm("extract -q -d " + Path("out") + " " + Path("Meer.Blick.exe"));
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "") << "-q prints nothing";
    EXPECT_EQ(ReadFileBytes(Path("out/MEER.SCR")), program);
    EXPECT_EQ(ReadFileBytes(Path("out/BRANOVIK/QUELLMAR/Meer.Blick/Meer.Blick.DAT")), text);
    EXPECT_EQ(ReadFileBytes(Path("out/BRANOVIK/QUELLMAR/Meer.Blick/FILE0002.mid")), noise);

    ASSERT_EQ(Qm("extract --flat -q -d " + Path("flat") + " " + Path("Meer.Blick.exe")).exit, 0);
    EXPECT_EQ(ReadFileBytes(Path("flat/Meer.Blick.DAT")), text);
}

TEST_F(Extract, WithoutADirectoryMakesOneNamedAfterTheInstaller) {
    Random("a.scr", 100);
    ASSERT_EQ(Qm("pack -o " + Path("Wal.exe") + " --title W " + Path("a.scr")).exit, 0);
    Outcome r = Qm("extract Wal.exe", dir);
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_TRUE(Exists("Wal/WAL.SCR"));
}

TEST_F(Extract, NeverReplacesOrLeavesTheDirectory) {
    Random("a.scr", 100);
    Random("b.dat", 100);
    ASSERT_EQ(
        Qm("pack -o " + Path("Hai.exe") + " --title H " + Path("a.scr") + " " + Path("b.dat")).exit,
        0);
    mkdir(Path("out").c_str(), 0755);
    WriteFileBytes(Path("out/HAI.SCR"), {'o', 'l', 'd'});
    Outcome r = Qm("extract -q -d " + Path("out") + " " + Path("Hai.exe"));
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.err.find("--overwrite"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(Path("out/HAI.SCR")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Qm("extract -q --overwrite -d " + Path("out") + " " + Path("Hai.exe")).exit, 0);
    EXPECT_EQ(ReadFileBytes(Path("out/HAI.SCR")).size(), 100u);

    // A link planted where a data directory goes is not followed.
    mkdir(Path("elsewhere").c_str(), 0755);
    mkdir(Path("out2").c_str(), 0755);
    ASSERT_EQ(symlink(Path("elsewhere").c_str(), Path("out2/BRANOVIK").c_str()), 0);
    r = Qm("extract -q -d " + Path("out2") + " " + Path("Hai.exe"));
    EXPECT_NE(r.exit, 0);
    EXPECT_FALSE(Exists("elsewhere/QUELLMAR"));
}

TEST_F(Extract, DamagedEntriesAreReportedAndNotLeftBehind) {
    std::vector<uint8_t> text = Text("m.dat", 20000);
    WriteFileBytes(Path("s.scr"), text);
    Random("b.dat", 100);
    ASSERT_EQ(
        Qm("pack --pack -o " + Path("K.exe") + " --title K " + Path("s.scr") + " " + Path("b.dat"))
            .exit,
        0);
    nlohmann::json j = ListJson("K.exe");
    std::vector<uint8_t> file = ReadFileBytes(Path("K.exe"));
    uint64_t records = j["entries"][0]["data_offset"].get<uint64_t>() - 3 * 16;
    PatchRecord(file, records, 1, 4, 0x1000000); // entry 1 runs past the end
    WriteFileBytes(Path("K.exe"), file);

    Outcome t = Qm("test " + Path("K.exe"));
    EXPECT_EQ(t.exit, 2);
    EXPECT_NE(t.out.find("OK"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("FAILED"), std::string::npos) << t.out;

    Outcome r = Qm("extract -q -d " + Path("out") + " " + Path("K.exe"));
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(ReadFileBytes(Path("out/K.SCR")), text);
    EXPECT_FALSE(Exists("out/BRANOVIK/QUELLMAR/K/K.DAT"));
}

} // namespace
