// ExpandEntry on the host stand-in: the installer file, the target, and the
// failures around them.
#include "control.h"
#include "control_system.h"
#include "decoder.h"
#include "expand.h"
#include "stream_writer.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;

class ExpandEntryTest : public testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qm_expand_" + std::to_string(getpid()) + "_" +
               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "WINDOWS");
        HostMapDrive('C', dir.string());
        // The packed entry sits between other bytes of the installer file.
        StreamWriter w;
        for (char ch : std::string("Quellmar"))
            w.Literal((uint8_t)ch);
        w.Match(30, 7);
        packed = w.Bytes();
        std::vector<uint8_t> file(1000 + packed.size() + 500, 0xFF);
        std::fill(file.begin(), file.begin() + 1000, 0xCC);
        std::copy(packed.begin(), packed.end(), file.begin() + 1000);
        Write(dir / "Setup.exe", file);
        HostSetModulePath("C:\\Setup.exe");
    }
    void TearDown() override {
        HostFailModuleFileName(false);
        HostSetModulePath("");
        HostUnmapAllDrives();
        fs::remove_all(dir);
    }
    static void Write(const fs::path &p, const std::vector<uint8_t> &bytes) {
        std::ofstream(p, std::ios::binary).write((const char *)bytes.data(), bytes.size());
    }
    static std::string Read(const fs::path &p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Opens the installer and TARGET by the wide calls, expands, closes both.
    int Expand(DWORD expanded, const wchar_t *target, const wchar_t *installer = L"C:\\Setup.exe") {
        HANDLE in =
            CreateFileW(installer, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        HANDLE out = CreateFileW(target, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        int result = ExpandEntry((HFILE)(intptr_t)in, 1000, expanded, (DWORD)packed.size(), out);
        // The caller's own handles stay open.
        if (in != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(in));
        }
        if (out != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(out));
        }
        EXPECT_EQ(HostGetFileStats().openNow, 0);
        return result;
    }
    fs::path dir;
    std::vector<uint8_t> packed;
};

const wchar_t kTarget[] = L"C:\\WINDOWS\\Saver.DAT";
// "Quellmar", then 30 bytes copied from 8 back, overlapping what they write.
const std::string kExpanded = "Quellmar"
                              "QuellmarQuellmarQuellmarQuellm";

TEST_F(ExpandEntryTest, ExpandsTheEntryIntoTheTarget) {
    Write(dir / "WINDOWS" / "Saver.DAT", std::vector<uint8_t>(100, 'x')); // emptied first
    EXPECT_EQ(Expand(38, kTarget), DECODE_OK);
    EXPECT_EQ(Read(dir / "WINDOWS" / "Saver.DAT"), kExpanded);
}

TEST_F(ExpandEntryTest, ExpandedSizeZeroLeavesAnEmptyTarget) {
    EXPECT_EQ(Expand(0, kTarget), DECODE_OK);
    ASSERT_TRUE(fs::exists(dir / "WINDOWS" / "Saver.DAT"));
    EXPECT_EQ(fs::file_size(dir / "WINDOWS" / "Saver.DAT"), 0u);
}

TEST_F(ExpandEntryTest, FailsWhereAHandleIsMissingAWriteFailsOrTheStreamIsDamaged) {
    // No installer handle: nothing is written.
    EXPECT_EQ(Expand(38, kTarget, L"C:\\Gone.exe"), DECODE_READ_FAILED);
    EXPECT_EQ(fs::file_size(dir / "WINDOWS" / "Saver.DAT"), 0u);
    EXPECT_EQ(Expand(38, L"C:\\NOWHERE\\Saver.DAT"), DECODE_WRITE_FAILED);
    EXPECT_FALSE(fs::exists(dir / "NOWHERE"));
    // Every write to the target fails.
    HostFailWrittenFile(1, HostFileFault::Write);
    EXPECT_EQ(Expand(38, kTarget), DECODE_WRITE_FAILED);
    HostFailWrittenFile(0, HostFileFault::Write);
    EXPECT_EQ(fs::file_size(dir / "WINDOWS" / "Saver.DAT"), 0u);
    // More bytes claimed than the stream holds.
    EXPECT_EQ(Expand(24 * 1000, kTarget), DECODE_CUT_SHORT);
}

} // namespace
