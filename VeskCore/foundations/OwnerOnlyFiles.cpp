/*
 * Holds stored files to the real user by checking owner and mode bits, and changes a file by
 * writing a complete copy beside it and renaming that over the old name. A caller opens the
 * directory first and passes its descriptor to the functions that read, lock and replace, which
 * name entries relative to it. A locked replace runs in a fixed order: lock, clear stale
 * temporaries, write and sync the copy, check the target, rename, sync the directory.
 * TemporaryFile carries the cleanup, so an early return in that sequence needs no code of its own.
 */
#include "VeskCore/foundations/OwnerOnlyFiles.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <utility>
#include <vector>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {
namespace {

constexpr std::string_view temporarySuffix = ".tmp";

}  // namespace

bool isOwnerOnlyFile(const struct stat& status, uid_t user) {
    // Only group and other bits count: 0600 and 0400 pass, while 0640 fails because 0640 & 077
    // leaves 040.
    return status.st_uid == user && (status.st_mode & 077) == 0;
}

bool isOwnerOnlyDirectory(const struct stat& status, uid_t user) {
    return status.st_uid == user && (status.st_mode & 0777) == 0700;
}

Result<ScopedDescriptor, DirectoryProblem> openOwnerOnlyDirectory(FileCalls& calls, const std::string& path) {
    struct stat status {};
    if (calls.lstat(path, status) != 0)
        return fail(errno == ENOENT ? DirectoryProblem::missing : DirectoryProblem::statFailed);
    // Caught here so that a link gets its own answer; the open below would refuse it too, but as
    // notDirectory.
    if (S_ISLNK(status.st_mode)) return fail(DirectoryProblem::symlink);
    const int descriptor = calls.open(path, O_RDONLY | O_NOFOLLOW | O_DIRECTORY);
    if (descriptor < 0) return fail(DirectoryProblem::notDirectory);
    ScopedDescriptor directory(calls, descriptor);
    // Asked again of the open descriptor, because the path may have come to name something else
    // since the lstat. The checks below then hold for the very directory that is returned.
    if (calls.fstat(directory.get(), status) != 0) return fail(DirectoryProblem::statFailed);
    if (!S_ISDIR(status.st_mode)) return fail(DirectoryProblem::notDirectory);
    if (!isOwnerOnlyDirectory(status, calls.realUserID())) return fail(DirectoryProblem::insecure);
    return directory;
}

bool createDirectoryIfMissing(FileCalls& calls, const std::string& path) {
    // EEXIST says only that the name is taken, perhaps by a file, so a caller that needs a
    // directory must check the kind itself.
    return calls.mkdir(path, 0700) == 0 || errno == EEXIST;
}

Result<void, DirectoryPathProblem> createDirectoryPath(FileCalls& calls, const std::string& path) {
    // Each leading part in turn, "/a", "/a/b", ...; an empty part (a doubled
    // or trailing slash) adds nothing.
    std::string last;
    // "/a//b/" tries "/a", skips "/a/", makes "/a//b" and skips the whole text with its trailing
    // slash, so `last` ends as "/a//b". The search starts at 1 to pass over a leading slash.
    for (std::size_t end = path.find('/', 1); ; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        if (!part.empty() && part.back() != '/') {
            if (!createDirectoryIfMissing(calls, part)) return fail(DirectoryPathProblem::createFailed);
            last = part;
        }
        if (end == std::string::npos) break;
    }
    // Reached with an empty path or one of slashes alone, where no part was tried.
    if (last.empty()) return fail(DirectoryPathProblem::createFailed);
    // What was there already may be a file or a link by that name, or another user's folder.
    struct stat status {};
    if (calls.lstat(last, status) != 0) return fail(DirectoryPathProblem::statFailed);
    if (!S_ISDIR(status.st_mode)) return fail(DirectoryPathProblem::notDirectory);
    if (status.st_uid != calls.realUserID()) return fail(DirectoryPathProblem::notOwned);
    return {};
}

Result<std::optional<Bytes>, FileReadProblem> readOwnerOnlyFile(FileCalls& calls, int directory,
                                                                const std::string& name, std::size_t maximumBytes) {
    using Kind = BoundedFileReader::Error::Kind;
    auto problem = [](const BoundedFileReader::Error& error) {
        switch (error.kind) {
            case Kind::openFailed:
                return error.systemError == ELOOP ? FileReadProblem::symlink : FileReadProblem::openFailed;
            case Kind::statFailed: return FileReadProblem::statFailed;
            case Kind::notRegular: return FileReadProblem::notRegular;
            case Kind::tooLarge: return FileReadProblem::tooLarge;
            case Kind::readFailed: return FileReadProblem::readFailed;
        }
        return FileReadProblem::readFailed;
    };
    auto file = BoundedFileReader::open(directory, name);
    if (!file) {
        // A missing file is a successful, empty result; other open failures stay errors, so that a
        // caller can't take an unreadable file for one not yet written.
        if (file.error().kind == Kind::openFailed && file.error().systemError == ENOENT) return std::optional<Bytes>();
        return fail(problem(file.error()));
    }
    // Judged by the status of the opened file, before any of its content is read.
    if (!isOwnerOnlyFile(file->status(), calls.realUserID())) return fail(FileReadProblem::insecure);
    auto content = BoundedFileReader::readAll(*file, maximumBytes);
    if (!content) return fail(problem(content.error()));
    return std::optional<Bytes>(std::move(content).value());
}

bool lockDirectoryUntilClosed(FileCalls& calls, int directory) { return calls.flock(directory, LOCK_EX) == 0; }

std::string temporaryFileName(std::string_view prefix) {
    return std::string(prefix) + randomUuidString(UuidCase::upper) + std::string(temporarySuffix);
}

std::optional<std::string_view> temporaryFilePrefix(std::string_view name) {
    constexpr std::size_t uuidLength = 36;
    // The size test keeps the subtraction below from wrapping. With the prefix "cat-" the name has
    // 4 + 36 + 4 = 44 characters, so the UUID starts at 4. A bare UUID with the suffix gives an
    // empty prefix, which is not the same as nothing; the returned view points into `name`.
    if (!name.ends_with(temporarySuffix) || name.size() < uuidLength + temporarySuffix.size()) return std::nullopt;
    const std::size_t uuidStart = name.size() - temporarySuffix.size() - uuidLength;
    if (!isUuidText(name.substr(uuidStart, uuidLength))) return std::nullopt;
    return name.substr(0, uuidStart);
}

bool removeStaleTemporaryFiles(FileCalls& calls, int directory,
                               const std::function<bool(std::string_view name)>& isStale) {
    // The whole listing is taken before the first removal, so unlinking can't disturb it.
    std::vector<std::string> names;
    if (calls.listDirectory(directory, names) != 0) return false;
    for (const std::string& name : names)
        if (isStale(name)) (void)calls.unlinkat(directory, name, 0);
    return true;
}

Result<TemporaryFile, int> TemporaryFile::create(FileCalls& calls, int directory, std::string name) {
    // O_EXCL makes a name that is already there an error. No TemporaryFile exists yet at that
    // point, so no destructor removes a file that someone else made.
    const int descriptor = calls.openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (descriptor < 0) return fail(errno);
    return TemporaryFile(calls, directory, std::move(name), descriptor);
}

TemporaryFile::TemporaryFile(FileCalls& calls, int directory, std::string name, int descriptor)
    : calls_(&calls), directory_(directory), name_(std::move(name)), descriptor_(descriptor) {}

// The source is left with descriptor -1 and marked as placed, so its destructor neither closes nor
// unlinks; otherwise moving the object out of create would delete the file.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : calls_(other.calls_),
      directory_(other.directory_),
      name_(std::move(other.name_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      placed_(std::exchange(other.placed_, true)) {}

// Unlinks by name under `directory_`, which is borrowed and must therefore stay open for as long
// as this object lives.
TemporaryFile::~TemporaryFile() {
    if (descriptor_ >= 0) calls_->close(descriptor_);
    if (!placed_) calls_->unlinkat(directory_, name_, 0);
}

bool TemporaryFile::writeSyncAndClose(std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        // A write may take fewer bytes than offered: if 4 of 10 go out, the next call offers the
        // remaining 6. Empty input skips the loop and leaves an empty file.
        const ssize_t count = calls_->write(descriptor_, bytes.data() + written, bytes.size() - written);
        if (count <= 0) return false;
        written += static_cast<std::size_t>(count);
    }
    // The mode given at creation is narrowed by the process's umask; this sets exactly 0600.
    if (calls_->fchmod(descriptor_, 0600) != 0) return false;
    if (calls_->fsync(descriptor_) != 0) return false;
    // Closed before the rename, so that a failing close can still leave the
    // old file in place.
    const int descriptor = std::exchange(descriptor_, -1);
    // `descriptor_` is already -1 here, so the destructor won't close the same number again even
    // if this close fails.
    return calls_->close(descriptor) == 0;
}

int TemporaryFile::renameOnto(const std::string& finalName, bool replace) {
    const int result = replace ? calls_->renameat(directory_, name_, directory_, finalName)
                               : calls_->renameNoReplace(directory_, name_, directory_, finalName);
    // `placed_` stays false on failure, so the destructor still removes the temporary file.
    if (result != 0) return errno;
    placed_ = true;
    return 0;
}

Result<void, ReplaceProblem> replaceOwnerOnlyFile(FileCalls& calls, int directory, const std::string& name,
                                                  std::string temporaryName, std::span<const std::uint8_t> bytes) {
    auto temporary = TemporaryFile::create(calls, directory, std::move(temporaryName));
    if (!temporary) return fail(ReplaceProblem::createFailed);
    if (!temporary->writeSyncAndClose(bytes)) return fail(ReplaceProblem::writeFailed);
    struct stat status {};
    // The rename would silently replace a link or another user's file under the name, so the
    // target is examined first, as itself and not as what it links to. ENOENT is the first write
    // and goes on to the rename.
    if (calls.fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return fail(ReplaceProblem::targetStatFailed);
    } else if (S_ISLNK(status.st_mode)) {
        return fail(ReplaceProblem::targetSymlink);
    } else if (!S_ISREG(status.st_mode)) {
        return fail(ReplaceProblem::targetNotRegular);
    } else if (!isOwnerOnlyFile(status, calls.realUserID())) {
        return fail(ReplaceProblem::targetInsecure);
    }
    if (temporary->renameOnto(name, true) != 0) return fail(ReplaceProblem::renameFailed);
    // Until the directory is synced the rename may not survive a crash; the
    // caller adopts the new file only after a successful replace.
    if (calls.fsync(directory) != 0) return fail(ReplaceProblem::syncFailed);
    return {};
}

Result<void, ReplaceProblem> replaceOwnerOnlyFileLocked(FileCalls& calls, int directory, const std::string& name,
                                                        std::string_view temporaryPrefix,
                                                        std::span<const std::uint8_t> bytes) {
    // The lock comes before the cleanup: without it, the temporary file of a writer still at work
    // would look stale and be removed.
    if (!lockDirectoryUntilClosed(calls, directory)) return fail(ReplaceProblem::lockFailed);
    // A name not of the temporary form gives nothing, which equals no prefix, so ordinary files
    // are kept. The prefix must match whole: "cat-" does not accept "old-cat-" before the UUID.
    const auto isStale = [&](std::string_view entry) { return temporaryFilePrefix(entry) == temporaryPrefix; };
    if (!removeStaleTemporaryFiles(calls, directory, isStale)) return fail(ReplaceProblem::lockFailed);
    return replaceOwnerOnlyFile(calls, directory, name, temporaryFileName(temporaryPrefix), bytes);
}

}  // namespace vesk
