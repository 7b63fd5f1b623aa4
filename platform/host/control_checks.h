// Test controls of the host stand-in's libraries, disk space, shell and
// existence queries: which DLL copies exist and what they export, records of
// every load, lookup and release, scripted free-space answers and the
// ShellExecuteA result.
#ifndef QMINST_HOST_CONTROL_CHECKS_H
#define QMINST_HOST_CONTROL_CHECKS_H

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where a copy of a DLL lies: the system directory (GetSystemDirectoryA, see
// HostSetSystemDirectory in control_system.h) or the running program's own
// directory (that of GetModuleFileNameA). A bare name is looked for in the
// program's directory first, then in the system directory, as Windows does;
// KERNEL32.DLL is a known DLL and always comes from the system directory. A
// full path loads only the copy at that path.
enum class HostLibraryPlace { System, ProgramDirectory };

// Puts a copy of NAME ("OPENGL32.DLL") at PLACE, exporting EXPORTS; replaces
// a copy of that name at that place. Names match without regard to case,
// exports with regard to it.
void HostAddLibrary(HostLibraryPlace place, const std::string &name,
                    const std::vector<std::string> &exports);
// Removes every copy of NAME.
void HostRemoveLibrary(const std::string &name);

// One LoadLibraryA, LoadLibraryExA, GetProcAddress or FreeLibrary call.
struct HostLibraryCall {
    std::string call;  // "LoadLibraryA", "LoadLibraryExA", "GetProcAddress", "FreeLibrary"
    std::string asked; // the name or path passed; the export name for GetProcAddress
    std::string copy;  // full path of the copy concerned, empty when none
    DWORD flags;       // LoadLibraryExA's flags, else 0
    bool ok;           // the call succeeded
};
const std::vector<HostLibraryCall> &HostLibraryCalls();
// Loads not yet released by FreeLibrary.
int HostLibrariesOutstanding();

// Scripted answers of the free-space queries, the same for every root.
// GetDiskFreeSpaceExA is reached only through GetProcAddress on KERNEL32.DLL
// (remove that export to make it absent). Defaults: both succeed, 8 GiB free.
void HostSetDiskFreeSpaceEx(bool succeeds, uint64_t freeToCaller, uint64_t totalBytes,
                            uint64_t totalFree);
void HostSetDiskFreeSpace(bool succeeds, DWORD sectorsPerCluster, DWORD bytesPerSector,
                          DWORD freeClusters, DWORD totalClusters);
struct HostDiskQuery {
    std::string call; // "GetDiskFreeSpaceExA" or "GetDiskFreeSpaceA"
    std::string root; // the root path passed
};
const std::vector<HostDiskQuery> &HostDiskQueries();

// ShellExecuteA calls; the absent texts were null pointers.
struct HostShellExecute {
    HWND owner;
    std::optional<std::string> verb, file, parameters, directory;
    INT show;
};
const std::vector<HostShellExecute> &HostShellExecutes();
void HostSetShellExecuteResult(uintptr_t result); // default 42 (success; 32 or less fails)

// Back to the defaults: KERNEL32.DLL (with GetDiskFreeSpaceExA), OPENGL32.DLL
// (with glGenTextures) and GLU32.DLL in the system directory, nothing loaded,
// the default disk answers, no records. The system directory is reset with
// HostResetSystem.
void HostResetChecks();

#endif
