// Installations that fail while placing, and the second installer of a
// saver: the stop message, exit status 2, and what stays on the disk.
#include "installer_env.h"

#include "control.h"
#include "control_system.h"
#include "control_ui.h"
#include "encoder.h"
#include "pe_builder.h"
#include "state.h"

#include <sys/stat.h>

#include <functional>

using Files = std::vector<std::string>;

namespace {

const char kCaption[] = "Installation des Bildschirmschoners Aquarium";
const char kSaver[] = "C:\\WINDOWS\\AQUARIUM.SCR";
const char kDataDir[] = "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium";
// Three bytes, so it cannot be mistaken for the new saver of 3000 when the file is read back.
const std::vector<uint8_t> kOldSaver = {'o', 'l', 'd'};

std::string WriteFailed(const std::string &path) {
    return "Die Datei " + path +
           " konnte nicht vollst\xE4ndig geschrieben werden. Die Installation wurde abgebrochen.";
}

// Nothing of a finished installation: no registration, no start, no
// completion message, no information dialog.
void ExpectNoCompletion() {
    EXPECT_TRUE(HostSystemParameterCalls().empty());
    EXPECT_TRUE(HostProgramStarts().empty());
    // Asserted before the element is read. The one dialog is the progress dialog, 103; a finished
    // installation would have opened 104 too.
    ASSERT_EQ(HostDialogs().size(), 1u);
    EXPECT_EQ(HostDialogs()[0].templateId, 103);
}

// A stored saver of 3000 bytes, a stored main data file of 6000 and a packed
// tune of 5000.
InstallerContents Contents() {
    // Nine characters repeated, raised by one every 1000 bytes: repetitive enough to pack well,
    // but not the same all the way through.
    std::vector<uint8_t> tune(5000);
    for (size_t i = 0; i < tune.size(); i++)
        tune[i] = (uint8_t)("do re mi "[i % 9] + i / 1000);
    InstallerEntry packed;
    packed.data = PackLzhuf(tune.data(), tune.size(), 1);
    // The size after unpacking, 5000, not that of the packed data.
    packed.expandedSize = (uint32_t)tune.size();
    memcpy(packed.extension, ".MID", 4);
    return MakeContents("Aquarium", {StoredEntry(PatternBytes(3000, 1), ".SCR"),
                                     StoredEntry(PatternBytes(6000, 2), ".DAT"), packed});
}

} // namespace

struct PlacementFault {
    const char *what;
    // Run once the installer and any older saver are in place, because the read-only case changes
    // the mode of a file that must already exist.
    std::function<void()> setup;
    bool oldSaver;       // an older saver is installed: the overwrite question comes first
    const char *failing; // the target named
    Files files;         // under C:\WINDOWS afterwards
};

// GoogleTest uses this to print the parameter in its reports; without it the structure would
// appear as raw bytes.
void PrintTo(const PlacementFault &c, std::ostream *os) {
    *os << c.what;
}

class InstallerFaults : public InstallerTest,
                        public ::testing::WithParamInterface<PlacementFault> {};

TEST_P(InstallerFaults, StopWithTheTargetNamedAndKeepWhatWasPlacedWhole) {
    const PlacementFault &c = GetParam();
    InstallerContents contents = Contents();
    PlaceInstaller(contents);
    if (c.oldSaver)
        WriteFile(kSaver, kOldSaver);
    c.setup();

    EXPECT_EQ(RunInstaller(), 2);
    // The faults are lifted before the results are examined, so they cannot reach beyond the run.
    HostSetDiskBytesLeft(-1);
    HostFailMoves(false);

    const std::vector<HostMessageBox> &boxes = HostMessageBoxes();
    // The overwrite question if there was an older saver, then the confirmation, then the stop
    // message. Counting from the end finds the last two in both cases.
    ASSERT_EQ(boxes.size(), c.oldSaver ? 3u : 2u);
    EXPECT_EQ(boxes[boxes.size() - 2].flags, 0x41u); // the confirmation
    EXPECT_EQ(boxes.back().caption, kCaption);
    EXPECT_EQ(boxes.back().text, WriteFailed(c.failing));
    EXPECT_EQ(boxes.back().flags, 0x10u);
    EXPECT_EQ(FilesUnder("C:\\WINDOWS"), c.files);
    // Every file there is whole: the older saver as it was, or a new target.
    if (Exists(kSaver)) {
        // An older saver must survive byte for byte, so a new one may replace it only when
        // completely written.
        EXPECT_EQ(ReadFile(kSaver), c.oldSaver ? kOldSaver : contents.entries[0].data);
    }
    std::string dat = std::string(kDataDir) + "\\Aquarium.DAT";
    if (Exists(dat)) {
        EXPECT_EQ(ReadFile(dat), contents.entries[1].data);
    }
    ExpectNoCompletion();
}

// The disk limit is used up across files. With 3000 + 4096 bytes the saver takes 3000, and the
// remaining 4096 are too few for the 6000 of the data file. With 3000 + 6000 + 4999 the tune lacks
// a single byte. The file that failed never appears in the list, while those finished before it
// stay. FILE0002.MID takes its number from the default first file number, 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerFaults,
    ::testing::Values(
        PlacementFault{"full disk in the saver, over an older one",
                       [] { HostSetDiskBytesLeft(2000); }, true, kSaver, Files{"AQUARIUM.SCR"}},
        PlacementFault{"full disk in the main data file", [] { HostSetDiskBytesLeft(3000 + 4096); },
                       false, "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT",
                       Files{"AQUARIUM.SCR"}},
        PlacementFault{"full disk in the packed tune",
                       [] { HostSetDiskBytesLeft(3000 + 6000 + 4999); }, false,
                       "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID",
                       Files{"AQUARIUM.SCR", "BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT"}},
        PlacementFault{"a read-only older saver",
                       [] {
                           // These functions are made before any fixture object exists, so they
                           // resolve the path themselves instead of using the fixture's helpers.
                           std::string host;
                           HostResolvePath(kSaver, host);
                           chmod(host.c_str(), 0444);
                       },
                       true, kSaver, Files{"AQUARIUM.SCR"}},
        PlacementFault{"a move that fails", [] { HostFailMoves(true); }, false, kSaver, Files{}},
        PlacementFault{"a file where the data directory goes",
                       [] {
                           // A plain file named BRANOVIK keeps the directories below it from being
                           // made. The message still names the data file, and the saver placed
                           // earlier remains.
                           std::string host;
                           HostResolvePath("C:\\WINDOWS\\BRANOVIK", host);
                           WriteFileBytes(host, {'x'});
                       },
                       false, "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT",
                       Files{"AQUARIUM.SCR", "BRANOVIK"}}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });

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
