// Test controls of the host stand-in's system services: the Windows
// directory, short paths, the profile (INI) files, the screen-saver switch,
// program starts and local memory.
#ifndef QMINST_HOST_CONTROL_SYSTEM_H
#define QMINST_HOST_CONTROL_SYSTEM_H

#include <windows.h>

#include <string>
#include <vector>

// What GetWindowsDirectoryA reports (default "C:\WINDOWS"); an empty text
// makes the call fail (result 0). The directory lives on the mapped drive.
void HostSetWindowsDirectory(const std::string &path);
void HostSetSystemDirectory(const std::string &path); // default <windows>\SYSTEM
// What GetSystemDirectoryA reports; empty when it fails.
std::string HostSystemDirectory();

// GetShortPathNameA fails for a path that does not exist. It keeps a
// component that fits 8.3 as it is; another becomes its first six valid
// characters before the last dot, upper case, "~1" and the first three after
// it (C:\Program Files\My Saver.scr gives C:\PROGRA~1\MYSAVE~1.SCR).
// HostFailShortPaths(true) makes it fail for every path, as on a volume
// without short names.
void HostFailShortPaths(bool fail);
//
// The profile calls take a bare file name ("system.ini") from the Windows
// directory and keep the file's other lines; lines end in CR LF.

// While set, WritePrivateProfileStringA fails and writes nothing. A profile
// file that is read-only (chmod u-w) is not written either.
void HostFailProfileWrites(bool fail);
// While set, system.ini's [boot] SCRNSAVE.EXE is mapped to the user's
// registry, as the IniFileMapping key maps it on Windows (to
// HKCU\Control Panel\Desktop): the profile calls read and write that one
// value in a store of its own, never in the file, so they make no
// system.ini for it and a read-only one does not stop them.
// HostMappedSaverEntry is that value, empty while it is missing.
void HostMapSaverEntry(bool mapped);
std::string HostMappedSaverEntry();
// While set, SystemParametersInfoA fails and changes nothing (the call is
// still recorded in HostSystemParameterCalls).
void HostFailSystemParameters(bool fail);

// SystemParametersInfoA calls, in order.
struct HostSystemParameter {
    UINT action, uiParam;
    PVOID pvParam;
    UINT winIni;
};
const std::vector<HostSystemParameter> &HostSystemParameterCalls();
bool HostScreenSaverActive(); // the current SPI_SETSCREENSAVEACTIVE state

// WinExec calls: command line and show command.
struct HostProgramStart {
    std::string commandLine;
    UINT show;
};
const std::vector<HostProgramStart> &HostProgramStarts();

// Makes the next LocalAlloc calls fail (count), for the no-buffer path.
void HostFailLocalAlloc(int count);
int HostLocalBlocksInUse();

// One ordered log of the effects the installer has on the system, to check
// their order: "create C:\...", "ini boot SCRNSAVE.EXE=...",
// "spi 17 1", "exec ...", "messagebox <caption>", "dialog 103", "mkdir C:\...",
// "delete C:\...", "move FROM TO",
// "mutex NAME". Only calls that succeeded are logged.
const std::vector<std::string> &HostEffectLog();
void HostLogEffect(const std::string &line);

// What GetCommandLineW gives: default "C:\Downloads\Aquarium.exe" in quotes
// and no argument.
void HostSetCommandLine(const std::wstring &line);

// Also forgets the named mutexes (CreateMutexA) and the last error, and
// clears the faults of this header.
void HostResetSystem();
// What the system does for a process that ends: its named mutexes go.
void HostForgetMutexes();
// Closes HANDLE when it is a mutex's; false for any other (for CloseHandle).
bool HostCloseMutex(HANDLE handle);

#endif
