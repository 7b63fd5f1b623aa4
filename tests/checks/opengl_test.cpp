// CheckOpenGL: the libraries it loads and releases, its questions and the
// failed-connection notice, the download offer and its result; and the
// libraries' search order in the stand-in.
#include "checks_test.h"

#include <optional>

namespace {

// Must stay above the box constants: globals of one file are initialised in the order they are
// written, and three of the boxes below copy this text while they are built.
const std::string Address = QMINST_SUPPORT_FILES_ADDRESS;
// Ends in a backslash, so that comparing a path's first characters with it matches this directory
// and not one whose name merely begins alike.
const std::string System = "C:\\WINDOWS\\SYSTEM\\";

// 0x23 is Yes/No/Cancel with the question icon: Ja offers the download and ends the installation,
// Nein goes on without the library, Abbrechen ends it with no offer.
const ExpectedBox MissingOpenGL = {
    "Fehlende Dateien",
    "Dieser Bildschirmschoner ben\xF6tigt OPENGL32.DLL. Klicken Sie unten auf die Schaltfl\xE4"
    "che \"Ja\", wenn eine Kopie von " +
        Address +
        "/ herunter geladen werden soll, und f\xFChren Sie die Installation danach erneut aus. "
        "Klicken Sie auf \"Nein\", wenn der Bildschirmschoner trotzdem installiert werden soll "
        "(obwohl er dann NICHT l\xE4uft!). Klicken Sie zum Abbruch der Installation auf "
        "\"Abbrechen\".",
    0x23};
// 0x24 has only Yes and No. An old library is no reason for a download, so Ja simply goes on to
// the GLU32 check and Nein ends the installation.
const ExpectedBox Outdated = {
    "Veraltete Dateien",
    "Die Datei OPENGL32.DLL ist nicht aktuell. Wenn Probleme bei der Ausf\xFChrung des "
    "Bildschirmschoners auftreten, klicken Sie im Konfigurationsfenster des "
    "Bildschirmschoners auf Fehlerbehebung. Weiter?",
    0x24};
// Not the OPENGL32 text with another name put in: here there is no comma before "und f\xFChren"
// and "Obwohl" has a capital, so the two cannot share one template.
const ExpectedBox MissingGlu = {
    "Fehlende Dateien",
    "Dieser Bildschirmschoner ben\xF6tigt die Datei GLU32.DLL. Klicken Sie unten auf die "
    "Schaltfl\xE4"
    "che \"Ja\", wenn eine Kopie von " +
        Address +
        "/ herunter geladen werden soll und f\xFChren Sie die Installation danach erneut aus. "
        "Klicken Sie auf \"Nein\", wenn der Bildschirmschoner trotzdem installiert werden soll "
        "(Obwohl er dann NICHT l\xE4uft!). Klicken Sie zum Abbruch der Installation auf "
        "\"Abbrechen\".",
    0x23};
// 0x10 is the error icon with a lone OK. The caption is the address itself, not a title.
const ExpectedBox NoConnection = {
    Address, "Es kann keine Verbindung zu dieser Webseite hergestellt werden.", 0x10};

// The library calls in short: "load NAME", "load NAME failed", "proc NAME",
// "proc NAME missing", "free NAME" (NAME without its directory).
std::vector<std::string> LibraryCallsInShort() {
    // For a path without a backslash rfind gives npos, and npos + 1 wraps to 0, so a bare name
    // comes back whole.
    auto name = [](const std::string &path) { return path.substr(path.rfind('\\') + 1); };
    std::vector<std::string> out;
    for (const HostLibraryCall &c : HostLibraryCalls()) {
        // A release is named by the copy it let go, a load by the name that was asked for. Any
        // call that is neither GetProcAddress nor FreeLibrary counts as a load, whichever load
        // function was used.
        std::string what = c.call == "GetProcAddress" ? "proc " + c.asked
                           : c.call == "FreeLibrary"  ? "free " + name(c.copy)
                                                      : "load " + name(c.asked);
        if (!c.ok)
            what += c.call == "GetProcAddress" ? " missing" : " failed";
        out.push_back(what);
    }
    return out;
}

class OpenGLTest : public ChecksTest {
  protected:
    // Expects the host freshly reset, with both libraries present, and only takes away from that.
    // An old OPENGL32 is a system copy exporting just glBegin and glEnd, so looking up
    // glGenTextures fails. GLGENTEXTURES has no effect when OPENGL is false.
    void Arrange(bool opengl, bool glGenTextures, bool glu) {
        if (!opengl)
            HostRemoveLibrary("OPENGL32.DLL");
        else if (!glGenTextures)
            HostAddLibrary(HostLibraryPlace::System, "OPENGL32.DLL", {"glBegin", "glEnd"});
        if (!glu)
            HostRemoveLibrary("GLU32.DLL");
    }
};

// Checks that the address was opened COUNT times. The count is asserted first, but a failed ASSERT
// leaves only this function and the calling test runs on.
void ExpectDownloadOffers(size_t count) {
    const std::vector<HostShellExecute> &shown = HostShellExecutes();
    ASSERT_EQ(shown.size(), count);
    for (const HostShellExecute &s : shown) {
        EXPECT_EQ(s.owner, (HWND)NULL);
        EXPECT_EQ(s.verb, std::optional<std::string>("open"));
        EXPECT_EQ(s.file, std::optional<std::string>(Address));
        // nullopt differs from an empty string, so passing "" for the parameters or the directory
        // would fail here.
        EXPECT_EQ(s.parameters, std::nullopt);
        EXPECT_EQ(s.directory, std::nullopt);
        // 3 is SW_SHOWMAXIMIZED.
        EXPECT_EQ(s.show, 3);
    }
}

struct GlCase {
    const char *what;
    // What the machine has: the library OPENGL32, the function glGenTextures in it, and the
    // library GLU32.
    bool opengl, glGenTextures, glu;
    std::vector<int> answers;
    std::vector<ExpectedBox> boxes;
    std::vector<std::string> calls;
    // True when the address is to be opened, exactly once.
    bool offer;
    int result;
};

TEST_F(OpenGLTest, FollowsTheTableOfLibrariesAndAnswers) {
    const std::vector<std::string> glOk = {"load OPENGL32.DLL", "proc glGenTextures",
                                           "free OPENGL32.DLL"};
    // The library is released even when the function is missing. In glNone there is no release,
    // because a failed load leaves nothing to free.
    const std::vector<std::string> glOld = {"load OPENGL32.DLL", "proc glGenTextures missing",
                                            "free OPENGL32.DLL"};
    const std::vector<std::string> glNone = {"load OPENGL32.DLL failed"};
    // Appends the GLU32 part to a sequence. CALLS is taken by value, so glOk, glOld and glNone
    // stay as they are for the other rows.
    auto with = [](std::vector<std::string> calls, bool glu) {
        if (glu) {
            calls.push_back("load GLU32.DLL");
            calls.push_back("free GLU32.DLL");
        } else {
            calls.push_back("load GLU32.DLL failed");
        }
        return calls;
    };
    // OPENGL32 is settled before GLU32 is touched. A row whose first answer ends the installation
    // therefore has no GLU32 call: "outdated, Nein" stops after glOld. "outdated, Ja, no GLU32,
    // Ja" runs through both questions, offers the download and returns 0. Result 1 needs each
    // library to be present or its question answered so that the installation goes on.
    const GlCase cases[] = {
        {"all present", true, true, true, {}, {}, with(glOk, true), false, 1},
        {"no GLU32, Nein", true, true, false, {IDNO}, {MissingGlu}, with(glOk, false), false, 1},
        {"no GLU32, Ja", true, true, false, {IDYES}, {MissingGlu}, with(glOk, false), true, 0},
        {"no GLU32, Abbrechen",
         true,
         true,
         false,
         {IDCANCEL},
         {MissingGlu},
         with(glOk, false),
         false,
         0},
        {"outdated, Ja", true, false, true, {IDYES}, {Outdated}, with(glOld, true), false, 1},
        {"outdated, Nein", true, false, true, {IDNO}, {Outdated}, glOld, false, 0},
        {"outdated, Ja, no GLU32, Ja",
         true,
         false,
         false,
         {IDYES, IDYES},
         {Outdated, MissingGlu},
         with(glOld, false),
         true,
         0},
        {"no OPENGL32, Ja", false, false, true, {IDYES}, {MissingOpenGL}, glNone, true, 0},
        {"no OPENGL32, Abbrechen",
         false,
         false,
         true,
         {IDCANCEL},
         {MissingOpenGL},
         glNone,
         false,
         0},
        {"no OPENGL32, Nein",
         false,
         false,
         true,
         {IDNO},
         {MissingOpenGL},
         with(glNone, true),
         false,
         1},
        {"no OPENGL32, Nein, no GLU32, Nein",
         false,
         false,
         false,
         {IDNO, IDNO},
         {MissingOpenGL, MissingGlu},
         with(glNone, false),
         false,
         1},
    };
    for (const GlCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Both resets come before Arrange: they drop the boxes, answers and calls of the previous
        // row and bring back the libraries it removed.
        HostResetUi();
        HostResetChecks();
        Arrange(c.opengl, c.glGenTextures, c.glu);
        for (int answer : c.answers)
            HostQueueMessageBoxAnswer(answer);

        EXPECT_EQ(CheckOpenGL(), c.result);
        ExpectBoxes(c.boxes);
        EXPECT_EQ(LibraryCallsInShort(), c.calls);
        for (const HostLibraryCall &call : HostLibraryCalls()) {
            // rfind with start 0 can match only at the beginning, so this picks out every load
            // function, and the next check then admits just one of them.
            if (call.call.rfind("LoadLibrary", 0) == 0) {
                EXPECT_EQ(call.call, "LoadLibraryExA");
                EXPECT_EQ(call.asked.substr(0, System.size()), System);
                // With a full path, this flag makes Windows look for the library's own
                // dependencies in the library's directory instead of the program's.
                EXPECT_EQ(call.flags, (DWORD)LOAD_WITH_ALTERED_SEARCH_PATH);
            }
        }
        // Each successful load has been matched by a release, also on the paths that end the
        // installation early.
        EXPECT_EQ(HostLibrariesOutstanding(), 0);
        ExpectDownloadOffers(c.offer ? 1 : 0);
    }
}

// ShellExecute reports success by a value above 32, so 32 and 33 sit on either side of the limit.
// The all-ones value must count as success too; a signed comparison would see -1 and report a
// failure.
TEST_F(OpenGLTest, NamesAFailedDownloadOfferWithTheAddressAsCaption) {
    const struct {
        uintptr_t result;
        bool fails;
    } cases[] = {{2, true}, {32, true}, {33, false}, {42, false}, {~(uintptr_t)0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        HostResetUi();
        HostResetChecks();
        HostRemoveLibrary("OPENGL32.DLL");
        HostSetShellExecuteResult(c.result);
        HostQueueMessageBoxAnswer(IDYES);

        // The result is 0 whether or not the page could be opened, since Ja ends the installation
        // either way.
        EXPECT_EQ(CheckOpenGL(), 0);
        ExpectDownloadOffers(1);
        if (c.fails)
            ExpectBoxes({MissingOpenGL, NoConnection});
        else
            ExpectBoxes({MissingOpenGL});
    }
}

TEST_F(OpenGLTest, NeverLoadsALibraryPlantedBesideTheInstaller) {
    // Copies beside the program come first in the search for a bare name, so a load without the
    // system path would take these.
    HostAddLibrary(HostLibraryPlace::ProgramDirectory, "OPENGL32.DLL", {"glGenTextures"});
    HostAddLibrary(HostLibraryPlace::ProgramDirectory, "GLU32.DLL", {});

    // With the system's copies there, those are taken and nothing is asked.
    EXPECT_EQ(CheckOpenGL(), 1);
    ExpectBoxes({});
    EXPECT_EQ(LibraryCallsInShort(),
              (std::vector<std::string>{"load OPENGL32.DLL", "proc glGenTextures",
                                        "free OPENGL32.DLL", "load GLU32.DLL", "free GLU32.DLL"}));
    // COPY is the file really used, so this covers the function lookup and the releases as well as
    // the loads.
    for (const HostLibraryCall &c : HostLibraryCalls())
        EXPECT_EQ(c.copy.substr(0, System.size()), System) << c.call << " " << c.asked;

    // Without them, the planted copies still do not count as present.
    HostResetChecks();
    // The reset has brought the system's copies back and dropped the call list, so the copies are
    // removed and the planted ones set up anew.
    HostRemoveLibrary("OPENGL32.DLL");
    HostRemoveLibrary("GLU32.DLL");
    HostAddLibrary(HostLibraryPlace::ProgramDirectory, "OPENGL32.DLL", {"glGenTextures"});
    HostAddLibrary(HostLibraryPlace::ProgramDirectory, "GLU32.DLL", {});
    // Nein to both questions lets the check reach GLU32 as well. A Ja or Abbrechen at the first
    // would end it with that library untested.
    HostQueueMessageBoxAnswer(IDNO);
    HostQueueMessageBoxAnswer(IDNO);
    EXPECT_EQ(CheckOpenGL(), 1);
    ExpectBoxes({MissingOpenGL, MissingGlu});
    // No call at all may succeed: a planted copy that was taken would show up as a load marked ok,
    // and the message names it.
    for (const HostLibraryCall &c : HostLibraryCalls())
        EXPECT_FALSE(c.ok) << c.call << " " << c.asked << " took " << c.copy;
}

// The stand-in's search order, which the planted-library test relies on.
TEST_F(OpenGLTest, StandInSearchesTheProgramDirectoryFirstForABareName) {
    HostAddLibrary(HostLibraryPlace::ProgramDirectory, "OPENGL32.DLL", {"glGenTextures"});
    HostAddLibrary(HostLibraryPlace::ProgramDirectory, "KERNEL32.DLL", {});
    // The rows cover a bare name, a name without extension, flags that limit the search to the
    // system directory, full paths in either case of letters, and a path with no such file, whose
    // COPY is empty. KERNEL32.DLL comes from the system directory despite the copy beside the
    // program.
    const struct {
        const char *name;
        DWORD flags; // ~0: LoadLibraryA
        const char *copy;
    } cases[] = {
        {"OPENGL32.DLL", ~0u, "C:\\Downloads\\OPENGL32.DLL"},
        {"opengl32", ~0u, "C:\\Downloads\\OPENGL32.DLL"},
        {"OPENGL32.DLL", LOAD_LIBRARY_SEARCH_SYSTEM32, "C:\\WINDOWS\\SYSTEM\\OPENGL32.DLL"},
        {"OPENGL32.DLL", 0, "C:\\Downloads\\OPENGL32.DLL"},
        {"c:\\windows\\system\\opengl32.dll", ~0u, "C:\\WINDOWS\\SYSTEM\\OPENGL32.DLL"},
        {"C:\\Downloads\\OPENGL32.DLL", ~0u, "C:\\Downloads\\OPENGL32.DLL"},
        {"KERNEL32.DLL", ~0u, "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"},
        {"C:\\Elsewhere\\OPENGL32.DLL", ~0u, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HMODULE module =
            c.flags == ~0u ? LoadLibraryA(c.name) : LoadLibraryExA(c.name, NULL, c.flags);
        // Read before the release below, while the load is still the last call in the list.
        EXPECT_EQ(HostLibraryCalls().back().copy, c.copy);
        // An empty COPY marks a row whose load must fail and return NULL.
        EXPECT_EQ(module != NULL, *c.copy != 0);
        // There is no reset between rows, so a module left loaded would upset the count of 1 in
        // the next one.
        if (module) {
            EXPECT_EQ(HostLibrariesOutstanding(), 1);
            EXPECT_TRUE(FreeLibrary(module));
        }
        EXPECT_EQ(HostLibrariesOutstanding(), 0);
    }
    // A handle that no load returned is refused.
    EXPECT_FALSE(FreeLibrary((HMODULE)(uintptr_t)0x1234));
}

} // namespace
