#pragma once
// Whether only root could have put a file where it is: the file and every
// directory above it up to "/" owned by root and writable by no group or
// other user, none of them a symbolic link. This is what stands in for a
// sealed code signature on Linux, for a connecting controller's executable
// and for the files the helper takes from that controller's bundle.

#include <string>

#include "VeskCore/foundations/Result.hpp"

namespace vesk {

// The path itself (a regular file, or a directory with `directory` set),
// looked at with lstat: root's, closed to group and other writes.
bool isSealedPathElement(const std::string& path, bool directory);

// Every directory from `path`'s parent up to "/" passes isSealedPathElement.
bool hasSealedAncestors(const std::string& path);

// An open descriptor of a sealed regular file; closes with the object.
class SealedFile {
public:
    enum class Problem {
        missing,   // nothing at the path
        openFailed,  // the open failed otherwise (a symbolic link included)
        notSealed,   // the file or a directory above it is not root's alone
    };

    // Opens `path` (absolute) read-only without following a symbolic link,
    // and accepts it only when the open file is the one at the path and it
    // and its directories are sealed. The descriptor is close-on-exec.
    static Result<SealedFile, Problem> open(const std::string& path);

    SealedFile(SealedFile&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
    SealedFile& operator=(SealedFile&&) = delete;
    SealedFile(const SealedFile&) = delete;
    ~SealedFile();

    int descriptor() const { return descriptor_; }
    // Whether the file has an execute bit set.
    bool isExecutable() const;

private:
    explicit SealedFile(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

}  // namespace vesk
