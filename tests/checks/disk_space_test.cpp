// CheckDiskSpace and GetFreeKilobytes: the payload's size, the comparison
// with the free space, the disk-full question, the root measured and the two
// platform queries.
#include "checks_test.h"

#include "anchor.h"

namespace {

// CheckDiskSpace as the sequence runs it: with the installer's own file open.
int CheckSpace() {
    char name[MAX_PATH];
    // The module's path lands in name, which nothing here reads. The file is closed again before
    // the result returns, so the tests can expect openNow to be 0 afterwards.
    OpenOwnFile(InstanceHandle, name);
    int result = CheckDiskSpace(InstanceHandle);
    CloseOwnFile();
    return result;
}

const uint64_t KiB = 1024;

// The box expected when space is short. Both figures come in as finished text, digit grouping
// included, and the umlauts are single code page 1252 bytes. The flags 0x41 are MB_OKCANCEL with
// MB_ICONINFORMATION.
ExpectedBox DiskFull(const std::string &need, const std::string &free) {
    return {"Datentr\xE4ger voll",
            "Sie ben\xF6tigen zur Installation dieses Bildschirmschoners " + need +
                " kB freien Festplattenspeicher im Windows-Verzeichnis. Ihr Laufwerk hat aber " +
                free + " kB freien Speicher. Soll die Installation trotzdem fortgesetzt werden?",
            0x41};
}

class DiskSpaceTest : public ChecksTest {};

struct SpaceCase {
    const char *what;
    std::vector<EntrySizes> entries;
    uint64_t freeBytes; // what GetDiskFreeSpaceExA reports to the caller
    // Queued in order before the check runs. With none queued, a box that does appear is expected
    // to let the installation go on (result 1).
    std::vector<int> answers;
    std::vector<ExpectedBox> boxes;
    int result;
};

TEST_F(DiskSpaceTest, ComparesTheNeedInKiBWithTheFreeSpace) {
    // The question comes when the need is equal to or above the free space, both in whole KiB
    // rounded down. Entries of 400 KiB and 300 KiB + 1023 bytes need 700, and 650 KiB + 1023 bytes
    // free count as 650. A 1023-byte payload needs 0, which still asks when only 1023 bytes (0
    // KiB) are free.
    const SpaceCase cases[] = {
        {"free equal to need", {{1, 700 * KiB}}, 700 * KiB, {}, {DiskFull("700", "700")}, 1},
        {"free equal to need, Abbrechen",
         {{1, 700 * KiB}},
         700 * KiB,
         {IDCANCEL},
         {DiskFull("700", "700")},
         0},
        {"one KiB more than need", {{1, 700 * KiB}}, 701 * KiB, {}, {}, 1},
        {"need 700, free 650",
         {{1, 400 * KiB}, {1, 300 * KiB + 1023}},
         650 * KiB + 1023,
         {IDCANCEL},
         {DiskFull("700", "650")},
         0},
        {"below 1024 bytes needs 0 KiB", {{1023, 0}}, 1 * KiB, {}, {}, 1},
        {"below 1024 bytes on a drive with less than 1 KiB",
         {{1023, 0}},
         1023,
         {IDOK},
         {DiskFull("0", "0")},
         1},
        {"grouped digits",
         {{1, 1234567 * KiB}},
         1000000 * KiB,
         {},
         {DiskFull("1,234,567", "1,000,000")},
         1},
    };
    for (const SpaceCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh drive, query log and answer queue; the first pass replaces the
        // set-up that the fixture has just made.
        TearDown();
        SetUp();
        PlaceInstaller("Downloads\\Aquarium.exe", c.entries);
        // The middle figure is far larger than the free bytes: a check that read it would find
        // 44800 KiB in the first case and show no box.
        HostSetDiskFreeSpaceEx(true, c.freeBytes, 64 * c.freeBytes + 1, c.freeBytes);
        for (int answer : c.answers)
            HostQueueMessageBoxAnswer(answer);

        EXPECT_EQ(CheckSpace(), c.result);
        ExpectBoxes(c.boxes);
        // One query only: once GetDiskFreeSpaceExA has answered, the cluster query is not made.
        ASSERT_EQ(HostDiskQueries().size(), 1u);
        EXPECT_EQ(HostDiskQueries()[0].root, "C:\\");
        EXPECT_EQ(HostGetFileStats().openNow, 0);
        EXPECT_EQ(HostLibrariesOutstanding(), 0);
    }
}

TEST_F(DiskSpaceTest, SumsExpandedSizesOrElseStoredSizes) {
    PlaceInstaller("Downloads\\Aquarium.exe", {{3000, 0}, {10, 50000}, {1, 0}});
    EXPECT_EQ(CheckSpace(), 1);
    // 3000 + 50000 + 1: the second entry counts with its expanded size, not its 10 stored bytes,
    // and the others have no expanded size.
    EXPECT_EQ(TotalBytes, 53001u);
    EXPECT_EQ(HostGetFileStats().openNow, 0);
}

TEST_F(DiskSpaceTest, GoesOnQuietlyWhenItCannotMeasure) {
    // No payload: nothing summed, nothing measured.
    HostSetModulePath("C:\\Downloads\\Missing.exe");
    EXPECT_EQ(CheckSpace(), 1);
    EXPECT_EQ(TotalBytes, 0u);
    EXPECT_TRUE(HostDiskQueries().empty());

    // No Windows directory: summed, not measured.
    HostSetModulePath("C:\\Downloads\\Aquarium.exe");
    PlaceInstaller("Downloads\\Aquarium.exe", {{1, 900 * KiB}});
    HostSetWindowsDirectory("");
    EXPECT_EQ(CheckSpace(), 1);
    EXPECT_EQ(TotalBytes, 900 * KiB);
    EXPECT_TRUE(HostDiskQueries().empty());

    // Neither query answers: the failed measurement passes.
    TotalBytes = 0;
    HostSetWindowsDirectory("C:\\WINDOWS");
    HostSetDiskFreeSpaceEx(false, 0, 0, 0);
    HostSetDiskFreeSpace(false, 0, 0, 0, 0);
    EXPECT_EQ(CheckSpace(), 1);
    // The log runs through the whole test, so two entries also show that the earlier parts asked
    // nothing. The cluster query comes second, after GetDiskFreeSpaceExA has failed.
    ASSERT_EQ(HostDiskQueries().size(), 2u);
    EXPECT_EQ(HostDiskQueries()[1].call, "GetDiskFreeSpaceA");
    ExpectBoxes({});
    EXPECT_EQ(HostGetFileStats().openNow, 0);
}

struct RootCase {
    const char *path;
    const char *root;
};

TEST_F(DiskSpaceTest, MeasuresTheRootWithinTheFirst32Characters) {
    // The root ends at the last backslash among the first 32 characters. In the fourth path the
    // backslash after AB is character 32 and still counts; in the fifth the one after A is
    // character 33, so the root falls back to the one at 31.
    const RootCase cases[] = {
        {"C:\\WINDOWS", "C:\\"},
        {"D:\\Programme\\Windows", "D:\\Programme\\"},
        {"C:\\Dokumente und Einstellungen\\Admin\\WINDOWS", "C:\\Dokumente und Einstellungen\\"},
        {"C:\\Dokumente und Einstellung\\AB\\WINDOWS", "C:\\Dokumente und Einstellung\\AB\\"},
        {"C:\\Dokumente und Einstellungen\\A\\WINDOWS", "C:\\Dokumente und Einstellungen\\"},
        {"C:\\WINDOWS\\", "C:\\WINDOWS\\"},
    };
    HostSetDiskFreeSpaceEx(true, 5 * KiB * KiB * KiB + 1023, 0, 0);
    for (const RootCase &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(GetFreeKilobytes(c.path), 5u * 1024 * 1024);
        EXPECT_EQ(HostDiskQueries().back().call, "GetDiskFreeSpaceExA");
        EXPECT_EQ(HostDiskQueries().back().root, c.root);
    }
    EXPECT_EQ(HostDiskQueries().size(), std::size(cases));
    EXPECT_EQ(HostLibrariesOutstanding(), 0);
}

struct LargeCase {
    uint64_t freeBytes;
    DWORD kilobytes;
};

TEST_F(DiskSpaceTest, ReportsFourTiBOrMoreAsTheLargestCount) {
    const uint64_t TiB = KiB * KiB * KiB * KiB;
    // 2 TiB is 2^31 KiB and still fits a DWORD. 4 TiB is 2^32 KiB, which would wrap to 0, and 1
    // KiB less would be 0xFFFFFFFF, the value that reports failure. Both are therefore held at
    // 0xFFFFFFFE.
    const LargeCase cases[] = {
        {2 * TiB, 0x80000000u},           {4 * TiB - 2 * KiB, 0xFFFFFFFEu},
        {4 * TiB - KiB, 0xFFFFFFFEu}, // not the failure value
        {4 * TiB, 0xFFFFFFFEu},       // not 0
        {4 * TiB + 5 * KiB, 0xFFFFFFFEu}, {~0ull, 0xFFFFFFFEu},
    };
    for (const LargeCase &c : cases) {
        SCOPED_TRACE(c.freeBytes);
        HostSetDiskFreeSpaceEx(true, c.freeBytes, 0, 0);
        EXPECT_EQ(GetFreeKilobytes("C:\\WINDOWS"), c.kilobytes);
    }
}

TEST_F(DiskSpaceTest, FallsBackToClustersWithA64BitProduct) {
    // 4096 bytes x 2^22 clusters x 64 sectors = 1 TiB: 0 in 32 bits.
    HostSetDiskFreeSpace(true, 64, 4096, 0x400000, 0x800000);
    const struct {
        const char *what;
        void (*arrange)();
    } causes[] = {
        {"no GetDiskFreeSpaceExA export",
         [] { HostAddLibrary(HostLibraryPlace::System, "KERNEL32.DLL", {}); }},
        {"GetDiskFreeSpaceExA fails", [] { HostSetDiskFreeSpaceEx(false, 1, 1, 1); }},
        {"KERNEL32.DLL does not load", [] { HostRemoveLibrary("KERNEL32.DLL"); }},
    };
    for (const auto &c : causes) {
        SCOPED_TRACE(c.what);
        // Undoes the previous cause so that each one acts alone. It must come before the cluster
        // figures and the cause are set, or it would wipe them.
        HostResetChecks();
        HostSetDiskFreeSpace(true, 64, 4096, 0x400000, 0x800000);
        c.arrange();
        // 2^40 bytes are 2^30 KiB. Taking the total clusters, 0x800000, instead of the free ones
        // would give twice that.
        EXPECT_EQ(GetFreeKilobytes("D:\\Programme\\Windows"), 1u << 30);
        ASSERT_FALSE(HostDiskQueries().empty());
        EXPECT_EQ(HostDiskQueries().back().call, "GetDiskFreeSpaceA");
        EXPECT_EQ(HostDiskQueries().back().root, "D:\\Programme\\");
        EXPECT_EQ(HostLibrariesOutstanding(), 0);
    }
    // KERNEL32.DLL is still removed by the last cause, so with this call failing too neither query
    // answers, whatever the figures say.
    HostSetDiskFreeSpace(false, 64, 4096, 0x400000, 0x800000);
    EXPECT_EQ(GetFreeKilobytes("C:\\WINDOWS"), 0xFFFFFFFFu);
}

TEST_F(DiskSpaceTest, ReleasesKernel32AfterTheLookup) {
    GetFreeKilobytes("C:\\WINDOWS");
    std::vector<std::string> calls;
    for (const HostLibraryCall &c : HostLibraryCalls())
        calls.push_back(c.call + " " + c.asked + " -> " + c.copy);
    // The order matters: load, look up, release, all on the same copy. FreeLibrary is asked for no
    // name, hence the two spaces.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "LoadLibraryA KERNEL32.DLL -> C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL",
                         "GetProcAddress GetDiskFreeSpaceExA -> C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL",
                         "FreeLibrary  -> C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL",
                     }));
    EXPECT_EQ(HostLibrariesOutstanding(), 0);
}

} // namespace
