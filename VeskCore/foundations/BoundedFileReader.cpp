/*
 * Opens a file, checks through its descriptor what was opened, and reads it in blocks under a cap.
 * The status taken at opening travels with the descriptor in OpenFile, and readAll uses it to
 * refuse a large file early, then counts the bytes that really arrive.
 */
#include "VeskCore/foundations/BoundedFileReader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace vesk::BoundedFileReader {

OpenFile::~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// The source is left with -1, so only one object closes the descriptor.
OpenFile::OpenFile(OpenFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), status_(other.status_) {}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        status_ = other.status_;
    }
    return *this;
}

Result<OpenFile, Error> open(int directory, const std::string& name) {
    const int descriptor = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return fail(Error{Error::Kind::openFailed, errno});
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // Saved first because close may overwrite errno.
        const int error = errno;
        ::close(descriptor);
        return fail(Error{Error::Kind::statFailed, error});
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return fail(Error{Error::Kind::notRegular, 0});
    }
    return OpenFile(descriptor, status);
}

Result<Bytes, Error> readAll(const OpenFile& file, std::size_t maximumBytes) {
    const off_t reported = file.status().st_size;
    // The sign is tested before the cast, which would turn a negative size into a huge one.
    // Passing this check also bounds the reservation below.
    if (reported < 0 || static_cast<std::size_t>(reported) > maximumBytes) return fail(Error{Error::Kind::tooLarge, 0});
    Bytes content;
    content.reserve(static_cast<std::size_t>(reported));
    Bytes buffer(blockSize, 0);
    while (true) {
        const ssize_t count = ::read(file.descriptor(), buffer.data(), buffer.size());
        if (count < 0) return fail(Error{Error::Kind::readFailed, errno});
        if (count == 0) break;
        content.insert(content.end(), buffer.begin(), buffer.begin() + count);
        // Checked after each block, so content can exceed the cap by at most one block before it
        // is dropped.
        if (content.size() > maximumBytes) return fail(Error{Error::Kind::tooLarge, 0});
    }
    return content;
}

bool unchangedSince(const struct stat& before, const struct stat& after) {
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size &&
           before.st_mtim.tv_sec == after.st_mtim.tv_sec && before.st_mtim.tv_nsec == after.st_mtim.tv_nsec;
}

Result<Bytes, Error> read(int directory, const std::string& name, std::size_t maximumBytes) {
    VESK_TRY(OpenFile file, open(directory, name));
    return readAll(file, maximumBytes);
}

}  // namespace vesk::BoundedFileReader
