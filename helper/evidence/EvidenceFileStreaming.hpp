#pragma once
// The evidence export's two file routines: a copy that refuses symbolic
// links and anything but a regular file of at most 160 MiB, creates its
// destination exclusively and hashes exactly the bytes it copied in the same
// pass; and a streaming SHA-256 of a file. Both read in 256 KiB blocks, so
// memory use does not depend on file size.

#include <cstdint>
#include <string>

#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

struct EvidenceFileError {
    enum class Kind {
        posix,             // a system call failed; `code` is its errno
        fileReadUnknown,   // not a regular file, or over the size cap when opened
        fileReadTooLarge,  // grew past the size cap while being copied
    };
    Kind kind = Kind::posix;
    int code = 0;

    static EvidenceFileError posixError(int error) { return {Kind::posix, error}; }
    // The operator-readable text the export appends to its failure message.
    std::string description() const;
    bool operator==(const EvidenceFileError&) const = default;
};

struct EvidenceFileStreaming {
    static constexpr std::size_t blockSize = 262144;
    static constexpr std::int64_t maximumFileBytes = 167772160;

    // Copies `source` to a new file `destination` (mode 0600) and returns the
    // SHA-256 of the copied bytes as 64 lowercase hex digits. A destination
    // left partly written by a failure stays where it is.
    static Result<std::string, EvidenceFileError> copy(const std::string& source, const std::string& destination,
                                                       FileCalls& calls = systemFileCalls());
    // The SHA-256 of the file's bytes as 64 lowercase hex digits.
    static Result<std::string, EvidenceFileError> sha256(const std::string& path, FileCalls& calls = systemFileCalls());
};

}  // namespace vesk
