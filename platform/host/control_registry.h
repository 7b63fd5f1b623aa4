// Test controls of the host stand-in's registry, of the actions left for the
// next start of Windows and of the temporary folder.
#ifndef QMINST_HOST_CONTROL_REGISTRY_H
#define QMINST_HOST_CONTROL_REGISTRY_H

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

// The registry lives in memory below HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER; key and value names match without regard to case, as
// on Windows. Creating a key makes every level above it.
//
// A value's type and its bytes as written; false when the key or value is
// missing.
bool HostRegistryValue(HKEY root, const std::wstring &key, const std::wstring &name, DWORD *type,
                       std::string *bytes);
// A REG_SZ value as text; a REG_MULTI_SZ as its strings joined by '|'.
// Empty when missing.
std::wstring HostRegistryText(HKEY root, const std::wstring &key, const std::wstring &name);
bool HostRegistryKeyExists(HKEY root, const std::wstring &key);
// Sets a REG_SZ value, making the key.
void HostSetRegistryText(HKEY root, const std::wstring &key, const std::wstring &name,
                         const std::wstring &text);
// Keys opened or created and not yet closed.
int HostRegistryKeysOpen();
// After AFTER more registry changes that succeed (a value set, a key made or
// deleted), every further change fails with ERROR_ACCESS_DENIED, as for a
// user without the right to HKEY_LOCAL_MACHINE, until AFTER is negative.
void HostFailRegistryChangesAfter(int after);
// Empties the registry and clears the fault.
void HostResetRegistry();

// MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT: (from, to) in order, TO
// empty for a removal; nothing is moved.
const std::vector<std::pair<std::string, std::string>> &HostRebootActions();
BOOL HostScheduleAtReboot(const std::string &existing, const std::string &newName);

// What GetTempPathW reports (default "C:\TEMP\", with its backslash).
void HostSetTempPath(const std::wstring &path);

// The process's current directory, as Windows names it (empty: none the
// tests care about, the default); RemoveDirectoryW refuses it.
void HostSetCurrentDirectory(const std::string &path);
const std::string &HostCurrentDirectory();

// Forgets the reboot actions, the temporary folder's setting and the
// current directory.
void HostResetRemoval();

#endif
