#include "helper/evidence/EvidenceFileStreaming.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "VeskCore/foundations/Sha256.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "helper/texts/HelperTexts.hpp"

namespace vesk {

namespace {

EvidenceFileError lastPosixError() { return EvidenceFileError::posixError(errno != 0 ? errno : EIO); }

// Reads once, retrying an interrupted read.
ssize_t readSome(FileCalls& calls, int descriptor, std::vector<std::uint8_t>& buffer) {
    while (true) {
        const ssize_t got = calls.read(descriptor, buffer.data(), buffer.size());
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Writes every byte, continuing short writes and retrying interrupted ones.
bool writeAll(FileCalls& calls, int descriptor, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = calls.write(descriptor, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::string EvidenceFileError::description() const {
    switch (kind) {
    case Kind::fileReadUnknown:
        return std::string(HelperTexts::Files::fileNotOpened);
    case Kind::fileReadTooLarge:
        return std::string(HelperTexts::Files::fileTooLarge);
    case Kind::posix:
        break;
    }
    return std::string(HelperTexts::Files::operationFailedPrefix) + std::to_string(code) + " - " + std::strerror(code) + ")";
}

Result<std::string, EvidenceFileError> EvidenceFileStreaming::copy(const std::string& source, const std::string& destination,
                                                                   FileCalls& calls) {
    ScopedDescriptor input(calls, calls.openat(AT_FDCWD, source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (input.get() < 0) return fail(lastPosixError());
    struct stat status {};
    if (calls.fstat(input.get(), status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumFileBytes) {
        return fail(EvidenceFileError{EvidenceFileError::Kind::fileReadUnknown, 0});
    }
    ScopedDescriptor output(calls, calls.openat(AT_FDCWD, destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.get() < 0) return fail(lastPosixError());

    Sha256 hash;
    std::vector<std::uint8_t> buffer(blockSize, 0);
    std::int64_t total = 0;
    while (true) {
        const ssize_t got = readSome(calls, input.get(), buffer);
        if (got < 0) return fail(lastPosixError());
        if (got == 0) break;
        total += got;
        if (total > maximumFileBytes) return fail(EvidenceFileError{EvidenceFileError::Kind::fileReadTooLarge, 0});
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
        if (!writeAll(calls, output.get(), buffer.data(), static_cast<std::size_t>(got))) return fail(lastPosixError());
    }
    if (calls.fsync(output.get()) != 0) return fail(lastPosixError());
    output.reset();
    input.reset();
    return StableHash::hexDigest(hash.finish());
}

Result<std::string, EvidenceFileError> EvidenceFileStreaming::sha256(const std::string& path, FileCalls& calls) {
    ScopedDescriptor input(calls, calls.openat(AT_FDCWD, path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (input.get() < 0) return fail(lastPosixError());
    Sha256 hash;
    std::vector<std::uint8_t> buffer(blockSize, 0);
    while (true) {
        const ssize_t got = readSome(calls, input.get(), buffer);
        if (got < 0) return fail(lastPosixError());
        if (got == 0) break;
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    }
    return StableHash::hexDigest(hash.finish());
}

}  // namespace vesk
