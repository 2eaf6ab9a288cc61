#pragma once
// Reads one document meant for the strict reader (a profile pack source, or
// any other YAML or JSON file an operator picked) from disk, safely: the
// format comes from the name's extension before anything on disk is touched,
// a final symbolic link or anything but a regular file is refused (also when
// swapped in after the first look, and without blocking on a FIFO), and no
// more than the strict reader's input limit is ever read. The bytes are not
// checked; the caller hands them to ProfilePackSourceDecoder::decode with the
// returned format.

#include <string>
#include <variant>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace vesk {

struct ProfilePackSourceFile {
    ProfilePackSourceFormat format;  // from the file name's extension
    Bytes data;                      // the whole content, at most the strict reader's limit

    bool operator==(const ProfilePackSourceFile&) const = default;
};

VESK_ENUM_RAW(ProfilePackFileReaderError,
              (fileMissing, "file_missing"),
              (fileSymlink, "file_symlink"),
              (fileNotRegular, "file_not_regular"),
              (unsupportedFormat, "unsupported_format"),
              (readFailed, "read_failed"))

// A reader error, or ProfilePackSourceError::inputTooLarge for a file above the limit.
using ProfilePackFileReadError = std::variant<ProfilePackFileReaderError, ProfilePackSourceError>;

struct ProfilePackFileReader {
    // The file's format and bytes. Only the final path component is guarded;
    // links among the parent directories are followed. `calls` is the seam
    // through which tests stage a swap after the first look.
    static Result<ProfilePackSourceFile, ProfilePackFileReadError> read(const std::string& path,
                                                                        FileCalls& calls = systemFileCalls());
};

}  // namespace vesk
