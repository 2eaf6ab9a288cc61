#include "platform/codesign/LinuxPeerCodeChecker.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "platform/codesign/SealedPath.hpp"
#include "platform/plist/PropertyList.hpp"

namespace vesk {

namespace {

constexpr std::size_t maximumInfoPlistBytes = 1u << 20;

// Field 22 of /proc/<pid>/stat, the start time in clock ticks since boot.
std::optional<std::string> startTime(int processDirectory) {
    auto bytes = BoundedFileReader::read(processDirectory, "stat", 4096);
    if (!bytes) return std::nullopt;
    const std::string_view text = bytes->asText();
    // The command name in parentheses may hold spaces and parentheses itself.
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::size_t position = close + 2;
    // Fields after the name start at 3 (state); the start time is 22.
    for (int field = 3; field < 22; ++field) {
        position = text.find(' ', position);
        if (position == std::string_view::npos) return std::nullopt;
        ++position;
    }
    const std::size_t end = text.find(' ', position);
    return std::string(text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position));
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

Result<VerifiedPeerCode, PeerCodeError> LinuxPeerCodeChecker::check(pid_t pid, const CodeRequirement& requirement) {
    const std::optional<std::string> identifier = requirement.identifier();
    if (!identifier) return fail(PeerCodeError::requirementUnsupported);
    if (pid <= 0) return fail(PeerCodeError::processUnknown);

    // One open directory: a recycled id cannot swap the process under it.
    const ScopedDescriptor process(systemFileCalls(), ::open((procRoot_ + "/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (process.get() < 0) return fail(PeerCodeError::processUnknown);
    const std::optional<std::string> startedBefore = startTime(process.get());
    if (!startedBefore) return fail(PeerCodeError::processUnknown);

    char link[4096];
    const ssize_t length = ::readlinkat(process.get(), "exe", link, sizeof link);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return fail(PeerCodeError::processUnknown);
    const std::string executable(link, static_cast<std::size_t>(length));
    if (executable.front() != '/') return fail(PeerCodeError::processUnknown);

    // The file the process runs must be the one now at that path.
    const ScopedDescriptor running(systemFileCalls(), ::openat(process.get(), "exe", O_RDONLY | O_CLOEXEC));
    struct stat runningStatus {};
    struct stat pathStatus {};
    if (running.get() < 0 || ::fstat(running.get(), &runningStatus) != 0 || ::lstat(executable.c_str(), &pathStatus) != 0 ||
        runningStatus.st_dev != pathStatus.st_dev || runningStatus.st_ino != pathStatus.st_ino) {
        return fail(PeerCodeError::executableReplaced);
    }

    const std::string macOS = parentOf(executable);
    const std::string contents = parentOf(macOS);
    const std::string bundle = parentOf(contents);
    const std::string bundleName = nameOf(bundle);
    if (nameOf(macOS) != "MacOS" || nameOf(contents) != "Contents" || bundleName.size() <= 4 || !bundleName.ends_with(".app")) {
        return fail(PeerCodeError::notInApplicationBundle);
    }

    const std::string infoPath = contents + "/Info.plist";
    auto info = BoundedFileReader::read(AT_FDCWD, infoPath, maximumInfoPlistBytes);
    if (!info) return fail(PeerCodeError::bundleInfoUnreadable);
    auto plist = PropertyList::readXML(info->span());
    if (!plist) return fail(PeerCodeError::bundleInfoUnreadable);
    const PropertyList* bundleIdentifier = plist->find("CFBundleIdentifier");
    if (bundleIdentifier == nullptr || bundleIdentifier->asString() == nullptr) return fail(PeerCodeError::bundleInfoUnreadable);
    if (*bundleIdentifier->asString() != *identifier) return fail(PeerCodeError::identifierMismatch);

    if (!isSealedPathElement(executable, false) || !isSealedPathElement(infoPath, false) || !hasSealedAncestors(executable))
        return fail(PeerCodeError::notSealed);

    const std::optional<std::string> startedAfter = startTime(process.get());
    if (!startedAfter || *startedAfter != *startedBefore) return fail(PeerCodeError::processChanged);
    return VerifiedPeerCode{bundle, executable};
}

}  // namespace vesk
