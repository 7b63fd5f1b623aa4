// The progress dialog's placement: targets, copies, packed entries, the
// registration, and the forms that keep a damaged or hostile payload from
// writing anywhere but its own targets.
#include "installer_env.h"

#include "anchor.h"
#include "control.h"
#include "control_system.h"
#include "control_ui.h"
#include "dialogs.h"
#include "placement.h"
#include "encoder.h"
#include "state.h"
#include "../../res/resource.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

using Files = std::vector<std::string>;

namespace {

std::string InData(const std::string &name) {
    return std::string(kDataDir) + "\\" + name;
}

int CountEffect(const std::string &line) {
    const std::vector<std::string> &log = HostEffectLog();
    return (int)std::count(log.begin(), log.end(), line);
}

// Files moved over TARGET: each target is written whole beside it first.
int MovesTo(const std::string &target) {
    int moves = 0;
    for (const std::string &line : HostEffectLog())
        if (line.rfind("move ", 0) == 0 && line.size() > target.size() &&
            line.compare(line.size() - target.size() - 1, std::string::npos, " " + target) == 0)
            moves++;
    return moves;
}

// _lread calls that OpenPayload needs to reach the anchor of this installer.
int AnchorReads() {
    char name[MAX_PATH];
    EXPECT_TRUE(OpenOwnFile(kInstance, name));
    HostResetFileStats();
    HFILE file = OpenPayload(kInstance, IDR_LASTRES, RT_LASTRES);
    EXPECT_NE(file, HFILE_ERROR);
    int reads = HostGetFileStats().reads;
    _lclose(file);
    CloseOwnFile();
    return reads;
}

} // namespace

struct FileNumberCase {
    uint16_t firstFileNumber;
    const char *third, *fourth;
};

void PrintTo(const FileNumberCase &c, std::ostream *os) {
    *os << c.firstFileNumber;
}

class PlacementFileNumbers : public InstallerTest,
                             public ::testing::WithParamInterface<FileNumberCase> {};

TEST_P(PlacementFileNumbers, NumberTheFurtherDataFiles) {
    const FileNumberCase &c = GetParam();
    PlaceInstaller(MakeContents("T",
                                {StoredEntry(PatternBytes(5, 1), ".XXX"),
                                 StoredEntry(PatternBytes(6, 2), ".XYZ"),
                                 StoredEntry(PatternBytes(7, 3), ".MID"),
                                 StoredEntry(PatternBytes(8, 4), std::string(".W\0V", 4))},
                                c.firstFileNumber));

    EXPECT_EQ(RunPlacement(), 1);

    // Entries 0 and 1 are named whatever their Extension; a NUL ends one early.
    EXPECT_EQ(FilesUnder(kDataDir), (Files{"Aquarium.DAT", "DEINST.EXE", c.third, c.fourth}));
    EXPECT_EQ(ReadFile(kSaver), PatternBytes(5, 1));
    EXPECT_EQ(ReadFile(InData("Aquarium.DAT")), PatternBytes(6, 2));
    EXPECT_EQ(ReadFile(InData(c.third)), PatternBytes(7, 3));
    EXPECT_EQ(ReadFile(InData(c.fourth)), PatternBytes(8, 4));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlacementFileNumbers,
                         ::testing::Values(FileNumberCase{2, "FILE0002.MID", "FILE0003.W"},
                                           FileNumberCase{0, "FILE0000.MID", "FILE0001.W"},
                                           FileNumberCase{100, "FILE0100.MID", "FILE0101.W"},
                                           FileNumberCase{65535, "FILE65535.MID", "FILE65536.W"}),
                         [](const auto &info) {
                             return "First" + std::to_string(info.param.firstFileNumber);
                         });

class PlacementStoredSizes : public InstallerTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(PlacementStoredSizes, CopyExactlyTheStoredBytes) {
    // The next entry's data follows at once: a copy that ran on would take it.
    std::vector<uint8_t> data = PatternBytes(GetParam(), 7);
    PlaceInstaller(
        MakeContents("T", {StoredEntry(PatternBytes(3, 1), ".SCR"), StoredEntry(data, ".DAT"),
                           StoredEntry(PatternBytes(5000, 8), ".MID")}));
    // An older, longer file at the target is replaced.
    MakeDirectory(kDataDir);
    WriteFile(InData("Aquarium.DAT"), PatternBytes(9000, 9));

    EXPECT_EQ(RunPlacement(), 1);

    EXPECT_EQ(ReadFile(InData("Aquarium.DAT")), data);
    EXPECT_EQ(ReadFile(InData("FILE0002.MID")), PatternBytes(5000, 8));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PlacementStoredSizes,
                         ::testing::Values(1, 2047, 2048, 2049, 4096, 10000));

TEST_F(InstallerTest, PlacementStopsAtAnEntryTheFileEndsInside) {
    // The payload check refuses such a file first; the placement itself
    // still never leaves a short target or registers the saver, and takes
    // back the entries before it.
    const struct {
        const char *what;
        size_t cut;
    } cases[] = {{"the last entry cut short", 100}, {"its data beyond the end", 3000}};
    std::vector<uint8_t> dat = PatternBytes(4000, 2), mid = PatternBytes(3000, 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HostResetSystem();
        PlaceInstaller(MakeContents("T", {StoredEntry(PatternBytes(10, 1), ".SCR"),
                                          StoredEntry(dat, ".DAT"), StoredEntry(mid, ".MID")}),
                       kAquarium, c.cut);

        EXPECT_EQ(RunPlacement(), 1);

        EXPECT_EQ(FailedTarget, InData("FILE0002.MID"));
        EXPECT_EQ(PlacementResult, PLACEMENT_WRITE_FAILED);
        EXPECT_EQ(FilesUnder("C:\\WINDOWS"), Files{});
        EXPECT_FALSE(Exists("C:\\WINDOWS\\BRANOVIK"));
        EXPECT_EQ(ScreenSaverEntry(), "");
        EXPECT_TRUE(HostSystemParameterCalls().empty());
    }
}

TEST_F(InstallerTest, PlacementOfAPackedEntryBetweenStoredOnes) {
    // On a fresh tree 00001001 is the literal 'A'; after it, the same code
    // stands for a match of 30, and 000 000000 for distance 0: 31 times 'A',
    // in 25 bits.
    InstallerEntry packed;
    packed.data = {0x09, 0x09, 0x00, 0x00};
    packed.expandedSize = 31;
    InstallerContents contents =
        MakeContents("T", {StoredEntry(PatternBytes(2500, 1), ".SCR"), packed,
                           StoredEntry(PatternBytes(2600, 3), ".MID"),
                           StoredEntry(PatternBytes(2700, 4), ".TXT")});
    PlaceInstaller(contents);

    EXPECT_EQ(RunPlacement(), 1);

    EXPECT_EQ(ReadFile(kSaver), PatternBytes(2500, 1));
    EXPECT_EQ(ReadFile(InData("Aquarium.DAT")), std::vector<uint8_t>(31, 'A'));
    EXPECT_EQ(ReadFile(InData("FILE0002.MID")), PatternBytes(2600, 3));
    EXPECT_EQ(ReadFile(InData("FILE0003.TXT")), PatternBytes(2700, 4));
    EXPECT_EQ(HostGetFileStats().openNow, 0);
}

TEST_F(InstallerTest, PlacementOfTwoPackedEntriesOfDifferentSizes) {
    // The smaller first: streams that kept the first entry's state would
    // leave the second one short or wrong. The decoder reads the installer
    // file through a duplicate of the one handle opened at the start.
    std::vector<uint8_t> small(700), large(40000);
    for (size_t i = 0; i < small.size(); i++)
        small[i] = (uint8_t)("fish "[i % 5] + i / 97);
    for (size_t i = 0; i < large.size(); i++)
        large[i] = (uint8_t)("colour "[i % 7] ^ (i / 1000));
    InstallerEntry first, second;
    first.data = PackLzhuf(small.data(), small.size(), 1);
    first.expandedSize = (uint32_t)small.size();
    second.data = PackLzhuf(large.data(), large.size(), 1);
    second.expandedSize = (uint32_t)large.size();
    memcpy(second.extension, ".TXT", 4);
    ASSERT_LT(second.data.size(), large.size() / 4);
    PlaceInstaller(MakeContents("T", {StoredEntry(PatternBytes(2500, 1), ".SCR"), first, second,
                                      StoredEntry(PatternBytes(2600, 3), ".MID")}));

    EXPECT_EQ(RunPlacement(), 1);

    EXPECT_EQ(PlacementResult, PLACEMENT_DONE);
    EXPECT_EQ(ReadFile(InData("Aquarium.DAT")), small);
    EXPECT_EQ(ReadFile(InData("FILE0002.TXT")), large);
    EXPECT_EQ(ReadFile(InData("FILE0003.MID")), PatternBytes(2600, 3));
    EXPECT_EQ(HostOpensByName(kAquarium), 1);
    EXPECT_EQ(HostGetFileStats().openNow, 0);
}

TEST_F(InstallerTest, PlacementOfOnlyTheSaverMakesTheDataDirectoryForTheUninstallerAlone) {
    PlaceInstaller(MakeContents("T", {StoredEntry(PatternBytes(10, 1), ".SCR")}));

    EXPECT_EQ(RunPlacement(), 1);

    EXPECT_EQ(FilesUnder("C:\\WINDOWS"),
              (Files{"AQUARIUM.SCR", "BRANOVIK\\QUELLMAR\\Aquarium\\DEINST.EXE", "system.ini"}));
    EXPECT_EQ(ScreenSaverEntry(), kSaver);
}

TEST_F(InstallerTest, PlacementOfAnEmptyTableStillRegistersAnInstalledSaver) {
    PlaceInstaller(MakeContents("T", {}));
    WriteFile(kSaver, {'o', 'l', 'd'}); // from an earlier installation

    EXPECT_EQ(RunPlacement(), 1);

    EXPECT_EQ(PlacementResult, PLACEMENT_DONE);
    EXPECT_EQ(FilesUnder("C:\\WINDOWS"), (Files{"AQUARIUM.SCR", "system.ini"}));
    EXPECT_EQ(ReadFile(kSaver), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(ScreenSaverEntry(), kSaver);
    EXPECT_EQ(HostSystemParameterCalls().size(), 1u);
}

TEST_F(InstallerTest, PlacementWithoutItsPayloadFailsAtTheSaver) {
    WriteFile(kAquarium, {'M', 'Z'});
    HostSetModulePath(kAquarium);
    WriteFile(kSaver, {'o', 'l', 'd'});

    EXPECT_EQ(RunPlacement(), 1);

    EXPECT_EQ(FailedTarget, std::string(kSaver));
    EXPECT_EQ(FilesUnder("C:\\WINDOWS"), Files{"AQUARIUM.SCR"});
    EXPECT_EQ(ReadFile(kSaver), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_TRUE(HostSystemParameterCalls().empty());
}

TEST_F(InstallerTest, PlacementWithoutAnInstalledSaverRegistersNothing) {
    // Without the file there is no short path, and system.ini only ever
    // names a file that was installed: the registration fails.
    PlaceInstaller(MakeContents("T", {}));

    EXPECT_EQ(RunPlacement(), 1);

    EXPECT_EQ(PlacementResult, PLACEMENT_NOT_REGISTERED);
    EXPECT_TRUE(FilesUnder("C:\\WINDOWS").empty());
    EXPECT_TRUE(HostSystemParameterCalls().empty());
}

TEST_F(InstallerTest, PlacementRegistersTheShortPathElseTheLongPathOfTheInstalledFile) {
    const struct {
        bool shortPaths;
        const char *entry;
    } cases[] = {{true, "C:\\WINDOW~1\\AQUARIUM.SCR"}, {false, "C:\\Windows Neu\\AQUARIUM.SCR"}};
    MakeDirectory("C:\\Windows Neu");
    HostSetWindowsDirectory("C:\\Windows Neu");
    PlaceInstaller(MakeContents("T", {StoredEntry(PatternBytes(10, 1), ".SCR")}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        HostFailShortPaths(!c.shortPaths);

        EXPECT_EQ(RunPlacement(), 1);
        HostFailShortPaths(false);

        EXPECT_EQ(ScreenSaverEntry(), c.entry);
    }
    EXPECT_EQ(HostSystemParameterCalls().size(), 2u);
}

TEST_F(InstallerTest, PlacementRegistersThroughTheMappingThatWindowsHas) {
    // Windows keeps system.ini's [boot] SCRNSAVE.EXE in the user's registry:
    // the registration and its undo go through the profile calls alone, so
    // no system.ini is made for it, and a failed switch puts the older value
    // back (or none) there too, whether a system.ini exists or not.
    const struct {
        const char *what;
        bool iniFile;
        const char *older; // the mapped value before, empty for none
        bool switchFails;
    } cases[] = {{"registered, no system.ini", false, "", false},
                 {"registered over an older saver", true, "C:\\WINDOWS\\OLD.SCR", false},
                 {"switch fails, no older saver", false, "", true},
                 {"switch fails, older saver, no system.ini", false, "C:\\WINDOWS\\OLD.SCR", true},
                 {"switch fails, older saver, system.ini", true, "C:\\WINDOWS\\OLD.SCR", true}};
    const std::vector<uint8_t> ini = {'[', 'b', 'o', 'o', 't', ']', '\r', '\n'};
    PlaceInstaller(MakeContents("T", {StoredEntry(PatternBytes(10, 1), ".SCR")}));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(HostPath("C:\\WINDOWS"));
        MakeDirectory("C:\\WINDOWS");
        if (c.iniFile)
            WriteFile("C:\\WINDOWS\\system.ini", ini);
        HostMapSaverEntry(true);
        if (c.older[0])
            WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", c.older, "system.ini");
        HostFailSystemParameters(c.switchFails);

        EXPECT_EQ(RunPlacement(), 1);
        HostFailSystemParameters(false);

        EXPECT_EQ(PlacementResult, c.switchFails ? PLACEMENT_NOT_REGISTERED : PLACEMENT_DONE);
        EXPECT_EQ(HostMappedSaverEntry(), c.switchFails ? c.older : kSaver);
        EXPECT_EQ(Exists("C:\\WINDOWS\\system.ini"), c.iniFile);
        if (c.iniFile) {
            EXPECT_EQ(ReadFile("C:\\WINDOWS\\system.ini"), ini);
        }
        HostResetSystem();
    }
}

TEST_F(InstallerTest, PlacementKeepsExtensionsInsideTheDataDirectory) {
    // Control characters, separators, ':' and the other characters Windows
    // forbids in names are dropped from an Extension.
    PlaceInstaller(MakeContents(
        "T", {StoredEntry(PatternBytes(1, 1), ".SCR"), StoredEntry(PatternBytes(2, 2), "\\..\\"),
              StoredEntry(PatternBytes(3, 3), ":ADS"), StoredEntry(PatternBytes(4, 4), "\\..\\"),
              StoredEntry(PatternBytes(5, 5), "/*?\""), StoredEntry(PatternBytes(6, 6), ".\x01|<"),
              StoredEntry(PatternBytes(7, 7), ".\x7F>\xE9")}));

    EXPECT_EQ(RunPlacement(), 1);

    EXPECT_EQ(FilesUnder("C:\\"), (Files{"Downloads\\Aquarium.exe", "WINDOWS\\AQUARIUM.SCR",
                                         "WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT",
                                         "WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\DEINST.EXE",
                                         "WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002ADS",
                                         "WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0003..",
                                         "WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0004",
                                         "WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0005.",
                                         "WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0006.\xE9",
                                         "WINDOWS\\system.ini"}));
    EXPECT_EQ(ReadFile(InData("FILE0002ADS")), PatternBytes(3, 3));
    EXPECT_EQ(ReadFile(InData("FILE0006.\xE9")), PatternBytes(7, 7));
}

TEST_F(InstallerTest, PlacementFitsTargetsOfUpTo259Characters) {
    // The data targets take the Windows directory plus 40 characters, and
    // their staged and kept names no more: 219 is the longest directory that
    // fits. One more and the placement stops at the main data file, and
    // takes the saver back.
    for (size_t length : {219, 220}) {
        SCOPED_TRACE(length);
        HostResetSystem();
        std::string windowsDir =
            "C:\\" + std::string(100, 'w') + "\\" + std::string(length - 104, 'v');
        MakeDirectory(windowsDir);
        HostSetWindowsDirectory(windowsDir);
        PlaceInstaller(MakeContents("T", {StoredEntry(PatternBytes(10, 1), ".SCR"),
                                          StoredEntry(PatternBytes(20, 2), ".DAT"),
                                          StoredEntry(PatternBytes(30, 3), ".MID")}));

        EXPECT_EQ(RunPlacement(), 1);

        Files expected = {};
        if (length == 219)
            expected = {"AQUARIUM.SCR", "BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT",
                        "BRANOVIK\\QUELLMAR\\Aquarium\\DEINST.EXE",
                        "BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID", "system.ini"};
        EXPECT_EQ(FilesUnder(windowsDir), expected);
        EXPECT_EQ(PlacementResult, length == 219 ? PLACEMENT_DONE : PLACEMENT_WRITE_FAILED);
        if (length == 219) {
            std::string mid = windowsDir + "\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID";
            EXPECT_EQ(mid.size(), 259u);
            EXPECT_EQ(ReadFile(mid), PatternBytes(30, 3));
        }
    }
}

TEST_F(InstallerTest, PlacementStopsAtATargetWhoseReadFailed) {
    // A failed read, not the end of the file: the copy stops, nothing is
    // placed, every staged file goes and the saver is not registered.
    PlaceInstaller(MakeContents("T", {StoredEntry(PatternBytes(10, 1), ".SCR"),
                                      StoredEntry(PatternBytes(70000, 2), ".DAT"),
                                      StoredEntry(PatternBytes(30, 3), ".MID")}));
    // The payload is checked once (the header, three records and the
    // terminator, the checksum record's fixed part), then the table read
    // twice (counted, then taken with each entry's checksum):
    // FirstFileNumber, three records and the terminator each time; then
    // after the anchor again, entry 0's one piece and the first piece of
    // entry 1; its second fails.
    int anchor = AnchorReads();
    HostFailReadsAfter(anchor + 6 + 5 + (5 + 3) + anchor + 2);

    EXPECT_EQ(RunPlacement(), 1);
    HostFailReadsAfter(-1);

    EXPECT_EQ(FailedTarget, InData("Aquarium.DAT"));
    EXPECT_EQ(PlacementResult, PLACEMENT_WRITE_FAILED);
    EXPECT_EQ(FilesUnder("C:\\WINDOWS"), Files{});
    EXPECT_EQ(CountEffect("create " + InData("~quarium.DAT")), 1);
    EXPECT_EQ(CountEffect("delete " + InData("~quarium.DAT")), 1);
    EXPECT_EQ(CountEffect("delete " + InData("~QUARIUM.SCR")), 1);
    EXPECT_EQ(ScreenSaverEntry(), "");
}

TEST_F(InstallerTest, PlacementWorksWithoutALocalCopyBuffer) {
    for (int failures : {0, 1}) {
        SCOPED_TRACE(failures);
        HostResetSystem();
        PlaceInstaller(MakeContents("T", {StoredEntry(PatternBytes(3000, 1), ".SCR"),
                                          StoredEntry(PatternBytes(5000, 2), ".DAT")}));
        HostFailLocalAlloc(failures);

        EXPECT_EQ(RunPlacement(), 1);

        EXPECT_EQ(ReadFile(kSaver), PatternBytes(3000, 1));
        EXPECT_EQ(ReadFile(InData("Aquarium.DAT")), PatternBytes(5000, 2));
        EXPECT_EQ(HostLocalBlocksInUse(), 0);
    }
}

namespace {

struct Command {
    WPARAM wParam;
    LPARAM lParam;
    INT_PTR result;
    bool operator==(const Command &o) const {
        return wParam == o.wParam && lParam == o.lParam && result == o.result;
    }
};
std::vector<Command> commands;
HWND okButton;
bool forwardInit;

// The progress dialog, with commands posted ahead of its own start command
// (or, without FORWARDINIT, instead of it).
INT_PTR CALLBACK ProgressWithCommands(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        okButton = GetDlgItem(dialog, IDOK);
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, 1), 0);
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0x300), 0);
        PostMessageA(dialog, WM_COMMAND, 3, 0);
        if (!forwardInit) {
            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
            return 1;
        }
    }
    INT_PTR result = ProgressDlgProc(dialog, message, wParam, lParam);
    if (message == WM_COMMAND)
        commands.push_back(Command{wParam, lParam, result});
    return result;
}

} // namespace

TEST_F(InstallerTest, ProgressDialogActsOnlyOnOkAndCancelThemselves) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "own start command" : "cancel");
        HostResetSystem();
        HostResetUi();
        commands.clear();
        forwardInit = ok;
        PlaceInstaller(MakeContents("T", {StoredEntry(PatternBytes(10, 1), ".SCR")}));
        InstanceHandle = kInstance;
        strcpy(SaverFileName, "AQUARIUM.SCR");
        char name[MAX_PATH];
        ASSERT_TRUE(OpenOwnFile(kInstance, name));

        INT_PTR result =
            DialogBoxParamA(kInstance, MAKEINTRESOURCEA(103), NULL, ProgressWithCommands, 0);
        CloseOwnFile();

        // Cancel places everything as OK does; the dialog ends with 2.
        WPARAM last = ok ? IDOK : IDCANCEL;
        LPARAM from = ok ? (LPARAM)okButton : 0;
        EXPECT_EQ(result, (INT_PTR)last);
        EXPECT_EQ(commands, (std::vector<Command>{{MAKEWPARAM(IDOK, 1), 0, 0},
                                                  {MAKEWPARAM(IDCANCEL, 0x300), 0, 0},
                                                  {3, 0, 0},
                                                  {last, from, 1}}));
        EXPECT_EQ(MovesTo(kSaver), 1);
        EXPECT_EQ(ReadFile(kSaver), PatternBytes(10, 1));
        EXPECT_EQ(ScreenSaverEntry(), kSaver);
    }
}
