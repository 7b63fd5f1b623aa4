// The command line: silent mode (/S), its answers to every question, the
// log (/LOG=FILE) in UTF-8, and the exit status of each way an installation
// ends, with and without /S.
#include "installer_env.h"

#include "command_line.h"
#include "control.h"
#include "control_checks.h"
#include "control_system.h"
#include "control_ui.h"
#include "pe_builder.h"
#include "placement.h"
#include "state.h"

#include <cwchar>
#include <functional>

namespace {

// The tests that log here write this path out again in their command lines, so a change must be
// made in both places.
const char kLog[] = "C:\\Downloads\\install.log";
const char kCaption[] = "Installation des Bildschirmschoners Aquarium";
const char kAddress[] = QMINST_SUPPORT_FILES_ADDRESS;

// Builds one expected log line in the log's own form. Caption and text come in as Windows-1252
// bytes, as the message boxes hold them, and the whole line is converted at once, so an argument
// must not already be UTF-8.
std::string Message(const std::string &caption, const std::string &text,
                    const std::string &answer) {
    return Utf8("Meldung \"" + caption + "\": " + text + " -> " + answer);
}

// The 3,020 bytes are the 3000 and 20 bytes of the two entries in Contents(); changing a size
// there changes this text. It stays in Windows-1252 because one test compares it directly with the
// text of a shown box.
const std::string kConfirmation =
    "Dieses Programm installiert AQUARIUM.SCR (Aquarium Bildschirmschoner) nach C:\\WINDOWS und "
    "macht diesen zu Ihrem Standard-Bildschirmschoner. Die Installation ben\xF6tigt 3,020 Byte.";
const std::string kCompletion = "Installation beendet! Die Datendateien wurden in das "
                                "Verzeichnis C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\AQUARIUM kopiert.";
// The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
// "be" of the next letters would become part of \xFC.
const char kOverwriteCaption[] = "Bildschirmschoner \xFC"
                                 "berschreiben?";
const char kDiskFullCaption[] = "Datentr\xE4ger voll";
const std::string kOverwrite = "Auf Ihrem Computer ist bereits ein Bildschirmschoner mit dem "
                               "Namen Aquarium.SCR vorhanden. Soll dieser ersetzt werden?";
// Both figures are whole kilobytes rounded down: the 2047 free bytes set by NoSpace read as 1 kB,
// and the 3020 bytes of Contents() lie between 2 and 3 kB.
const std::string kDiskFull =
    "Sie ben\xF6tigen zur Installation dieses Bildschirmschoners 2 kB freien "
    "Festplattenspeicher im Windows-Verzeichnis. Ihr Laufwerk hat aber 1 kB freien Speicher. "
    "Soll die Installation trotzdem fortgesetzt werden?";
// The questions about the two libraries differ in small details that must match exactly. Despite
// its name, "file" carries just the words that join the two halves of the sentence (", und" or "
// und"), and "obwohl" carries that word with its small or capital first letter.
std::string MissingText(const std::string &library, const std::string &file,
                        const std::string &obwohl) {
    return "Dieser Bildschirmschoner ben\xF6tigt " + library +
           ". Klicken Sie unten auf die Schaltfl\xE4"
           "che \"Ja\", wenn eine Kopie von " +
           kAddress + "/ herunter geladen werden soll" + file +
           " f\xFChren Sie die Installation danach erneut aus. Klicken Sie auf \"Nein\", wenn "
           "der Bildschirmschoner trotzdem installiert werden soll (" +
           obwohl +
           " er dann NICHT l\xE4uft!). Klicken Sie zum Abbruch der Installation auf "
           "\"Abbrechen\".";
}
const std::string kMissingOpenGL = MissingText("OPENGL32.DLL", ", und", "obwohl");
const std::string kMissingGlu = MissingText("die Datei GLU32.DLL", " und", "Obwohl");
const std::string kOutdated =
    "Die Datei OPENGL32.DLL ist nicht aktuell. Wenn Probleme bei der Ausf\xFChrung des "
    "Bildschirmschoners auftreten, klicken Sie im Konfigurationsfenster des "
    "Bildschirmschoners auf Fehlerbehebung. Weiter?";

// The order matters: the tests read entries[0] as the saver and entries[1] as its data file.
InstallerContents Contents() {
    return MakeContents("Aquarium", {StoredEntry(PatternBytes(3000, 1), ".SCR"),
                                     StoredEntry(PatternBytes(20, 2), ".DAT")});
}

void NoSpace() {
    // 1024 + 1023 = 2047 bytes is one byte short of 2 kB, so the expected "1 kB" also proves that
    // the figure is not rounded up. It is less than the 3020 bytes to be installed, which brings
    // up the question.
    HostSetDiskFreeSpaceEx(true, 1024 + 1023, 1 << 30, 1024 + 1023);
}
void NoOpenGL() {
    HostRemoveLibrary("OPENGL32.DLL");
}
void NoGlu() {
    HostRemoveLibrary("GLU32.DLL");
}
// The library is present but offers a single function, so the installer finds it and asks the
// question about an outdated file instead of the one about a missing file.
void OutdatedOpenGL() {
    HostAddLibrary(HostLibraryPlace::System, "OPENGL32.DLL", {"glBegin"});
}

struct SilentCase {
    const char *name;
    bool olderSaver;                // an older AQUARIUM.SCR in the Windows directory
    std::function<void()> setup;    // the checks' platform
    // Holds just the questions that come before the confirmation. The test itself adds the
    // confirmation and the later lines when the expected status is 0.
    std::vector<std::string> asked; // the questions' log lines
    int exitStatus;
};

// GoogleTest finds this overload by the parameter's type and prints the case's name; without it, a
// failure would show the raw bytes of the struct. It has to stay in the same namespace as the
// struct.
void PrintTo(const SilentCase &c, std::ostream *os) {
    *os << c.name;
}

class SilentInstall : public InstallerTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(SilentInstall, AnswersTheQuestionWithoutAWindowAndLogsIt) {
    const SilentCase &c = GetParam();
    InstallerContents contents = Contents();
    PlaceInstaller(contents);
    // Three bytes cannot be mistaken for the 3000-byte saver, so the later comparison of contents
    // proves that the file was replaced.
    std::vector<uint8_t> older = {'o', 'l', 'd'};
    if (c.olderSaver)
        WriteFile(kSaver, older);
    // A case without a setup passes nullptr, which leaves the std::function empty; calling it
    // unchecked would throw.
    if (c.setup)
        c.setup();
    // A longer log of an earlier run at the log's path: the log is written anew.
    std::string earlier;
    // 100 lines of 29 bytes make 2900 bytes. If the installer wrote over the old log without
    // cutting it off, the remainder would turn up as extra lines in the final comparison.
    for (int i = 0; i < 100; i++)
        earlier += "Zeile eines fr\xC3\xBCheren Laufs\r\n";
    WriteFile(kLog, std::vector<uint8_t>(earlier.begin(), earlier.end()));
    HostSetCommandLine(L"\"C:\\Downloads\\Aquarium.exe\" /LOG=C:\\Downloads\\install.log /S");

    EXPECT_EQ(RunInstaller(), c.exitStatus);

    // No answer was queued, and these checks show that none was needed: nothing appeared on the
    // screen and nothing was started, not even for the download that the missing-file questions
    // offer.
    EXPECT_TRUE(HostMessageBoxes().empty());
    EXPECT_TRUE(HostDialogs().empty());
    EXPECT_FALSE(HostAnyWindowVisible());
    EXPECT_TRUE(HostProgramStarts().empty());
    EXPECT_TRUE(HostShellExecutes().empty());
    // The expected lines are built in the order of the run: the installer's name, the questions,
    // then the confirmation and the installation, and last the status. The comparison at the end
    // is exact, so an additional or misplaced line fails too.
    std::vector<std::string> expected = {"Installationsdatei Aquarium.exe"};
    expected.insert(expected.end(), c.asked.begin(), c.asked.end());
    if (c.exitStatus == 0) {
        EXPECT_EQ(ReadFile(kSaver), contents.entries[0].data);
        EXPECT_EQ(ReadFile("C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\Aquarium.DAT"),
                  contents.entries[1].data);
        EXPECT_EQ(ScreenSaverEntry(), kSaver);
        for (std::string line :
             {Message(kCaption, kConfirmation, "OK"), Utf8("Installation von AQUARIUM.SCR"),
              Utf8("Eintrag: AQUARIUM.SCR"), Utf8("Installiert: AQUARIUM.SCR"),
              Message(kCaption, kCompletion, "OK")})
            expected.push_back(line);
    } else {
        // The list covers everything below the Windows directory, so a data folder with files in
        // it or a newly written system.ini would fail here as well.
        EXPECT_EQ(FilesUnder("C:\\WINDOWS"), c.olderSaver ? std::vector<std::string>{"AQUARIUM.SCR"}
                                                          : std::vector<std::string>{});
        EXPECT_EQ(ScreenSaverEntry(), "");
    }
    expected.push_back("Ende: Status " + std::to_string(c.exitStatus));
    EXPECT_EQ(LogLines(ReadFile(kLog)), expected);
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Questions, SilentInstall,
    ::testing::Values(SilentCase{"OnlyTheConfirmation", false, nullptr, {}, 0},
                      SilentCase{"OlderSaverIsReplaced",
                                 true,
                                 nullptr,
                                 {Message(kOverwriteCaption, kOverwrite, "Ja")},
                                 0},
                      SilentCase{"TooLittleSpaceRefuses",
                                 false,
                                 NoSpace,
                                 {Message(kDiskFullCaption, kDiskFull, "Abbrechen")},
                                 2},
                      SilentCase{"TooLittleSpaceOverAnOlderSaverRefuses",
                                 true,
                                 NoSpace,
                                 {Message(kOverwriteCaption, kOverwrite, "Ja"),
                                  Message(kDiskFullCaption, kDiskFull, "Abbrechen")},
                                 2},
                      SilentCase{"MissingOpenGLGoesOnWithoutTheDownload",
                                 false,
                                 NoOpenGL,
                                 {Message("Fehlende Dateien", kMissingOpenGL, "Nein")},
                                 0},
                      SilentCase{"MissingGluGoesOnWithoutTheDownload",
                                 false,
                                 NoGlu,
                                 {Message("Fehlende Dateien", kMissingGlu, "Nein")},
                                 0},
                      SilentCase{"MissingOpenGLAndGlu",
                                 false,
                                 [] {
                                     // Both libraries are missing at once, and the expected log
                                     // has the OpenGL question first: answering it with "Nein"
                                     // must not skip the check for GLU32.DLL.
                                     NoOpenGL();
                                     NoGlu();
                                 },
                                 {Message("Fehlende Dateien", kMissingOpenGL, "Nein"),
                                  Message("Fehlende Dateien", kMissingGlu, "Nein")},
                                 0},
                      SilentCase{"OutdatedOpenGLGoesOn",
                                 false,
                                 OutdatedOpenGL,
                                 {Message("Veraltete Dateien", kOutdated, "Ja")},
                                 0}),
    [](const ::testing::TestParamInfo<SilentCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

struct CommandLineCase {
    const wchar_t *line;
    int silent;
    // An empty string stands for no log.
    const wchar_t *logPath;
};

TEST(CommandLine, FindsSilentModeAndTheLogAnywhereInAnyCase) {
    // Three units for the drive plus 256 letters make 259, which with the terminating null fills
    // the 260 of MAX_PATH. One letter more and the path is dropped whole, not shortened, while the
    // /S after it still counts.
    std::wstring longPath = L"C:\\" + std::wstring(256, L'l'); // 259 units: fits
    std::wstring tooLong = L"C:\\" + std::wstring(257, L'l');  // 260 units: does not
    // The table keeps bare pointers into these strings, so they must outlive it and stay
    // unchanged.
    std::wstring withLong = L"a.exe /LOG=" + longPath + L" /S";
    std::wstring withTooLong = L"a.exe /LOG=" + tooLong + L" /S";
    // The rows fix the matching rules: a switch must match as a whole argument (/SX, x/S and -S do
    // not), quotes may enclose the argument or just its value, the last of several /LOG= wins, and
    // an empty value means no log.
    const CommandLineCase cases[] = {
        {L"\"C:\\Downloads\\Aquarium.exe\"", 0, L""},
        {L"\"C:\\Downloads\\Aquarium.exe\" /S", 1, L""},
        {L"Aquarium.exe /s", 1, L""},
        {L"Aquarium.exe\t/S\t", 1, L""},
        {L"Aquarium.exe other /S words", 1, L""},
        {L"Aquarium.exe \"/S\"", 1, L""},
        {L"Aquarium.exe /SX", 0, L""},
        {L"Aquarium.exe x/S", 0, L""},
        {L"Aquarium.exe -S", 0, L""},
        // The program's name is never an argument, quoted or not.
        {L"/S", 0, L""},
        {L"\"C:\\My /S\\Aquarium.exe\"", 0, L""},
        {L"Aquarium.exe /LOG=C:\\l.txt", 0, L"C:\\l.txt"},
        {L"Aquarium.exe /log=C:\\l.txt /S", 1, L"C:\\l.txt"},
        {L"Aquarium.exe /Log=\"C:\\Mein Log.txt\" /S", 1, L"C:\\Mein Log.txt"},
        {L"Aquarium.exe \"/LOG=C:\\Mein Log.txt\"", 0, L"C:\\Mein Log.txt"},
        {L"Aquarium.exe /LOG=C:\\\x0416.txt", 0, L"C:\\\x0416.txt"},
        {L"Aquarium.exe /LOG=a /LOG=b", 0, L"b"},
        {L"Aquarium.exe /LOG=", 0, L""},
        {L"Aquarium.exe /LOG", 0, L""},
        {L"Aquarium.exe /LOGX=C:\\l.txt", 0, L""},
        {withLong.c_str(), 1, longPath.c_str()},
        {withTooLong.c_str(), 1, L""},
        {L"", 0, L""},
    };
    for (const CommandLineCase &c : cases) {
        // This first call sets both results, so a row that expects 0 and an empty path passes only
        // if the second call resets them.
        ReadCommandLine(L"Aquarium.exe /S /LOG=C:\\before.txt"); // nothing carries over
        ReadCommandLine(c.line);
        // Narrowing cuts each unit to a byte, so \x0416 becomes 0x16. That affects the failure
        // message, not the comparison.
        EXPECT_EQ(SilentMode, c.silent) << Printable(std::string(c.line, c.line + wcslen(c.line)));
        EXPECT_EQ(std::wstring(LogPath), c.logPath)
            << Printable(std::string(c.line, c.line + wcslen(c.line)));
    }
}

// Every way of ending the installation by an answer, without /S: exit
// status 1, nothing written.
struct CancelCase {
    const char *name;
    bool olderSaver;
    std::function<void()> setup;
    std::vector<int> answers;
    // Can exceed the number of queued answers: KeepTheOlderSaver queues one "No" but expects two
    // boxes.
    size_t boxes; // shown in all
};

void PrintTo(const CancelCase &c, std::ostream *os) {
    *os << c.name;
}

class CancelPaths : public InstallerTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelPaths, EndWithExitStatusOne) {
    const CancelCase &c = GetParam();
    PlaceInstaller(Contents());
    std::vector<uint8_t> older = {'o', 'l', 'd'};
    if (c.olderSaver)
        WriteFile(kSaver, older);
    if (c.setup)
        c.setup();
    // The answers must be queued before the run, because RunInstaller returns only when the
    // installation has ended.
    for (int answer : c.answers)
        HostQueueMessageBoxAnswer(answer);

    // An ending chosen by the user gives 1, whereas the silent refusal for lack of space gives 2,
    // so a calling script can tell them apart.
    EXPECT_EQ(RunInstaller(), 1);

    EXPECT_EQ(HostMessageBoxes().size(), c.boxes);
    EXPECT_TRUE(HostDialogs().empty());
    EXPECT_EQ(FilesUnder("C:\\WINDOWS"),
              c.olderSaver ? std::vector<std::string>{"AQUARIUM.SCR"} : std::vector<std::string>{});
    if (c.olderSaver) {
        EXPECT_EQ(ReadFile(kSaver), older);
    }
    EXPECT_EQ(ScreenSaverEntry(), "");
}

// "Yes" to a missing library ends the run too: the question tells the user to fetch the file and
// then start the installation again. For the outdated library it is "No" that ends it.
INSTANTIATE_TEST_SUITE_P(
    Answers, CancelPaths,
    ::testing::Values(CancelCase{"KeepTheOlderSaver", true, nullptr, {IDNO}, 2},
                      CancelCase{"TooLittleSpaceCancelled", false, NoSpace, {IDCANCEL}, 1},
                      CancelCase{"MissingOpenGLDownloaded", false, NoOpenGL, {IDYES}, 1},
                      CancelCase{"MissingOpenGLCancelled", false, NoOpenGL, {IDCANCEL}, 1},
                      CancelCase{"MissingGluDownloaded", false, NoGlu, {IDYES}, 1},
                      CancelCase{"MissingGluCancelled", false, NoGlu, {IDCANCEL}, 1},
                      CancelCase{"OutdatedOpenGLRefused", false, OutdatedOpenGL, {IDNO}, 1},
                      CancelCase{"ConfirmationCancelled", false, nullptr, {IDCANCEL}, 1}),
    [](const ::testing::TestParamInfo<CancelCase> &info) { return std::string(info.param.name); });

TEST_F(InstallerTest, LogWithoutSilentModeHoldsWhatWasShownAndAnswered) {
    PlaceInstaller(Contents());
    HostSetCommandLine(L"Aquarium.exe /LOG=C:\\Downloads\\install.log");
    HostQueueMessageBoxAnswer(IDCANCEL);

    EXPECT_EQ(RunInstaller(), 1);

    // ASSERT stops the test here if no box was shown, since the next line reads the first element.
    ASSERT_EQ(HostMessageBoxes().size(), 1u);
    EXPECT_EQ(HostMessageBoxes()[0].text, kConfirmation);
    EXPECT_EQ(LogLines(ReadFile(kLog)),
              (std::vector<std::string>{"Installationsdatei Aquarium.exe",
                                        Message(kCaption, kConfirmation, "Abbrechen"),
                                        "Ende: Status 1"}));
}

TEST_F(InstallerTest, SilentModeWithoutALogWritesOnlyTheInstallation) {
    PlaceInstaller(Contents());
    HostSetCommandLine(L"Aquarium.exe /S");

    EXPECT_EQ(RunInstaller(), 0);

    EXPECT_TRUE(HostMessageBoxes().empty());
    EXPECT_TRUE(HostDialogs().empty());
    // The installer is still the sole file in its folder, so no log is created unless /LOG= asks
    // for one.
    EXPECT_EQ(FilesUnder("C:\\Downloads"), std::vector<std::string>{"Aquarium.exe"});
    EXPECT_EQ(ScreenSaverEntry(), kSaver);
}

TEST_F(InstallerTest, SilentFailureIsLoggedNotShown) {
    // The log's path holds a letter that the ANSI code page lacks.
    PlaceInstaller(Contents());
    HostSetCommandLine(L"Aquarium.exe /S \"/LOG=C:\\Downloads\\\x0416urnal.log\"");
    // The run gets past the confirmation and the start of the installation before this takes
    // effect, so the log holds lines from before the failure as well as the error.
    HostFailMoves(true);

    EXPECT_EQ(RunInstaller(), 2);

    EXPECT_TRUE(HostMessageBoxes().empty());
    EXPECT_TRUE(HostDialogs().empty());
    EXPECT_EQ(ScreenSaverEntry(), "");
    // Nothing placed and nothing left of the run, as after a shown failure.
    EXPECT_EQ(PlacementResult, PLACEMENT_WRITE_FAILED);
    EXPECT_EQ(FilesUnder("C:\\WINDOWS"), std::vector<std::string>{});
    std::string host;
    // The narrow path functions cannot express this letter, so the wide path is first resolved to
    // the host's file, which is then read directly.
    ASSERT_TRUE(HostResolvePathW(L"C:\\Downloads\\\x0416urnal.log", host));
    std::vector<std::string> lines = LogLines(ReadFileBytes(host));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Installation von AQUARIUM.SCR");
    // rfind with position 0 can match only at the start, which makes this a prefix test. The name
    // of the file in the message is left open.
    EXPECT_EQ(lines[3].rfind(Utf8("Meldung \"" + std::string(kCaption) + "\": Die Datei "), 0), 0u)
        << lines[3];
    EXPECT_EQ(lines[4], "Ende: Status 2");
}

} // namespace
