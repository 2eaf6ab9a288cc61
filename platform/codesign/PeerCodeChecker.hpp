#pragma once
// Whether a connecting process runs code that satisfies a code requirement,
// where that code's application bundle lies, and whether the process stays
// the one checked while its connection lives.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "platform/codesign/CodeRequirement.hpp"

namespace vesk {

VESK_ENUM_RAW(PeerCodeError,
              (processUnknown, "process_unknown"),            // no such process, or its executable cannot be read
              (processChanged, "process_changed"),            // the process id now names another process
              (executableReplaced, "executable_replaced"),    // the running file is no longer at its path
              (notInApplicationBundle, "not_in_application_bundle"),
              (bundleInfoUnreadable, "bundle_info_unreadable"),  // Contents/Info.plist missing or not a property list
              (requirementUnsupported, "requirement_unsupported"),  // the requirement names no single identifier
              (identifierMismatch, "identifier_mismatch"),
              (notSealed, "not_sealed"),                       // a path element is not root's alone to change
              (connectionNotHeld, "connection_not_held"),      // the process does not hold its end of the connection
                                                               // through a descriptor it opened since its last exec
              (systemCallsFiltered, "system_calls_filtered"),  // a seccomp filter stands between the process and the
                                                               // kernel: its supervisor can answer its calls
              (tooManyDescriptors, "too_many_descriptors"),    // more open descriptors than a console ever holds
              (checkTimedOut, "check_timed_out"))              // the check ran past its deadline

// The connecting process as the kernel recorded it.
struct PeerProcess {
    pid_t pid = 0;
    // A process descriptor (pidfd) of that very process, or -1; not taken over.
    int processDescriptor = -1;
    // The inode of the peer's end of the connection. When given, the process
    // must hold that end itself, and only through close-on-exec descriptors:
    // one that came through an exec was connected by code that ran before it.
    std::optional<std::uint64_t> connectionInode{};
    // When given, the check gives up (checkTimedOut) once this has passed.
    std::optional<std::chrono::steady_clock::time_point> deadline{};
};

// Follows a verified process for as long as its connection lives.
class PeerProcessWatch {
public:
    virtual ~PeerProcessWatch() = default;
    // True while the process is the one verified: still running, not exec'd
    // since, with the same executable file, which is still at its path, and
    // no system call filter installed.
    virtual bool unchanged() = 0;
};

using PeerProcessWatchPtr = std::shared_ptr<PeerProcessWatch>;

// The code behind a process that satisfied the requirement.
struct VerifiedPeerCode {
    // The application bundle directory ("….app"), absolute and without symbolic links.
    std::string bundlePath;
    std::string executablePath;
    // The process from now on; absent when the checker cannot follow it.
    PeerProcessWatchPtr process{};
    bool operator==(const VerifiedPeerCode& other) const {
        return bundlePath == other.bundlePath && executablePath == other.executablePath;
    }
};

class PeerCodeChecker {
public:
    virtual ~PeerCodeChecker() = default;
    // The peer's verified code, or why it does not satisfy `requirement`.
    virtual Result<VerifiedPeerCode, PeerCodeError> check(const PeerProcess& peer, const CodeRequirement& requirement) = 0;
};

using PeerCodeCheckerPtr = std::shared_ptr<PeerCodeChecker>;

}  // namespace vesk
