/*
 * Copies evidence files while hashing the bytes in the same pass, so a returned digest belongs to
 * what was written and not to a later reading of the file. A plain copy refuses a file over the
 * size cap, while the log variant keeps the head and tail of one over its limit and puts a line
 * between them saying what was left out. Both open the source, examine the open descriptor and
 * only then create the destination, so a refused source leaves no file behind. System calls go
 * through FileCalls, which lets a test stage failures.
 */
#include "helper/evidence/EvidenceFileStreaming.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VeskCore/foundations/Sha256.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "helper/texts/HelperTexts.hpp"

namespace vesk {

namespace {

// This must run before another call can change errno; in a return statement it is evaluated before
// the ScopedDescriptors close. An errno of 0 becomes EIO, so the error never carries the code for
// success.
EvidenceFileError lastPosixError() { return EvidenceFileError::posixError(errno != 0 ? errno : EIO); }

// Reads once, at most `count` bytes (the whole buffer by default), retrying an interrupted read.
ssize_t readSome(FileCalls& calls, int descriptor, std::vector<std::uint8_t>& buffer, std::size_t count = SIZE_MAX) {
    while (true) {
        // A caller may pass all that remains of a log: with 600000 bytes left and a 262144-byte
        // buffer, this asks for 262144. A result of 0 means end of file and is passed on as it is.
        const ssize_t got = calls.read(descriptor, buffer.data(), std::min(count, buffer.size()));
        if (got >= 0 || errno != EINTR) return got;
    }
}

// Writes every byte, continuing short writes and retrying interrupted ones.
bool writeAll(FileCalls& calls, int descriptor, const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = calls.write(descriptor, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            // errno stays as the failed write set it, and the caller builds its error from that.
            return false;
        }
        // If 100 of 250 bytes were taken, the next turn starts 100 bytes further on and asks for
        // 150.
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

// Evidence only root could have written, under this one name: a file of
// another owner, one others may write, or one with a second name (through
// which it could be rewritten after the session) is not copied.
bool isRootsAlone(const struct stat& status) {
    // Modes 0600 and 0644 pass, 0664 fails on the group bit and 0646 on the bit for others. The
    // status comes from the open descriptor, so it describes the file that will be read, whatever
    // the path names later.
    return status.st_uid == 0 && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 && status.st_nlink == 1;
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
    // The closing parenthesis matches one opened inside the prefix text.
    return std::string(HelperTexts::Files::operationFailedPrefix) + std::to_string(code) + " - " + std::strerror(code) + ")";
}

Result<std::string, EvidenceFileError> EvidenceFileStreaming::copy(const std::string& source, const std::string& destination,
                                                                   FileCalls& calls) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP instead of opening its target.
    ScopedDescriptor input(calls, calls.openat(AT_FDCWD, source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (input.get() < 0) return fail(lastPosixError());
    struct stat status {};
    // A failed fstat is reported as fileReadUnknown too, without its errno. A size of exactly
    // maximumFileBytes passes.
    if (calls.fstat(input.get(), status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumFileBytes ||
        !isRootsAlone(status)) {
        return fail(EvidenceFileError{EvidenceFileError::Kind::fileReadUnknown, 0});
    }
    // O_EXCL fails with EEXIST when the name is taken, even by a symbolic link, so nothing is
    // overwritten.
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
        // The file may have grown since fstat, so the bytes are counted again. Checking before the
        // write keeps the destination within the cap.
        if (total > maximumFileBytes) return fail(EvidenceFileError{EvidenceFileError::Kind::fileReadTooLarge, 0});
        hash.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
        if (!writeAll(calls, output.get(), buffer.data(), static_cast<std::size_t>(got))) return fail(lastPosixError());
    }
    // Some write errors surface only when data reaches the disk; without this call a digest could
    // be returned for bytes that were not stored.
    if (calls.fsync(output.get()) != 0) return fail(lastPosixError());
    output.reset();
    input.reset();
    return StableHash::hexDigest(hash.finish());
}

Result<PackedLog, EvidenceFileError> EvidenceFileStreaming::packLog(const std::string& source, const std::string& destination,
                                                                   const LogPacking& packing, FileCalls& calls) {
    ScopedDescriptor input(calls, calls.openat(AT_FDCWD, source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
    if (input.get() < 0) return fail(lastPosixError());
    struct stat status {};
    // Size is not a reason to refuse here, as it is in copy: a longer log is shortened below.
    if (calls.fstat(input.get(), status) != 0 || !S_ISREG(status.st_mode) || !isRootsAlone(status))
        return fail(EvidenceFileError{EvidenceFileError::Kind::fileReadUnknown, 0});
    ScopedDescriptor output(calls, calls.openat(AT_FDCWD, destination, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (output.get() < 0) return fail(lastPosixError());

    // The log as it stood when opened: what its writer appends meanwhile
    // belongs to a later export, and the packed bytes, the size and the
    // whole digest all describe the same bytes.
    const std::int64_t size = status.st_size;
    // With a limit of 1000, a head of 100 and a tail of 60, a log of 1001 bytes gives headEnd 100
    // and tailStart 941, leaving out 841. At 1000 bytes both ends equal the size, so everything
    // counts as head and the tail stays empty. Head and tail together must fit the limit, or the
    // two ranges could overlap.
    const bool whole = size <= packing.maximumFileBytes;
    const std::int64_t headEnd = whole ? size : packing.headBytes;
    const std::int64_t tailStart = whole ? size : size - packing.tailBytes;
    Sha256 packed;
    Sha256 all;
    // The tail is held until the whole log has been hashed, since the line
    // before it carries that digest; its size is fixed, whatever the log's.
    std::vector<std::uint8_t> tail;
    if (!whole) tail.reserve(static_cast<std::size_t>(packing.tailBytes));
    bool headEndsLine = true;
    std::vector<std::uint8_t> buffer(blockSize, 0);
    for (std::int64_t at = 0; at < size;) {
        const ssize_t got = readSome(calls, input.get(), buffer, static_cast<std::size_t>(size - at));
        if (got < 0) return fail(lastPosixError());
        if (got == 0) {
            if (whole) break;  // cut short meanwhile: what there was is the copy
            // A log that shrank no longer holds the tail its size promised.
            return fail(EvidenceFileError{EvidenceFileError::Kind::fileReadUnknown, 0});
        }
        const std::span<const std::uint8_t> piece(buffer.data(), static_cast<std::size_t>(got));
        // A whole log needs no second hash, since the packed digest already covers it.
        if (!whole) all.update(piece);
        if (at < headEnd) {
            // A block can run past the end of the head, so only its part before headEnd is written
            // now. That part has at least one byte, which makes back() below valid.
            const auto head = piece.first(static_cast<std::size_t>(std::min<std::int64_t>(got, headEnd - at)));
            packed.update(head);
            if (!writeAll(calls, output.get(), head.data(), head.size())) return fail(lastPosixError());
            headEndsLine = head.back() == '\n';
        }
        if (at + got > tailStart) {
            // For a piece of 1001 bytes read at 0 with tailStart 941, the last 60 are kept. A
            // piece that begins after tailStart is kept from its first byte.
            const auto kept = piece.subspan(static_cast<std::size_t>(std::max(at, tailStart) - at));
            tail.insert(tail.end(), kept.begin(), kept.end());
        }
        at += got;
    }

    PackedLog result;
    // This is the size measured at opening, even when a whole log was cut short and fewer bytes
    // were copied.
    result.sourceBytes = size;
    if (!whole) {
        const std::string digest = StableHash::hexDigest(all.finish());
        // A head that stops inside a line gets a newline first, so the marker stands on its own
        // line. The byte positions are inclusive, hence the - 1.
        const std::string marker = std::string(headEndsLine ? "" : "\n") + "# VESK evidence export: this log had " +
                                   std::to_string(size) + " bytes, over the " + std::to_string(packing.maximumFileBytes) +
                                   "-byte limit of one evidence file; this copy holds bytes 0 to " +
                                   std::to_string(headEnd - 1) + " before this line and bytes " + std::to_string(tailStart) +
                                   " to " + std::to_string(size - 1) + " after it, leaving out the " +
                                   std::to_string(tailStart - headEnd) + " bytes between; SHA-256 of all " +
                                   std::to_string(size) + " bytes: " + digest + "\n";
        // The hash must take marker and tail in the order they are written, after the head.
        packed.update(marker);
        packed.update(tail);
        if (!writeAll(calls, output.get(), reinterpret_cast<const std::uint8_t*>(marker.data()), marker.size()) ||
            !writeAll(calls, output.get(), tail.data(), tail.size()))
            return fail(lastPosixError());
        result.sourceSHA256 = digest;
    }
    if (calls.fsync(output.get()) != 0) return fail(lastPosixError());
    output.reset();
    input.reset();
    result.sha256 = StableHash::hexDigest(packed.finish());
    return result;
}

Result<std::string, EvidenceFileError> EvidenceFileStreaming::sha256(const std::string& path, FileCalls& calls) {
    // No size cap applies here; the loop runs until a read returns 0, and an empty file yields the
    // digest of no bytes.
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
