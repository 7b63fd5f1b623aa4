// What `qminst test` says of faults that the installer refuses too: an
// installer file of 2 GiB, a packed entry claiming 2 GiB, and a packed
// stream whose last match runs past the expanded size (each in the words a
// user reads, with the exit code).
#include "format.h"
#include "integrity.h"
#include "payload_records.h"
#include "pe_builder.h"
#include "tool_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

class TestRefusals : public ToolDir {
  protected:
    // A.exe from qminst pack: a packed saver and a packed main data file of
    // text that ends in a run of 300 equal bytes, which the stream ends with
    // a long match. Returns its `list --json`.
    nlohmann::json PackAquarium() {
        std::string text;
        for (int i = 0; i < 3000; i++)
            text += "fish " + std::to_string(i) + " colour " + std::to_string(i * 7 % 16) +
                    " speed " + std::to_string(i % 5) + "\r\n";
        text += std::string(300, '=');
        WriteFileBytes(Path("m.dat"), std::vector<uint8_t>(text.begin(), text.end()));
        Text("s.scr", 3000);
        Outcome packed = Qm("pack --force --pack -o A.exe --title Aquarium s.scr m.dat");
        EXPECT_EQ(packed.exit, 0) << packed.err;
        return ListJson("A.exe");
    }
};

TEST_F(TestRefusals, AnInstallerFileOf2GiBIsRefusedAndOneByteLessIsNot) {
    PackAquarium();
    const struct {
        uint64_t size;
        int exit;
        const char *out, *err; // "" for no message
    } cases[] = {
        {MAX_INSTALLER_FILE_SIZE, 2,
         "The installer refuses this file: the installer file is 2 GiB or larger\n",
         "qminst: A.exe: the installer file is 2 GiB or larger\n"},
        {MAX_INSTALLER_FILE_SIZE - 1, 0, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // The payload as packed, then a hole up to SIZE.
        ASSERT_EQ(truncate(Path("A.exe").c_str(), (off_t)c.size), 0);

        Outcome t = Qm("test A.exe");

        EXPECT_EQ(t.exit, c.exit) << t.out << t.err;
        if (*c.out)
            EXPECT_NE(t.out.find(c.out), std::string::npos) << t.out;
        else
            EXPECT_EQ(t.out.find("refuses"), std::string::npos) << t.out;
        EXPECT_EQ(t.err, c.err);
    }
}

TEST_F(TestRefusals, APackedEntryClaiming2GiBIsRefused) {
    nlohmann::json j = PackAquarium();
    std::vector<uint8_t> file = ReadFileBytes(Path("A.exe"));
    uint64_t records = FirstRecordAt(j);
    // Enough stored bytes (a hole) for 2 GiB by the bound of expansion alone.
    const uint32_t stored = MAX_INSTALLER_FILE_SIZE / MAX_EXPANSION_PER_STORED_BYTE + 1;
    uint32_t offset = j["entries"][1]["data_offset"];
    PatchRecord(file, records, 1, RECORD_STORED_SIZE, stored);
    PatchRecord(file, records, 1, RECORD_EXPANDED_SIZE, MAX_INSTALLER_FILE_SIZE);
    WriteFileBytes(Path("A.exe"), file);
    ASSERT_EQ(truncate(Path("A.exe").c_str(), (off_t)offset + stored), 0);

    Outcome t = Qm("test A.exe");

    EXPECT_EQ(t.exit, 2) << t.out << t.err;
    EXPECT_EQ(t.err,
              "qminst: A.exe: entry 1: the packed entry cannot expand to its expanded size\n");
}

TEST_F(TestRefusals, ALastMatchPastTheExpandedSizeIsNamedWithItsBytes) {
    nlohmann::json j = PackAquarium();
    const std::vector<uint8_t> good = ReadFileBytes(Path("A.exe"));
    uint32_t expanded = j["entries"][1]["expanded_size"];
    for (uint32_t cut : {1u, 10u}) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> file = good;
        PatchRecord(file, FirstRecordAt(j), 1, RECORD_EXPANDED_SIZE, expanded - cut);
        ResealTable(file, j); // the stream's own fault, not the table's CRC
        WriteFileBytes(Path("A.exe"), file);

        Outcome t = Qm("test A.exe");

        EXPECT_EQ(t.exit, 2) << t.out << t.err;
        EXPECT_NE(
            t.out.find("    1  packed  BRANOVIK\\QUELLMAR\\A\\A.DAT                 FAILED: the "
                       "packed data is damaged: its stream runs " +
                       std::to_string(cut) + " bytes past the expanded size\n"),
            std::string::npos)
            << t.out;
        EXPECT_NE(t.out.find("2 entries, 1 damaged"), std::string::npos) << t.out;
    }
}

} // namespace
