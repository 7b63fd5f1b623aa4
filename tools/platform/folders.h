// Folders and new files below a folder the user named, reached one name at a
// time through open folder handles, so that no link and no folder swapped in
// during the run can lead a write anywhere else. Every directory-handle call
// of the tools lives in folders_posix.cpp (POSIX) or folders_win32.cpp
// (Windows); folders_common.cpp holds what they share.
#ifndef QMINST_TOOLS_FOLDERS_H
#define QMINST_TOOLS_FOLDERS_H

#include <cstddef>
#include <cstdint>
#include <string>

// What a name in a folder stands for, seen without following a link and
// without opening it (a FIFO is never opened, so it cannot block).
enum class NameKind { Missing, File, Folder, Other }; // Other: a link, FIFO, device or socket

// Names inside a folder are single components: never empty, ".", ".." or
// holding a '/'. Every function taking one refuses any other with EINVAL.
bool IsPlainName(const std::string &name);
// What a function taking a name that is not plain returns (errno EINVAL).
std::string PlainNameRefused();

// An open folder; closed when it goes. Holds on to the folder itself, not
// its path: when a folder is renamed or swapped for a link during the run,
// what is opened inside it stays inside it.
class Folder {
  public:
    Folder() = default;
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    ~Folder();
    bool IsOpen() const { return handle_ >= 0; }

    // Each returns empty on success, else the reason, to be shown after the
    // folder's path and ": " ("a symbolic link, never followed", or the
    // system's reason).

    // Opens PATH, the user's own folder (links in it are followed, as the
    // user named them); makes it first when MAKE and it is missing, and
    // remembers it as made. Without MAKE, a missing PATH leaves OUT closed
    // and is no error.
    static std::string OpenTop(const std::string &path, bool make, Folder &out);
    // Opens NAME inside this folder as a folder, never following a link;
    // makes it (mode 0777 less the umask) first when MAKE and it is missing,
    // and remembers it as made. A link or a file at NAME is refused, never
    // replaced. Without MAKE, a missing NAME leaves OUT closed and is no
    // error.
    std::string OpenChild(const std::string &name, bool make, Folder &out) const;
    // What NAME is in this folder; Missing also when the folder is not open.
    NameKind KindOf(const std::string &name) const;
    // Whether NAME in this folder, not followed when a link, is the file
    // whose port::FileInfo identity is VOLUME and INDEX (a hard link of it
    // included); false also when the folder is not open.
    bool IsFile(const std::string &name, uint64_t volume, uint64_t index) const;

  private:
    friend class NewFile;
    static void Release(intptr_t handle); // closes a handle_
    intptr_t handle_ = -1;                // a directory descriptor here, a HANDLE on Windows
};

// Removes the folders that OpenTop and OpenChild made in this run and that
// are empty now, the deepest first; a folder that holds anything stays. Then
// forgets them all, so that a later run in the same process (the reading
// fuzzer runs extract again and again) has the whole table of made folders.
void RemoveEmptyMadeFolders();

// The most temporary files live at once; extract sizes its batches of work
// so that the files in flight fit, whatever -j asks for.
constexpr int MAX_NEW_FILES = 4096;

// What NewFile::Commit made of a finished file.
enum class CommitOutcome {
    Moved,        // it is in place under the target's name
    TargetExists, // without REPLACE, a file already had the target's name: it stays
    Failed        // it could not be closed or moved: the reason says why
};
struct CommitResult {
    CommitOutcome outcome = CommitOutcome::Moved;
    std::string reason; // Failed: the system's reason, for a message; else empty
};

// A file written under a unique temporary name in its target's folder,
// made exclusively (never an existing name, never through a link), and
// moved over the target only by Commit. Until then it is removed when the
// NewFile goes, and when a request from outside ends the run (see
// CleanUpOnSignals). Its Folder must stay open while it lives. Move-only.
class NewFile {
  public:
    NewFile() = default;
    NewFile(NewFile &&other) noexcept;
    NewFile &operator=(NewFile &&other) noexcept;
    NewFile(const NewFile &) = delete;
    NewFile &operator=(const NewFile &) = delete;
    ~NewFile();
    bool IsOpen() const { return slot_ >= 0; }

    // Makes the temporary file in FOLDER for the target NAME. Empty on
    // success; else the system's reason. At most MAX_NEW_FILES live at once.
    static std::string Create(const Folder &folder, const std::string &name, NewFile &out);
    // Appends SIZE bytes; false when they were not all written, errno saying why.
    bool Write(const char *data, size_t size);
    // Gives the file the mode 0666 less the umask and closes it, so that a
    // finished file waiting for Commit holds no descriptor; it keeps its
    // temporary name. Empty on success; else the reason, and it is removed.
    std::string Close();
    // Closes the file when that is not done, then moves it over the target.
    // REPLACE: whatever is at the target that is not a folder (a file, a
    // link, a FIFO) is replaced as a name, never opened or written through;
    // else an existing target stays and the outcome is TargetExists. Unless
    // Moved, the file is removed.
    CommitResult Commit(bool replace);

  private:
    // Commit's move of the closed file over the target.
    CommitResult MoveClosed(bool replace);
    void Discard();
    int slot_ = -1;      // in the table of live temporary files, which holds its folder and name
    intptr_t file_ = -1; // the open file: a descriptor here, a HANDLE on Windows; -1 once closed
    std::string target_;
};

// From now on a request that ends the run (port::OnEndingSignal's, with
// what it says of the file-size limit) first removes the live temporary
// files and the empty folders made in this run; no file is made after it.
void CleanUpOnSignals();

#endif
