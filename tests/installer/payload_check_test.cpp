// The installer's check of its own payload before it shows or writes
// anything: one fixture for each way a payload is refused, each damaged in
// exactly that way, and what the user sees. (Damage that only decoding
// finds is refused later, with nothing changed: failure_test.)
#include "installer_env.h"

#include "anchor.h"
#include "control.h"
#include "control_system.h"
#include "control_ui.h"
#include "encoder.h"
#include "integrity.h"
#include "payload_records.h"
#include "pe_builder.h"

#include <filesystem>
#include <functional>

namespace {

// The literal is split after \xE4 because a hex escape takes every hex digit that follows it, and
// the "d" of "digt" would be read as part of the character.
const char kDamaged[] = "Die Installationsdatei ist besch\xE4"
                        "digt oder unvollst\xE4ndig. Es wurde nichts installiert.\r\n\r\n"
                        "Bitte laden Sie die Datei erneut herunter.";

std::string PathTooLong(const std::string &name) {
    return "Der Pfad f\xFCr " + name +
           " ist zu lang. Es wurde nichts installiert.\r\n\r\n"
           "Bitte geben Sie der Installationsdatei einen k\xFCrzeren Namen.";
}

// A sound installer: a stored saver, a packed main data file, a stored tune.
InstallerContents Sound() {
    // The 18-character phrase is repeated through all 2000 bytes. The index stays within 0 to 17,
    // so the literal's closing NUL never gets into the text.
    std::vector<uint8_t> text(2000);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (uint8_t)("fish colour speed "[i % 18]);
    InstallerEntry packed;
    packed.data = PackLzhuf(text.data(), text.size(), 1);
    packed.expandedSize = (uint32_t)text.size();
    return MakeContents("Aquarium", {StoredEntry(PatternBytes(300, 1), ".SCR"), packed,
                                     StoredEntry(PatternBytes(500, 3), ".MID")});
}

// The installer file and where its payload begins.
struct InstallerFile {
    std::vector<uint8_t> bytes;
    uint32_t anchor;
    uint8_t *Record(int index) { return bytes.data() + RecordAt(anchor, index); }
};

InstallerFile Build(const InstallerContents &contents) {
    PeFile pe = BuildPe(PeShape{});
    // Takes just the program up to the anchor, so the payload appended below starts exactly there.
    // BuildPayload gets the anchor too, because the data offsets in the records count from the
    // start of the file.
    InstallerFile file{std::vector<uint8_t>(pe.bytes.begin(), pe.bytes.begin() + pe.anchor),
                       pe.anchor};
    std::vector<uint8_t> payload = BuildPayload(pe.anchor, contents);
    file.bytes.insert(file.bytes.end(), payload.begin(), payload.end());
    return file;
}

// Stores the low byte first, whatever the host's byte order: 0x80000000 becomes 00 00 00 80.
void Put32(uint8_t *at, uint32_t value) {
    for (int i = 0; i < 4; i++)
        at[i] = (uint8_t)(value >> (8 * i));
}

const char kLongWindows[] =
    "C:\\wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww"
    "wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww";

} // namespace

// Declared ahead because each needs the other: a case's callback takes the fixture, and the
// fixture has the case as its parameter type.
class InstallerDamage;

struct DamageCase {
    const char *what;
    // Writes the installer file at the host path given; returns its Windows path.
    std::function<std::string(InstallerDamage &)> place;
    int problem; // what the shared rule calls it, to show the fixture is damaged so
    // Ends the expected caption. It is empty where the refusal comes before a whole title could be
    // read.
    std::string title;
    std::string text;
    // Only the path length case overrides this, with 222 characters.
    // \BRANOVIK\QUELLMAR\Fisch\FILE0002.MID adds 37, which makes 259, and the '~' of the temporary
    // name takes it to 260, one too many.
    std::string windowsDir = "C:\\WINDOWS";
};

// GoogleTest finds this by argument-dependent lookup and names the case in failures instead of
// dumping the bytes of the struct.
void PrintTo(const DamageCase &c, std::ostream *os) {
    *os << c.what;
}

class InstallerDamage : public InstallerTest, public ::testing::WithParamInterface<DamageCase> {
  public:
    std::string Place(InstallerFile file, const std::string &path = kAquarium) {
        WriteFile(path, file.bytes);
        return path;
    }
    // Growing a file this way adds a range that reads as zeros without writing it, so a huge
    // payload costs next to no time. The file must already exist.
    void Resize(const std::string &path, uintmax_t size) {
        std::filesystem::resize_file(HostPath(path), size);
    }
};

TEST_P(InstallerDamage, IsRefusedBeforeAnythingIsShownOrWritten) {
    const DamageCase &c = GetParam();
    MakeDirectory(c.windowsDir);
    HostSetWindowsDirectory(c.windowsDir);
    std::string path = c.place(*this);
    HostSetModulePath(path);
    // Both unreadable cases are left out: one has no file to open, and the other's file is sound,
    // with nothing but its long module path against it.
    if (c.problem != PAYLOAD_UNREADABLE) {
        // The fixture is damaged in exactly this one way.
        HFILE file = OpenPayloadFile(path.c_str());
        ASSERT_NE(file, HFILE_ERROR);
        PayloadSummary summary;
        std::string name = path.substr(path.rfind('\\') + 1);
        EXPECT_EQ(CheckPayload(file, name.c_str(), c.windowsDir.c_str(), &summary), c.problem);
        _lclose(file);
    }
    // Clears what the direct check left behind, so that the expectations below see the installer's
    // run alone. The Windows directory is set again to keep both checks on the same target paths.
    HostResetSystem();
    HostSetWindowsDirectory(c.windowsDir);

    EXPECT_EQ(RunInstaller(), 2);

    ASSERT_EQ(HostMessageBoxes().size(), 1u);
    EXPECT_EQ(HostMessageBoxes()[0].caption, "Installation des Bildschirmschoners " + c.title);
    EXPECT_EQ(HostMessageBoxes()[0].text, c.text);
    EXPECT_EQ(HostMessageBoxes()[0].flags, 0x10u);
    EXPECT_TRUE(FilesUnder(c.windowsDir).empty());
    EXPECT_TRUE(HostDialogs().empty());
    EXPECT_TRUE(HostProgramStarts().empty());
    EXPECT_TRUE(HostSystemParameterCalls().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerDamage,
    ::testing::Values(
        DamageCase{"the installer file does not open",
                   [](InstallerDamage &) { return std::string("C:\\Downloads\\Fehlt.exe"); },
                   PAYLOAD_UNREADABLE, "", kDamaged},
        DamageCase{"the header cut",
                   [](InstallerDamage &t) {
                       InstallerFile file = Build(Sound());
                       file.bytes.resize(file.anchor + 20);
                       return t.Place(file);
                   },
                   PAYLOAD_HEADER_CUT, "", kDamaged},
        DamageCase{"the file ends after a sound record, before the terminator",
                   [](InstallerDamage &t) {
                       // The one entry's data lies in the program before the payload.
                       InstallerFile file = Build(Sound());
                       Put32(file.Record(0), 0);
                       file.bytes.resize(RecordAt(file.anchor, 1));
                       return t.Place(file);
                   },
                   PAYLOAD_NO_TERMINATOR, "Aquarium", kDamaged},
        DamageCase{"no entry before the terminator",
                   [](InstallerDamage &t) { return t.Place(Build(MakeContents("Aquarium", {}))); },
                   PAYLOAD_NO_ENTRIES, "Aquarium", kDamaged},
        DamageCase{"the download one byte short",
                   [](InstallerDamage &t) {
                       InstallerFile file = Build(Sound());
                       file.bytes.pop_back();
                       return t.Place(file);
                   },
                   PAYLOAD_DATA_OUTSIDE, "Aquarium", kDamaged},
        DamageCase{"a DataOffset of 2 GiB",
                   [](InstallerDamage &t) {
                       InstallerFile file = Build(Sound());
                       Put32(file.Record(0), MAX_INSTALLER_FILE_SIZE);
                       return t.Place(file);
                   },
                   PAYLOAD_DATA_OUTSIDE, "Aquarium", kDamaged},
        DamageCase{"an installer file of 2 GiB",
                   [](InstallerDamage &t) {
                       // The payload as packed, then a hole.
                       t.Place(Build(Sound()));
                       t.Resize(kAquarium, MAX_INSTALLER_FILE_SIZE);
                       return std::string(kAquarium);
                   },
                   PAYLOAD_FILE_TOO_LARGE, "", kDamaged},
        DamageCase{"a packed entry expanding to 2 GiB",
                   [](InstallerDamage &t) {
                       // Stored bytes enough for 2 GiB by the bound of
                       // expansion alone; the data is a hole in a sparse file.
                       InstallerFile file = Build(Sound());
                       const uint32_t stored =
                           MAX_INSTALLER_FILE_SIZE / MAX_EXPANSION_PER_STORED_BYTE + 1;
                       uint32_t data = (uint32_t)file.bytes.size();
                       Put32(file.Record(1), data);
                       Put32(file.Record(1) + RECORD_STORED_SIZE, stored);
                       Put32(file.Record(1) + RECORD_EXPANDED_SIZE, MAX_INSTALLER_FILE_SIZE);
                       t.Place(file);
                       t.Resize(kAquarium, data + stored);
                       return std::string(kAquarium);
                   },
                   PAYLOAD_EXPANSION_IMPOSSIBLE, "Aquarium", kDamaged},
        DamageCase{"installed sizes past 32 bits",
                   [](InstallerDamage &t) {
                       // Three packed entries of 60,000,000 stored bytes, each
                       // expanding 24 times; the data is a hole in a sparse file.
                       InstallerEntry entry;
                       entry.data = {0};
                       InstallerFile file = Build(MakeContents("Aquarium", {entry, entry, entry}));
                       uint32_t data = (uint32_t)file.bytes.size() - 3;
                       for (int i = 0; i < 3; i++) {
                           Put32(file.Record(i), data + 60000000u * i);
                           Put32(file.Record(i) + RECORD_STORED_SIZE, 60000000u);
                           Put32(file.Record(i) + RECORD_EXPANDED_SIZE, 24 * 60000000u);
                       }
                       t.Place(file);
                       t.Resize(kAquarium, data + 180000000u);
                       return std::string(kAquarium);
                   },
                   PAYLOAD_TOTAL_TOO_LARGE, "Aquarium", kDamaged},
        DamageCase{"a packed entry claiming more than its stored bits can give",
                   [](InstallerDamage &t) {
                       InstallerFile file = Build(Sound());
                       Put32(file.Record(1) + RECORD_EXPANDED_SIZE, 2147483640u);
                       return t.Place(file);
                   },
                   PAYLOAD_EXPANSION_IMPOSSIBLE, "Aquarium", kDamaged},
        DamageCase{
            "a data target of 260 characters",
            [](InstallerDamage &t) { return t.Place(Build(Sound()), "C:\\Downloads\\Fisch.exe"); },
            PAYLOAD_PATH_TOO_LONG, "Aquarium", PathTooLong("FILE0002.MID"),
            "C:\\" + std::string(100, 'w') + "\\" + std::string(119, 'v')}),
    [](const auto &info) { return "Case" + std::to_string(info.index); });
