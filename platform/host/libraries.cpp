// Libraries, the system directory, existence queries, free disk space and the
// shell over a table of DLL copies and scripted answers (control_checks.h).
#include <windows.h>
#include <shellapi.h>

#include "control.h"
#include "control_checks.h"
#include "control_system.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>

namespace {

// A DLL file that a load can find. It holds a place and a name instead of a path, so CopyPath
// works out the path from the directories in force at each call.
struct LibraryCopy {
    HostLibraryPlace place;
    std::string name;
    std::vector<std::string> exports;
};

// A copy in memory: its full path, the exports it was loaded with, and how
// many loads it still holds. The handle is derived from the slot's index.
struct LoadedModule {
    std::string path;
    std::vector<std::string> exports;
    // At zero the entry stays in the table, since removing it would shift the slots, and so the
    // handles, of the modules after it. Loading the same path again raises the count and gives the
    // same handle.
    int references;
};

std::vector<LibraryCopy> copies;
std::vector<LoadedModule> modules;
std::vector<HostLibraryCall> libraryCalls;

// Scripted answer of GetDiskFreeSpaceExA, in bytes.
struct {
    bool succeeds;
    uint64_t freeToCaller, totalBytes, totalFree;
} diskEx;
// Scripted answer of GetDiskFreeSpaceA, in clusters. It is kept apart from diskEx, so one query
// can be made to fail while the other succeeds.
struct {
    bool succeeds;
    DWORD sectorsPerCluster, bytesPerSector, freeClusters, totalClusters;
} disk;
std::vector<HostDiskQuery> diskQueries;

std::vector<HostShellExecute> shellCalls;
uintptr_t shellResult;

// A handle is base + step * slot, so slot 0 gives 0x10000000 and slot 2 gives 0x10020000.
// FromHandle reverses the sum, so both must use the same constants.
const uintptr_t ModuleHandleBase = 0x10000000u;
const uintptr_t ModuleHandleStep = 0x10000u;

void Reset() {
    copies = {{HostLibraryPlace::System, "KERNEL32.DLL", {"GetDiskFreeSpaceExA"}},
              {HostLibraryPlace::System, "OPENGL32.DLL", {"glGenTextures"}},
              {HostLibraryPlace::System, "GLU32.DLL", {}}};
    modules.clear();
    libraryCalls.clear();
    const uint64_t gib = 1ull << 30;
    diskEx = {true, 8 * gib, 16 * gib, 8 * gib};
    // Agrees with diskEx: a cluster has 8 * 512 = 4096 bytes, and 2097152 of them make the same 8
    // GiB.
    disk = {true, 8, 512, 2097152, 4194304}; // 8 GiB free of 16
    diskQueries.clear();
    shellCalls.clear();
    // ShellExecuteA reports success with a value above 32.
    shellResult = 42;
}

// Fills the tables before main runs. It has to stay below them, because the objects of one file
// are constructed in the order they are declared.
struct Initialiser {
    Initialiser() { Reset(); }
} initialiser;

bool SameName(const std::string &a, const std::string &b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The directory of the running program without its last backslash: C:\GAME\SETUP.EXE gives
// C:\GAME. A failed or truncated query gives an empty string, because a cut path would name the
// wrong directory.
std::string ProgramDirectory() {
    char module[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, module, sizeof module);
    if (n == 0 || n >= sizeof module)
        return "";
    const char *slash = strrchr(module, '\\');
    return slash ? std::string(module, (size_t)(slash - module)) : "";
}

std::string CopyPath(const LibraryCopy &copy) {
    std::string dir =
        copy.place == HostLibraryPlace::System ? HostSystemDirectory() : ProgramDirectory();
    if (dir.empty())
        return "";
    return dir + (dir.back() == '\\' ? "" : "\\") + copy.name;
}

// The pointer leads into copies, so it is good only until a copy is added or removed or the tables
// are reset.
const LibraryCopy *FindCopy(HostLibraryPlace place, const std::string &name) {
    for (const LibraryCopy &c : copies) {
        if (c.place == place && SameName(c.name, name))
            return &c;
    }
    return nullptr;
}

// The copy NAME stands for: a path names one copy; a bare name (".DLL"
// added when it has no extension) searches the program's directory unless
// SYSTEMONLY or a known DLL, then the system directory.
const LibraryCopy *Locate(const std::string &name, bool systemOnly) {
    // A path is compared whole after its slashes are turned round, so C:/WINDOWS/SYSTEM/glu32.dll
    // finds the GLU32.DLL copy there. No extension is added, and systemOnly plays no part.
    if (name.find_first_of("\\/") != std::string::npos) {
        std::string asked = name;
        for (char &c : asked) {
            if (c == '/')
                c = '\\';
        }
        for (const LibraryCopy &c : copies) {
            if (SameName(CopyPath(c), asked))
                return &c;
        }
        return nullptr;
    }
    // glu32 becomes glu32.DLL, which SameName matches with GLU32.DLL. One dot anywhere in the name
    // is enough to leave it alone.
    std::string bare = name.find('.') == std::string::npos ? name + ".DLL" : name;
    if (!systemOnly && !SameName(bare, "KERNEL32.DLL")) {
        if (const LibraryCopy *c = FindCopy(HostLibraryPlace::ProgramDirectory, bare))
            return c;
    }
    return FindCopy(HostLibraryPlace::System, bare);
}

// Common path of both load functions. Failed loads are recorded too, with an empty copy and ok
// false; the flags are recorded but do not steer the search, which systemOnly does.
HMODULE Load(const char *call, LPCSTR name, DWORD flags, bool systemOnly) {
    HostLibraryCall record{call, name ? name : "", "", flags, false};
    const LibraryCopy *copy = name ? Locate(name, systemOnly) : nullptr;
    HMODULE handle = NULL;
    if (copy) {
        record.copy = CopyPath(*copy);
        // Modules are told apart by full path, so copies of one DLL in two directories get two
        // handles, while loading one copy twice gives one handle with two references.
        size_t slot = 0;
        while (slot < modules.size() && !SameName(modules[slot].path, record.copy))
            slot++;
        // The exports are taken over when the path is first loaded. Changing or removing the copy
        // later does not touch a module that is already listed.
        if (slot == modules.size())
            modules.push_back({record.copy, copy->exports, 0});
        modules[slot].references++;
        handle = (HMODULE)(ModuleHandleBase + ModuleHandleStep * slot);
        record.ok = true;
    }
    libraryCalls.push_back(record);
    return handle;
}

// Accepts only values that Load can have returned: 0x10010000 is slot 1, 0x10010004 is nothing. A
// module with no references left is refused as well, so a handle stops working after its last
// FreeLibrary.
LoadedModule *FromHandle(HMODULE module) {
    uintptr_t value = (uintptr_t)module;
    if (value < ModuleHandleBase || (value - ModuleHandleBase) % ModuleHandleStep != 0)
        return nullptr;
    size_t slot = (value - ModuleHandleBase) / ModuleHandleStep;
    if (slot >= modules.size() || modules[slot].references == 0)
        return nullptr;
    return &modules[slot];
}

// What an export other than the stand-in's own functions points to.
intptr_t ExportPlaceholder(void) {
    return 0;
}

// Keeps a null argument distinct from an empty string in the shell records.
std::optional<std::string> Text(LPCSTR text) {
    if (!text)
        return std::nullopt;
    return std::string(text);
}

} // namespace

void HostAddLibrary(HostLibraryPlace place, const std::string &name,
                    const std::vector<std::string> &exports) {
    // The place and name together identify a copy, so adding one again replaces its exports
    // instead of making a second entry that FindCopy would not reach.
    for (LibraryCopy &c : copies) {
        if (c.place == place && SameName(c.name, name)) {
            c.exports = exports;
            return;
        }
    }
    copies.push_back({place, name, exports});
}

void HostRemoveLibrary(const std::string &name) {
    // Removes the name from each place. Going from the back keeps the indexes still to be visited
    // unchanged when an entry is erased.
    for (size_t i = copies.size(); i-- > 0;) {
        if (SameName(copies[i].name, name))
            copies.erase(copies.begin() + (long)i);
    }
}

const std::vector<HostLibraryCall> &HostLibraryCalls() {
    return libraryCalls;
}

// Zero means that each successful load was matched by a FreeLibrary.
int HostLibrariesOutstanding() {
    int n = 0;
    for (const LoadedModule &m : modules)
        n += m.references;
    return n;
}

void HostSetDiskFreeSpaceEx(bool succeeds, uint64_t freeToCaller, uint64_t totalBytes,
                            uint64_t totalFree) {
    diskEx = {succeeds, freeToCaller, totalBytes, totalFree};
}

void HostSetDiskFreeSpace(bool succeeds, DWORD sectorsPerCluster, DWORD bytesPerSector,
                          DWORD freeClusters, DWORD totalClusters) {
    disk = {succeeds, sectorsPerCluster, bytesPerSector, freeClusters, totalClusters};
}

const std::vector<HostDiskQuery> &HostDiskQueries() {
    return diskQueries;
}

const std::vector<HostShellExecute> &HostShellExecutes() {
    return shellCalls;
}

// The value holds for each later ShellExecuteA until it is set again or the checks are reset.
void HostSetShellExecuteResult(uintptr_t result) {
    shellResult = result;
}

// Loaded modules are dropped as well, so handles obtained earlier no longer resolve until new
// loads fill their slots.
void HostResetChecks() {
    Reset();
}

HMODULE LoadLibraryA(LPCSTR name) {
    return Load("LoadLibraryA", name, 0, false);
}

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    (void)file;
    // Of the flags, only the one for the system directory changes where a bare name is looked up.
    return Load("LoadLibraryExA", name, flags, (flags & LOAD_LIBRARY_SEARCH_SYSTEM32) != 0);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
    LoadedModule *m = FromHandle(module);
    // An ordinal is a small number in place of a pointer, so it must be ruled out before name is
    // read as text. Lookups by ordinal are recorded with an empty name and fail.
    bool named = name && !IS_INTRESOURCE(name);
    HostLibraryCall record{"GetProcAddress", named ? name : "", m ? m->path : "", 0, false};
    FARPROC proc = NULL;
    if (m && named) {
        for (const std::string &e : m->exports) {
            // Export names are compared with case, unlike DLL names, as Windows does.
            if (e == name) {
                record.ok = true;
                // The disk query leads to the working function below. Other exports get the
                // placeholder's address, which is not null, so a caller testing for presence sees
                // them as found.
                proc = e == "GetDiskFreeSpaceExA" ? (FARPROC)(void (*)(void))GetDiskFreeSpaceExA
                                                  : ExportPlaceholder;
            }
        }
    }
    libraryCalls.push_back(record);
    return proc;
}

BOOL FreeLibrary(HMODULE module) {
    LoadedModule *m = FromHandle(module);
    // Recorded before the handle is judged, so a free of an unknown or already released module
    // shows up with ok false. FromHandle refuses a count of zero, which keeps the count from going
    // negative.
    libraryCalls.push_back({"FreeLibrary", "", m ? m->path : "", 0, m != nullptr});
    if (!m)
        return FALSE;
    m->references--;
    return TRUE;
}

UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
    std::string dir = HostSystemDirectory();
    if (dir.empty())
        return 0;
    // The default C:\WINDOWS\SYSTEM has 17 characters: a buffer of 17 is left untouched and 18 is
    // returned, a buffer of 18 is filled and 17 is returned.
    if (dir.size() >= size)
        return (UINT)dir.size() + 1;
    memcpy(buffer, dir.c_str(), dir.size() + 1);
    return (UINT)dir.size();
}

DWORD GetFileAttributesA(LPCSTR path) {
    std::string host;
    struct stat st;
    // A null path, a path that does not map to the host and a missing file all give the same
    // answer.
    if (!path || !HostResolvePath(path, host) || stat(host.c_str(), &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    if (S_ISDIR(st.st_mode))
        return FILE_ATTRIBUTE_DIRECTORY;
    // Read-only is judged by the owner's write bit of the host file. Directories have returned
    // before this, whatever their permissions.
    return st.st_mode & S_IWUSR ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL GetDiskFreeSpaceExA(LPCSTR root, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                         PULARGE_INTEGER totalFree) {
    diskQueries.push_back({"GetDiskFreeSpaceExA", root ? root : ""});
    if (!diskEx.succeeds)
        return FALSE;
    // Each output may be null and is then skipped. After a scripted failure none of them is
    // written.
    if (freeToCaller)
        freeToCaller->QuadPart = diskEx.freeToCaller;
    if (totalBytes)
        totalBytes->QuadPart = diskEx.totalBytes;
    if (totalFree)
        totalFree->QuadPart = diskEx.totalFree;
    return TRUE;
}

BOOL GetDiskFreeSpaceA(LPCSTR root, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD freeClusters, LPDWORD totalClusters) {
    // The query is logged before the scripted outcome is looked at, so failed ones count too. On
    // success all four outputs are written without a test, so the caller must supply them.
    diskQueries.push_back({"GetDiskFreeSpaceA", root ? root : ""});
    if (!disk.succeeds)
        return FALSE;
    *sectorsPerCluster = disk.sectorsPerCluster;
    *bytesPerSector = disk.bytesPerSector;
    *freeClusters = disk.freeClusters;
    *totalClusters = disk.totalClusters;
    return TRUE;
}

HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT show) {
    // Nothing is started. The strings are copied, so the record stays readable after the caller's
    // buffers are gone.
    shellCalls.push_back({owner, Text(verb), Text(file), Text(parameters), Text(directory), show});
    return (HINSTANCE)shellResult;
}
