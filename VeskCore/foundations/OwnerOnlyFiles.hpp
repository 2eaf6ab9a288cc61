#pragma once
// The owner-only file machinery that the signed catalog storage and the
// review-only quarantine share: opening a directory that only the user may
// use, reading a file under it with a size bound, and writing a file through
// an exclusively created temporary file. Each store maps the neutral problems
// below onto its own error codes.

#include <cstddef>
#include <optional>
#include <string>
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

}  // namespace vesk
