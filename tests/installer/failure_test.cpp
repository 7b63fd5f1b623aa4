// Installations that fail or are killed half-way, and the second installer
// of a saver: the stop message, exit status 2, and that the disk and
// system.ini are exactly as before; after a kill, that the old saver is
// never lost and the next run completes.
#include "installer_env.h"

#include "control.h"
#include "control_registry.h"
#include "control_system.h"
#include "control_ui.h"
#include "encoder.h"
#include "pe_builder.h"
#include "placement.h"
#include "state.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

using Files = std::vector<std::string>;
using Disk = std::map<std::string, std::vector<uint8_t>>;

namespace {

const char kCaption[] = "Installation des Bildschirmschoners Aquarium";
// The saver is kept in the data directory, under its name with '#' first.
const char kKeptSaver[] = "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\#QUARIUM.SCR";
const char kDat[] = "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT";
const char kMid[] = "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID";
const std::vector<uint8_t> kOldSaver = {'o', 'l', 'd'};
const std::vector<uint8_t> kOldDat = {'o', 'l', 'd', ' ', 'd', 'a', 't'};
const std::string kOldIni = "[boot]\r\nshell=Explorer.exe\r\nSCRNSAVE.EXE=C:\\WINDOWS\\OLD.SCR\r\n"
                            "[drivers]\r\nwave=mmdrv.dll\r\n";

std::string WriteFailed(const std::string &path) {
    return "Die Datei " + path +
           " konnte nicht vollst\xE4ndig geschrieben werden. Die Installation wurde abgebrochen.";
}
const std::string kDamaged = "Die Installationsdatei ist besch\xE4"
                             "digt oder unvollst\xE4ndig. Es wurde nichts installiert.\r\n\r\n"
                             "Bitte laden Sie die Datei erneut herunter.";
const std::string kNotRegistered =
    "Der Bildschirmschoner AQUARIUM.SCR konnte nicht eingetragen werden. Es wurde nichts "
    "ver\xE4ndert.";
std::string InUse(const std::string &path) {
    return "Die Datei " + path +
           " wird gerade verwendet. Bitte beenden Sie den Bildschirmschoner und starten Sie die "
           "Installation erneut.";
}

// How the packed tune is spoilt: not, with two stored bytes too many (a
// whole byte left over), or cut by two bytes (the stream ends early).
enum TuneDamage { kSoundTune, kTuneTooLong, kTuneCut };

// A stored saver of 3000 bytes, a stored main data file of 6000 and a packed
// tune of 5000.
InstallerContents Contents(TuneDamage damage = kSoundTune) {
    std::vector<uint8_t> tune(5000);
    for (size_t i = 0; i < tune.size(); i++)
        tune[i] = (uint8_t)("do re mi "[i % 9] + i / 1000);
    InstallerEntry packed;
    packed.data = PackLzhuf(tune.data(), tune.size(), 1);
    if (damage == kTuneTooLong)
        packed.data.insert(packed.data.end(), {0x55, 0xAA});
    if (damage == kTuneCut)
        packed.data.resize(packed.data.size() - 2);
    packed.expandedSize = (uint32_t)tune.size();
    memcpy(packed.extension, ".MID", 4);
    return MakeContents("Aquarium", {StoredEntry(PatternBytes(3000, 1), ".SCR"),
                                     StoredEntry(PatternBytes(6000, 2), ".DAT"), packed});
}

// Flips one bit in the middle of the first run of NEEDLE's bytes inside the
// installer file: stored data that still reads, but not as packed.
void FlipInsideInstaller(const std::vector<uint8_t> &needle) {
    std::string host;
    HostResolvePath(kAquarium, host);
    std::vector<uint8_t> bytes = ReadFileBytes(host);
    auto at = std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end());
    ASSERT_NE(at, bytes.end());
    at[(long)needle.size() / 2] ^= 0x10;
    WriteFileBytes(host, bytes);
}

void ChmodReadOnly(const char *windowsPath) {
    std::string host;
    HostResolvePath(windowsPath, host);
    chmod(host.c_str(), 0444);
}

} // namespace

class InstallerFailures : public InstallerTest {
  protected:
    // Every file below C:\WINDOWS and its bytes.
    Disk Snapshot() {
        Disk disk;
        for (const std::string &name : FilesUnder("C:\\WINDOWS"))
            disk[name] = ReadFile("C:\\WINDOWS\\" + name);
        return disk;
    }
    // An earlier installation: an older saver and main data file, and a
    // system.ini that names another saver.
    void PlantOldInstallation() {
        WriteFile(kSaver, kOldSaver);
        MakeDirectory(kDataDir);
        WriteFile(kDat, kOldDat);
        WriteFile("C:\\WINDOWS\\system.ini", std::vector<uint8_t>(kOldIni.begin(), kOldIni.end()));
    }
    // Nothing of a finished installation: the screen saver not switched on,
    // nothing started, no completion message, no information dialog.
    void ExpectNoCompletion() {
        EXPECT_FALSE(HostScreenSaverActive());
        EXPECT_TRUE(HostProgramStarts().empty());
        ASSERT_EQ(HostDialogs().size(), 1u);
        EXPECT_EQ(HostDialogs()[0].templateId, 103);
        EXPECT_EQ(HostDialogs()[0].result, IDOK);
    }
    // The whole new installation and nothing else.
    void ExpectInstalled(const InstallerContents &contents, bool oldIni) {
        Files files = {"AQUARIUM.SCR", "BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT",
                       "BRANOVIK\\QUELLMAR\\Aquarium\\DEINST.EXE",
                       "BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID", "system.ini"};
        EXPECT_EQ(FilesUnder("C:\\WINDOWS"), files);
        EXPECT_EQ(ReadFile(kSaver), contents.entries[0].data);
        EXPECT_EQ(ReadFile(kDat), contents.entries[1].data);
        EXPECT_EQ(ReadFile(kMid).size(), 5000u);
        EXPECT_EQ(ScreenSaverEntry(), kSaver);
        if (oldIni) {
            // The entry names the saver chosen before, whatever run wrote it.
            EXPECT_EQ(HostRegistryText(HKEY_LOCAL_MACHINE, kEntryKey, L"QuellmarPreviousSaver"),
                      L"C:\\WINDOWS\\OLD.SCR");
            char value[MAX_PATH];
            GetPrivateProfileStringA("drivers", "wave", "", value, MAX_PATH, "system.ini");
            EXPECT_STREQ(value, "mmdrv.dll");
        }
    }
};

struct FailureCase {
    const char *what;
    bool oldInstallation;              // an earlier installation is there
    std::function<void()> fault;       // set after the installer is in place
    std::function<std::string()> text; // the stop message
    int outcome;                       // the placement's result (PlacementOutcome)
    TuneDamage tune = kSoundTune;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.what << (c.oldInstallation ? ", over an older installation" : "");
}

class InstallerFailureSteps : public InstallerFailures,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InstallerFailureSteps, UndoEverythingAndSayWhatFailed) {
    const FailureCase &c = GetParam();
    InstallerContents contents = Contents(c.tune);
    PlaceInstaller(contents);
    if (c.oldInstallation)
        PlantOldInstallation();
    c.fault();
    Disk before = Snapshot();

    EXPECT_EQ(RunInstaller(), 2);
    HostSetDiskBytesLeft(-1);
    HostFailMoves(false);

    const std::vector<HostMessageBox> &boxes = HostMessageBoxes();
    ASSERT_EQ(boxes.size(), c.oldInstallation ? 3u : 2u);
    EXPECT_EQ(boxes[boxes.size() - 2].flags, 0x41u); // the confirmation
    EXPECT_EQ(boxes.back().caption, kCaption);
    EXPECT_EQ(Printable(boxes.back().text), Printable(c.text()));
    EXPECT_EQ(boxes.back().flags, 0x10u);
    // The progress dialog ended itself, with the placement's result left for
    // the sequence.
    EXPECT_EQ(PlacementResult, c.outcome);
    // Every file and every byte as before, no staged or kept file, and no
    // directory this run made.
    EXPECT_EQ(Snapshot(), before);
    if (!c.oldInstallation && before.count("BRANOVIK") == 0) {
        EXPECT_FALSE(Exists("C:\\WINDOWS\\BRANOVIK"));
    }
    ExpectNoCompletion();
}

// The moves over an older installation: saver to its kept name, staged
// saver in place, the same for the main data file, then the new tune.
const char *const kOldMoveTargets[] = {kSaver, kSaver, kDat, kDat, kMid};
const char *const kFreshMoveTargets[] = {kSaver, kDat, kMid};

std::vector<FailureCase> FailureCases() {
    std::vector<FailureCase> cases;
    const char *targets[] = {kSaver, kDat, kMid};
    for (bool old : {false, true}) {
        for (int file = 1; file <= 3; file++) {
            std::string target = targets[file - 1];
            cases.push_back({"a write to the staged file fails", old,
                             [file] { HostFailWrittenFile(file, HostFileFault::Write); },
                             [target] { return WriteFailed(target); }, PLACEMENT_WRITE_FAILED});
            cases.push_back({"the staged file does not close", old,
                             [file] { HostFailWrittenFile(file, HostFileFault::Close); },
                             [target] { return WriteFailed(target); }, PLACEMENT_WRITE_FAILED});
        }
        int moves = old ? 5 : 3;
        for (int move = 1; move <= moves; move++) {
            std::string target = old ? kOldMoveTargets[move - 1] : kFreshMoveTargets[move - 1];
            cases.push_back({"a move fails", old, [move] { HostFailMoveNumber(move); },
                             [target] { return WriteFailed(target); }, PLACEMENT_WRITE_FAILED});
        }
        cases.push_back({"the disk fills in the main data file", old,
                         [] { HostSetDiskBytesLeft(3000 + 4096); },
                         [] { return WriteFailed(kDat); }, PLACEMENT_WRITE_FAILED});
        cases.push_back({"the disk fills in the packed tune", old,
                         [] { HostSetDiskBytesLeft(3000 + 6000 + 4999); },
                         [] { return WriteFailed(kMid); }, PLACEMENT_WRITE_FAILED});
        cases.push_back({"system.ini cannot be written", old, [] { HostFailProfileWrites(true); },
                         [] { return kNotRegistered; }, PLACEMENT_NOT_REGISTERED});
        cases.push_back({"the screen saver cannot be switched on", old,
                         [] { HostFailSystemParameters(true); }, [] { return kNotRegistered; },
                         PLACEMENT_NOT_REGISTERED});
        // Bytes that the checksum record alone tells from the packed ones.
        cases.push_back({"a stored byte that does not match its checksum", old,
                         [] { FlipInsideInstaller(PatternBytes(6000, 2)); },
                         [] { return kDamaged; }, PLACEMENT_DAMAGED});
        cases.push_back({"a packed byte that does not match its checksum", old,
                         [] { FlipInsideInstaller(Contents().entries[2].data); },
                         [] { return kDamaged; }, PLACEMENT_DAMAGED});
        cases.push_back({"a packed stream with a byte left over", old, [] {},
                         [] { return kDamaged; }, PLACEMENT_DAMAGED, kTuneTooLong});
        cases.push_back({"a packed stream cut short", old, [] {}, [] { return kDamaged; },
                         PLACEMENT_DAMAGED, kTuneCut});
    }
    cases.push_back({"a file where the data directory goes", false,
                     [] {
                         std::string host;
                         HostResolvePath("C:\\WINDOWS\\BRANOVIK", host);
                         WriteFileBytes(host, {'x'});
                     },
                     // The saver is the first file staged in the data directory.
                     [] { return WriteFailed(kSaver); }, PLACEMENT_WRITE_FAILED});
    cases.push_back({"a read-only system.ini", true,
                     [] { ChmodReadOnly("C:\\WINDOWS\\system.ini"); },
                     [] { return kNotRegistered; }, PLACEMENT_NOT_REGISTERED});
    cases.push_back({"a read-only older saver", true, [] { ChmodReadOnly(kSaver); },
                     [] { return WriteFailed(kSaver); }, PLACEMENT_WRITE_FAILED});
    cases.push_back({"a read-only older main data file", true, [] { ChmodReadOnly(kDat); },
                     [] { return WriteFailed(kDat); }, PLACEMENT_WRITE_FAILED});
    cases.push_back({"the older saver is running", true, [] { HostHoldOpen(kSaver, true); },
                     [] { return InUse(kSaver); }, PLACEMENT_IN_USE});
    cases.push_back({"the older main data file is open", true, [] { HostHoldOpen(kDat, true); },
                     [] { return InUse(kDat); }, PLACEMENT_IN_USE});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, InstallerFailureSteps, ::testing::ValuesIn(FailureCases()),
                         [](const auto &info) { return "Case" + std::to_string(info.index); });

TEST_F(InstallerFailures, AKillAtAnyStepLosesNoOldFileAndTheNextRunCompletes) {
    InstallerContents contents = Contents();
    int step = 1;
    for (;; step++) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        std::filesystem::remove_all(HostPath("C:\\WINDOWS"));
        MakeDirectory("C:\\WINDOWS");
        HostResetRegistry();
        ResetProcess();
        PlaceInstaller(contents);
        PlantOldInstallation();
        HostDieAtStep(step);

        bool died = false;
        try {
            RunInstaller();
        } catch (const HostProcessDied &) {
            died = true;
        }
        if (!died)
            break;
        // Each old file is at its target or its kept name, or the new
        // installation was complete and registered before the kill.
        bool committed = Exists(kSaver) && ReadFile(kSaver) == contents.entries[0].data &&
                         ScreenSaverEntry() == kSaver && !Exists(kKeptSaver);
        if (!committed) {
            EXPECT_TRUE((Exists(kSaver) && ReadFile(kSaver) == kOldSaver) ||
                        (Exists(kKeptSaver) && ReadFile(kKeptSaver) == kOldSaver));
            std::string keptDat = std::string(kDataDir) + "\\#quarium.DAT";
            EXPECT_TRUE((Exists(kDat) && ReadFile(kDat) == kOldDat) ||
                        (Exists(keptDat) && ReadFile(keptDat) == kOldDat) ||
                        (ReadFile(kDat) == contents.entries[1].data && !Exists(keptDat)));
        }

        ResetProcess();
        EXPECT_EQ(RunInstaller(), 0);
        ExpectInstalled(contents, true);
        // (Without the saver at its target, as a kill during the moves can
        // leave it, the overwrite question is not asked.)
        ASSERT_FALSE(HostMessageBoxes().empty());
        EXPECT_EQ(HostMessageBoxes().back().flags, 0x30u); // the completion
        EXPECT_EQ(HostProgramStarts().size(), 1u);
    }
    // Every step of a whole installation was a place to die.
    EXPECT_GT(step, 15);
}

TEST_F(InstallerFailures, AnInterruptedRunsLeftoversArePutRightFirst) {
    // The original under its kept name with the new saver at the target,
    // and staged files, as a kill during the moves leaves them.
    InstallerContents contents = Contents();
    PlaceInstaller(contents);
    PlantOldInstallation();
    WriteFile(kKeptSaver, kOldSaver);
    WriteFile(kSaver, {'n', 'e', 'w'});
    WriteFile(std::string(kDataDir) + "\\~quarium.DAT", {'h', 'a', 'l', 'f'});
    // The cancelled confirmation changes nothing, then the placement puts
    // the original back before it replaces it.
    HostQueueMessageBoxAnswer(IDYES);
    HostQueueMessageBoxAnswer(IDCANCEL);
    EXPECT_EQ(RunInstaller(), 1);
    EXPECT_EQ(ReadFile(kKeptSaver), kOldSaver);

    ResetProcess();
    EXPECT_EQ(RunInstaller(), 0);
    ExpectInstalled(contents, true);
    int restores = 0;
    for (const std::string &line : HostEffectLog())
        restores += line == std::string("move ") + kKeptSaver + " " + kSaver;
    EXPECT_EQ(restores, 1);
}

TEST_F(InstallerFailures, WhatAnotherSaversRunKeptIsLeftAlone) {
    // EQUARIUM.SCR differs from AQUARIUM.SCR in its first letter only. Its
    // interrupted run kept its original in its own data directory; a file
    // named as a kept saver beside them in the Windows directory is no
    // companion of ours either. Neither may go over our saver.
    InstallerContents contents = Contents();
    PlaceInstaller(contents);
    PlantOldInstallation();
    const char otherKept[] = "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Equarium\\#QUARIUM.SCR";
    const char stranger[] = "C:\\WINDOWS\\#QUARIUM.SCR";
    MakeDirectory("C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Equarium");
    WriteFile(otherKept, {'e', 'q'});
    WriteFile(stranger, {'s', 't'});
    HostQueueMessageBoxAnswer(IDYES);

    EXPECT_EQ(RunInstaller(), 0);

    EXPECT_EQ(ReadFile(kSaver), contents.entries[0].data);
    EXPECT_EQ(ReadFile(otherKept), (std::vector<uint8_t>{'e', 'q'}));
    EXPECT_EQ(ReadFile(stranger), (std::vector<uint8_t>{'s', 't'}));
    EXPECT_FALSE(Exists(kKeptSaver));
}

// The claim is a mutex named after the saver's upper-case file name, so only installers of the
// same saver exclude each other.
TEST_F(InstallerTest, SecondInstallerOfTheSameSaverEndsWithoutWriting) {
    // Another installer of AQUARIUM.SCR (here only its claim) is running;
    // one of another saver is not in the way.
    const struct {
        const char *running;
        bool installs;
    } cases[] = {{"QuellmarInst AQUARIUM.SCR", false}, {"QuellmarInst MEERBLICK.SCR", true}};
    // The order matters: the disk is not cleared between the cases, and the refused one, which
    // expects C:\WINDOWS to be empty, has to come before the one that installs.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.running);
        HostResetSystem();
        HostResetUi();
        // A global of the installer, reset so that the 2 of the first case is not carried into the
        // second.
        ExitStatus = 0;
        PlaceInstaller(MakeContents("Aquarium", {StoredEntry(PatternBytes(10, 1), ".SCR")}));
        // Held by the test while the installer runs, and closed afterwards so that the name is
        // free again.
        HANDLE other = CreateMutexA(NULL, TRUE, c.running);

        EXPECT_EQ(RunInstaller(), c.installs ? 0 : 2);
        CloseHandle(other);

        if (c.installs) {
            EXPECT_EQ(ReadFile(kSaver), PatternBytes(10, 1));
            continue;
        }
        // A single box means the refusal comes before the confirmation.
        ASSERT_EQ(HostMessageBoxes().size(), 1u);
        EXPECT_EQ(HostMessageBoxes()[0].caption, kCaption);
        EXPECT_EQ(HostMessageBoxes()[0].text,
                  "Die Installation des Bildschirmschoners AQUARIUM.SCR l\xE4uft bereits.");
        EXPECT_EQ(HostMessageBoxes()[0].flags, 0x10u);
        EXPECT_TRUE(FilesUnder("C:\\WINDOWS").empty());
        // Not even the progress dialog was opened.
        EXPECT_TRUE(HostDialogs().empty());
    }
}
