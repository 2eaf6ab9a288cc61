#pragma once
// The file-system calls that the owner-only stores make, behind one small
// interface, so that a test can make any single call fail and check that no
// failure leaves a torn file or a stray temporary file behind.
//
// Every call has the POSIX contract: -1 (or nullptr) with errno set on
// failure. Paths and names are passed as they are; no call follows a final
// symbolic link unless its flags say so.

#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

VESK_ENUM(FileCall, lstat, open, openat, fstat, fstatat, mkdir, mkdirat, read, write, fchmod, fsync, renameat,
          renameNoReplace, unlinkat, close, listDirectory, linkat, setRecordLock, flock, duplicate,
          accessControlList)

class FileCalls {
public:
    virtual ~FileCalls() = default;

    virtual int lstat(const std::string& path, struct stat& status) = 0;
    virtual int open(const std::string& path, int flags) = 0;
    virtual int openat(int directory, const std::string& name, int flags, mode_t mode) = 0;
    virtual int fstat(int descriptor, struct stat& status) = 0;
    virtual int fstatat(int directory, const std::string& name, struct stat& status, int flags) = 0;
    virtual int mkdir(const std::string& path, mode_t mode) = 0;
    virtual int mkdirat(int directory, const std::string& name, mode_t mode) = 0;
    virtual ssize_t read(int descriptor, void* buffer, size_t count) = 0;
    virtual ssize_t write(int descriptor, const void* buffer, size_t count) = 0;
    virtual int fchmod(int descriptor, mode_t mode) = 0;
    virtual int fsync(int descriptor) = 0;
    virtual int renameat(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) = 0;
    // Renames only when `to` does not exist; an existing `to` fails with EEXIST
    // and is left as it is (the check and the rename are one atomic step).
    virtual int renameNoReplace(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) = 0;
    virtual int unlinkat(int directory, const std::string& name, int flags) = 0;
    virtual int close(int descriptor) = 0;
    // The names in an open directory (without "." and ".."), read through a
    // duplicate of the descriptor, which stays open and unmoved. 0 or -1.
    virtual int listDirectory(int directory, std::vector<std::string>& names) = 0;
    // Hard-links `from` to `to`; an existing `to` fails with EEXIST and is never replaced.
    virtual int linkat(int fromDirectory, const std::string& from, int toDirectory, const std::string& to, int flags) = 0;
    // Sets (F_WRLCK) or releases (F_UNLCK) a record lock over the whole file
    // without waiting: a lock held by another process fails at once.
    virtual int setRecordLock(int descriptor, short lockType) = 0;
    // The process's real user id, which owns every file the stores accept.
    virtual uid_t realUserID() = 0;
    // An advisory whole-file lock (LOCK_EX, LOCK_SH, LOCK_UN, maybe LOCK_NB). 0 or -1.
    virtual int flock(int descriptor, int operation) = 0;
    // A new descriptor of the same open file, closed on exec. The descriptor or -1.
    virtual int duplicateCloseOnExec(int descriptor) = 0;
    // Whether the open object carries an access control list (for a directory
    // also a default one): 1 it does, 0 it carries none, -1 the test itself
    // failed (errno set), which callers take as "cannot show there is none".
    virtual int accessControlList(int descriptor, bool directory) = 0;
};

// The real calls of the running system.
FileCalls& systemFileCalls();

// An open descriptor that is closed when the owner goes away. For read-only
// and directory descriptors, where a failing close loses nothing.
class ScopedDescriptor {
public:
    ScopedDescriptor() = default;
    ScopedDescriptor(FileCalls& calls, int descriptor) : calls_(&calls), descriptor_(descriptor) {}
    ScopedDescriptor(ScopedDescriptor&& other) noexcept : calls_(other.calls_), descriptor_(other.release()) {}
    ScopedDescriptor& operator=(ScopedDescriptor&& other) noexcept {
        if (this != &other) {
            reset();
            calls_ = other.calls_;
            descriptor_ = other.release();
        }
        return *this;
    }
    ScopedDescriptor(const ScopedDescriptor&) = delete;
    ScopedDescriptor& operator=(const ScopedDescriptor&) = delete;
    ~ScopedDescriptor() { reset(); }

    int get() const { return descriptor_; }
    int release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }
    void reset() {
        if (descriptor_ >= 0 && calls_ != nullptr) calls_->close(descriptor_);
        descriptor_ = -1;
    }

private:
    FileCalls* calls_ = nullptr;
    int descriptor_ = -1;
};

}  // namespace vesk
