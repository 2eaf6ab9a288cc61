/*
 * Decides whether root alone controls a path, by checking owner and write bits on the file and on
 * each directory up to "/". The path helpers use lstat, so a symbolic link fails the type check
 * instead of being followed. SealedFile::open works on the opened descriptor first, then checks
 * the ancestors, and last compares the descriptor with what the path names.
 */
#include "platform/sealedpath/SealedPath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vesk {

namespace {

// Purely textual: "/usr/tool" gives "/usr", and "/tool" gives "/". The parent of "/" is "/"
// itself, which lets the walk in hasSealedAncestors end there.
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return "/";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool sealedStatus(const struct stat& status) { return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

bool isSealedPathElement(const std::string& path, bool directory) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return false;
    if (directory ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode)) return false;
    return sealedStatus(status);
}

bool hasSealedAncestors(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    // "/" is itself checked before the walk succeeds, since the test for it comes after the
    // element check.
    for (std::string directory = parentOf(path);; directory = parentOf(directory)) {
        if (!isSealedPathElement(directory, true)) return false;
        if (directory == "/") return true;
    }
}

SealedFile::~SealedFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool SealedFile::isExecutable() const {
    struct stat status {};
    return ::fstat(descriptor_, &status) == 0 && (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

Result<SealedFile, SealedFile::Problem> SealedFile::open(const std::string& path) {
    if (path.empty() || path.front() != '/') return fail(Problem::openFailed);
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the regular-file check below
    // then rejects it. O_NOFOLLOW covers the last component only, so links among the directories
    // are left to hasSealedAncestors.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return fail(errno == ENOENT ? Problem::missing : Problem::openFailed);
    // From here the object owns the descriptor, so each early return closes it.
    SealedFile file(descriptor);
    struct stat opened {};
    struct stat atPath {};
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) return fail(Problem::openFailed);
    if (!sealedStatus(opened)) return fail(Problem::notSealed);
    // The directories are checked after the open: once they are root's alone,
    // the name can no longer be pointed at another file, so the file opened is
    // the one still at the path.
    if (!hasSealedAncestors(path)) return fail(Problem::notSealed);
    // Device and inode together identify a file, so a name that was switched to another file after
    // the open is refused here.
    if (::lstat(path.c_str(), &atPath) != 0 || atPath.st_dev != opened.st_dev || atPath.st_ino != opened.st_ino)
        return fail(Problem::notSealed);
    return file;
}

}  // namespace vesk
