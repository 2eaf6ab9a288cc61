#pragma once
// The owner-only file machinery that the catalog stores and the review-only
// quarantine share: opening a directory that only the user may use, reading a
// file under it with a size bound, writing a file through an exclusively
// created temporary file, and clearing the temporary files of writers that
// died. Each store maps the neutral problems below onto its
// own error codes; stores whose codes carry the catalog store names map them
// with ownerOnlyStoreError.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/foundations/FileCalls.hpp"

namespace vesk {

// True when the user owns the file and no group or other permission bit is set.
bool isOwnerOnlyFile(const struct stat& status, uid_t user);
// True when the user owns the directory and its permission bits are exactly 0700.
bool isOwnerOnlyDirectory(const struct stat& status, uid_t user);

enum class DirectoryProblem {
    missing,       // nothing at the path
    statFailed,    // a status call failed for another reason
    symlink,       // the path is a symbolic link
    notDirectory,  // cannot be opened as a directory, or is not one
    insecure,      // not the user's, or not mode 0700
};

// Opens the directory at `path` read-only, refusing symbolic links, and checks
// that it is the user's own with mode 0700.
Result<ScopedDescriptor, DirectoryProblem> openOwnerOnlyDirectory(FileCalls& calls, const std::string& path);

// Creates one directory level with mode 0700; an existing one is accepted.
// Returns false when creation failed for another reason.
bool createDirectoryIfMissing(FileCalls& calls, const std::string& path);

enum class DirectoryPathProblem {
    createFailed,  // a missing folder could not be made
    statFailed,    // the status of the last part could not be read
    notDirectory,  // the last part is a file, a symbolic link or another kind
    notOwned,      // the last part is a folder of another user's
};

// Creates `path` and whichever folders above it are missing, each new one
// with mode 0700 (as a fresh account lacks even the data folder under its
// home); folders that exist are left as they are. The last part, made or
// found, must be a folder of the user's own.
Result<void, DirectoryPathProblem> createDirectoryPath(FileCalls& calls, const std::string& path);

enum class FileReadProblem {
    symlink,     // the name is a symbolic link
    openFailed,  // the open failed for another reason
    statFailed,  // the open descriptor's status could not be read
    notRegular,  // not a regular file (a FIFO, a device, a directory ...)
    insecure,    // not the user's, or readable or writable by others
    tooLarge,    // more than the bound, by its size or while reading
    readFailed,  // a read failed
};

// Reads the file `name` under `directory` whole, or nothing when it does not
// exist, through the bounded reader: the open never follows a symbolic link
// and never blocks (a FIFO or a device under the name is refused before any
// read), and no more than `maximumBytes` are ever read. The file must be the
// user's and closed to group and others (`calls` supplies the user id).
Result<std::optional<Bytes>, FileReadProblem> readOwnerOnlyFile(FileCalls& calls, int directory,
                                                                const std::string& name, std::size_t maximumBytes);

// A file being written under a temporary name, created exclusively with mode
// 0600 in one directory. Unless it has been renamed into place, it is closed
// and removed when the object goes away, so no failure leaves it behind.
class TemporaryFile {
public:
    // Creates the file; fails with the system error number.
    static Result<TemporaryFile, int> create(FileCalls& calls, int directory, std::string name);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    ~TemporaryFile();

    // Writes every byte (a write of zero or less fails), sets mode 0600,
    // syncs the file and closes it. False on any failure.
    bool writeSyncAndClose(std::span<const std::uint8_t> bytes);

    // Renames the closed file onto `finalName` in the same directory, replacing
    // an existing file or, with `replace` false, failing with EEXIST when the
    // name exists. Returns 0 or the system error number.
    int renameOnto(const std::string& finalName, bool replace);

    const std::string& name() const { return name_; }

private:
    TemporaryFile(FileCalls& calls, int directory, std::string name, int descriptor);

    FileCalls* calls_;
    int directory_;
    std::string name_;
    int descriptor_;
    bool placed_ = false;
};

// Takes an exclusive lock on an open directory, held until that descriptor is
// closed; waits while another holder keeps it. A store's writers hold it for
// as long as their temporary files exist, so a holder knows every temporary
// file of the store that it finds to be stale. False when it cannot be taken.
bool lockDirectoryUntilClosed(FileCalls& calls, int directory);

// A temporary file name: `prefix`, a fresh upper-case UUID, ".tmp".
std::string temporaryFileName(std::string_view prefix);
// The prefix of a name of that form, or nothing for any other name.
std::optional<std::string_view> temporaryFilePrefix(std::string_view name);

// Removes each entry of `directory` whose name `isStale` accepts: the
// temporary files of writers that died before their rename. Only for a
// holder of the lock above. A removal unlinks the name itself, never what a
// link points to; one that fails is left for the next writer. False when the
// directory cannot be listed.
bool removeStaleTemporaryFiles(FileCalls& calls, int directory,
                               const std::function<bool(std::string_view name)>& isStale);

enum class ReplaceProblem {
    lockFailed,        // the directory could not be locked or listed
    createFailed,      // the temporary file could not be created
    writeFailed,       // writing, setting the mode, syncing or closing it failed
    targetStatFailed,  // the status of the existing name could not be read
    targetSymlink,     // a symbolic link stands under the name
    targetNotRegular,  // something other than a regular file stands under the name
    targetInsecure,    // the existing file is not the user's, or open to others
    renameFailed,      // the rename onto the name failed
    syncFailed,        // the directory could not be synced after the rename
};

// Replaces the file `name` under `directory` with `bytes`, atomically and
// durably: the bytes go to the exclusively created `temporaryName` (written,
// mode 0600, synced, closed), the existing name must hold nothing or a regular
// file of the user's closed to others (anything else planted there is refused,
// not replaced), the temporary file is renamed onto it and the directory is
// synced. A failure before the rename leaves the old file intact; no failure
// leaves the temporary file behind.
Result<void, ReplaceProblem> replaceOwnerOnlyFile(FileCalls& calls, int directory, const std::string& name,
                                                  std::string temporaryName, std::span<const std::uint8_t> bytes);

// The same under the directory's lock (kept until the caller closes
// `directory`), with the temporary file `temporaryFileName(temporaryPrefix)`,
// after the stale temporary files of that prefix have been removed.
Result<void, ReplaceProblem> replaceOwnerOnlyFileLocked(FileCalls& calls, int directory, const std::string& name,
                                                        std::string_view temporaryPrefix,
                                                        std::span<const std::uint8_t> bytes);

// The error code of a store whose enumeration E has the catalog store cases
// (rootMissing, rootNotDirectory, rootSymlink, rootInsecurePermissions,
// catalogSymlink, catalogNotRegular, catalogInsecurePermissions,
// corruptEnvelope, readFailed, writeFailed) for each neutral problem. A file
// above the store's bound is a corrupt envelope, as its reader would find it.
template <class E>
E ownerOnlyStoreError(DirectoryProblem problem) {
    switch (problem) {
        case DirectoryProblem::missing: return E::rootMissing;
        case DirectoryProblem::statFailed: return E::readFailed;
        case DirectoryProblem::symlink: return E::rootSymlink;
        case DirectoryProblem::notDirectory: return E::rootNotDirectory;
        case DirectoryProblem::insecure: return E::rootInsecurePermissions;
    }
    return E::readFailed;
}

template <class E>
E ownerOnlyStoreError(FileReadProblem problem) {
    switch (problem) {
        case FileReadProblem::symlink: return E::catalogSymlink;
        case FileReadProblem::notRegular: return E::catalogNotRegular;
        case FileReadProblem::insecure: return E::catalogInsecurePermissions;
        case FileReadProblem::tooLarge: return E::corruptEnvelope;
        case FileReadProblem::openFailed:
        case FileReadProblem::statFailed:
        case FileReadProblem::readFailed: return E::readFailed;
    }
    return E::readFailed;
}

template <class E>
E ownerOnlyStoreError(ReplaceProblem problem) {
    switch (problem) {
        case ReplaceProblem::targetSymlink: return E::catalogSymlink;
        case ReplaceProblem::targetNotRegular: return E::catalogNotRegular;
        case ReplaceProblem::targetInsecure: return E::catalogInsecurePermissions;
        case ReplaceProblem::lockFailed:
        case ReplaceProblem::createFailed:
        case ReplaceProblem::writeFailed:
        case ReplaceProblem::targetStatFailed:
        case ReplaceProblem::renameFailed:
        case ReplaceProblem::syncFailed: return E::writeFailed;
    }
    return E::writeFailed;
}

// The store's root directory, opened and checked, or the store's error code.
template <class E>
Result<ScopedDescriptor, E> openOwnerOnlyStoreRoot(FileCalls& calls, const std::string& path) {
    auto directory = openOwnerOnlyDirectory(calls, path);
    if (!directory) return fail(ownerOnlyStoreError<E>(directory.error()));
    return std::move(directory).value();
}

// The store's file under `directory`, or nothing when it does not exist yet.
template <class E>
Result<std::optional<Bytes>, E> readOwnerOnlyStoreFile(FileCalls& calls, int directory, const std::string& name,
                                                       std::size_t maximumBytes) {
    auto content = readOwnerOnlyFile(calls, directory, name, maximumBytes);
    if (!content) return fail(ownerOnlyStoreError<E>(content.error()));
    return std::move(content).value();
}

}  // namespace vesk
