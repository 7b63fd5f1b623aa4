// ExpandEntry on the host stand-in: the installer file, the target, and the
// failures around them.
#include "control.h"
#include "control_system.h"
#include "expand.h"
#include "stream_writer.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

// Every test gets its own directory mapped as drive C, holding a WINDOWS folder and an installer
// file with one packed entry in it. The path handed to ExpandEntry and the path checked with
// std::filesystem therefore name the same file.
class ExpandEntryTest : public testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's directories.
        dir = fs::temp_directory_path() /
              ("qm_expand_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "WINDOWS");
        HostMapDrive('C', dir.string());
        // The packed entry sits between other bytes of the installer file.
        StreamWriter w;
        for (char ch : std::string("Quellmar"))
            w.Literal((uint8_t)ch);
        // Distance 7 means 8 bytes back, since 0 is the byte just written. The 8 literals and this
        // match of 30 make the 38 bytes that the tests ask for.
        w.Match(30, 7);
        packed = w.Bytes();
        // The entry starts at offset 1000, the offset Expand passes. The filler before and behind
        // it differs, so a wrong start or end does not land on more of the stream.
        std::vector<uint8_t> file(1000 + packed.size() + 500, 0xFF);
        std::fill(file.begin(), file.begin() + 1000, 0xCC);
        std::copy(packed.begin(), packed.end(), file.begin() + 1000);
        Write(dir / "Setup.exe", file);
        HostSetModulePath("C:\\Setup.exe");
    }
    // The module path, its failure switch and the drive map outlive the fixture object, so they
    // are put back here or the next test would inherit them.
    void TearDown() override {
        HostFailModuleFileName(false);
        HostSetModulePath("");
        HostUnmapAllDrives();
        fs::remove_all(dir);
    }
    static void Write(const fs::path &p, const std::vector<uint8_t> &bytes) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before anything opens it.
        std::ofstream(p, std::ios::binary).write((const char *)bytes.data(), bytes.size());
    }
    static std::string Read(const fs::path &p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    int Expand(DWORD expanded, const char *target) {
        return ExpandEntry((HINSTANCE)0x400000, 1000, expanded, (DWORD)packed.size(), target);
    }
    fs::path dir;
    std::vector<uint8_t> packed;
};

const char kTarget[] = "C:\\WINDOWS\\Saver.DAT";
// "Quellmar", then 30 bytes copied from 8 back, overlapping what they write.
const std::string kExpanded = "Quellmar"
                              "QuellmarQuellmarQuellmarQuellm";

TEST_F(ExpandEntryTest, ExpandsTheEntryIntoTheTarget) {
    // The old content is longer than the 38 new bytes; without truncation 62 of the x bytes would
    // remain and the comparison would fail.
    Write(dir / "WINDOWS" / "Saver.DAT", std::vector<uint8_t>(100, 'x')); // emptied first
    EXPECT_EQ(Expand(38, kTarget), 1);
    EXPECT_EQ(Read(dir / "WINDOWS" / "Saver.DAT"), kExpanded);
}

TEST_F(ExpandEntryTest, ExpandedSizeZeroLeavesAnEmptyTarget) {
    EXPECT_EQ(Expand(0, kTarget), 1);
    ASSERT_TRUE(fs::exists(dir / "WINDOWS" / "Saver.DAT"));
    EXPECT_EQ(fs::file_size(dir / "WINDOWS" / "Saver.DAT"), 0u);
}

TEST_F(ExpandEntryTest, WithoutItsOwnPathNothingIsOpenedOrCreated) {
    HostFailModuleFileName(true);
    EXPECT_EQ(Expand(38, kTarget), 0);
    EXPECT_FALSE(fs::exists(dir / "WINDOWS" / "Saver.DAT"));
}

TEST_F(ExpandEntryTest, FailsWhereAFileCannotBeOpenedOrTheStreamIsDamaged) {
    const struct {
        const char *what, *module, *target;
    } cases[] = {{"installer file missing", "C:\\Gone.exe", kTarget},
                 {"target directory missing", "C:\\Setup.exe", "C:\\NOWHERE\\Saver.DAT"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HostSetModulePath(c.module);
        EXPECT_EQ(Expand(38, c.target), 0);
        EXPECT_FALSE(fs::exists(dir / "WINDOWS" / "Saver.DAT"));
        EXPECT_FALSE(fs::exists(dir / "NOWHERE"));
    }
    // More bytes claimed than the stream holds: the caller removes the target.
    HostSetModulePath("C:\\Setup.exe");
    EXPECT_EQ(Expand(24 * 1000, kTarget), 0);
}

} // namespace
