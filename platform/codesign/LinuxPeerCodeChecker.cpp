#include "platform/codesign/LinuxPeerCodeChecker.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/plist/PropertyList.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

namespace {

constexpr std::size_t maximumInfoPlistBytes = 1u << 20;
// A console holds a few dozen descriptors; a process that holds more than
// this is refused rather than read descriptor by descriptor.
constexpr std::size_t maximumPeerDescriptors = 4096;

// The fields of /proc/<pid>/stat after the command name, from field 3 (state) on.
std::optional<std::vector<std::string>> statFields(int processDirectory) {
    auto bytes = BoundedFileReader::read(processDirectory, "stat", 4096);
    if (!bytes) return std::nullopt;
    const std::string_view text = bytes->asText();
    // The command name in parentheses may hold spaces and parentheses itself.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos || close + 2 > text.size()) return std::nullopt;
    std::vector<std::string> fields;
    std::size_t position = close + 2;
    while (position < text.size()) {
        std::size_t end = text.find_first_of(" \n", position);
        if (end == std::string_view::npos) end = text.size();
        fields.emplace_back(text.substr(position, end - position));
        position = end + 1;
    }
    return fields;
}

std::optional<std::string> statField(const std::vector<std::string>& fields, std::size_t number) {
    if (number < 3 || number - 3 >= fields.size()) return std::nullopt;
    return fields[number - 3];
}

// The start time (22) and the bounds that a new program image sets and
// nothing else moves: code (26, 27), stack (28), data and heap start (45 to
// 47), arguments and environment (48 to 51). Equal readings before and after
// a point mean the same process running the same image.
std::optional<std::string> execIdentity(int processDirectory) {
    const auto fields = statFields(processDirectory);
    if (!fields) return std::nullopt;
    std::string identity;
    for (std::size_t number : {22, 26, 27, 28, 45, 46, 47, 48, 49, 50, 51}) {
        const std::optional<std::string> field = statField(*fields, number);
        if (!field) return std::nullopt;
        identity += *field + " ";
    }
    return identity;
}

// True once the process behind a process descriptor has ended.
bool processEnded(int processDescriptor) {
    pollfd wait{processDescriptor, POLLIN, 0};
    return ::poll(&wait, 1, 0) != 0;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> runningExecutable(int processDirectory) {
    const ScopedDescriptor running(systemFileCalls(), ::openat(processDirectory, "exe", O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (running.get() < 0 || ::fstat(running.get(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::optional<FileIdentity> fileAt(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

// Whether a seccomp filter (or strict mode) governs the process: the
// "Seccomp:" line of /proc/<pid>/status. A filter that answers the process's
// calls through a user-space supervisor can hand it a socket the supervisor
// also holds, and hold back what the process itself would send, so that
// frames of the supervisor's own arrive as the console's. A console never
// runs under one; a kernel without seccomp prints no such line.
std::optional<bool> systemCallsFiltered(int processDirectory) {
    auto status = BoundedFileReader::read(processDirectory, "status", 65536);
    if (!status) return std::nullopt;
    const std::string_view text = status->asText();
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        if (line.starts_with("Seccomp:")) {
            const std::size_t value = line.find_first_not_of(" \t", 8);
            return value == std::string_view::npos || line.substr(value) != "0";
        }
        start = end + 1;
    }
    return false;
}

enum class Holding { onlyAfterExec, notHeld, tooManyDescriptors, timedOut };

bool pastDeadline(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    return deadline && std::chrono::steady_clock::now() > *deadline;
}

// Whether the process holds the socket of `inode`: through at least one
// descriptor, and through none that would survive an exec (the flags line of
// /proc/<pid>/fdinfo/<n>, in octal). The descriptors are counted before any
// is looked at, so that a process with thousands costs a listing, not a
// thousand reads.
Holding holdsThroughCloseOnExecOnly(int processDirectory, std::uint64_t inode,
                                    const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    const int listing = ::openat(processDirectory, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return Holding::notHeld;
    DIR* descriptors = ::fdopendir(listing);
    if (descriptors == nullptr) {
        ::close(listing);
        return Holding::notHeld;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(descriptors)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (names.size() == maximumPeerDescriptors) {
            ::closedir(descriptors);
            return Holding::tooManyDescriptors;
        }
        names.push_back(name);
    }
    bool held = false;
    bool survivesExec = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i % 64 == 0 && pastDeadline(deadline)) {
            ::closedir(descriptors);
            return Holding::timedOut;
        }
        const std::string& name = names[i];
        struct stat status {};
        if (::fstatat(::dirfd(descriptors), name.c_str(), &status, 0) != 0) continue;
        if (!S_ISSOCK(status.st_mode) || status.st_ino != inode) continue;
        auto info = BoundedFileReader::read(processDirectory, "fdinfo/" + name, 4096);
        const std::string_view text = info ? info->asText() : std::string_view();
        const std::size_t flags = text.find("flags:");
        if (flags == std::string_view::npos) {
            survivesExec = true;
            continue;
        }
        const unsigned long value = std::strtoul(std::string(text.substr(flags + 6, 24)).c_str(), nullptr, 8);
        if ((value & O_CLOEXEC) == 0) survivesExec = true;
        held = true;
    }
    ::closedir(descriptors);
    return held && !survivesExec ? Holding::onlyAfterExec : Holding::notHeld;
}

class LinuxPeerProcessWatch final : public PeerProcessWatch {
public:
    LinuxPeerProcessWatch(ScopedDescriptor processDirectory, ScopedDescriptor processDescriptor, std::string execIdentity,
                          FileIdentity executable, std::string executablePath)
        : processDirectory_(std::move(processDirectory)),
          processDescriptor_(std::move(processDescriptor)),
          execIdentity_(std::move(execIdentity)),
          executable_(executable),
          executablePath_(std::move(executablePath)) {}

    bool unchanged() override {
        if (processDescriptor_.get() >= 0 && processEnded(processDescriptor_.get())) return false;
        // Reads through the directory fail once its process is gone, whoever has its id now.
        if (execIdentity(processDirectory_.get()) != execIdentity_) return false;
        if (systemCallsFiltered(processDirectory_.get()) != false) return false;
        return runningExecutable(processDirectory_.get()) == executable_ && fileAt(executablePath_) == executable_;
    }

private:
    const ScopedDescriptor processDirectory_;
    const ScopedDescriptor processDescriptor_;
    const std::string execIdentity_;
    const FileIdentity executable_;
    const std::string executablePath_;
};

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

Result<VerifiedPeerCode, PeerCodeError> LinuxPeerCodeChecker::check(const PeerProcess& peer, const CodeRequirement& requirement) {
    const std::optional<std::string> identifier = requirement.identifier();
    if (!identifier) return fail(PeerCodeError::requirementUnsupported);
    const pid_t pid = peer.pid;
    if (pid <= 0) return fail(PeerCodeError::processUnknown);

    // One open directory: a recycled id cannot swap the process under it.
    ScopedDescriptor process(systemFileCalls(), ::open((procRoot_ + "/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (process.get() < 0) return fail(PeerCodeError::processUnknown);
    // The connecting process still runs, so the directory just opened is its.
    if (peer.processDescriptor >= 0 && processEnded(peer.processDescriptor)) return fail(PeerCodeError::processChanged);
    const std::optional<std::string> before = execIdentity(process.get());
    if (!before) return fail(PeerCodeError::processUnknown);

    char link[4096];
    const ssize_t length = ::readlinkat(process.get(), "exe", link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return fail(PeerCodeError::processUnknown);
    const std::string executable(link, static_cast<std::size_t>(length));
    if (executable.front() != '/') return fail(PeerCodeError::processUnknown);

    // The file the process runs must be the one now at that path.
    const std::optional<FileIdentity> running = runningExecutable(process.get());
    if (!running || fileAt(executable) != running) return fail(PeerCodeError::executableReplaced);

    const std::string macOS = parentOf(executable);
    const std::string contents = parentOf(macOS);
    const std::string bundle = parentOf(contents);
    const std::string bundleName = nameOf(bundle);
    if (nameOf(macOS) != "MacOS" || nameOf(contents) != "Contents" || bundleName.size() <= 4 || !bundleName.ends_with(".app")) {
        return fail(PeerCodeError::notInApplicationBundle);
    }

    // The cheap refusals first: a few lstat calls tell whether only root
    // could have put the code there, before anything of the bundle is read.
    // A user's own bundle (an Info.plist of a megabyte included) costs no more.
    const std::string infoPath = contents + "/Info.plist";
    struct stat infoStatus {};
    if (::lstat(infoPath.c_str(), &infoStatus) != 0) return fail(PeerCodeError::bundleInfoUnreadable);
    if (!isSealedPathElement(executable, false) || !isSealedPathElement(infoPath, false) || !hasSealedAncestors(executable))
        return fail(PeerCodeError::notSealed);
    const std::optional<bool> filtered = systemCallsFiltered(process.get());
    if (!filtered) return fail(PeerCodeError::processUnknown);
    if (*filtered) return fail(PeerCodeError::systemCallsFiltered);
    if (pastDeadline(peer.deadline)) return fail(PeerCodeError::checkTimedOut);

    auto info = BoundedFileReader::read(AT_FDCWD, infoPath, maximumInfoPlistBytes);
    if (!info) return fail(PeerCodeError::bundleInfoUnreadable);
    auto plist = PropertyList::readXML(info->span());
    if (!plist) return fail(PeerCodeError::bundleInfoUnreadable);
    const PropertyList* bundleIdentifier = plist->find("CFBundleIdentifier");
    if (bundleIdentifier == nullptr || bundleIdentifier->asString() == nullptr) return fail(PeerCodeError::bundleInfoUnreadable);
    if (*bundleIdentifier->asString() != *identifier) return fail(PeerCodeError::identifierMismatch);
    if (pastDeadline(peer.deadline)) return fail(PeerCodeError::checkTimedOut);

    // A connection made before an exec reaches the new program only through
    // a descriptor that survived the exec, or not at all.
    if (peer.connectionInode) {
        switch (holdsThroughCloseOnExecOnly(process.get(), *peer.connectionInode, peer.deadline)) {
            case Holding::onlyAfterExec: break;
            case Holding::notHeld: return fail(PeerCodeError::connectionNotHeld);
            case Holding::tooManyDescriptors: return fail(PeerCodeError::tooManyDescriptors);
            case Holding::timedOut: return fail(PeerCodeError::checkTimedOut);
        }
    }

    const std::optional<std::string> after = execIdentity(process.get());
    if (!after || *after != *before) return fail(PeerCodeError::processChanged);
    ScopedDescriptor processDescriptor(
        systemFileCalls(), peer.processDescriptor >= 0 ? ::fcntl(peer.processDescriptor, F_DUPFD_CLOEXEC, 0) : -1);
    auto watch = std::make_shared<LinuxPeerProcessWatch>(std::move(process), std::move(processDescriptor), *after, *running,
                                                         executable);
    return VerifiedPeerCode{bundle, executable, std::move(watch)};
}

}  // namespace vesk
