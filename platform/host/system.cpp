// System services of the host stand-in: the Windows directory, directories
// and short paths on the mapped drives, profile (INI) files, the screen-saver
// switch, program starts, local memory and the ordered effect log.
#include <windows.h>

#include "code_pages.h"

#include "control.h"
#include "control_system.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

namespace {

const char *const kDefaultWindowsDirectory = "C:\\WINDOWS";

// An empty name stands for a system that cannot tell its directory: GetWindowsDirectoryA then
// returns 0 and bare profile names do not resolve.
std::string windowsDirectory = kDefaultWindowsDirectory;
std::string systemDirectory; // empty: <windows>\SYSTEM
const wchar_t *const kDefaultCommandLine = L"\"C:\\Downloads\\Aquarium.exe\"";
std::wstring commandLine = kDefaultCommandLine;
// Holds refused calls as well, unlike the effect log.
std::vector<HostSystemParameter> parameterCalls;
bool screenSaverActive = false;
std::vector<HostProgramStart> programStarts;
// How many of the coming LocalAlloc calls still have to fail.
int localAllocFailures = 0;
bool shortPathsFail = false;
int localBlocks = 0;
// One list for all host calls, those of the registry included, so the order of effects across them
// can be compared.
std::vector<std::string> effects;
DWORD lastError = 0;
// Named mutexes of this process: name -> handles open on it.
std::map<std::string, int> mutexes;
// Tells which name a handle counts for. Handles of unnamed mutexes are not entered.
std::map<HANDLE, std::string> mutexHandles;
// Far above the descriptor numbers that stand for file handles.
uintptr_t nextHandle = 0x40000000;
bool profileWritesFail = false;
bool systemParametersFail = false;
// While mapped, the entry lives in mappedSaver instead of a file. The separate flag for its
// presence tells an entry with an empty value from one that was removed.
bool saverEntryMapped = false;
bool mappedSaverPresent = false;
std::string mappedSaver;

// Copies TEXT the way the directory queries do: its length on success, the
// size needed (terminator included) when the buffer is too small.
UINT CopyOut(const std::string &text, LPSTR buffer, size_t size) {
    // "C:\WINDOWS" has 10 characters: a buffer of 10 is too small and gives 11, a buffer of 11
    // gives 10. A null buffer also gives 11, so callers can ask for the size first.
    if (!buffer || text.size() >= size)
        return (UINT)(text.size() + 1);
    memcpy(buffer, text.c_str(), text.size() + 1);
    return (UINT)text.size();
}

// True for files and directories alike; a path that stat cannot reach for any reason counts as
// absent.
bool Exists(const std::string &hostPath) {
    struct stat st;
    return stat(hostPath.c_str(), &st) == 0;
}

// --- Short (8.3) names -----------------------------------------------------

// ASCII only: a name with other letters gets an alias, as NTFS makes one
// for a name that the OEM code page may not hold.
bool IsShortNameChar(unsigned char c) {
    // The lower bound also keeps out the zero character, which strchr would otherwise find at the
    // end of its list. The argument is unsigned so that bytes above 0x7F compare as large and not
    // as negative.
    return c > 0x20 && c < 0x80 && !strchr("\"*+,./:;<=>?[\\]|", c);
}

// Independent of the locale, so aliases come out the same on every host.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// A name fits 8.3 when it has 1 to 8 valid characters, optionally a dot and
// 1 to 3 more; such a name has no alias and is kept as it is.
bool FitsShortName(const std::string &name) {
    // Splits at the first dot. Any further dot lands in the extension, where IsShortNameChar
    // rejects it, so "a.b.c" does not fit.
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3)
        return false;
    // A trailing dot with nothing after it, as in "name.", does not fit either.
    if (dot != std::string::npos && ext.empty())
        return false;
    for (char c : base + ext)
        if (!IsShortNameChar((unsigned char)c))
            return false;
    return true;
}

// The alias of a long name: the first six valid characters of the part
// before the last dot, "~1", and the first three valid ones after it.
std::string ShortAlias(const std::string &name) {
    // Splits at the last dot, unlike FitsShortName; a dot at the very start belongs to the name.
    // "long file name.html" becomes "LONGFI~1.HTM" and "Program Files" becomes "PROGRA~1".
    size_t dot = name.find_last_of('.');
    std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    std::string out, tail;
    // Blanks and dots are dropped without taking one of the six places, while other characters
    // that are not allowed take one as an underscore: "a+b.txt" gives "A_B~1.TXT".
    for (char c : base)
        if (out.size() < 6 && c != ' ' && c != '.')
            out += IsShortNameChar((unsigned char)c) ? Upper(c) : '_';
    for (char c : ext)
        if (tail.size() < 3 && c != ' ' && c != '.')
            tail += IsShortNameChar((unsigned char)c) ? Upper(c) : '_';
    out += "~1";
    if (!tail.empty())
        out += "." + tail;
    return out;
}

// --- Profile files ---------------------------------------------------------

std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    // Text of blanks alone must leave here, because substr throws for a start of npos.
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A bare file name lives in the Windows directory.
bool ResolveProfile(LPCSTR file, std::string &hostPath) {
    // No file name means win.ini. With the default directory, "win.ini" becomes
    // "C:\WINDOWS\win.ini" before it is mapped to a host path.
    std::string name = file ? file : "win.ini";
    if (name.find_first_of("\\/:") == std::string::npos) {
        // Without a directory a bare name has no place; the test also makes the call of back()
        // below valid.
        if (windowsDirectory.empty())
            return false;
        std::string dir = windowsDirectory;
        if (dir.back() != '\\')
            dir += '\\';
        name = dir + name;
    }
    return HostResolvePath(name.c_str(), hostPath);
}

std::vector<std::string> ReadLines(const std::string &hostPath) {
    std::vector<std::string> lines;
    // A file that cannot be opened gives no lines, so a missing profile reads as an empty one.
    // Binary mode keeps the carriage returns, which are removed here, so both kinds of line ending
    // are accepted.
    std::ifstream in(hostPath, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Blanks around the line and inside the brackets do not count, and text after the closing bracket
// is ignored: " [ boot ] x" names the section "boot".
bool IsSectionLine(const std::string &line, std::string *name) {
    std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[')
        return false;
    size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    if (name)
        *name = Trim(t.substr(1, close - 1));
    return true;
}

// The key is compared without regard to case or to blanks around it. Only the first equals sign
// divides the line, so the value may contain more of them. Quotes are kept here;
// GetPrivateProfileStringA removes them.
bool IsKeyLine(const std::string &line, const char *key, std::string *value) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';')
        return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos || strcasecmp(Trim(t.substr(0, eq)).c_str(), key) != 0)
        return false;
    if (value)
        *value = Trim(t.substr(eq + 1));
    return true;
}

// The lines [begin, end) of SECTION, its header excluded; false when absent.
bool FindSection(const std::vector<std::string> &lines, const char *section, size_t &begin,
                 size_t &end) {
    // The first section with the name wins; a later one with the same name is not looked at. The
    // header is at begin - 1, which the removal of a section relies on. When nothing is found,
    // begin and end are left alone.
    for (size_t i = 0; i < lines.size(); i++) {
        std::string name;
        if (!IsSectionLine(lines[i], &name) || strcasecmp(name.c_str(), section) != 0)
            continue;
        begin = i + 1;
        end = begin;
        while (end < lines.size() && !IsSectionLine(lines[end], nullptr))
            end++;
        return true;
    }
    return false;
}

// The one value HostMapSaverEntry maps: [boot] SCRNSAVE.EXE of a profile
// file named system.ini (the mapping goes by the file's name alone).
bool IsMappedSaverEntry(LPCSTR section, LPCSTR key, LPCSTR file) {
    // A null key is not the mapped entry, so removing the whole [boot] section still goes to the
    // file.
    if (!saverEntryMapped || !section || !key || !file)
        return false;
    const char *name = strrchr(file, '\\');
    name = name ? name + 1 : file;
    return strcasecmp(name, "system.ini") == 0 && strcasecmp(section, "boot") == 0 &&
           strcasecmp(key, "SCRNSAVE.EXE") == 0;
}

} // namespace

void HostSetWindowsDirectory(const std::string &path) {
    windowsDirectory = path;
}

void HostSetSystemDirectory(const std::string &path) {
    systemDirectory = path;
}

// A directory that was set wins; otherwise it follows the Windows directory: "C:\WINDOWS" gives
// "C:\WINDOWS\SYSTEM" and "C:\" gives "C:\SYSTEM". With both empty the result is empty.
std::string HostSystemDirectory() {
    if (!systemDirectory.empty() || windowsDirectory.empty())
        return systemDirectory;
    return windowsDirectory + (windowsDirectory.back() == '\\' ? "SYSTEM" : "\\SYSTEM");
}

const std::vector<HostSystemParameter> &HostSystemParameterCalls() {
    return parameterCalls;
}

bool HostScreenSaverActive() {
    return screenSaverActive;
}

const std::vector<HostProgramStart> &HostProgramStarts() {
    return programStarts;
}

// Replaces the number of failures still due; 0 ends them.
void HostFailLocalAlloc(int count) {
    localAllocFailures = count;
}

int HostLocalBlocksInUse() {
    return localBlocks;
}

const std::vector<std::string> &HostEffectLog() {
    return effects;
}

void HostLogEffect(const std::string &line) {
    effects.push_back(line);
}

void HostSetCommandLine(const std::wstring &line) {
    commandLine = line;
}

// The caller gets the stored text itself, not a copy, so the pointer must not be used after
// HostSetCommandLine or HostResetSystem.
LPWSTR GetCommandLineW(void) {
    return &commandLine[0];
}

// Two things are left as they are: the handle counter, so that old handles do not come back with a
// new meaning, and the count of local blocks, since blocks still allocated will be freed later and
// lower it then.
void HostResetSystem() {
    commandLine = kDefaultCommandLine;
    windowsDirectory = kDefaultWindowsDirectory;
    systemDirectory.clear();
    parameterCalls.clear();
    screenSaverActive = false;
    programStarts.clear();
    localAllocFailures = 0;
    shortPathsFail = false;
    effects.clear();
    lastError = 0;
    mutexes.clear();
    mutexHandles.clear();
    profileWritesFail = false;
    systemParametersFail = false;
    saverEntryMapped = false;
    mappedSaverPresent = false;
    mappedSaver.clear();
}

// Forgets names even while handles are open on them, so the next creation finds the name free.
// HostCloseMutex no longer knows the old handles.
void HostForgetMutexes() {
    mutexes.clear();
    mutexHandles.clear();
}

void HostFailProfileWrites(bool fail) {
    profileWritesFail = fail;
}

// Switching the mapping off keeps the stored value; it is seen again when the mapping is switched
// back on.
void HostMapSaverEntry(bool mapped) {
    saverEntryMapped = mapped;
}

// An absent entry and an empty one look the same here.
std::string HostMappedSaverEntry() {
    return mappedSaverPresent ? mappedSaver : std::string();
}

void HostFailSystemParameters(bool fail) {
    systemParametersFail = fail;
}

DWORD GetLastError(void) {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

// Mutexes exist by name while a handle is open on them; a second creation of
// a name opens the same one and reports ERROR_ALREADY_EXISTS. Ownership is
// not modelled: the installer only asks whether the name exists.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name) {
    (void)security;
    (void)initialOwner;
    HANDLE handle = (HANDLE)(nextHandle += 4);
    std::string key = name ? name : "";
    // Cleared on each creation, so that ERROR_ALREADY_EXISTS read right after the call can only
    // come from this one.
    lastError = 0;
    if (name) {
        // The count before the increase decides: 0 for a new name, which the map supplies by
        // itself, and 1 or more when a handle is already open.
        if (mutexes[key]++ > 0)
            lastError = ERROR_ALREADY_EXISTS;
        // Unnamed mutexes get a number and nothing else, so they leave no log entry and
        // HostCloseMutex returns false for them.
        mutexHandles[handle] = key;
        HostLogEffect("mutex " + key);
    }
    return handle;
}

// False means that the handle is not an open named mutex, which lets a caller try other kinds of
// objects.
bool HostCloseMutex(HANDLE object) {
    auto it = mutexHandles.find(object);
    if (it == mutexHandles.end())
        return false;
    // The name goes with its last handle. This has to be done before the handle's entry is erased,
    // as the name is read from that entry.
    if (--mutexes[it->second] == 0)
        mutexes.erase(it->second);
    mutexHandles.erase(it);
    return true;
}

UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
    if (windowsDirectory.empty())
        return 0;
    return CopyOut(windowsDirectory, buffer, size);
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    (void)security;
    // Counted before any check, so a call that fails is a step as well; the log gets only
    // directories that were really made, under the path the caller gave.
    HostStep();
    std::string host;
    if (!path || !HostResolvePath(path, host))
        return FALSE;
    // Makes one level only: it fails when the parent is missing or when the name already exists.
    if (mkdir(host.c_str(), 0755) != 0)
        return FALSE;
    HostLogEffect(std::string("mkdir ") + path);
    return TRUE;
}

BOOL DeleteFileA(LPCSTR path) {
    HostStep();
    std::string host;
    if (!path || !HostResolvePath(path, host))
        return FALSE;
    struct stat st;
    // A directory is refused before unlink is tried, and a missing file is a failure, not a
    // success.
    if (stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || unlink(host.c_str()) != 0)
        return FALSE;
    HostLogEffect(std::string("delete ") + path);
    return TRUE;
}

void HostFailShortPaths(bool fail) {
    shortPathsFail = fail;
}

// The path must exist, but the result is built from its text alone, part by part: "C:\Program
// Files\App" gives "C:\PROGRA~1\App". Parts that already fit keep their letter case.
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
    std::string host;
    if (shortPathsFail || !longPath || !HostResolvePath(longPath, host) || !Exists(host))
        return 0;
    std::string in = longPath, out;
    size_t i = 0;
    // The drive is copied first because a colon is not valid in a short name and would come out as
    // an underscore.
    if (in.size() >= 2 && in[1] == ':') {
        out = in.substr(0, 2);
        i = 2;
    }
    while (i < in.size()) {
        if (in[i] == '\\' || in[i] == '/') {
            out += in[i++];
            continue;
        }
        // The current character is not a separator, so the part has at least one character and the
        // loop moves on.
        size_t next = in.find_first_of("\\/", i);
        std::string part = in.substr(i, next == std::string::npos ? std::string::npos : next - i);
        i += part.size();
        // The two dot names have to be let through by hand: FitsShortName rejects them for their
        // empty base, and they would get an alias.
        out += part == "." || part == ".." || FitsShortName(part) ? part : ShortAlias(part);
    }
    return CopyOut(out, shortPath, size);
}

DWORD GetShortPathNameW(LPCWSTR longPath, LPWSTR shortPath, DWORD size) {
    std::string narrow = HostCp1252FromWide(longPath);
    // The four-character prefix for long paths is taken off before the path is resolved, and it
    // does not come back in the result.
    if (narrow.compare(0, 4, "\\\\?\\") == 0)
        narrow.erase(0, 4);
    char out[4096];
    DWORD length = GetShortPathNameA(narrow.c_str(), out, sizeof out);
    // A result as large as the buffer means that nothing was copied to it; the number is then
    // already the size needed, terminator included, and is passed on.
    if (length == 0 || length >= sizeof out)
        return length;
    // Here the length lacks the terminator, so one is added to report the size needed. The
    // caller's buffer is untouched up to this point.
    if (length >= size)
        return length + 1;
    // Runs up to and including the terminator. The casts to unsigned keep bytes above 0x7F from
    // turning into negative values where char is signed.
    for (DWORD i = 0; i <= length; i++) {
        WCHAR unit = (unsigned char)out[i];
        HostDecodeByte(1252, (unsigned char)out[i], unit);
        shortPath[i] = unit;
    }
    return length;
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    HostStep();
    // Comes before any path is resolved, so the mapped entry neither needs nor changes a file. A
    // null value removes it.
    if (IsMappedSaverEntry(section, key, file)) {
        if (profileWritesFail) {
            lastError = ERROR_ACCESS_DENIED;
            return FALSE;
        }
        mappedSaverPresent = value != nullptr;
        mappedSaver = value ? value : "";
        HostLogEffect(std::string("ini ") + section + " " + key +
                      (value ? std::string("=") + value : std::string()));
        return TRUE;
    }
    std::string host;
    struct stat st;
    bool readOnly = false;
    // Goes by the owner's write bit instead of waiting for fopen to fail, so a read-only file is
    // refused even when the process has the right to open it. A file that does not exist is not
    // read-only and is created below.
    if (section && ResolveProfile(file, host) && stat(host.c_str(), &st) == 0)
        readOnly = !(st.st_mode & S_IWUSR);
    if (profileWritesFail || readOnly || !section || !ResolveProfile(file, host)) {
        lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    std::vector<std::string> lines = ReadLines(host);
    size_t begin = 0, end = 0;
    bool found = FindSection(lines, section, begin, end);
    if (!key) {
        // A null key removes the whole section.
        if (found)
            lines.erase(lines.begin() + (long)begin - 1, lines.begin() + (long)end);
    } else if (!found) {
        // Removing a key from a section that does not exist adds nothing.
        if (value) {
            lines.push_back(std::string("[") + section + "]");
            lines.push_back(std::string(key) + "=" + value);
        }
    } else {
        // Only the first line with the key is replaced or removed. The new line takes the caller's
        // spelling of the key and drops the blanks that stood around the equals sign.
        size_t at = begin;
        while (at < end && !IsKeyLine(lines[at], key, nullptr))
            at++;
        if (at < end) {
            if (value)
                lines[at] = std::string(key) + "=" + value;
            else
                lines.erase(lines.begin() + (long)at);
        } else if (value) {
            // After the section's last line that is not blank.
            size_t last = end;
            // Keeps the blank lines before the next section where they are: after "A=1" and a
            // blank line, the new key goes between the two. In an empty section it comes right
            // after the header.
            while (last > begin && Trim(lines[last - 1]).empty())
                last--;
            lines.insert(lines.begin() + (long)last, std::string(key) + "=" + value);
        }
    }
    std::string text;
    // Each line ends with CR LF, also those that were read with LF alone or without an ending.
    for (const std::string &line : lines)
        text += line + "\r\n";
    FILE *f = fopen(host.c_str(), "wb");
    if (!f)
        return FALSE;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first in the condition so that it runs even after a failed write; it also
    // flushes the buffer, so an error may show up only here.
    ok = fclose(f) == 0 && ok;
    // The line has "=value" only when a value was set, which tells a removal from setting an empty
    // value.
    if (ok)
        HostLogEffect(std::string("ini ") + section + " " + (key ? key : "") +
                      (value ? std::string("=") + value : std::string()));
    return ok ? TRUE : FALSE;
}

// Copies a key's value (or the fallback, without trailing blanks) and returns
// its length; a too-small buffer gets what fits and size - 1 is returned.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR fallback, LPSTR buffer,
                               DWORD size, LPCSTR file) {
    // Needed for the size - 1 below, which would wrap around for a size of 0.
    if (!buffer || size == 0)
        return 0;
    std::string result = fallback ? fallback : "";
    size_t last = result.find_last_not_of(' ');
    result.erase(last == std::string::npos ? 0 : last + 1);
    bool mapped = IsMappedSaverEntry(section, key, file);
    // A mapped entry that is not present leaves the fallback in place. The file is not read for a
    // mapped entry, so the search below finds no lines.
    if (mapped && mappedSaverPresent)
        result = mappedSaver;
    std::string host;
    std::vector<std::string> lines;
    if (!mapped && ResolveProfile(file, host))
        lines = ReadLines(host);
    size_t begin = 0, end = 0;
    // Without a section or a key nothing is searched and the fallback is the result.
    if (section && key && FindSection(lines, section, begin, end)) {
        for (size_t i = begin; i < end; i++) {
            std::string value;
            if (IsKeyLine(lines[i], key, &value)) {
                // One pair of equal quotes around the value is removed. The length test keeps a
                // value that is a single quote mark, where the first and last character are the
                // same one.
                if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
                    value.back() == value[0])
                    value = value.substr(1, value.size() - 2);
                result = value;
                break;
            }
        }
    }
    // Leaves room for the terminator: a value of 10 characters in a buffer of 8 is cut to 7, and 7
    // is returned.
    size_t n = result.size() < size ? result.size() : size - 1;
    memcpy(buffer, result.data(), n);
    buffer[n] = 0;
    return (DWORD)n;
}

BOOL SystemParametersInfoA(UINT action, UINT uiParam, PVOID pvParam, UINT winIni) {
    // Only the change of the setting is a step; queries and other actions are not.
    if (action == SPI_SETSCREENSAVEACTIVE)
        HostStep();
    // Recorded before the forced failure, so refused calls can be seen too; they do not reach the
    // effect log or change the switch.
    parameterCalls.push_back(HostSystemParameter{action, uiParam, pvParam, winIni});
    if (systemParametersFail) {
        lastError = ERROR_ACCESS_DENIED;
        return FALSE;
    }
    HostLogEffect("spi " + std::to_string(action) + " " + std::to_string(uiParam));
    if (action == SPI_SETSCREENSAVEACTIVE)
        screenSaverActive = uiParam != 0;
    else if (action == SPI_GETSCREENSAVEACTIVE && pvParam)
        *(BOOL *)pvParam = screenSaverActive ? TRUE : FALSE;
    return TRUE;
}

// Starts nothing: the call is recorded and reported as a success (above 31).
UINT WinExec(LPCSTR commandLine, UINT show) {
    HostStep();
    std::string line = commandLine ? commandLine : "";
    // WinExec and CreateProcessW share this list and the form of the log line, so the order of
    // starts holds across both.
    programStarts.push_back(HostProgramStart{line, show});
    HostLogEffect("exec " + line);
    return 33;
}

BOOL CreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES process,
                    LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                    LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
    (void)application;
    (void)process;
    (void)thread;
    (void)inherit;
    (void)flags;
    (void)environment;
    (void)directory;
    HostStep();
    std::string line = HostCp1252FromWide(commandLine);
    // The show value in the startup data counts only when its flag is set; otherwise the field may
    // hold anything and the normal display is assumed.
    UINT show =
        startup && (startup->dwFlags & STARTF_USESHOWWINDOW) ? startup->wShowWindow : SW_SHOWNORMAL;
    programStarts.push_back(HostProgramStart{line, show});
    HostLogEffect("exec " + line);
    // Unnamed mutexes serve as process and thread handles: each gets its own number, and neither
    // the mutex tables nor the log are touched. Each call also sets the last error to 0.
    information->hProcess = CreateMutexA(NULL, FALSE, NULL);
    information->hThread = CreateMutexA(NULL, FALSE, NULL);
    information->dwProcessId = information->dwThreadId = 0;
    return TRUE;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    // A forced failure uses up one of the failures due and leaves the block count alone.
    if (localAllocFailures > 0) {
        localAllocFailures--;
        return NULL;
    }
    // A request for 0 bytes gets one byte, because malloc(0) may return null, which the caller
    // would take for a lack of memory.
    void *block =
        (flags & LMEM_ZEROINIT) ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1);
    if (block)
        localBlocks++;
    return block;
}

HLOCAL LocalFree(HLOCAL memory) {
    // Null is accepted and not counted, so the number of blocks in use falls only for blocks that
    // were really freed.
    if (memory) {
        free(memory);
        localBlocks--;
    }
    return NULL;
}
