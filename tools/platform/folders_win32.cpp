// The Windows forms of folders.h. Names inside a folder are opened relative
// to its handle (NtCreateFile with a root directory, the form of openat that
// Windows has), with FILE_OPEN_REPARSE_POINT, so that no symbolic link or
// junction is ever followed; new files are made with FILE_CREATE (never an
// existing name) and renamed into place, or removed, through a handle of
// their own.
#include "folders.h"

#include "port.h"

#include <windows.h>
#include <winternl.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr int MAX_MADE_FOLDERS = 16;
const NTSTATUS STATUS_NAME_COLLISION = (NTSTATUS)0xC0000035;
const NTSTATUS STATUS_NAME_NOT_FOUND = (NTSTATUS)0xC0000034;
const ULONG SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Folders are opened to look names up in and to be removed when made here.
const ACCESS_MASK FOLDER_ACCESS =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The live temporary files and the folders made in this run. The console
// handler is an ordinary thread: it takes the lock, so it waits for a file
// being made, and no file is made after it.
struct LiveFile {
    bool taken = false;
    HANDLE file = nullptr;   // null once closed
    HANDLE folder = nullptr; // the NewFile's Folder's, which stays open while it lives
    std::wstring name;
    std::wstring target; // the name Commit gives it, in the same folder
};
struct MadeFolder {
    HANDLE parent = nullptr; // null: NAME is the user's path
    std::wstring name;
};
std::mutex Lock;
std::vector<LiveFile> LiveFiles(MAX_NEW_FILES);
std::vector<MadeFolder> MadeFolders;
bool Ending = false;

std::string Reason() {
    return strerror(errno);
}

std::string Failed(NTSTATUS status) {
    errno = port::ErrnoOf(RtlNtStatusToDosError(status));
    return Reason();
}

// NtCreateFile of NAME inside PARENT, never following a reparse point.
NTSTATUS OpenAt(HANDLE parent, const std::wstring &name, ACCESS_MASK access, ULONG share,
                ULONG disposition, ULONG options, HANDLE &out) {
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t *>(name.c_str());
    text.Length = text.MaximumLength = (USHORT)(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK io;
    return NtCreateFile(
        &out, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share,
        disposition, options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

bool MarkForDeletion(HANDLE h) {
    FILE_DISPOSITION_INFORMATION info = {TRUE};
    IO_STATUS_BLOCK io;
    return NT_SUCCESS(NtSetInformationFile(h, &io, &info, sizeof info,
                                           (FILE_INFORMATION_CLASS)FileDispositionInformation));
}

HANDLE Duplicate(HANDLE h) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// Called with the lock held.
void RememberMade(HANDLE parent, const std::wstring &name) {
    assert(MadeFolders.size() < MAX_MADE_FOLDERS);
    if (MadeFolders.size() >= MAX_MADE_FOLDERS)
        return;
    MadeFolders.push_back(MadeFolder{parent ? Duplicate(parent) : nullptr, name});
}

// Called with the lock held. A folder that holds anything is not removed.
void RemoveMadeFolders() {
    for (size_t i = MadeFolders.size(); i-- > 0;) {
        const MadeFolder &m = MadeFolders[i];
        if (!m.parent) {
            RemoveDirectoryW(m.name.c_str());
            continue;
        }
        HANDLE h;
        if (NT_SUCCESS(
                OpenAt(m.parent, m.name, DELETE, SHARE_ALL, FILE_OPEN, FILE_DIRECTORY_FILE, h))) {
            MarkForDeletion(h);
            CloseHandle(h);
        }
    }
}

// Called with the lock held: removes the temporary file of F, open or closed.
void RemoveLive(const LiveFile &f) {
    HANDLE h = f.file;
    if (!h && !NT_SUCCESS(OpenAt(f.folder, f.name, DELETE, SHARE_ALL, FILE_OPEN,
                                 FILE_NON_DIRECTORY_FILE, h)))
        return;
    MarkForDeletion(h);
    if (h != f.file)
        CloseHandle(h);
}

// What an ending request does first: no file is made from then on, and
// every live file and the folders made in this run are removed.
void CleanUp() {
    std::lock_guard<std::mutex> held(Lock);
    Ending = true;
    for (const LiveFile &f : LiveFiles) {
        if (f.taken)
            RemoveLive(f);
    }
    RemoveMadeFolders();
}

// What the opened H is.
NameKind KindOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION about;
    if (!GetFileInformationByHandle(h, &about))
        return NameKind::Other;
    if (about.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return NameKind::Other;
    return about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? NameKind::Folder : NameKind::File;
}

NameKind KindAt(HANDLE parent, const std::wstring &name) {
    HANDLE h;
    if (!NT_SUCCESS(OpenAt(parent, name, FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN, 0, h)))
        return NameKind::Missing;
    NameKind kind = KindOfHandle(h);
    CloseHandle(h);
    return kind;
}

// The path of the open H as the file system names it, without its volume
// (GetFileInformationByHandleEx's FileNameInfo); false when it cannot be told.
bool PathOfHandle(HANDLE h, std::wstring &path) {
    std::vector<char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    FILE_NAME_INFO *info = (FILE_NAME_INFO *)buffer.data();
    if (!GetFileInformationByHandleEx(h, FileNameInfo, info, (DWORD)buffer.size()))
        return false;
    path.assign(info->FileName, info->FileNameLength / sizeof(wchar_t));
    return true;
}

// Whether CHILD, opened as NAME inside PARENT, is that name of that folder
// and not a folder elsewhere. On Windows a link opens as itself and is
// refused before this; Wine shows a Unix symbolic link to a folder as a plain
// folder and opens its target, which then has a path of its own: its folder
// is not PARENT, or its name is not NAME.
bool IsChildOf(HANDLE parent, const std::wstring &name, HANDLE child) {
    std::wstring above, path;
    if (!PathOfHandle(parent, above) || !PathOfHandle(child, path))
        return false;
    if (!above.empty() && above.back() == L'\\')
        above.pop_back();
    size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos)
        return false;
    // Compared as Windows compares names: without regard to case.
    return CompareStringOrdinal(path.c_str(), (int)cut, above.c_str(), (int)above.size(), TRUE) ==
               CSTR_EQUAL &&
           CompareStringOrdinal(path.c_str() + cut + 1, -1, name.c_str(), (int)name.size(), TRUE) ==
               CSTR_EQUAL;
}

// Why NAME in PARENT could not be opened as a folder, given the STATUS.
std::string NotAFolder(HANDLE parent, const std::wstring &name, NTSTATUS status) {
    NameKind kind = KindAt(parent, name);
    if (kind == NameKind::Other)
        return "a symbolic link, never followed";
    if (kind == NameKind::File)
        return "not a folder";
    return Failed(status);
}

} // namespace

bool IsPlainName(const std::string &name) {
    // Also no '\\' and no ':' (which would name a stream of a file).
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

void Folder::Release(intptr_t handle) {
    CloseHandle((HANDLE)handle);
}

std::string Folder::OpenTop(const std::string &path, bool make, Folder &out) {
    out = Folder();
    std::wstring wide;
    if (!port::WidePath(path, wide))
        return Reason();
    if (make) {
        std::lock_guard<std::mutex> held(Lock);
        if (CreateDirectoryW(wide.c_str(), nullptr))
            RememberMade(nullptr, wide);
        else if (GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = port::ErrnoOf(GetLastError());
            return Reason();
        }
    }
    // The user's own path: links in it are followed, as the user named them.
    HANDLE h = CreateFileW(wide.c_str(), FOLDER_ACCESS, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (!make && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
            return "";
        errno = port::ErrnoOf(error);
        return Reason();
    }
    if (KindOfHandle(h) != NameKind::Folder) {
        CloseHandle(h);
        return "not a folder";
    }
    out.handle_ = (intptr_t)h;
    return "";
}

NameKind Folder::KindOf(const std::string &name) const {
    std::wstring wide;
    if (handle_ < 0 || !IsPlainName(name) || !port::Utf16(name, wide))
        return NameKind::Missing;
    return KindAt((HANDLE)handle_, wide);
}

bool Folder::IsFile(const std::string &name, uint64_t volume, uint64_t index) const {
    HANDLE h;
    std::wstring wide;
    if (handle_ < 0 || !IsPlainName(name) || !port::Utf16(name, wide) ||
        !NT_SUCCESS(
            OpenAt((HANDLE)handle_, wide, FILE_READ_ATTRIBUTES, SHARE_ALL, FILE_OPEN, 0, h)))
        return false;
    BY_HANDLE_FILE_INFORMATION about;
    bool same = GetFileInformationByHandle(h, &about) && about.dwVolumeSerialNumber == volume &&
                ((uint64_t)about.nFileIndexHigh << 32 | about.nFileIndexLow) == index;
    CloseHandle(h);
    return same;
}

std::string Folder::OpenChild(const std::string &name, bool make, Folder &out) const {
    out = Folder();
    if (!IsPlainName(name))
        return PlainNameRefused();
    HANDLE parent = (HANDLE)handle_;
    std::wstring wide;
    if (!port::Utf16(name, wide))
        return Reason();
    HANDLE h = nullptr;
    NTSTATUS status = STATUS_NAME_COLLISION;
    if (make) {
        // Made and opened in one step; remembered while the lock is held.
        std::lock_guard<std::mutex> held(Lock);
        status =
            OpenAt(parent, wide, FOLDER_ACCESS, SHARE_ALL, FILE_CREATE, FILE_DIRECTORY_FILE, h);
        if (NT_SUCCESS(status))
            RememberMade(parent, wide);
    }
    if (status == STATUS_NAME_COLLISION)
        status = OpenAt(parent, wide, FOLDER_ACCESS, SHARE_ALL, FILE_OPEN, FILE_DIRECTORY_FILE, h);
    if (!NT_SUCCESS(status))
        return !make && status == STATUS_NAME_NOT_FOUND ? "" : NotAFolder(parent, wide, status);
    // A reparse point opens as itself: a link to a folder is refused here.
    if (KindOfHandle(h) != NameKind::Folder || !IsChildOf(parent, wide, h)) {
        CloseHandle(h);
        return "a symbolic link, never followed";
    }
    out.handle_ = (intptr_t)h;
    return "";
}

void RemoveEmptyMadeFolders() {
    std::lock_guard<std::mutex> held(Lock);
    RemoveMadeFolders();
    for (const MadeFolder &m : MadeFolders)
        if (m.parent)
            CloseHandle(m.parent);
    MadeFolders.clear();
}

std::string NewFile::Create(const Folder &folder, const std::string &name, NewFile &out) {
    out = NewFile();
    if (!IsPlainName(name))
        return PlainNameRefused();
    std::wstring target; // refused before any file is made: Commit's move needs it
    if (!port::Utf16(name, target))
        return Reason();
    std::lock_guard<std::mutex> held(Lock);
    int slot = -1;
    for (int i = 0; i < MAX_NEW_FILES && slot < 0; i++) {
        if (!LiveFiles[i].taken)
            slot = i;
    }
    if (slot < 0)
        return "too many files at once";
    if (Ending) {
        errno = EINTR;
        return Reason();
    }
    HANDLE dir = (HANDLE)folder.handle_;
    HANDLE h = nullptr;
    std::wstring temp;
    NTSTATUS status = STATUS_NAME_COLLISION;
    for (int i = 0; i < port::TEMPORARY_NAME_TRIES && status == STATUS_NAME_COLLISION; i++) {
        char random[port::TEMPORARY_NAME_SIZE];
        port::TemporaryName(random);
        port::Utf16(random, temp);
        // Others may read it; DELETE, so that it can be renamed and removed by its handle.
        status = OpenAt(dir, temp, GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
    }
    if (!NT_SUCCESS(status))
        return Failed(status);
    LiveFiles[slot] = LiveFile{true, h, dir, temp, std::move(target)};
    out.slot_ = slot;
    out.file_ = (intptr_t)h;
    out.target_ = name;
    return "";
}

bool NewFile::Write(const char *data, size_t size) {
    assert(file_ >= 0);
    while (size > 0) {
        DWORD n = 0;
        DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size;
        if (!WriteFile((HANDLE)file_, data, chunk, &n, nullptr)) {
            errno = port::ErrnoOf(GetLastError());
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

std::string NewFile::Close() {
    assert(slot_ >= 0);
    if (file_ < 0)
        return "";
    std::lock_guard<std::mutex> held(Lock);
    BOOL closed = CloseHandle((HANDLE)file_);
    DWORD error = GetLastError();
    file_ = -1;
    LiveFiles[slot_].file = nullptr;
    if (closed)
        return "";
    errno = port::ErrnoOf(error);
    std::string reason = Reason();
    RemoveLive(LiveFiles[slot_]);
    LiveFiles[slot_] = LiveFile();
    slot_ = -1;
    return reason;
}

CommitResult NewFile::MoveClosed(bool replace) {
    assert(slot_ >= 0 && file_ < 0);
    CommitResult result;
    std::lock_guard<std::mutex> held(Lock); // once renamed, the handler must not remove it
    LiveFile &live = LiveFiles[slot_];
    HANDLE h = nullptr;
    NTSTATUS status =
        OpenAt(live.folder, live.name, DELETE, SHARE_ALL, FILE_OPEN, FILE_NON_DIRECTORY_FILE, h);
    if (NT_SUCCESS(status)) {
        const std::wstring &target = live.target;
        std::vector<char> buffer(sizeof(FILE_RENAME_INFORMATION) + target.size() * sizeof(wchar_t));
        FILE_RENAME_INFORMATION *info = (FILE_RENAME_INFORMATION *)buffer.data();
        // A rename replaces the name: a link at the target is never written through.
        info->ReplaceIfExists = replace ? TRUE : FALSE;
        info->RootDirectory = live.folder;
        info->FileNameLength = (ULONG)(target.size() * sizeof(wchar_t));
        memcpy(info->FileName, target.data(), info->FileNameLength);
        IO_STATUS_BLOCK io;
        status = NtSetInformationFile(h, &io, info, (ULONG)buffer.size(),
                                      (FILE_INFORMATION_CLASS)FileRenameInformation);
        if (!NT_SUCCESS(status))
            MarkForDeletion(h);
        CloseHandle(h);
    }
    if (!NT_SUCCESS(status)) {
        if (!replace && status == STATUS_NAME_COLLISION)
            result.outcome = CommitOutcome::TargetExists;
        else
            result = {CommitOutcome::Failed, Failed(status)};
        RemoveLive(live); // when it could not be opened
    }
    live = LiveFile();
    slot_ = -1;
    return result;
}

void NewFile::Discard() {
    if (slot_ < 0)
        return;
    std::lock_guard<std::mutex> held(Lock);
    RemoveLive(LiveFiles[slot_]);
    if (file_ >= 0)
        CloseHandle((HANDLE)file_);
    file_ = -1;
    LiveFiles[slot_] = LiveFile();
    slot_ = -1;
}

void CleanUpOnSignals() {
    port::OnEndingSignal(CleanUp);
}
