/*
 * Collects bytes in a hidden partial file next to the destination and gives it the chosen name by
 * a rename, the last step whose failure is reported. The writer owns two descriptors, the parent
 * directory's and the partial file's, and names are resolved against the directory descriptor, so
 * they stay in that directory even if its path changes meanwhile. A failed write or finish leaves
 * the partial file for the destructor to remove. `completed_` marks a writer that owns nothing any
 * more: finished, abandoned or moved from.
 */
#include "VeskDivezerava/core/SavedFileWriter.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {

std::string SavedFileError::localizedDescription() const { return std::strerror(code); }

namespace {
// Callers set errno to 0 before the call they check, so no stale value is read; EIO stands in when
// the failing call set none, and a failure never carries code 0.
int lastError() { return errno != 0 ? errno : EIO; }
}  // namespace

Result<SavedFileWriter, SavedFileError> SavedFileWriter::create(const std::string& destination,
                                                                std::string_view requiredSuffix, FileCalls& calls) {
    // "/a/b.log" splits into "/a" and "b.log", "/b.log" into "/" and "b.log", and "b.log" into "."
    // and itself.
    const auto slash = destination.rfind('/');
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    const std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : destination.substr(0, slash));
    // A name that is nothing but the suffix is refused too.
    if (name.size() <= requiredSuffix.size() || !name.ends_with(requiredSuffix))
        return fail(SavedFileError{EINVAL});
    errno = 0;
    const int directory = calls.open(parent, O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return fail(SavedFileError{lastError()});
    struct stat status {};
    if (calls.fstat(directory, status) != 0 || !S_ISDIR(status.st_mode)) {
        calls.close(directory);
        return fail(SavedFileError{ENOTDIR});
    }
    // The chosen name must be free now; the publishing rename checks again.
    errno = 0;
    // ENOENT is the one answer that lets creation go on. A symbolic link counts as taken even when
    // its target is missing, since it is not followed.
    if (calls.fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
        // Kept before the close below, which may overwrite errno.
        const int error = errno == 0 || errno == ENOENT ? EEXIST : errno;
        calls.close(directory);
        return fail(SavedFileError{error});
    }
    const std::string temporaryName = "." + name + "." + randomUuidString() + ".partial";
    errno = 0;
    const int descriptor = calls.openat(directory, temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        const int error = lastError();
        calls.close(directory);
        return fail(SavedFileError{error});
    }
    return SavedFileWriter(calls, destination, name, temporaryName, directory, descriptor);
}

SavedFileWriter::SavedFileWriter(SavedFileWriter&& other) noexcept
    : calls_(other.calls_), destination_(std::move(other.destination_)), name_(std::move(other.name_)),
      temporaryName_(std::move(other.temporaryName_)), directory_(other.directory_), descriptor_(other.descriptor_),
      completed_(other.completed_), flushing_(std::move(other.flushing_)), flush_(std::move(other.flush_)),
      flushError_(other.flushError_) {
    // The source's destructor must not close the descriptors or unlink the file that now belong to
    // the new writer.
    other.completed_ = true;
    other.directory_ = -1;
    other.descriptor_ = -1;
}

SavedFileWriter::~SavedFileWriter() {
    if (!completed_) abandon();
}

void SavedFileWriter::abandon() {
    // Joined before the close: a thread still running could otherwise synchronise another file
    // that was given the same descriptor number.
    joinFlush();
    if (descriptor_ >= 0) calls_->close(descriptor_);
    if (directory_ >= 0) {
        calls_->unlinkat(directory_, temporaryName_, 0);
        calls_->close(directory_);
    }
    descriptor_ = directory_ = -1;
    completed_ = true;
}

Result<void, SavedFileError> SavedFileWriter::write(std::span<const std::uint8_t> bytes) {
    if (completed_) return fail(SavedFileError{EBADF});
    std::size_t written = 0;
    while (written < bytes.size()) {
        errno = 0;
        // If 4 of 10 bytes are taken, the next round offers the remaining 6 from offset 4. A count
        // of 0 is an error, as retrying it could loop forever.
        const ssize_t count = calls_->write(descriptor_, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return fail(SavedFileError{lastError()});
        written += static_cast<std::size_t>(count);
    }
    return {};
}

// What a synchronisation behind the writing found, shared with its thread.
struct SavedFileWriter::Flush {
    std::atomic<bool> done{false};
    std::atomic<int> error{0};
};

bool SavedFileWriter::flushBehind() {
    // Only the system's descriptors are the kernel's, and only its calls
    // may run on another thread.
    if (completed_ || calls_ != &systemFileCalls()) return false;
    if (flushing_.joinable()) {
        // A thread that has ended stays joinable until joined, so `done` tells the two apart. The
        // join must come before the assignment below, because assigning to a joinable std::thread
        // terminates the program.
        if (!flush_->done) return false;
        joinFlush();
    }
    flush_ = std::make_shared<Flush>();
    // Captures the descriptor number and the shared result, not `this`, so the writer can be moved
    // while the thread runs.
    flushing_ = std::thread([descriptor = descriptor_, flush = flush_] {
        if (::fdatasync(descriptor) != 0) flush->error = errno != 0 ? errno : EIO;
        flush->done = true;
    });
    return true;
}

void SavedFileWriter::joinFlush() {
    if (!flushing_.joinable()) return;
    flushing_.join();
    // A write error is reported to one synchronisation of a descriptor only:
    // the one behind may have taken what the last one would have reported.
    if (flushError_ == 0) flushError_ = flush_->error;
}

Result<std::string, SavedFileError> SavedFileWriter::finish() {
    if (completed_) return fail(SavedFileError{EBADF});
    joinFlush();
    if (flushError_ != 0) return fail(SavedFileError{flushError_});
    errno = 0;
    if (calls_->fsync(descriptor_) != 0) return fail(SavedFileError{lastError()});
    errno = 0;
    const int closed = calls_->close(descriptor_);
    // Cleared before the result is checked, so that `abandon` does not close it a second time.
    descriptor_ = -1;
    if (closed != 0) return fail(SavedFileError{lastError()});
    errno = 0;
    if (calls_->renameNoReplace(directory_, temporaryName_, directory_, name_) != 0) return fail(SavedFileError{lastError()});
    // Makes the new directory entry durable; its result is not reported, as the file already bears
    // its final name.
    calls_->fsync(directory_);
    calls_->close(directory_);
    directory_ = -1;
    completed_ = true;
    return destination_;
}

}  // namespace vesk
