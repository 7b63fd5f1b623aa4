// The registry of the host stand-in, keys and values in memory; the actions
// left for the next start and the temporary folder.
#include "control.h"
#include "control_registry.h"
#include "control_system.h"

#include <cstring>
#include <cwctype>
#include <map>

namespace {

// The bytes are the raw data as it was set, so text keeps its terminators and sizes count bytes,
// not characters.
struct Value {
    DWORD type;
    std::string bytes;
};

// A key knows nothing of its parent or its subkeys; the tree exists only in the full paths that
// index the map of keys.
struct Key {
    std::wstring name;                    // the last level, as first spelled
    std::map<std::wstring, Value> values; // by lower-case name
};

// The map is sorted, so all paths that share the prefix "key\" stand next to each other;
// RegEnumKeyExW walks that run.
std::map<std::wstring, Key> keys; // by lower-case full path, "hklm\software\..."
// A handle stands for a path, not for a Key object, so it outlives the deletion of its key. Calls
// that use one therefore check that the path is still in keys.
std::map<HKEY, std::wstring> handles;
uintptr_t nextHandle = 0x1000;
// Negative means no limit, 0 refuses each further change, and a positive number is how many
// changes still succeed.
int changesLeft = -1;

const wchar_t kDefaultTempPath[] = L"C:\\TEMP\\";
std::wstring tempPath = kDefaultTempPath;
std::vector<std::pair<std::string, std::string>> rebootActions;
std::string currentDirectory;

// Works on one unit at a time and so keeps the length, which MakeKey needs to use positions in one
// spelling for the other.
std::wstring Lower(std::wstring text) {
    for (wchar_t &c : text)
        c = (wchar_t)std::towlower((wint_t)c);
    return text;
}

// For log lines and the current directory, which are byte strings: a unit outside ASCII becomes
// one question mark.
std::string Narrow(const std::wstring &text) {
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? (char)c : '?';
    return out;
}

// The full path of SUBKEY below KEY, lower case (SPELLED: the same with
// SUBKEY as given); false for an unknown handle.
bool FullPath(HKEY key, const wchar_t *subKey, std::wstring &path,
              std::wstring *spelled = nullptr) {
    // The two predefined roots are recognised by value and have no entry in handles. With
    // HKEY_LOCAL_MACHINE and "Software\Foo" the result is "hklm\software\foo", and the spelled
    // form is "hklm\Software\Foo".
    if (key == HKEY_LOCAL_MACHINE)
        path = L"hklm";
    else if (key == HKEY_CURRENT_USER)
        path = L"hkcu";
    else if (handles.count(key))
        path = handles[key];
    else
        return false;
    // Must come before the subkey is added to the path below, because both forms start from the
    // same base.
    if (spelled)
        *spelled = path + (subKey && *subKey ? L"\\" + std::wstring(subKey) : L"");
    // A null or empty subkey means the key itself; adding a backslash for it would give a path
    // that matches no entry.
    if (subKey && *subKey)
        path += L"\\" + Lower(subKey);
    return true;
}

// Uses up one permitted change. After HostFailRegistryChangesAfter(2) two calls return true, then
// the counter rests at 0 and each later call returns false. Callers ask only when the change is
// otherwise possible, so a call with a bad handle costs nothing.
bool MayChange() {
    if (changesLeft == 0)
        return false;
    if (changesLeft > 0)
        changesLeft--;
    return true;
}

// Each call gives a new number, even for a path that is already open, so every successful open
// needs its own RegCloseKey.
HKEY NewHandle(const std::wstring &path) {
    HKEY handle = (HKEY)(nextHandle += 4);
    handles[handle] = path;
    return handle;
}

// The key at PATH, made with every level above it where missing, each new
// level named as SPELLED (PATH in its given letter case) spells it.
Key &MakeKey(const std::wstring &path, const std::wstring &spelled) {
    size_t start = 0;
    // Visits each prefix that ends before a backslash and then the whole path: "hklm",
    // "hklm\software", "hklm\software\foo". At the last one the position is npos, for which substr
    // takes everything.
    for (size_t at = path.find(L'\\');; start = at + 1, at = path.find(L'\\', at + 1)) {
        Key &level = keys[path.substr(0, at)];
        // An empty name marks a level that was just made. A level that exists keeps its first
        // spelling, whatever letter case later callers use.
        if (level.name.empty())
            level.name = spelled.substr(start, at == std::wstring::npos ? at : at - start);
        if (at == std::wstring::npos)
            return level;
    }
}

// The result of FullPath is ignored: for an unknown root the path stays empty.
std::wstring RootPath(HKEY root, const std::wstring &key) {
    std::wstring path;
    FullPath(root, key.c_str(), path);
    return path;
}

} // namespace

// Reads the maps directly, without a handle, a HostStep or a log entry. Either output may be null,
// and neither is written when the result is false.
bool HostRegistryValue(HKEY root, const std::wstring &key, const std::wstring &name, DWORD *type,
                       std::string *bytes) {
    auto k = keys.find(RootPath(root, key));
    if (k == keys.end())
        return false;
    auto v = k->second.values.find(Lower(name));
    if (v == k->second.values.end())
        return false;
    if (type)
        *type = v->second.type;
    if (bytes)
        *bytes = v->second.bytes;
    return true;
}

// A missing value, a value of another type and an empty text all give the same empty result;
// HostRegistryValue tells them apart.
std::wstring HostRegistryText(HKEY root, const std::wstring &key, const std::wstring &name) {
    DWORD type;
    std::string bytes;
    if (!HostRegistryValue(root, key, name, &type, &bytes) ||
        (type != REG_SZ && type != REG_MULTI_SZ))
        return L"";
    std::wstring units(bytes.size() / sizeof(WCHAR), L'\0');
    memcpy(&units[0], bytes.data(), units.size() * sizeof(WCHAR));
    // Strips the terminators first, so that only the separators between strings are left to become
    // bars: the units a, 0, b, 0, 0 turn into "a|b".
    while (!units.empty() && units.back() == 0)
        units.pop_back();
    for (wchar_t &c : units)
        if (c == 0)
            c = L'|';
    return units;
}

bool HostRegistryKeyExists(HKEY root, const std::wstring &key) {
    return keys.count(RootPath(root, key)) != 0;
}

// Puts a value in place without MayChange, HostStep or a log entry, so it works while changes are
// set to fail and does not use up the count.
void HostSetRegistryText(HKEY root, const std::wstring &key, const std::wstring &name,
                         const std::wstring &text) {
    // The terminator is stored too, as a program would pass it: "ab" takes three units.
    std::string bytes((const char *)text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    std::wstring path;
    std::wstring spelled;
    FullPath(root, key.c_str(), path, &spelled);
    MakeKey(path, spelled).values[Lower(name)] = Value{REG_SZ, bytes};
}

// Counts handles not yet closed; the predefined roots are not among them.
int HostRegistryKeysOpen() {
    return (int)handles.size();
}

void HostFailRegistryChangesAfter(int after) {
    changesLeft = after;
}

// The handle counter runs on, so a handle from before the reset is not given out again and stays
// unknown.
void HostResetRegistry() {
    keys.clear();
    handles.clear();
    changesLeft = -1;
}

const std::vector<std::pair<std::string, std::string>> &HostRebootActions() {
    return rebootActions;
}

// Only records the request, in call order, and does not look at the files. The log line leaves out
// an empty second name.
BOOL HostScheduleAtReboot(const std::string &existing, const std::string &newName) {
    rebootActions.push_back({existing, newName});
    HostLogEffect("at-reboot " + existing + (newName.empty() ? "" : " " + newName));
    return TRUE;
}

void HostSetTempPath(const std::wstring &path) {
    tempPath = path;
}

// Separate from HostResetRegistry: clearing the keys leaves the temporary folder, the reboot
// actions and the current directory as they are.
void HostResetRemoval() {
    tempPath = kDefaultTempPath;
    rebootActions.clear();
    currentDirectory.clear();
}

void HostSetCurrentDirectory(const std::string &path) {
    currentDirectory = path;
}

const std::string &HostCurrentDirectory() {
    return currentDirectory;
}

// The folder need not exist; its name is only remembered.
BOOL SetCurrentDirectoryW(LPCWSTR path) {
    if (!path)
        return FALSE;
    currentDirectory = Narrow(path);
    return TRUE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
    // The size counts the terminator, the result on success does not. The default path has 8
    // characters: a buffer of 8 gets the answer 9 and is left untouched, a buffer of 9 is filled
    // and the answer is 8.
    if (tempPath.size() + 1 > size)
        return (DWORD)tempPath.size() + 1;
    memcpy(buffer, tempPath.c_str(), (tempPath.size() + 1) * sizeof(WCHAR));
    return (DWORD)tempPath.size();
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition) {
    (void)reserved;
    (void)className;
    (void)options;
    (void)access;
    (void)security;
    std::wstring path;
    std::wstring spelled;
    if (!result || !FullPath(key, subKey, path, &spelled))
        return ERROR_FILE_NOT_FOUND;
    // Taken before MakeKey runs, since the disposition must tell how things stood before this
    // call.
    bool exists = keys.count(path) != 0;
    if (!exists) {
        // Only a real creation is a step and a change; opening an existing key is neither. Several
        // missing levels made at once count as one change and give one log line.
        HostStep();
        if (!MayChange())
            return ERROR_ACCESS_DENIED;
        MakeKey(path, spelled);
        HostLogEffect("regkey " + Narrow(path));
    }
    *result = NewHandle(path);
    if (disposition)
        *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return ERROR_SUCCESS;
}

// Makes no key, so it takes no step, uses up no change and logs nothing.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) {
    (void)options;
    (void)access;
    std::wstring path;
    if (!result || !FullPath(key, subKey, path) || !keys.count(path))
        return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(path);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE *data,
                       DWORD size) {
    (void)reserved;
    std::wstring path;
    // The handle may be known while its key has been deleted; without the second test the lookup
    // below would bring the key back.
    if (!FullPath(key, NULL, path) || !keys.count(path))
        return ERROR_INVALID_HANDLE;
    // The step comes before the permission, so a refused change counts as a step too, but it is
    // not logged.
    HostStep();
    if (!MayChange())
        return ERROR_ACCESS_DENIED;
    std::wstring n = name ? name : L"";
    // A null name and an empty one mean the same unnamed value. Exactly the given number of bytes
    // is kept; no terminator is added.
    keys[path].values[Lower(n)] = Value{type, std::string((const char *)data, size)};
    HostLogEffect("regset " + Narrow(path) + " " + Narrow(n));
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, BYTE *data,
                         LPDWORD size) {
    (void)reserved;
    std::wstring path;
    if (!FullPath(key, NULL, path) || !keys.count(path))
        return ERROR_INVALID_HANDLE;
    auto &values = keys[path].values;
    auto v = values.find(Lower(name ? name : L""));
    if (v == values.end())
        return ERROR_FILE_NOT_FOUND;
    if (type)
        *type = v->second.type;
    // Without a size pointer only the type can be asked for, as there is no way to tell how much
    // room the data has.
    if (!size)
        return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    DWORD need = (DWORD)v->second.bytes.size();
    // The caller's room must be read before the needed size overwrites it. With 6 stored bytes and
    // room for 4, the size becomes 6, the result is ERROR_MORE_DATA and the buffer is not touched.
    DWORD room = *size;
    *size = need;
    if (!data)
        return ERROR_SUCCESS;
    if (room < need)
        return ERROR_MORE_DATA;
    memcpy(data, v->second.bytes.data(), need);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    std::wstring path;
    if (!FullPath(key, subKey, path) || !keys.count(path))
        return ERROR_FILE_NOT_FOUND;
    auto below = keys.upper_bound(path);
    if (below != keys.end() && below->first.compare(0, path.size() + 1, path + L"\\") == 0)
        return ERROR_ACCESS_DENIED;
    HostStep();
    if (!MayChange())
        return ERROR_ACCESS_DENIED;
    // The values go with the key. Open handles on it stay in the table until they are closed, but
    // reading or setting values through them now fails.
    keys.erase(path);
    HostLogEffect("regdelete " + Narrow(path));
    return ERROR_SUCCESS;
}

// Closes the handle alone; the key stays. A second close of the same handle reports
// ERROR_INVALID_HANDLE.
LSTATUS RegCloseKey(HKEY key) {
    return handles.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPWSTR className, LPDWORD classSize, void *lastWrite) {
    (void)reserved;
    (void)className;
    (void)classSize;
    (void)lastWrite;
    std::wstring path;
    if (!FullPath(key, NULL, path) || !keys.count(path) || !name || !nameSize)
        return ERROR_INVALID_HANDLE;
    // The trailing backslash keeps siblings out: for "hklm\foo" it rules out "hklm\foobar".
    std::wstring prefix = path + L"\\";
    for (auto k = keys.upper_bound(prefix);
         k != keys.end() && k->first.compare(0, prefix.size(), prefix) == 0; ++k) {
        // Deeper levels are skipped first, so the index counts direct subkeys only. Index 1 passes
        // over the first subkey, drops to 0 and stops at the second. The order is that of the
        // lower-case names, so adding or deleting subkeys between calls shifts the indexes.
        if (k->first.find(L'\\', prefix.size()) != std::wstring::npos || index-- > 0)
            continue;
        const std::wstring &child = k->second.name;
        // On input the size counts the terminator, on output it does not. When the buffer is too
        // small, neither it nor the size is changed.
        if (child.size() + 1 > *nameSize)
            return ERROR_MORE_DATA;
        memcpy(name, child.c_str(), (child.size() + 1) * sizeof(WCHAR));
        *nameSize = (DWORD)child.size();
        return ERROR_SUCCESS;
    }
    return ERROR_NO_MORE_ITEMS;
}

// Compares unit by unit after lowering. The end of a string counts as 0, so a string that is the
// beginning of another sorts before it.
int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    for (;; a++, b++) {
        wint_t x = std::towlower((wint_t)*a);
        wint_t y = std::towlower((wint_t)*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}
