/*
 * Appends timestamped entries to a log file and cuts the file back once it grows past the cap.
 * Both append and trimIfNeeded open the log themselves and hand the descriptor to trimOpenFile,
 * which measures it and swaps in whatever keptPart selects. The object stores paths alone, so no
 * descriptor outlives a call.
 */
#include "VeskDivezerava/core/PersistentSessionLogStore.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/OwnerOnlyFiles.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {

namespace {

// write may take fewer bytes than offered, so the loop moves past what was taken and tries again
// after a signal. A count of zero is treated as failure, since repeating it could spin forever.
bool writeAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(descriptor, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

}  // namespace

PersistentSessionLogStore::PersistentSessionLogStore(const std::string& applicationSupport)
    : folder_(applicationSupport + "/" + folderName), file_(folder_ + "/" + fileName) {}

std::string PersistentSessionLogStore::formatLine(Date now, std::string_view category, std::string_view message) {
    std::string normalised;
    normalised.reserve(message.size());
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\r') {
            normalised += '\n';
            // Skips the LF of a CR LF pair, because the CR has already produced one: "a\r\nb\rc"
            // becomes "a\nb\nc".
            if (i + 1 < message.size() && message[i + 1] == '\n') ++i;
        } else {
            normalised += message[i];
        }
    }
    std::string line = "[" + formatInternetDateTime(now, 3) + "] [";
    line.append(category);
    line += "] ";
    line += normalised;
    line += '\n';
    return line;
}

std::string_view PersistentSessionLogStore::keptPart(std::string_view content) {
    if (content.size() <= capBytes) return content;
    std::string_view tail = content.substr(content.size() - capBytes);
    // For content of capBytes + 1 bytes the tail starts at offset 1. Cutting after its first LF
    // drops the entry that the cap split. The result points into the caller's buffer, which must
    // outlive it.
    const auto feed = tail.find('\n');
    return feed == std::string_view::npos ? tail : tail.substr(feed + 1);
}

std::string PersistentSessionLogStore::append(Date now, std::string_view category, std::string_view message) {
    std::string line = formatLine(now, category, message);
    if (!createDirectoryPath(systemFileCalls(), folder_)) return line;
    const int descriptor = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) return line;
    // Trimming waits until the entry is written and synchronised. Its failure is ignored because
    // the entry is already in the file and the next append measures the size again.
    if (writeAll(descriptor, line) && ::fsync(descriptor) == 0) (void)trimOpenFile(descriptor);
    ::close(descriptor);
    return line;
}

Result<void, int> PersistentSessionLogStore::trimOpenFile(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) return fail(errno);
    if (static_cast<std::uint64_t>(status.st_size) <= capBytes) return {};
    // Over the cap: read the whole file, keep its tail, and put the tail in place by rename.
    auto& calls = systemFileCalls();
    const int directory = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory < 0) return fail(errno);
    ScopedDescriptor scopedDirectory(calls, directory);
    auto file = BoundedFileReader::open(directory, fileName);
    // A reader failure without a system error number becomes EIO, so the error returned here is
    // not zero.
    if (!file) return fail(file.error().systemError != 0 ? file.error().systemError : EIO);
    auto content = BoundedFileReader::readAll(*file, capBytes * 4);
    if (!content) return fail(content.error().systemError != 0 ? content.error().systemError : EIO);
    const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
    // This view points into content, which must stay alive until the temporary file has been
    // written.
    const std::string_view kept = keptPart(text);
    // Created in the log's own directory, so the rename stays within one file system.
    auto temporary = TemporaryFile::create(calls, directory, std::string(".") + fileName + "." + randomUuidString());
    if (!temporary) return fail(temporary.error());
    if (!temporary->writeSyncAndClose(std::span(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size())))
        return fail(EIO);
    // Runs after the data is synchronised, so the log's name does not come to refer to a
    // half-written file. The caller's descriptor still refers to the replaced file afterwards, so
    // nothing more may be written through it.
    if (const int error = temporary->renameOnto(fileName, true); error != 0) return fail(error);
    ::fsync(directory);
    return {};
}

Result<void, int> PersistentSessionLogStore::trimIfNeeded() {
    const int descriptor = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return fail(errno);
    auto trimmed = trimOpenFile(descriptor);
    ::close(descriptor);
    return trimmed;
}

bool PersistentSessionLogStore::clear() {
    const int descriptor = ::open(file_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) return false;
    const bool cleared = ::ftruncate(descriptor, 0) == 0 && ::fsync(descriptor) == 0 && ::fchmod(descriptor, 0600) == 0;
    // close stands on the left of && so that it runs even when clearing failed.
    return ::close(descriptor) == 0 && cleared;
}

std::string PersistentSessionLogStore::readText() const {
    const auto slash = file_.rfind('/');
    const int directory = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return "";
    ScopedDescriptor scopedDirectory(systemFileCalls(), directory);
    auto file = BoundedFileReader::open(directory, file_.substr(slash + 1));
    if (!file) return "";
    auto content = BoundedFileReader::readAll(*file, capBytes * 4);
    if (!content) return "";
    return unicode::decodeReplacingInvalid(std::span<const std::uint8_t>(content->data(), content->size()));
}

}  // namespace vesk
