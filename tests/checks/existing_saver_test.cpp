// CheckExistingSaver: the name it looks for, the overwrite question, the
// rename hint, and its result.
#include "checks_test.h"

namespace {

// The literal is split after \xFC because a hex escape takes in as many hex digits as follow it,
// and the b and e of "berschreiben" would be read as part of the number.
const char OverwriteCaption[] = "Bildschirmschoner \xFC"
                                "berschreiben?";

ExpectedBox Overwrite(const std::string &name) {
    // 0x24 is Yes/No with the question icon. NAME is the saver file as the installer spells it,
    // not as the disk has it: an installed AQUARIUM.SCR is still asked about as aquarium.SCR.
    return {OverwriteCaption,
            "Auf Ihrem Computer ist bereits ein Bildschirmschoner mit dem Namen " + name +
                " vorhanden. Soll dieser ersetzt werden?",
            0x24};
}

// 0x40 is a lone OK button with the information icon, so this box informs and decides nothing. The
// break after \xF6 keeps the c of "chten" out of the escape.
ExpectedBox Rename(const std::string &name) {
    return {"Installationsdatei umbenennen",
            "Wenn Sie den Namen der .SCR-Datei \xE4ndern m\xF6"
            "chten, m\xFCssen Sie nur die Installationsdatei " +
                name + " umbenennen und diese dann erneut ausf\xFChren.",
            0x40};
}

struct SaverCase {
    const char *what;
    const char *module;   // the installer's path
    const char *windows;  // the Windows directory
    const char *existing; // below C:\, or null
    bool directory;       // EXISTING is a directory
    // One answer per question, in the order asked. The rename hint has no entry here, so a Nein
    // case lists one answer but two boxes.
    std::vector<int> answers;
    std::vector<ExpectedBox> boxes;
    // 1 lets the installation go on, 0 ends it.
    int result;
};

class ExistingSaverTest : public ChecksTest {};

TEST_F(ExistingSaverTest, AsksBeforeOverwritingAndNamesTheInstallerToRename) {
    const char *aquarium = "C:\\Downloads\\Aquarium.exe";
    const char *mein = "C:\\Downloads\\Mein.Schoner.exe";
    // Two cuts are at work. The saver looked for is the installer's name up to its first dot plus
    // .SCR, while the hint replaces only what follows the last dot: Mein.Schoner.v2.exe asks about
    // Mein.SCR but names Mein.Schoner.v2.EXE. With an empty Windows directory there is no question
    // and the result is 1, even though C:\WINDOWS holds the file.
    const SaverCase cases[] = {
        {"nothing installed", aquarium, "C:\\WINDOWS", nullptr, false, {}, {}, 1},
        {"installed, Ja goes on",
         aquarium,
         "C:\\WINDOWS",
         "WINDOWS\\Aquarium.SCR",
         false,
         {IDYES},
         {Overwrite("Aquarium.SCR")},
         1},
        {"installed, Nein aborts",
         aquarium,
         "C:\\WINDOWS",
         "WINDOWS\\Aquarium.SCR",
         false,
         {IDNO},
         {Overwrite("Aquarium.SCR"), Rename("Aquarium.EXE")},
         0},
        {"a directory of the name",
         aquarium,
         "C:\\WINDOWS",
         "WINDOWS\\Aquarium.SCR",
         true,
         {IDYES},
         {Overwrite("Aquarium.SCR")},
         1},
        {"the installer's case, .EXE always upper",
         "C:\\Downloads\\aquarium.exe",
         "C:\\WINDOWS",
         "WINDOWS\\AQUARIUM.SCR",
         false,
         {IDNO},
         {Overwrite("aquarium.SCR"), Rename("aquarium.EXE")},
         0},
        // The file the placement writes (MEIN.SCR), found without regard to
        // case; the hint names the installer itself.
        {"several dots: cut at the first",
         "C:\\Downloads\\Mein.Schoner.v2.exe",
         "C:\\WINDOWS",
         "WINDOWS\\MEIN.SCR",
         false,
         {IDNO},
         {Overwrite("Mein.SCR"), Rename("Mein.Schoner.v2.EXE")},
         0},
        {"Mein.Schoner.SCR is not the file written",
         mein,
         "C:\\WINDOWS",
         "WINDOWS\\Mein.Schoner.SCR",
         false,
         {},
         {},
         1},
        {"a name without a dot",
         "C:\\Downloads\\Schoner",
         "C:\\WINDOWS",
         "WINDOWS\\Schoner.SCR",
         false,
         {IDNO},
         {Overwrite("Schoner.SCR"), Rename("Schoner.EXE")},
         0},
        {"a Windows directory ending in a backslash",
         aquarium,
         "C:\\",
         "Aquarium.SCR",
         false,
         {IDYES},
         {Overwrite("Aquarium.SCR")},
         1},
        {"no Windows directory", aquarium, "", "WINDOWS\\Aquarium.SCR", false, {}, {}, 1},
    };
    for (const SaverCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh fixture, since a saver placed by an earlier case would
        // otherwise bring up a question in a later one. The extra pair keeps the framework's own
        // SetUp and TearDown balanced.
        TearDown();
        SetUp();
        HostSetModulePath(c.module);
        HostSetWindowsDirectory(c.windows);
        // A null EXISTING places nothing, whatever DIRECTORY says.
        if (c.existing && c.directory)
            PlaceDirectory(c.existing);
        else if (c.existing)
            PlaceFile(c.existing);
        for (int answer : c.answers)
            HostQueueMessageBoxAnswer(answer);

        EXPECT_EQ(CheckExistingSaver(InstanceHandle), c.result);
        ExpectBoxes(c.boxes);
    }
}

} // namespace
