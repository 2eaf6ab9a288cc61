#pragma once
// Reads the bytes of a signed profile file that the operator picked for
// import: only a regular ".veskprofile" file, never through a symbolic link,
// never more than the profile size bound. The bytes are not trusted yet; the
// caller verifies them.

#include <string>
#include <variant>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/signed-profiles/SignedProfilePackError.hpp"

namespace vesk {

VESK_ENUM_RAW(SignedProfileFileReaderError,
              (fileMissing, "file_missing"),
              (fileSymlink, "file_symlink"),
              (fileNotRegular, "file_not_regular"),
              (unsupportedFormat, "unsupported_format"),
              (readFailed, "read_failed"))

// A reader error, or SignedProfilePackError::inputTooLarge for a file above the bound.
using SignedProfileFileReadError = std::variant<SignedProfileFileReaderError, SignedProfilePackError>;

struct SignedProfileFileReader {
    // The file's bytes. The extension is checked (case-insensitively) before
    // anything on disk is touched.
    static Result<Bytes, SignedProfileFileReadError> read(const std::string& path);
};

}  // namespace vesk
