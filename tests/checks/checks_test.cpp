/*
 * Gives each check test a simulated drive C: backed by its own temporary directory. SetUp creates
 * the directories and resets the process-wide host controls, so it must run before the Place
 * helpers, which write below that directory through HostPath. The tests then call the installer
 * code, and ExpectBoxes compares the boxes recorded by the host with the expected list.
 */
#include "checks_test.h"

#include "pe_builder.h"
#include "writer.h"

#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

// The path must be relative, without a drive or leading backslash, because joining an absolute
// path would discard the drive directory.
fs::path HostPath(const fs::path &drive, std::string path) {
    for (char &c : path) {
        if (c == '\\')
            c = '/';
    }
    return drive / path;
}

} // namespace

void ChecksTest::SetUp() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : name) {
        if (c == '/')
            c = '_';
    }
    // The process number keeps test processes running at the same time out of each other's
    // directories.
    drive = fs::path(::testing::TempDir()) / ("checks_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(drive);
    fs::create_directories(drive / "WINDOWS" / "SYSTEM");
    fs::create_directories(drive / "Downloads");
    HostUnmapAllDrives();
    HostMapDrive('C', drive.string());
    HostResetUi();
    HostResetSystem();
    HostResetChecks();
    HostResetFileStats();
    HostSetModulePath("C:\\Downloads\\Aquarium.exe");
    TotalBytes = 0;
}

void ChecksTest::TearDown() {
    HostSetModulePath("");
    HostUnmapAllDrives();
    fs::remove_all(drive);
}

void ChecksTest::PlaceInstaller(const std::string &path, const std::vector<EntrySizes> &entries) {
    InstallerContents contents;
    memcpy(contents.title, "Aquarium", 8);
    for (const EntrySizes &sizes : entries) {
        InstallerEntry entry;
        entry.data.assign(sizes.stored, 0x5A);
        entry.expandedSize = sizes.expanded;
        memcpy(entry.extension, ".DAT", 4);
        contents.entries.push_back(entry);
    }
    PeShape shape;
    // The payload depends on the executable's anchor, so a first build without payload supplies it
    // and a second build includes the payload.
    shape.payload = BuildPayload(BuildPe(shape).anchor, contents);
    WriteFileBytes(HostPath(drive, path).string(), BuildPe(shape).bytes);
}

void ChecksTest::PlaceFile(const std::string &path) {
    std::ofstream(HostPath(drive, path)) << "saver";
}

void ChecksTest::PlaceDirectory(const std::string &path) {
    fs::create_directories(HostPath(drive, path));
}

void ExpectBoxes(const std::vector<ExpectedBox> &expected) {
    const std::vector<HostMessageBox> &shown = HostMessageBoxes();
    // Stops before the loop could index past the shorter list, but returns only from this helper;
    // the calling test carries on.
    ASSERT_EQ(shown.size(), expected.size());
    for (size_t i = 0; i < shown.size(); i++) {
        SCOPED_TRACE("box " + std::to_string(i));
        EXPECT_EQ(shown[i].owner, (HWND)NULL);
        EXPECT_EQ(shown[i].caption, expected[i].caption);
        EXPECT_EQ(shown[i].text, expected[i].text);
        EXPECT_EQ(shown[i].flags, expected[i].flags);
    }
}
