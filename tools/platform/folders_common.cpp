// What both forms of folders.h share: moving and closing.
#include "folders.h"

#include <cassert>
#include <cerrno>
#include <cstring>
#include <utility>

// Sets errno as well as returning its text, so a caller can use either.
std::string PlainNameRefused() {
    errno = EINVAL;
    return strerror(EINVAL);
}

Folder::Folder(Folder &&other) noexcept : handle_(other.handle_) {
    // -1 means empty; otherwise both destructors would release the same handle.
    other.handle_ = -1;
}

Folder &Folder::operator=(Folder &&other) noexcept {
    if (this != &other) {
        if (handle_ >= 0)
            Release(handle_);
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

Folder::~Folder() {
    if (handle_ >= 0)
        Release(handle_);
}

NewFile::NewFile(NewFile &&other) noexcept
    : slot_(other.slot_), file_(other.file_), target_(std::move(other.target_)) {
    // With slot_ at -1, Discard returns at once, so the moved-from object cannot remove a file it
    // no longer owns.
    other.slot_ = -1;
    other.file_ = -1;
}

NewFile &NewFile::operator=(NewFile &&other) noexcept {
    if (this != &other) {
        // Removes an uncommitted temporary file before its slot number is overwritten.
        Discard();
        slot_ = other.slot_;
        file_ = other.file_;
        target_ = std::move(other.target_);
        other.slot_ = -1;
        other.file_ = -1;
    }
    return *this;
}

NewFile::~NewFile() {
    Discard();
}

CommitResult NewFile::Commit(bool replace) {
    // Commit works once: success and failure both leave slot_ at -1.
    assert(slot_ >= 0);
    std::string reason = Close();
    // A failed Close has already removed the file and freed the slot, which MoveClosed needs.
    if (!reason.empty())
        return {CommitOutcome::Failed, reason};
    return MoveClosed(replace);
}
