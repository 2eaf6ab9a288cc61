/*
 * Changes one PF table by running pfctl on a file of addresses. The public methods come down to
 * mutate, which names a new file at random, writes the sorted addresses to it and hands the file
 * to the child process run, which also removes it. A reconcile first works out the difference
 * between two lists and then goes through update, so equal lists run nothing. Failures come back
 * as rendered text, either of the system error or of the general pfctl failure.
 */
#include "dns-gate/daemon/PFTableUpdater.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "dns-gate/daemon/ChildProcess.hpp"
#include "dns-gate/daemon/RuntimeError.hpp"

namespace vesk::dnsgate {

namespace {

// A random (version 4) UUID in upper-case text form.
std::optional<std::string> randomUUIDText() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on from what is already filled.
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        filled += static_cast<std::size_t>(n);
    }
    // Sets the version and variant bits the UUID format asks for: a byte 6 of 0xFF becomes 0x4F,
    // and a byte 8 of 0xFF becomes 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the closing zero byte make 37.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return std::string(text);
}

// Writes the whole content to a file that must not exist yet (the name is
// random, so an existing file there is not ours and is left alone).
std::optional<SystemError> writeNewFile(const std::string& path, const std::string& content) {
    // O_EXCL makes the call fail when the name exists, and mode 0600 keeps the file to this
    // account.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return SystemError::fromErrno("cannot create " + path);
    std::size_t written = 0;
    while (written < content.size()) {
        ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // The error is taken before close and unlink, which may change errno. A write that
            // returns 0 sets no errno, so EIO stands in for it.
            SystemError error = SystemError::fromErrno("cannot write " + path);
            if (n == 0) error.code = EIO;
            ::close(fd);
            ::unlink(path.c_str());
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    // close can report a write error that came late, so the content counts as written just when it
    // succeeds.
    if (::close(fd) != 0) {
        SystemError error = SystemError::fromErrno("cannot write " + path);
        ::unlink(path.c_str());
        return error;
    }
    return std::nullopt;
}

template <typename E>
PFUpdateError failure(const E& error) {
    return PFUpdateError{error.rendered()};
}

}  // namespace

std::string temporaryDirectory() {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. Trailing slashes are dropped, so "/var/tmp//" becomes
    // "/var/tmp", while "/" alone stays.
    std::string directory = (tmpdir != nullptr && *tmpdir != '\0') ? tmpdir : "/tmp";
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    return directory;
}

PFTableUpdater::PFTableUpdater(std::string path, std::string table, std::optional<std::string> anchor,
                               std::chrono::milliseconds runLimit)
    : path_(std::move(path)), table_(std::move(table)), anchor_(std::move(anchor)), runLimit_(runLimit) {}

Result<void, PFUpdateError> PFTableUpdater::replace(const AddressList& addresses) {
    return mutate("replace", addresses);
}

Result<void, PFUpdateError> PFTableUpdater::update(const TableChanges& changes) {
    // Additions go first, so a failed deletion leaves the table with the new addresses as well as
    // the old ones. The two runs are not atomic, and a caller that gets an error cannot assume
    // either state.
    if (!changes.additions.empty()) {
        if (auto added = mutate("add", changes.additions); !added) return added;
    }
    if (!changes.deletions.empty()) return mutate("delete", changes.deletions);
    return Result<void, PFUpdateError>::success();
}

Result<void, PFUpdateError> PFTableUpdater::reconcile(const AddressList& current, const AddressList& desired) {
    return update(tableChangesBetween(current, desired));
}

TableChanges tableChangesBetween(const AddressList& current, const AddressList& desired) {
    const std::set<std::string> currentSet(current.begin(), current.end());
    const std::set<std::string> desiredSet(desired.begin(), desired.end());
    TableChanges changes;
    std::set_difference(desiredSet.begin(), desiredSet.end(), currentSet.begin(), currentSet.end(),
                        std::back_inserter(changes.additions));
    std::set_difference(currentSet.begin(), currentSet.end(), desiredSet.begin(), desiredSet.end(),
                        std::back_inserter(changes.deletions));
    return changes;
}

Result<void, PFUpdateError> PFTableUpdater::mutate(const std::string& operation,
                                                   const AddressList& addresses) const {
    auto uuid = randomUUIDText();
    if (!uuid) return failure(SystemError::fromErrno("cannot name a temporary table file"));
    const std::string filePath = temporaryDirectory() + "/vesk-dns-table-" + *uuid;

    std::vector<std::string> sorted = addresses;
    std::sort(sorted.begin(), sorted.end());
    std::string content;
    for (const std::string& address : sorted) content += address + "\n";
    // No cleanup is needed on this path, because writeNewFile removes a file it created but could
    // not finish.
    if (auto writeError = writeNewFile(filePath, content)) return failure(*writeError);

    std::vector<std::string> arguments;
    if (anchor_) arguments.insert(arguments.end(), {"-a", *anchor_});
    arguments.insert(arguments.end(), {"-t", table_, "-T", operation, "-f", filePath});
    // The run removes the file once pfctl has ended, whatever happened.
    auto outcome = runChildProcess(path_, arguments, runLimit_, filePath);

    if (auto* launchError = std::get_if<SystemError>(&outcome)) return failure(*launchError);
    // A run that was killed at the limit may already have changed the table, so this failure does
    // not mean that the table is as it was.
    if (!std::get<ChildTermination>(outcome).succeeded()) return failure(RuntimeError::pfUpdateFailure());
    return Result<void, PFUpdateError>::success();
}

}  // namespace vesk::dnsgate
