/*
 * Implements the FileCalls interface on the Linux system calls, through one shared object without
 * state. Most methods forward their arguments and hand back the raw result, so a caller reads
 * errno after -1. Descriptors opened or duplicated here carry close-on-exec. Directory listing and
 * the ACL query combine several calls and turn their outcomes into a single result.
 */
#include "VeskCore/foundations/FileCalls.hpp"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vesk {
namespace {

class SystemFileCalls final : public FileCalls {
public:
    int lstat(const std::string& path, struct stat& status) override { return ::lstat(path.c_str(), &status); }
    // No mode is passed on here, so creating a file with O_CREAT belongs to openat, which takes
    // one.
    int open(const std::string& path, int flags) override { return ::open(path.c_str(), flags | O_CLOEXEC); }
    int openat(int directory, const std::string& name, int flags, mode_t mode) override {
        return ::openat(directory, name.c_str(), flags | O_CLOEXEC, mode);
    }
    int fstat(int descriptor, struct stat& status) override { return ::fstat(descriptor, &status); }
    int fstatat(int directory, const std::string& name, struct stat& status, int flags) override {
        return ::fstatat(directory, name.c_str(), &status, flags);
    }
    int mkdir(const std::string& path, mode_t mode) override { return ::mkdir(path.c_str(), mode); }
    int mkdirat(int directory, const std::string& name, mode_t mode) override {
        return ::mkdirat(directory, name.c_str(), mode);
    }
    ssize_t read(int descriptor, void* buffer, size_t count) override { return ::read(descriptor, buffer, count); }
    ssize_t write(int descriptor, const void* buffer, size_t count) override {
        return ::write(descriptor, buffer, count);
    }
    int fchmod(int descriptor, mode_t mode) override { return ::fchmod(descriptor, mode); }
    int fsync(int descriptor) override { return ::fsync(descriptor); }
    int renameat(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) override {
        return ::renameat(fromDirectory, from.c_str(), toDirectory, to.c_str());
    }
    // With RENAME_NOREPLACE the kernel refuses an existing target with EEXIST in the same step as
    // the rename, leaving no gap between a check and the move.
    int renameNoReplace(int fromDirectory, const std::string& from, int toDirectory, const std::string& to) override {
        return ::renameat2(fromDirectory, from.c_str(), toDirectory, to.c_str(), RENAME_NOREPLACE);
    }
    int unlinkat(int directory, const std::string& name, int flags) override {
        return ::unlinkat(directory, name.c_str(), flags);
    }
    int close(int descriptor) override { return ::close(descriptor); }

    int listDirectory(int directory, std::vector<std::string>& names) override {
        // fdopendir takes over the descriptor it is given and closedir closes it, so the stream
        // gets a duplicate and the caller's descriptor stays open.
        const int duplicate = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0) return -1;
        DIR* stream = ::fdopendir(duplicate);
        if (stream == nullptr) {
            // close may overwrite errno, and the caller needs the reason fdopendir failed.
            const int saved = errno;
            ::close(duplicate);
            errno = saved;
            return -1;
        }
        // The duplicate shares the file offset with the caller's descriptor.
        ::rewinddir(stream);
        // A failure before this point leaves the caller's list untouched; a read error later
        // leaves the names gathered so far.
        names.clear();
        for (;;) {
            // readdir returns null both at the end and on an error, and leaves errno alone at the
            // end. Clearing it before each call tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(stream);
            if (entry == nullptr) break;
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        // Taken before closedir, which may change errno itself.
        const int readError = errno;
        ::closedir(stream);
        if (readError != 0) {
            errno = readError;
            return -1;
        }
        return 0;
    }

    int linkat(int fromDirectory, const std::string& from, int toDirectory, const std::string& to, int flags) override {
        return ::linkat(fromDirectory, from.c_str(), toDirectory, to.c_str(), flags);
    }
    // F_SETLK does not wait: a conflicting lock held by another process makes it return -1 at
    // once. Such locks belong to the process, and closing any of its descriptors for the file
    // drops them.
    int setRecordLock(int descriptor, short lockType) override {
        struct flock lock {};
        lock.l_type = lockType;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        lock.l_len = 0;  // to the end of the file, however long it grows
        return ::fcntl(descriptor, F_SETLK, &lock);
    }

    uid_t realUserID() override { return ::getuid(); }

    int flock(int descriptor, int operation) override { return ::flock(descriptor, operation); }

    // The 0 is the lowest number the new descriptor may have, so the kernel picks the first free
    // one.
    int duplicateCloseOnExec(int descriptor) override { return ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0); }

    // An object has an ACL beyond its mode bits exactly when the POSIX ACL
    // attributes exist. (Reading the ACL itself would not tell: the library
    // builds one from the mode bits for every file.)
    int accessControlList(int descriptor, bool directory) override {
        // A zero size asks only for the attribute's length, so nothing is copied. Gives 1 when it
        // exists, 0 when it is absent or the file system does not support it, and -1 on other
        // errors.
        const auto present = [descriptor](const char* attribute) {
            if (::fgetxattr(descriptor, attribute, nullptr, 0) >= 0) return 1;
            if (errno == ENODATA || errno == ENOTSUP) return 0;
            return -1;
        };
        const int access = present("system.posix_acl_access");
        // Only directories carry a default ACL, so files stop here. A found access ACL or an error
        // also settles the result.
        if (access != 0 || !directory) return access;
        return present("system.posix_acl_default");
    }
};

}  // namespace

FileCalls& systemFileCalls() {
    // Built on the first call, with initialization that is thread-safe by the language, and shared
    // by every caller afterwards.
    static SystemFileCalls calls;
    return calls;
}

}  // namespace vesk
