#pragma once
// Whether a connecting process runs code that satisfies a code requirement,
// and where that code's application bundle lies.

#include <sys/types.h>

#include <memory>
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
              (notSealed, "not_sealed"))                       // a path element is not root's alone to change

// The code behind a process that satisfied the requirement.
struct VerifiedPeerCode {
    // The application bundle directory ("….app"), absolute and without symbolic links.
    std::string bundlePath;
    std::string executablePath;
    bool operator==(const VerifiedPeerCode&) const = default;
};

class PeerCodeChecker {
public:
    virtual ~PeerCodeChecker() = default;
    // The peer's verified code, or why it does not satisfy `requirement`.
    virtual Result<VerifiedPeerCode, PeerCodeError> check(pid_t pid, const CodeRequirement& requirement) = 0;
};

using PeerCodeCheckerPtr = std::shared_ptr<PeerCodeChecker>;

}  // namespace vesk
