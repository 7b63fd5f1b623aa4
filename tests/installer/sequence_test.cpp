// The installation sequence from WinMain to the start of the screen saver:
// what the user is shown and what lands on the disk.
#include "installer_env.h"

#include "control.h"
#include "control_registry.h"
#include "control_system.h"
#include "control_ui.h"
#include "sequence.h"

#include <algorithm>
#include <filesystem>

namespace {

// ThreeStoredEntries gives the payload the title "Aquarium", and the confirmation, the completion
// message and the progress dialog are all expected to carry this caption. Tests with another title
// build their own caption.
const char kCaption[] = "Installation des Bildschirmschoners Aquarium";

// The byte count comes in as finished text, so a caller writes the grouping itself: "596,463", but
// plain "30". The texts hold Windows-1252 bytes, such as \xF6, and are compared byte for byte.
std::string Confirmation(const std::string &saver, const std::string &title,
                         const std::string &windowsDir, const std::string &bytes) {
    return "Dieses Programm installiert " + saver + " (" + title + " Bildschirmschoner) nach " +
           windowsDir +
           " und macht diesen zu Ihrem Standard-Bildschirmschoner. Die Installation "
           "ben\xF6tigt " +
           bytes + " Byte.";
}

// The caller passes the directory as the message spells it: the last level upper-cased, the levels
// above it as they stand. A data directory created as Aquarium is therefore expected here as
// AQUARIUM.
std::string Completion(const std::string &dataDirectory) {
    return "Installation beendet!\r\n\r\nDie Datendateien wurden in das Verzeichnis " +
           dataDirectory + " kopiert.";
}

// The installer's effects on the system, without its reads.
std::vector<std::string> Effects() {
    // Keeps the log's order, which the full comparison in InstallsAquariumWithThreeStoredEntries
    // depends on. No kind is the beginning of another, so a line is taken at most once although
    // the inner loop does not stop at a match.
    std::vector<std::string> effects;
    for (const std::string &line : HostEffectLog()) {
        for (const char *kind : {"messagebox ", "dialog ", "create ", "move ", "mkdir ", "delete ",
                                 "ini ", "spi ", "exec "})
            if (line.rfind(kind, 0) == 0)
                effects.push_back(line);
    }
    return effects;
}

// How a new target is placed: written whole under its staged name (a '~'
// for its first character, in the same directory), and once every entry is
// staged, moved to the target.
std::string Staged(const std::string &directory, const std::string &name) {
    // Aquarium.DAT becomes ~quarium.DAT. The staged name is exactly as long as the target's, so
    // staging inside the target's own directory needs no longer path. The name must not be empty,
    // since substr(1) would throw.
    return directory + "\\~" + name.substr(1);
}
std::string Created(const std::string &directory, const std::string &name) {
    return "create " + Staged(directory, name);
}
// A move is logged as source, a space, then target. The test on a mixed-case Windows directory
// relies on both paths being spelled exactly as the installer passed them.
std::string Moved(const std::string &directory, const std::string &name) {
    return "move " + Staged(directory, name) + " " + directory + "\\" + name;
}
// The screen saver is staged in the data directory and moved across to the
// Windows directory.
std::string SaverCreated(const std::string &dataDir, const std::string &name) {
    return "create " + Staged(dataDir, name);
}
// Unlike Moved, the source and the target lie in different directories, so both have to be given.
// With a mixed-case Windows directory the two even differ in their spelling of it.
std::string SaverMoved(const std::string &dataDir, const std::string &windowsDir,
                       const std::string &name) {
    return "move " + Staged(dataDir, name) + " " + windowsDir + "\\" + name;
}

// The sizes add up as 120832 + 363034 + 112597 = 596463, the number the confirmation must show.
// Changing an entry's size means changing that text too.
InstallerContents ThreeStoredEntries() {
    // 596463 bytes in all, as a real three-file payload has.
    return MakeContents("Aquarium", {StoredEntry(PatternBytes(120832, 1), ".SCR"),
                                     StoredEntry(PatternBytes(363034, 2), ".DAT"),
                                     StoredEntry(PatternBytes(112597, 3), ".MID")});
}

} // namespace

TEST_F(InstallerTest, InstallsAquariumWithThreeStoredEntries) {
    InstallerContents contents = ThreeStoredEntries();
    PlaceInstaller(contents);

    // The exit codes seen in these tests are 0 for a finished installation, 1 for a refused
    // confirmation and 2 when the saver could not be registered.
    EXPECT_EQ(RunInstaller(), 0);

    const std::vector<HostMessageBox> &boxes = HostMessageBoxes();
    // ASSERT rather than EXPECT: it leaves the test on a mismatch, so the indexing below never
    // reaches past the end of the list. The later size checks before an index serve the same
    // purpose.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].owner, (HWND)NULL);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].text, Confirmation("AQUARIUM.SCR", "Aquarium", "C:\\WINDOWS", "596,463"));
    // 0x41 is MB_OKCANCEL with MB_ICONINFORMATION: the user must be able to refuse, which
    // CancelledConfirmationWritesNothing does. The completion message's 0x30 has an OK button
    // alone.
    EXPECT_EQ(boxes[0].flags, 0x41u);
    EXPECT_EQ(boxes[1].owner, (HWND)NULL);
    EXPECT_EQ(boxes[1].caption, kCaption);
    EXPECT_EQ(boxes[1].text, Completion("C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\AQUARIUM"));
    EXPECT_EQ(boxes[1].flags, 0x30u);

    // The main data file takes its name from the installer's file name, Aquarium.exe. The third
    // entry is the first one to be numbered, and it keeps its own extension, hence FILE0002.MID.
    const char *dat = "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT";
    const char *mid = "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID";
    // DEINST.EXE is in none of the three entries; the installer adds it itself. As the list is
    // complete, it also shows that no staged file with a leading '~' was left behind.
    EXPECT_EQ(
        FilesUnder("C:\\WINDOWS"),
        (std::vector<std::string>{"AQUARIUM.SCR", "BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT",
                                  "BRANOVIK\\QUELLMAR\\Aquarium\\DEINST.EXE",
                                  "BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID", "system.ini"}));
    EXPECT_EQ(ReadFile("C:\\WINDOWS\\AQUARIUM.SCR"), contents.entries[0].data);
    EXPECT_EQ(ReadFile(dat), contents.entries[1].data);
    EXPECT_EQ(ReadFile(mid), contents.entries[2].data);
    EXPECT_EQ(ScreenSaverEntry(), "C:\\WINDOWS\\AQUARIUM.SCR");

    const std::vector<HostSystemParameter> &spi = HostSystemParameterCalls();
    ASSERT_EQ(spi.size(), 1u);
    // In Win32, action 17 is SPI_SETSCREENSAVEACTIVE and uiParam 1 switches screen saving on. The
    // call must come exactly once, after the entry in system.ini has been written.
    EXPECT_EQ(spi[0].action, 17u);
    EXPECT_EQ(spi[0].uiParam, 1u);
    EXPECT_EQ(spi[0].pvParam, nullptr);
    EXPECT_EQ(spi[0].winIni, 1u);
    EXPECT_TRUE(HostScreenSaverActive());

    // Started by its full path, quoted: never found by the program search.
    ASSERT_EQ(HostProgramStarts().size(), 1u);
    EXPECT_EQ(HostProgramStarts()[0].commandLine, "\"C:\\WINDOWS\\AQUARIUM.SCR\"");
    EXPECT_EQ(HostProgramStarts()[0].show, (UINT)SW_SHOW);

    const std::vector<HostDialog> &dialogs = HostDialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[0].templateId, 103);
    EXPECT_EQ(dialogs[0].owner, (HWND)NULL);
    EXPECT_EQ(dialogs[0].param, 0);
    EXPECT_EQ(dialogs[0].windowText, kCaption);
    // Item 1001 shows the payload's title followed by the word for screen saver. The title comes
    // from the payload and not from the file name, which InstallerTitles checks with differing
    // titles.
    EXPECT_EQ(dialogs[0].itemTexts.at(1001), "Aquarium Bildschirmschoner");
    EXPECT_EQ(dialogs[0].result, 1);
    EXPECT_EQ(dialogs[1].templateId, 104);
    EXPECT_EQ(dialogs[1].owner, (HWND)NULL);
    EXPECT_EQ(dialogs[1].windowText, "Bestellinformation f\xFCr Quellmar");
    EXPECT_EQ(dialogs[1].result, 1);
    EXPECT_EQ(HostCurrentCursor(), 32512);

    std::string data = "C:\\WINDOWS\\BRANOVIK";
    std::string dataDir = data + "\\QUELLMAR\\Aquarium";
    // The whole order matters. All four files are staged before the first move, so a failure while
    // writing leaves the targets untouched. The registration follows the moves because it needs
    // the saver at its final path, and the saver is started last. A successful run into an empty
    // directory logs no deletion.
    EXPECT_EQ(Effects(),
              (std::vector<std::string>{
                  std::string("messagebox ") + kCaption, "dialog 103", "mkdir " + data,
                  "mkdir " + data + "\\QUELLMAR", "mkdir " + dataDir,
                  SaverCreated(dataDir, "AQUARIUM.SCR"), Created(dataDir, "Aquarium.DAT"),
                  Created(dataDir, "FILE0002.MID"), Created(dataDir, "DEINST.EXE"),
                  SaverMoved(dataDir, "C:\\WINDOWS", "AQUARIUM.SCR"),
                  Moved(dataDir, "Aquarium.DAT"), Moved(dataDir, "FILE0002.MID"),
                  Moved(dataDir, "DEINST.EXE"), "ini boot SCRNSAVE.EXE=C:\\WINDOWS\\AQUARIUM.SCR",
                  "spi 17 1", std::string("messagebox ") + kCaption, "dialog 104",
                  "exec \"C:\\WINDOWS\\AQUARIUM.SCR\""}));
    EXPECT_FALSE(HostAnyWindowVisible());
    EXPECT_EQ(HostGetFileStats().openNow, 0);
}

TEST_F(InstallerTest, CancelledConfirmationWritesNothing) {
    PlaceInstaller(ThreeStoredEntries());
    // The answer is queued before the run, because RunInstaller does not return until the whole
    // sequence is over.
    HostQueueMessageBoxAnswer(IDCANCEL);

    EXPECT_EQ(RunInstaller(), 1);

    ASSERT_EQ(HostMessageBoxes().size(), 1u);
    EXPECT_EQ(HostMessageBoxes()[0].flags, 0x41u);
    EXPECT_TRUE(FilesUnder("C:\\WINDOWS").empty());
    EXPECT_TRUE(HostDialogs().empty());
    EXPECT_TRUE(HostSystemParameterCalls().empty());
    EXPECT_TRUE(HostProgramStarts().empty());
    // The directory listing shows only what is left at the end. The effect log would also reveal a
    // file or directory that was created and removed again.
    EXPECT_EQ(Effects(), (std::vector<std::string>{std::string("messagebox ") + kCaption}));
}

// One module path yields two names by different rules. The saver's name ends at the file name's
// first dot and is upper-cased, while the data directory loses only the last extension and keeps
// its case: Mein.Schoner.exe gives MEIN.SCR but Mein.Schoner.
struct NameCase {
    const char *modulePath;
    const char *saverFileName;  // in the Windows directory
    const char *dataDirectory;  // below C:\WINDOWS\BRANOVIK\QUELLMAR, as created
    const char *mainDataFile;   // in it
    const char *completionName; // the last level named by the completion message
};

// GoogleTest finds this function through the parameter's type, so it has to stand in the same
// namespace as NameCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const NameCase &c, std::ostream *os) {
    *os << Printable(c.modulePath);
}

class InstallerNames : public InstallerTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(InstallerNames, NameTheSaverAndTheDataDirectory) {
    const NameCase &c = GetParam();
    // Needed for the third case alone. Its directory has a dot, so code that searched the whole
    // path for the extension's dot could cut the name in the wrong place.
    MakeDirectory("C:\\Down.loads");
    // The title differs from each installer name used here, so the confirmation shows which text
    // comes from the payload and which from the module path. The entries add up to 10 + 20 = 30
    // bytes.
    InstallerContents contents = MakeContents("Titel", {StoredEntry(PatternBytes(10, 1), ".SCR"),
                                                        StoredEntry(PatternBytes(20, 2), ".DAT")});
    PlaceInstaller(contents, c.modulePath);

    EXPECT_EQ(RunInstaller(), 0);

    std::string data = std::string("BRANOVIK\\QUELLMAR\\") + c.dataDirectory;
    std::vector<std::string> files = {c.saverFileName, data + "\\" + c.mainDataFile,
                                      data + "\\DEINST.EXE", "system.ini"};
    // The order depends on the case: SETUP.DAT sorts after DEINST.EXE, whereas a name such as
    // Aquarium.DAT would sort before it. The list is sorted to match the order of FilesUnder.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(FilesUnder("C:\\WINDOWS"), files);
    ASSERT_EQ(HostMessageBoxes().size(), 2u);
    EXPECT_EQ(HostMessageBoxes()[0].text,
              Confirmation(c.saverFileName, "Titel", "C:\\WINDOWS", "30"));
    EXPECT_EQ(HostMessageBoxes()[1].text,
              Completion(std::string("C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\") + c.completionName));
    ASSERT_EQ(HostProgramStarts().size(), 1u);
    EXPECT_EQ(HostProgramStarts()[0].commandLine,
              std::string("\"C:\\WINDOWS\\") + c.saverFileName + "\"");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerNames,
    ::testing::Values(NameCase{"C:\\Downloads\\Mein.Schoner.exe", "MEIN.SCR", "Mein.Schoner",
                               "Mein.Schoner.DAT", "MEIN.SCHONER"},
                      NameCase{"C:\\Downloads\\SETUP", "SETUP.SCR", "SETUP", "SETUP.DAT", "SETUP"},
                      // Only a to z are upper-cased; a dot above the installer plays no part.
                      NameCase{"C:\\Down.loads\\sch\xF6ner.exe", "SCH\xF6NER.SCR", "sch\xF6ner",
                               "sch\xF6ner.DAT", "SCH\xF6NER"}),
    [](const auto &info) { return std::string("Case") + std::to_string(info.index); });

struct TitleCase {
    std::string field; // the 32-byte title field, NUL-padded when shorter
    std::string title; // as the user sees it
};

void PrintTo(const TitleCase &c, std::ostream *os) {
    *os << '"' << Printable(c.field) << '"';
}

class InstallerTitles : public InstallerTest, public ::testing::WithParamInterface<TitleCase> {};

// The title appears in both message boxes and twice in the progress dialog, and each place must
// show the same trimmed form.
TEST_P(InstallerTitles, LoseOnlyTrailingSpaces) {
    const TitleCase &c = GetParam();
    PlaceInstaller(MakeContents(c.field, {StoredEntry(PatternBytes(10, 1), ".SCR")}));

    EXPECT_EQ(RunInstaller(), 0);

    std::string caption = "Installation des Bildschirmschoners " + c.title;
    ASSERT_EQ(HostMessageBoxes().size(), 2u);
    EXPECT_EQ(HostMessageBoxes()[0].caption, caption);
    EXPECT_EQ(HostMessageBoxes()[0].text,
              Confirmation("AQUARIUM.SCR", c.title, "C:\\WINDOWS", "10"));
    EXPECT_EQ(HostMessageBoxes()[1].caption, caption);
    ASSERT_EQ(HostDialogs().size(), 2u);
    EXPECT_EQ(HostDialogs()[0].windowText, caption);
    EXPECT_EQ(HostDialogs()[0].itemTexts.at(1001), c.title + " Bildschirmschoner");
}

// "Meerblick" with 23 spaces fills all 32 bytes, so there is no NUL and the trimming has to start
// at the field's end. In "Ein Titel \t" the last character is a tab, which stops the trimming at
// once and so keeps the space before it. A field of spaces alone leaves an empty title, and the
// installation still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerTitles,
    ::testing::Values(TitleCase{"Aquarium   ", "Aquarium"}, TitleCase{"  Aquarium", "  Aquarium"},
                      TitleCase{"Meerblick" + std::string(23, ' '), "Meerblick"},
                      TitleCase{std::string(32, ' '), ""},
                      TitleCase{"Ein Titel \t", "Ein Titel \t"},
                      TitleCase{"Fische & Korallen im Roten Meer!", // 32, no NUL
                                "Fische & Korallen im Roten Meer!"},
                      // Windows-1252 letters, whatever the system's ANSI code page.
                      TitleCase{"Fr\xFChling \x80 \xC4gypten", "Fr\xFChling \x80 \xC4gypten"}),
    [](const auto &info) { return std::string("Case") + std::to_string(info.index); });

TEST_F(InstallerTest, WindowsDirectoryEndingInABackslashGetsNoSecondOne) {
    HostSetWindowsDirectory("C:\\");
    InstallerContents contents =
        MakeContents("Aquarium", {StoredEntry(PatternBytes(10, 1), ".SCR"),
                                  StoredEntry(PatternBytes(20, 2), ".DAT"),
                                  StoredEntry(PatternBytes(30, 3), ".MID")});
    PlaceInstaller(contents);

    EXPECT_EQ(RunInstaller(), 0);

    ASSERT_EQ(HostMessageBoxes().size(), 2u);
    EXPECT_EQ(HostMessageBoxes()[0].text, Confirmation("AQUARIUM.SCR", "Aquarium", "C:\\", "60"));
    EXPECT_EQ(HostMessageBoxes()[1].text, Completion("C:\\BRANOVIK\\QUELLMAR\\AQUARIUM"));
    EXPECT_EQ(ReadFile("C:\\AQUARIUM.SCR"), contents.entries[0].data);
    EXPECT_EQ(ReadFile("C:\\BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT"), contents.entries[1].data);
    EXPECT_EQ(ReadFile("C:\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID"), contents.entries[2].data);
    EXPECT_EQ(ScreenSaverEntry(), "C:\\AQUARIUM.SCR");
    ASSERT_EQ(HostProgramStarts().size(), 1u);
    EXPECT_EQ(HostProgramStarts()[0].commandLine, "\"C:\\AQUARIUM.SCR\"");
}

// The confirmation and the saver's target use the upper-cased directory, while the data directory
// and the completion message keep C:\Windows. Windows ignores case in paths, so both spellings
// reach the same directory and only the texts and the log tell them apart.
TEST_F(InstallerTest, MixedCaseWindowsDirectoryIsUpperCasedOnlyWhereTheSequenceSaysSo) {
    MakeDirectory("C:\\Windows");
    HostSetWindowsDirectory("C:\\Windows");
    PlaceInstaller(MakeContents("Aquarium", {StoredEntry(PatternBytes(10, 1), ".SCR"),
                                             StoredEntry(PatternBytes(20, 2), ".DAT")}),
                   "C:\\Downloads\\Meerblick.exe");

    EXPECT_EQ(RunInstaller(), 0);

    ASSERT_EQ(HostMessageBoxes().size(), 2u);
    EXPECT_EQ(HostMessageBoxes()[0].text,
              Confirmation("MEERBLICK.SCR", "Aquarium", "C:\\WINDOWS", "30"));
    EXPECT_EQ(HostMessageBoxes()[1].text, Completion("C:\\Windows\\BRANOVIK\\QUELLMAR\\MEERBLICK"));
    // The saver's move holds both spellings in one line, from the data directory below C:\Windows
    // to C:\WINDOWS. Only these two lines are searched for, so the test does not depend on the
    // rest of the sequence.
    std::vector<std::string> effects = Effects();
    EXPECT_NE(std::find(effects.begin(), effects.end(),
                        SaverMoved("C:\\Windows\\BRANOVIK\\QUELLMAR\\Meerblick", "C:\\WINDOWS",
                                   "MEERBLICK.SCR")),
              effects.end());
    EXPECT_NE(std::find(effects.begin(), effects.end(),
                        Moved("C:\\Windows\\BRANOVIK\\QUELLMAR\\Meerblick", "Meerblick.DAT")),
              effects.end());
}

TEST_F(InstallerTest, LongPathsAreShownInFull) {
    // The longest that fits: the saver's target and its temporary name
    // within 259 characters (the data directory would not hold them, so
    // they lie beside it).
    std::string windowsDir = "C:\\" + std::string(80, 'w') + "\\" + std::string(66, 'v');
    // The Windows directory has 3 + 80 + 1 + 66 = 150 characters, so the saver's target has 150 +
    // 1 + 107 = 258. The data directory would need 150 + 19 + 103 = 272, which is beyond 259.
    std::string base(103, 'n');
    MakeDirectory(windowsDir);
    HostSetWindowsDirectory(windowsDir);
    PlaceInstaller(MakeContents("Aquarium", {StoredEntry(PatternBytes(10, 1), ".SCR")}),
                   "C:\\Downloads\\" + base + ".exe");

    EXPECT_EQ(RunInstaller(), 0);

    std::string upper = "C:\\" + std::string(80, 'W') + "\\" + std::string(66, 'V');
    ASSERT_EQ(HostMessageBoxes().size(), 2u);
    EXPECT_EQ(HostMessageBoxes()[0].text,
              Confirmation(std::string(103, 'N') + ".SCR", "Aquarium", upper, "10"));
    // The text must carry all 272 characters of the directory, more than a buffer of MAX_PATH
    // could hold.
    EXPECT_EQ(HostMessageBoxes()[1].text,
              Completion(windowsDir + "\\BRANOVIK\\QUELLMAR\\" + std::string(103, 'N')));
    // Its data directory cannot hold the uninstaller either: the saver is
    // installed without one, and without an entry that would name it.
    EXPECT_EQ(FilesUnder(windowsDir),
              (std::vector<std::string>{std::string(103, 'N') + ".SCR", "system.ini"}));
    // A check for absence also passes when the key's name is wrong. It therefore has to follow the
    // name the installer forms: the fixed prefix, then the saver's file name with its extension.
    EXPECT_FALSE(HostRegistryKeyExists(HKEY_LOCAL_MACHINE,
                                       L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                                       L"QuellmarInst " +
                                           std::wstring(103, L'N') + L".SCR"));
}

// The window procedure is called directly, without a window, once per message. HostResetUi comes
// before each call so that a quit posted for the first message cannot stand in for the second.
// GetMessageA returns 0 for WM_QUIT alone, and wParam 0 is the exit code posted with it.
TEST_F(InstallerTest, QuitIsPostedOnDestroyAndOnNcDestroyAlone) {
    for (UINT message : {(UINT)WM_DESTROY, (UINT)WM_NCDESTROY}) {
        HostResetUi();
        InstallerWndProc(NULL, message, 0, 0);
        MSG msg;
        EXPECT_EQ(GetMessageA(&msg, NULL, 0, 0), 0) << message;
        EXPECT_EQ(msg.message, (UINT)WM_QUIT);
        EXPECT_EQ(msg.wParam, 0u);
    }
    EXPECT_EQ(InstallerWndProc(NULL, WM_DESTROY, 0, 0), 0);
}

// A plain TEST without the InstallerTest fixture, as the formatting touches nothing but its
// buffer.
TEST(FormatGrouped, PutsCommasBetweenGroupsOfThree) {
    const struct {
        LONG value;
        const char *text;
    } cases[] = {
        {0, "0"},
        {100, "100"},
        {999, "999"},
        {1000, "1,000"},
        {596463, "596,463"},
        {1000000, "1,000,000"},
        {2147483647, "2,147,483,647"},
        // Counts of 2^31 and more arrive negative: shown as the unsigned number.
        {(LONG)0x80000000u, "2,147,483,648"},
        {-1, "4,294,967,295"},
    };
    for (const auto &c : cases) {
        // Exactly enough for the longest result: "4,294,967,295" has ten digits and three commas,
        // and the NUL makes 14. The fill with 'x' keeps a stray zero byte in the buffer from
        // hiding a missing terminator.
        char buffer[14];
        memset(buffer, 'x', sizeof buffer);
        // The function returns the buffer it was given, so a caller can use the call directly as a
        // string.
        EXPECT_EQ(FormatGrouped(c.value, buffer), buffer);
        EXPECT_STREQ(buffer, c.text) << c.value;
    }
}

TEST_F(InstallerTest, InstallsFromALongModulePathAndANameOutsideTheAnsiCodePage) {
    // A module path of 259 and more characters opens (with the \\?\ form
    // from 260 on); a character Windows-1252 lacks becomes '_' in the names
    // formed from the installer's file name. The installer file is opened
    // by name once, and read through that one handle.
    const struct {
        // The first path has 3 + 200 + 1 + 42 + 1 + 12 = 259 characters, the second 317. In the
        // third, two characters each become one '_'. The fourth loses nothing: Windows-1252 has
        // the euro sign as \x80, and \xF6 stays as it is when the name is upper-cased.
        std::wstring module;
        const char *saver, *dataDirectory, *completion;
    } cases[] = {
        {L"C:\\" + std::wstring(200, L'd') + L"\\" + std::wstring(42, L'e') + L"\\Aquarium.exe",
         "AQUARIUM.SCR", "Aquarium", "AQUARIUM"},
        {L"C:\\" + std::wstring(200, L'd') + L"\\" + std::wstring(100, L'e') + L"\\Aquarium.exe",
         "AQUARIUM.SCR", "Aquarium", "AQUARIUM"},
        {L"C:\\Downloads\\Fische\x0436\x4E2D.exe", "FISCHE__.SCR", "Fische__", "FISCHE__"},
        {L"C:\\Downloads\\K\xF6nig\x20AC.exe", "K\xF6NIG\x80.SCR", "K\xF6nig\x80", "K\xF6NIG\x80"},
    };
    EXPECT_EQ(cases[0].module.size(), 259u);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.saver);
        ResetProcess();
        // The first two cases form the same names, so files left by the first could let the second
        // pass without having installed anything.
        std::filesystem::remove_all(HostPath("C:\\WINDOWS"));
        MakeDirectory("C:\\WINDOWS");
        InstallerContents contents =
            MakeContents("Titel", {StoredEntry(PatternBytes(10, 1), ".SCR"),
                                   StoredEntry(PatternBytes(20, 2), ".DAT")});
        PlaceInstallerW(contents, c.module);

        EXPECT_EQ(RunInstaller(), 0);

        std::string data = std::string("BRANOVIK\\QUELLMAR\\") + c.dataDirectory;
        std::vector<std::string> files = {c.saver, data + "\\" + c.dataDirectory + ".DAT",
                                          data + "\\DEINST.EXE", "system.ini"};
        std::sort(files.begin(), files.end());
        EXPECT_EQ(FilesUnder("C:\\WINDOWS"), files);
        EXPECT_EQ(ReadFile(std::string("C:\\WINDOWS\\") + c.saver), contents.entries[0].data);
        ASSERT_EQ(HostMessageBoxes().size(), 2u);
        EXPECT_EQ(HostMessageBoxes()[1].text,
                  Completion(std::string("C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\") + c.completion));
        // The module path is wide and may hold characters no narrow Windows path can carry, so the
        // opens are counted under the host path it resolves to.
        std::string host;
        ASSERT_TRUE(HostResolvePathW(c.module.c_str(), host));
        EXPECT_EQ(HostOpensByName(host), 1);
        EXPECT_EQ(HostGetFileStats().openNow, 0);
    }
}

TEST_F(InstallerTest, TheSaverIsRegisteredByAPathTheAnsiCodePageHolds) {
    // system.ini is read in the system's code page: K\xF6NIG\x80.SCR is
    // registered by its short alias under a Russian code page, by its long
    // name where the code page holds it, and not at all (everything undone)
    // where neither serves.
    const std::string notRegistered = "Der Bildschirmschoner K\xF6NIG\x80.SCR konnte nicht "
                                      "eingetragen werden. Es wurde nichts ver\xE4ndert.";
    // Code page 1251 has no \xF6 as in the saver's name. The same byte means another letter there,
    // so the long name would point to a different file. The exit code 2 belongs to the case where
    // no path can be registered.
    const struct {
        UINT ansiCodePage;
        bool shortNames;
        int exit;
        std::string registered;
    } cases[] = {
        {1251, true, 0, "C:\\WINDOWS\\K_NIG_~1.SCR"},
        {1252, false, 0, "C:\\WINDOWS\\K\xF6NIG\x80.SCR"},
        {1251, false, 2, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ansiCodePage);
        ResetProcess();
        std::filesystem::remove_all(HostPath("C:\\WINDOWS"));
        MakeDirectory("C:\\WINDOWS");
        HostSetAnsiCodePage(c.ansiCodePage);
        HostFailShortPaths(!c.shortNames);
        PlaceInstallerW(MakeContents("Titel", {StoredEntry(PatternBytes(10, 1), ".SCR")}),
                        L"C:\\Downloads\\K\xF6nig\x20AC.exe");

        EXPECT_EQ(RunInstaller(), c.exit);

        EXPECT_EQ(ScreenSaverEntry(), c.registered);
        // The confirmation was answered with OK, so the last box is the error message. The empty
        // listing covers the saver, the uninstaller and system.ini alike: the undo leaves no file
        // of the attempt.
        if (c.exit == 2) {
            EXPECT_EQ(HostMessageBoxes().back().text, notRegistered);
            EXPECT_EQ(FilesUnder("C:\\WINDOWS"), std::vector<std::string>{});
        }
        // The checks in this loop are EXPECTs, which do not leave the test, so a failed case still
        // reaches this line and does not pass the setting on.
        HostFailShortPaths(false);
    }
}
