#pragma once
// The evidence export's two file routines: a copy that refuses symbolic
// links and anything but a regular file of at most 160 MiB, creates its
// destination exclusively and hashes exactly the bytes it copied in the same
// pass; a log copy that packs a log over that size as its head and tail;
// and a streaming SHA-256 of a file. All read in 256 KiB blocks, so memory
// use does not depend on file size.

#include <cstdint>
#include <optional>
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

// How a log too large for one evidence file is packed.
struct LogPacking {
    std::int64_t maximumFileBytes = 167772160;  // a log of at most this many bytes is copied whole
    std::int64_t headBytes = 16 << 20;          // else its first bytes,
    std::int64_t tailBytes = 16 << 20;          // a marker line, and its last bytes
};

struct PackedLog {
    std::string sha256;              // of the bytes written, as 64 lowercase hex digits
    std::int64_t sourceBytes = 0;    // the log's size when it was opened
    std::optional<std::string> sourceSHA256;  // of all those bytes; set only when head and tail were packed
    bool truncated() const { return sourceSHA256.has_value(); }
};

struct EvidenceFileStreaming {
    static constexpr std::size_t blockSize = 262144;
    static constexpr std::int64_t maximumFileBytes = 167772160;

    // Copies `source` to a new file `destination` (mode 0600) and returns the
    // SHA-256 of the copied bytes as 64 lowercase hex digits. A destination
    // left partly written by a failure stays where it is.
    static Result<std::string, EvidenceFileError> copy(const std::string& source, const std::string& destination,
                                                       FileCalls& calls = systemFileCalls());
    // Copies a log that another process may still append to, as it stood
    // when opened, to a new file `destination` (mode 0600): whole when it
    // fits `packing`, else its head, one line saying what was left out with
    // the SHA-256 of the whole log, and its tail. Refuses what `copy` refuses
    // except size.
    static Result<PackedLog, EvidenceFileError> packLog(const std::string& source, const std::string& destination,
                                                        const LogPacking& packing = {}, FileCalls& calls = systemFileCalls());
    // The SHA-256 of the file's bytes as 64 lowercase hex digits.
    static Result<std::string, EvidenceFileError> sha256(const std::string& path, FileCalls& calls = systemFileCalls());
};

}  // namespace vesk
