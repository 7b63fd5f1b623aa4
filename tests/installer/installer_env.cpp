#include "installer_env.h"

#include "anchor.h"
#include "control.h"
#include "control_registry.h"
#include "control_checks.h"
#include "control_system.h"
#include "control_ui.h"
#include "dialogs.h"
#include "names.h"
#include "pe_builder.h"
#include "state.h"

#include <cstring>
#include <filesystem>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

const HINSTANCE kInstance = (HINSTANCE)0x400000;
const char kAquarium[] = "C:\\Downloads\\Aquarium.exe";
const char kSaver[] = "C:\\WINDOWS\\AQUARIUM.SCR";
const char kDataDir[] = "C:\\WINDOWS\\BRANOVIK\\QUELLMAR\\Aquarium";
const wchar_t kEntryKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuellmarInst AQUARIUM.SCR";

// A linear congruential generator in wrapping 32-bit arithmetic. The top byte is used because the
// low bits of such a generator repeat after short periods. Seed 0 starts at x = 1, and the first
// step gives 0x41C67EA6, hence the byte 0x41. A shorter pattern is the beginning of a longer one
// with the same seed.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (uint8_t &b : bytes) {
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 24);
    }
    return bytes;
}

InstallerEntry StoredEntry(const std::vector<uint8_t> &data, const std::string &extension) {
    InstallerEntry entry;
    entry.data = data;
    // Copies no terminator and at most four bytes; a shorter extension leaves the rest of the
    // field as it was initialised.
    memcpy(entry.extension, extension.data(), std::min<size_t>(extension.size(), 4));
    return entry;
}

InstallerContents MakeContents(const std::string &title, const std::vector<InstallerEntry> &entries,
                               uint16_t firstFileNumber) {
    InstallerContents contents;
    // A title over 32 bytes is cut without notice.
    memcpy(contents.title, title.data(), std::min<size_t>(title.size(), 32));
    contents.firstFileNumber = firstFileNumber;
    contents.entries = entries;
    return contents;
}

std::string Printable(const std::string &text) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up print as two digits instead of being sign-extended.
    // \xE4 and its NUL just fill the five characters.
    for (unsigned char c : text) {
        char hex[5];
        snprintf(hex, sizeof hex, "\\x%02X", c);
        out += c >= 0x20 && c < 0x7F ? std::string(1, (char)c) : std::string(hex);
    }
    return out;
}

std::string Utf8(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        EXPECT_FALSE(c >= 0x80 && c < 0xA0) << "no Latin-1 letter: " << Printable(text);
        if (c < 0x80) {
            out += (char)c;
        } else {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<std::string> LogLines(const std::vector<uint8_t> &bytes) {
    std::vector<std::string> lines;
    std::string text(bytes.begin(), bytes.end());
    size_t at = 0;
    for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
        lines.push_back(text.substr(at, end - at));
    EXPECT_EQ(at, text.size()) << "the log ends in a line without CR LF";
    return lines;
}

void InstallerTest::SetUp() {
    char dir[] = "/tmp/qminst-installer-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    HostUnmapAllDrives();
    HostMapDrive('C', root);
    HostResetUi();
    HostResetSystem();
    HostResetChecks();
    HostResetFileStats();
    HostResetRegistry();
    HostResetRemoval();
    HostFailReadsAfter(-1);
    HostSetWindowsDirectory("C:\\WINDOWS");
    MakeDirectory("C:\\WINDOWS");
    MakeDirectory("C:\\Downloads");

    InstanceHandle = NULL;
    memset(SaverTitle, 0, sizeof SaverTitle);
    memset(SaverFileName, 0, sizeof SaverFileName);
    TotalBytes = 0;
    PlacementResult = 0;
    FailedTarget[0] = 0;
    ExitStatus = 0;
}

void InstallerTest::TearDown() {
    CloseOwnFile();
    HostDieAtStep(0);
    HostFailWrittenFile(0, HostFileFault::Write);
    HostFailMoveNumber(0);
    HostFailReadsAfter(-1);
    HostSetDiskBytesLeft(-1);
    HostFailMoves(false);
    HostSetModulePath("");
    HostUnmapAllDrives();
    std::filesystem::remove_all(root);
}

void InstallerTest::PlaceInstaller(const InstallerContents &contents, const std::string &modulePath,
                                   size_t cutBytes) {
    PeFile pe = BuildPe(PeShape{});
    // Only the bytes before the anchor are kept, and the payload is built for that same offset and
    // follows directly.
    std::vector<uint8_t> file(pe.bytes.begin(), pe.bytes.begin() + pe.anchor);
    std::vector<uint8_t> payload = BuildPayload(pe.anchor, contents);
    file.insert(file.end(), payload.begin(), payload.end());
    // CUTBYTES must not exceed the file's size, or the unsigned subtraction wraps to a huge
    // length.
    file.resize(file.size() - cutBytes);
    WriteFile(modulePath, file);
    HostSetModulePath(modulePath);
}

void InstallerTest::PlaceInstallerW(const InstallerContents &contents,
                                    const std::wstring &modulePath) {
    PeFile pe = BuildPe(PeShape{});
    std::vector<uint8_t> file(pe.bytes.begin(), pe.bytes.begin() + pe.anchor);
    std::vector<uint8_t> payload = BuildPayload(pe.anchor, contents);
    file.insert(file.end(), payload.begin(), payload.end());
    std::string host;
    ASSERT_TRUE(HostResolvePathW(modulePath.c_str(), host));
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    WriteFileBytes(host, file);
    HostSetModulePathW(modulePath);
}

void InstallerTest::ResetProcess() {
    HostDieAtStep(0);
    HostResetUi();
    HostResetSystem();
    HostResetFileStats();
    InstanceHandle = NULL;
    memset(SaverTitle, 0, sizeof SaverTitle);
    memset(SaverFileName, 0, sizeof SaverFileName);
    TotalBytes = 0;
    PlacementResult = 0;
    FailedTarget[0] = 0;
    ExitStatus = 0;
}

int InstallerTest::RunInstaller() {
    // Queued ahead because WinMain returns only after its dialogs. A run that stops early never
    // uses it.
    HostQueueDialogMessage(104, WM_COMMAND, IDOK, 0);
    char commandLine[] = "";
    return WinMain(kInstance, NULL, commandLine, SW_SHOWNORMAL);
}

INT_PTR InstallerTest::RunPlacement() {
    InstanceHandle = kInstance;
    char fileName[MAX_PATH];
    OpenOwnFile(kInstance, fileName);
    MakeSaverFileName(fileName, SaverFileName);
    INT_PTR result = DialogBoxParamA(kInstance, MAKEINTRESOURCEA(103), NULL, ProgressDlgProc, 0);
    CloseOwnFile();
    return result;
}

std::string InstallerTest::HostPath(const std::string &windowsPath) {
    std::string host;
    // A path that cannot be resolved is reported with its name, but the test goes on with whatever
    // HOST holds.
    EXPECT_TRUE(HostResolvePath(windowsPath.c_str(), host)) << windowsPath;
    return host;
}

void InstallerTest::MakeDirectory(const std::string &windowsPath) {
    std::filesystem::create_directories(HostPath(windowsPath));
}

void InstallerTest::WriteFile(const std::string &windowsPath, const std::vector<uint8_t> &bytes) {
    WriteFileBytes(HostPath(windowsPath), bytes);
}

std::vector<uint8_t> InstallerTest::ReadFile(const std::string &windowsPath) {
    EXPECT_TRUE(Exists(windowsPath)) << windowsPath;
    return ReadFileBytes(HostPath(windowsPath));
}

bool InstallerTest::Exists(const std::string &windowsPath) {
    return std::filesystem::exists(HostPath(windowsPath));
}

std::vector<std::string> InstallerTest::FilesUnder(const std::string &windowsPath) {
    std::vector<std::string> files;
    std::filesystem::path base = HostPath(windowsPath);
    // A missing directory gives an empty list, not an error. Empty directories do not show in the
    // result either.
    if (!std::filesystem::exists(base))
        return files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(base)) {
        if (!e.is_regular_file())
            continue;
        std::string relative = std::filesystem::relative(e.path(), base).string();
        for (char &c : relative)
            if (c == '/')
                c = '\\';
        files.push_back(relative);
    }
    // Directory iteration has no fixed order, so without sorting the comparisons with fixed lists
    // would depend on the file system.
    std::sort(files.begin(), files.end());
    return files;
}

std::string InstallerTest::ScreenSaverEntry() {
    char value[MAX_PATH] = "";
    // A file name without a path is looked up in the Windows directory.
    GetPrivateProfileStringA("boot", "SCRNSAVE.EXE", "", value, MAX_PATH, "system.ini");
    return value;
}
