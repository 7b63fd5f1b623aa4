// The entry in the list of installed programs and the uninstaller it names,
// on the host stand-in: what an installation records, what a reinstallation
// keeps, and what an uninstallation removes, puts back or leaves in place.
#include "installer_env.h"

#include "command_line.h"

#include "control.h"
#include "control_registry.h"
#include "control_system.h"
#include "control_ui.h"

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <map>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

namespace {

const char kPrevious[] = "C:\\WINDOWS\\ALT.SCR";
const char kUninstaller[] = "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\DEINST.EXE";
const char kUninstallerOtherCase[] = "c:\\windows\\branovik\\quellmar\\aquarium\\deinst.exe";
const char kCaption[] = "Deinstallation des Bildschirmschoners Aquarium";
const char kQuestion[] =
    "M\xF6"
    "chten Sie den Bildschirmschoner Aquarium und alle zugeh\xF6rigen Dateien entfernen?";
const char kDone[] = "Der Bildschirmschoner Aquarium wurde entfernt.";
const char kLog[] = "C:\\Downloads\\deinst.log";

std::string FailureText(const std::string &file) {
    return "Die Datei " + file +
           " konnte nicht entfernt werden. Bitte beenden Sie den Bildschirmschoner und "
           "versuchen Sie es erneut.";
}

std::wstring Wide(const std::string &text) {
    return std::wstring(text.begin(), text.end());
}

DWORD Number(const std::wstring &name) {
    DWORD type = 0;
    std::string bytes;
    if (!HostRegistryValue(HKEY_LOCAL_MACHINE, kEntryKey, name, &type, &bytes) ||
        type != REG_DWORD || bytes.size() != 4)
        return 0xFFFFFFFF;
    DWORD value;
    memcpy(&value, bytes.data(), 4);
    return value;
}

class Uninstall : public InstallerTest {
  protected:
    // Another saver is registered before the installation, and the
    // temporary folder exists.
    void SetUp() override {
        InstallerTest::SetUp();
        WriteFile(kPrevious, {'a', 'l', 't'});
        WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", kPrevious, "system.ini");
        MakeDirectory("C:\\TEMP");
    }
    InstallerContents Contents(const std::string &title = "Aquarium") {
        return MakeContents(title, {StoredEntry(PatternBytes(3000, 1), ".SCR"),
                                    StoredEntry(PatternBytes(2000, 2), ".DAT"),
                                    StoredEntry(PatternBytes(1500, 3), ".MID")});
    }
    void Install(const InstallerContents &contents) {
        PlaceInstaller(contents);
        ASSERT_EQ(RunInstaller(), 0);
        ResetProcess();
    }
    // The UninstallString (or the QuietUninstallString) run as Windows runs
    // it: the uninstaller's own file, which it may rename but not delete.
    // BYHAND: started without /UNINSTALL=, as a double-click in its folder
    // starts it (QUIET: with /S), by a path in other letter case than the
    // entry's. LOG: with /LOG=kLog added.
    int RunUninstaller(bool quiet, bool byHand = false, bool log = false) {
        std::wstring line = HostRegistryText(HKEY_LOCAL_MACHINE, kEntryKey,
                                             quiet ? L"QuietUninstallString" : L"UninstallString");
        std::string module = kUninstaller;
        if (byHand) {
            module = kUninstallerOtherCase;
            line = L"\"" + Wide(module) + L"\"" + (quiet ? L" /S" : L"");
        }
        if (log)
            line += L" /LOG=" + Wide(kLog);
        HostSetCommandLine(line);
        HostSetModulePath(module);
        HostHoldOpen(kUninstaller, true);
        // Started in its own folder, as the shell starts a program.
        HostSetCurrentDirectory(kDataDir);
        char commandLine[] = "";
        int status = WinMain(kInstance, NULL, commandLine, SW_SHOWNORMAL);
        HostHoldOpen(kUninstaller, false);
        return status;
    }
    // Every file below C:\ with its bytes.
    std::map<std::string, std::vector<uint8_t>> Disk() {
        std::map<std::string, std::vector<uint8_t>> disk;
        for (const std::string &name : FilesUnder("C:\\"))
            disk[name] = ReadFile("C:\\" + name);
        return disk;
    }
};

TEST_F(Uninstall, TheInstallationEntersItselfWithThePreviousSaver) {
    InstallerContents contents = Contents();
    Install(contents);

    std::string dataDir = kDataDir;
    std::map<std::wstring, std::wstring> texts = {
        {L"DisplayName", L"Aquarium (Bildschirmschoner)"},
        {L"DisplayIcon", Wide(kSaver)},
        {L"UninstallString",
         Wide(std::string("\"") + kUninstaller + "\" /UNINSTALL=\"AQUARIUM.SCR\"")},
        {L"QuietUninstallString",
         Wide(std::string("\"") + kUninstaller + "\" /UNINSTALL=\"AQUARIUM.SCR\" /S")},
        {L"QuellmarTitle", L"Aquarium"},
        {L"QuellmarPreviousSaver", Wide(kPrevious)},
        {L"QuellmarFiles", Wide(std::string(kSaver) + "|" + dataDir + "\\Aquarium.DAT|" + dataDir +
                                "\\FILE0002.MID|" + kUninstaller)},
        {L"QuellmarFolders",
         L"C:\\WINDOWS\\BRANOVIK|C:\\WINDOWS\\BRANOVIK\\QUELLMAR|" + Wide(dataDir)},
    };
    for (const auto &[name, text] : texts)
        EXPECT_EQ(HostRegistryText(HKEY_LOCAL_MACHINE, kEntryKey, name), text)
            << Printable(std::string(name.begin(), name.end()));
    std::vector<uint8_t> uninstaller = ReadFile(kUninstaller);
    std::vector<uint8_t> installer = ReadFile(kAquarium);
    ASSERT_GT(uninstaller.size(), 0u);
    ASSERT_LT(uninstaller.size(), installer.size());
    EXPECT_TRUE(std::equal(uninstaller.begin(), uninstaller.end(), installer.begin()));
    EXPECT_EQ(Number(L"EstimatedSize"), (6500 + uninstaller.size() + 1023) / 1024);
    EXPECT_EQ(Number(L"NoModify"), 1u);
    EXPECT_EQ(Number(L"NoRepair"), 1u);
    EXPECT_EQ(ScreenSaverEntry(), kSaver);
    EXPECT_EQ(HostRegistryKeysOpen(), 0);
}

TEST_F(Uninstall, AReinstallationUpdatesTheEntryAndKeepsTheFirstPreviousSaver) {
    Install(Contents());
    // Another saver chosen meanwhile, then the saver installed again.
    WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", "C:\\WINDOWS\\ANDERER.SCR", "system.ini");
    Install(Contents("Aquarium 2"));

    EXPECT_EQ(HostRegistryText(HKEY_LOCAL_MACHINE, kEntryKey, L"DisplayName"),
              L"Aquarium 2 (Bildschirmschoner)");
    EXPECT_EQ(HostRegistryText(HKEY_LOCAL_MACHINE, kEntryKey, L"QuellmarPreviousSaver"),
              Wide(kPrevious));

    // The uninstallation puts that first one back.
    HostQueueMessageBoxAnswer(IDYES);
    EXPECT_EQ(RunUninstaller(false), 0);
    EXPECT_EQ(ScreenSaverEntry(), kPrevious);
}

TEST_F(Uninstall, AFailedRegistrationTakesTheEntryBackWithTheFiles) {
    // The entry is written, then system.ini refuses the saver.
    PlaceInstaller(Contents());
    auto before = Disk();
    HostFailProfileWrites(true);
    EXPECT_EQ(RunInstaller(), 2);
    HostFailProfileWrites(false);

    EXPECT_FALSE(HostRegistryKeyExists(HKEY_LOCAL_MACHINE, kEntryKey));
    EXPECT_EQ(Disk(), before);

    // A registry that refuses the entry: nothing is installed either.
    ResetProcess();
    HostFailRegistryChangesAfter(0);
    EXPECT_EQ(RunInstaller(), 2);
    EXPECT_EQ(Disk(), before);
    EXPECT_EQ(ScreenSaverEntry(), kPrevious);
    EXPECT_EQ(HostMessageBoxes().back().text,
              "Der Bildschirmschoner AQUARIUM.SCR konnte nicht eingetragen werden. Es wurde "
              "nichts ver\xE4ndert.");
}

struct RemovalCase {
    const char *name;
    bool quiet;           // the QuietUninstallString
    bool stillRegistered; // no other saver chosen since the installation
    bool userFile;        // the user left a file of their own in the data directory
    bool branovikExisted; // the top folder was there before the installation
    bool saverGone;       // the user deleted the saver's file by hand
    bool byHand = false;  // the uninstaller started without /UNINSTALL=
    bool log = false;     // with /LOG=: only where everything goes and the saver is put back
    // Installed again by an installer of the saver and its data file alone:
    // the tune of the first installation stays, and the entry still lists it.
    bool reinstalled = false;
};

void PrintTo(const RemovalCase &c, std::ostream *os) {
    *os << c.name;
}

class Removals : public Uninstall, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(Removals, RemoveExactlyWhatWasPlacedAndPutThePreviousSaverBack) {
    const RemovalCase &c = GetParam();
    if (c.branovikExisted)
        MakeDirectory("C:\\WINDOWS\\BRANOVIK");
    PlaceInstaller(Contents());
    auto before = Disk();
    ASSERT_EQ(RunInstaller(), 0);
    ResetProcess();
    auto expected = before;
    if (c.reinstalled) {
        InstallerContents contents = Contents();
        contents.entries.pop_back();
        PlaceInstaller(contents);
        ASSERT_EQ(RunInstaller(), 0);
        ResetProcess();
        ASSERT_TRUE(Exists(std::string(kDataDir) + "\\FILE0002.MID"));
        expected["Downloads\\Aquarium.exe"] = ReadFile(kAquarium);
    }
    std::string chosen = c.stillRegistered ? kSaver : "C:\\WINDOWS\\ANDERER.SCR";
    WritePrivateProfileStringA("boot", "SCRNSAVE.EXE", chosen.c_str(), "system.ini");
    if (c.userFile)
        WriteFile(std::string(kDataDir) + "\\notizen.txt", {'n'});
    if (c.saverGone)
        std::filesystem::remove(HostPath(kSaver));
    if (c.userFile)
        expected["WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\notizen.txt"] = {'n'};
    expected.erase("WINDOWS\\system.ini");

    EXPECT_EQ(RunUninstaller(c.quiet, c.byHand, c.log), 0);

    auto after = Disk();
    after.erase("WINDOWS\\system.ini");
    EXPECT_EQ(after.erase("TEMP\\QuellmarDeinst.exe"), 1u);
    EXPECT_EQ(after.erase("Downloads\\deinst.log"), c.log ? 1u : 0u);
    EXPECT_EQ(after, expected);
    EXPECT_EQ(ScreenSaverEntry(), c.stillRegistered ? kPrevious : chosen);
    EXPECT_FALSE(HostRegistryKeyExists(HKEY_LOCAL_MACHINE, kEntryKey));
    EXPECT_EQ(Exists(kDataDir), c.userFile);
    EXPECT_EQ(Exists("C:\\WINDOWS\\BRANOVIK"), c.userFile || c.branovikExisted);
    // The running uninstaller went to the temporary folder, to be removed at
    // the next start.
    ASSERT_EQ(HostRebootActions().size(), 1u);
    EXPECT_EQ(HostRebootActions()[0].first, "C:\\TEMP\\QuellmarDeinst.exe");
    EXPECT_EQ(HostRebootActions()[0].second, "");
    if (c.quiet) {
        EXPECT_TRUE(HostMessageBoxes().empty());
    } else {
        ASSERT_EQ(HostMessageBoxes().size(), 2u);
        EXPECT_EQ(HostMessageBoxes()[0].caption, kCaption);
        EXPECT_EQ(HostMessageBoxes()[0].text, kQuestion);
        EXPECT_EQ(HostMessageBoxes()[0].flags, (UINT)(MB_YESNO | MB_ICONQUESTION));
        EXPECT_EQ(HostMessageBoxes()[1].caption, kCaption);
        EXPECT_EQ(HostMessageBoxes()[1].text, kDone);
        EXPECT_EQ(HostMessageBoxes()[1].flags, (UINT)MB_ICONINFORMATION);
    }
    EXPECT_EQ(HostRegistryKeysOpen(), 0);
    if (!c.log)
        return;
    ASSERT_TRUE(c.stillRegistered && !c.userFile && !c.branovikExisted && !c.saverGone);
    std::string dataDir = kDataDir;
    EXPECT_EQ(
        LogLines(ReadFile(kLog)),
        (std::vector<std::string>{
            Utf8("Meldung \"" + std::string(kCaption) + "\": " + kQuestion + " -> Ja"),
            "Eintrag entfernt: AQUARIUM.SCR", "Bildschirmschoner wieder: " + std::string(kPrevious),
            "Entfernt: " + std::string(kSaver), "Entfernt: " + dataDir + "\\Aquarium.DAT",
            "Entfernt: " + dataDir + "\\FILE0002.MID",
            Utf8("Beim n\xE4"
                 "chsten Start entfernt: " +
                 std::string(kUninstaller)),
            "Ordner entfernt: " + dataDir, "Ordner entfernt: C:\\WINDOWS\\BRANOVIK\\QUELLMAR",
            "Ordner entfernt: C:\\WINDOWS\\BRANOVIK",
            "Meldung \"" + std::string(kCaption) + "\": " + kDone + " -> OK", "Ende: Status 0"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Removals,
    ::testing::Values(
        RemovalCase{"Asked", false, true, false, false, false},
        RemovalCase{"Quiet", true, true, false, false, false},
        RemovalCase{"AnotherSaverChosenSince", false, false, false, false, false},
        RemovalCase{"UserFileKeepsItsFolder", true, true, true, false, false},
        RemovalCase{"TopFolderNotMade", false, true, false, true, false},
        RemovalCase{"SaverDeletedByHand", true, true, false, false, true},
        RemovalCase{"StartedByHand", false, true, false, false, false, true},
        RemovalCase{"StartedByHandSinceAnotherSaver", false, false, true, false, false, true},
        RemovalCase{"QuietWithLog", true, true, false, false, false, false, true},
        RemovalCase{"StartedByHandQuietWithLog", true, true, false, false, false, true, true},
        RemovalCase{"ReinstalledWithFewerFiles", true, true, false, false, false, false, false,
                    true}),
    [](const auto &info) { return std::string(info.param.name); });

struct RefusalCase {
    const char *name;
    const char *held; // a file another program holds open (a running saver), or null
    bool registryRefuses;
    int answer; // to the question
    int status;
    const char *text; // the last message's text
    bool quiet;       // the QuietUninstallString: no message at all
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.name;
}

class Refusals : public Uninstall, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, LeaveEverythingInPlace) {
    const RefusalCase &c = GetParam();
    Install(Contents());
    auto before = Disk();
    if (c.held)
        HostHoldOpen(c.held, true);
    if (c.registryRefuses)
        HostFailRegistryChangesAfter(0);
    HostQueueMessageBoxAnswer(c.answer);

    EXPECT_EQ(RunUninstaller(c.quiet), c.status);
    if (c.held)
        HostHoldOpen(c.held, false);
    HostFailRegistryChangesAfter(-1);

    EXPECT_EQ(Disk(), before);
    EXPECT_EQ(ScreenSaverEntry(), kSaver);
    EXPECT_TRUE(HostRegistryKeyExists(HKEY_LOCAL_MACHINE, kEntryKey));
    EXPECT_TRUE(HostRebootActions().empty());
    if (c.quiet) {
        EXPECT_TRUE(HostMessageBoxes().empty());
        return;
    }
    ASSERT_FALSE(HostMessageBoxes().empty());
    EXPECT_EQ(HostMessageBoxes().back().caption, kCaption);
    EXPECT_EQ(HostMessageBoxes().back().text, c.text);
    EXPECT_EQ(HostMessageBoxes().back().flags,
              (UINT)(c.status == 1 ? MB_YESNO | MB_ICONQUESTION : MB_ICONSTOP));
}

const std::string kHeldSaverText = FailureText(kSaver);
const std::string kHeldMidText =
    FailureText("C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID");

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        // The first file listed.
        RefusalCase{"RunningSaver", kSaver, false, IDYES, 2, kHeldSaverText.c_str(), false},
        // Two files moved aside before it: both go back.
        RefusalCase{"HeldDataFile", "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium\\FILE0002.MID",
                    false, IDYES, 2, kHeldMidText.c_str(), false},
        RefusalCase{"RegistryRefusesTheRemoval", nullptr, true, IDYES, 2,
                    "Der Eintrag AQUARIUM.SCR konnte nicht entfernt werden. Es wurde nichts "
                    "entfernt.",
                    false},
        RefusalCase{"Nein", nullptr, false, IDNO, 1, kQuestion, false},
        RefusalCase{"QuietRunningSaver", kSaver, false, IDYES, 2, "", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UninstallCommandLine, NamesTheEntryInWindows1252) {
    const std::pair<const wchar_t *, const char *> cases[] = {
        {L"DEINST.EXE /UNINSTALL=\"AQUARIUM (2).SCR\" /S", "AQUARIUM (2).SCR"},
        {L"DEINST.EXE /uninstall=A.SCR", "A.SCR"},
        {L"DEINST.EXE /UNINSTALL=K\xF6NIG.SCR", "K\xF6NIG.SCR"},
        // A name the entry's code page cannot hold names no entry.
        {L"DEINST.EXE /UNINSTALL=\x0416.SCR", ""},
        {L"DEINST.EXE /UNINSTALL=", ""},
        {L"DEINST.EXE /UNINSTALLX=A.SCR", ""},
        {L"/UNINSTALL=A.SCR", ""},
    };
    for (const auto &[line, name] : cases) {
        ReadCommandLine(L"DEINST.EXE /UNINSTALL=B.SCR");
        ReadCommandLine(line);
        EXPECT_STREQ(UninstallName, name);
    }
}

struct WithoutArgumentsCase {
    const char *name;
    const char *program; // the stub without a payload, copied to this path
    bool entryDeleted;   // the entry removed by other means after the installation
    const char *caption;
    const char *text;
};

void PrintTo(const WithoutArgumentsCase &c, std::ostream *os) {
    *os << c.name;
}

class WithoutArguments : public Uninstall,
                         public ::testing::WithParamInterface<WithoutArgumentsCase> {};

// The stub without its payload, started with no arguments after an
// installation, where no entry names it: the uninstaller says the saver is
// not installed, a damaged installer is still one; neither changes anything.
TEST_P(WithoutArguments, ChangeNothingWhereNoEntryNamesTheProgram) {
    const WithoutArgumentsCase &c = GetParam();
    Install(Contents());
    WriteFile(c.program, ReadFile(kUninstaller));
    if (c.entryDeleted) {
        ASSERT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kEntryKey), ERROR_SUCCESS);
    }
    auto before = Disk();
    HostSetCommandLine(L"\"" + Wide(c.program) + L"\"");
    HostSetModulePath(c.program);
    char commandLine[] = "";

    EXPECT_EQ(WinMain(kInstance, NULL, commandLine, SW_SHOWNORMAL), 2);

    EXPECT_EQ(Disk(), before);
    EXPECT_EQ(ScreenSaverEntry(), kSaver);
    EXPECT_EQ(HostRegistryKeyExists(HKEY_LOCAL_MACHINE, kEntryKey), !c.entryDeleted);
    EXPECT_TRUE(HostRebootActions().empty());
    ASSERT_EQ(HostMessageBoxes().size(), 1u);
    if (c.caption) {
        EXPECT_EQ(HostMessageBoxes()[0].caption, c.caption);
    }
    EXPECT_EQ(HostMessageBoxes()[0].text, c.text);
    EXPECT_EQ(HostMessageBoxes()[0].flags, (UINT)MB_ICONSTOP);
    EXPECT_EQ(HostRegistryKeysOpen(), 0);
}

const char kNoEntryCaption[] = "Deinstallation eines Bildschirmschoners";
const char kNoEntryText[] = "Der Bildschirmschoner zu diesem Programm ist nicht installiert.";

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutArguments,
    ::testing::Values(
        // The entry names the uninstaller in the data folder, not this copy.
        WithoutArgumentsCase{"CopiedUninstaller", "C:\\Downloads\\deinst.exe", false,
                             kNoEntryCaption, kNoEntryText},
        WithoutArgumentsCase{"EntryGone", kUninstaller, true, kNoEntryCaption, kNoEntryText},
        WithoutArgumentsCase{"DamagedInstaller", "C:\\Downloads\\Aquarium2.exe", false, nullptr,
                             "Die Installationsdatei ist besch\xE4"
                             "digt oder unvollst\xE4ndig. Es wurde nichts installiert.\r\n\r\n"
                             "Bitte laden Sie die Datei erneut herunter."}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Uninstall, ANameWithoutAnEntryIsNotInstalled) {
    HostSetCommandLine(L"\"C:\\DEINST.EXE\" /UNINSTALL=AQUARIUM.SCR /S");
    char commandLine[] = "";
    EXPECT_EQ(WinMain(kInstance, NULL, commandLine, SW_SHOWNORMAL), 2);
    EXPECT_TRUE(HostMessageBoxes().empty());
    EXPECT_EQ(ScreenSaverEntry(), kPrevious);
}

} // namespace
