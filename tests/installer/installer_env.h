// A Windows machine on the host stand-in for the installer's tests: drive C
// in a fresh temporary directory with C:\WINDOWS and C:\Downloads, an
// installer file built from given contents, and ways to run the whole
// installer or only its progress dialog.
#ifndef QMINST_TESTS_INSTALLER_ENV_H
#define QMINST_TESTS_INSTALLER_ENV_H

#include <gtest/gtest.h>

#include "writer.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

extern const HINSTANCE kInstance;
extern const char kAquarium[]; // C:\Downloads\Aquarium.exe
// Where the installer kAquarium places its saver and its data files, and the
// key of its uninstall entry below HKLM.
extern const char kSaver[];       // C:\WINDOWS\AQUARIUM.SCR
extern const char kDataDir[];     // C:\WINDOWS\BRANOVIK\QUELLMAR\Aquarium
extern const wchar_t kEntryKey[]; // ...\Uninstall\QuellmarInst AQUARIUM.SCR

// SIZE bytes of a fixed pseudo-random pattern chosen by SEED.
std::vector<uint8_t> PatternBytes(size_t size, uint32_t seed);
// EXTENSION: its first four bytes, NULs included, fill the field.
InstallerEntry StoredEntry(const std::vector<uint8_t> &data, const std::string &extension);
// TITLE copied into the 32-byte field (NUL-padded; a 32-byte text fills it).
InstallerContents MakeContents(const std::string &title, const std::vector<InstallerEntry> &entries,
                               uint16_t firstFileNumber = 2);

// TEXT with bytes outside printable ASCII as \xNN, for test names.
std::string Printable(const std::string &text);

// Windows-1252 text of the printable Latin-1 range (what the installer's
// texts use) in UTF-8, worked out here rather than by the code under test.
std::string Utf8(const std::string &text);
// The lines of a log, each ended by CR LF (a line without one fails the test).
std::vector<std::string> LogLines(const std::vector<uint8_t> &bytes);

class InstallerTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the installer file at the Windows path MODULEPATH, cut short by
    // CUTBYTES, and makes it the running program.
    void PlaceInstaller(const InstallerContents &contents,
                        const std::string &modulePath = kAquarium, size_t cutBytes = 0);
    // The same at a wide module path (the host file name holds the
    // characters Windows-1252 lacks as UTF-8).
    void PlaceInstallerW(const InstallerContents &contents, const std::wstring &modulePath);
    // A new process on the same disk: the stand-in's records, answers and
    // faults, and the installer's shared state, as at a start.
    void ResetProcess();
    // WinMain as the start-up code calls it; the information dialog is
    // answered with OK. Returns the exit status.
    int RunInstaller();
    // Dialog 103 alone, as the sequence runs it after the confirmation.
    INT_PTR RunPlacement();

    std::string HostPath(const std::string &windowsPath);
    void MakeDirectory(const std::string &windowsPath);
    void WriteFile(const std::string &windowsPath, const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> ReadFile(const std::string &windowsPath);
    bool Exists(const std::string &windowsPath);
    // Every file below a directory, as relative paths with '\', sorted.
    std::vector<std::string> FilesUnder(const std::string &windowsPath);
    // system.ini's [boot] SCRNSAVE.EXE, empty when missing.
    std::string ScreenSaverEntry();

    std::string root;
};

#endif
