/*
 * Replaces session files whole: the bytes are written and synced under a temporary name, and only
 * then renamed, so a reader sees the old content or the new.
 */
#include "helper/evidence/SessionDirectoryFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "VeskCore/foundations/Uuid.hpp"

namespace vesk::SessionDirectoryFiles {

namespace {

// For example "a/status" gives "a", "/status" gives "/", and a bare "status" gives ".".
std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool writeAll(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t wrote = ::write(descriptor, text.data(), text.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        // A write may take only part of the text, so the loop goes on with the rest.
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

int replaceFileAtomically(const std::string& path, std::string_view bytes) {
    const std::string directoryPath = parentOf(path);
    const int directory = ::open(directoryPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return errno;
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string temporary = "." + name + ".tmp-" + randomUuidString();
    int error = 0;
    const int file = ::openat(directory, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
        error = errno;
    } else {
        // The sync must come before the rename, or a crash could leave the name on incomplete
        // content. EIO stands in when a write failed without setting errno.
        if (!writeAll(file, bytes) || ::fchmod(file, 0600) != 0 || ::fsync(file) != 0) error = errno != 0 ? errno : EIO;
        if (::close(file) != 0 && error == 0) error = errno;
        if (error == 0 && ::renameat(directory, temporary.c_str(), directory, name.c_str()) != 0) error = errno;
        if (error != 0) ::unlinkat(directory, temporary.c_str(), 0);
        if (error == 0) ::fsync(directory);
    }
    ::close(directory);
    return error;
}

}  // namespace vesk::SessionDirectoryFiles
