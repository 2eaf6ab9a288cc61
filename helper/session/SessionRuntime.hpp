#pragma once
// The helper's one session owner as the dispatcher sees it: every session
// operation, each answering with a result that the dispatcher turns into a
// response by one rule. The runtime serialises what changes a session; a
// stop or an emergency isolation never waits behind a status, a snapshot's
// reads or an export.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskCore/contract/OperatorInternetSharingState.hpp"
#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"
#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/contract/OperatorSessionSnapshot.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "helper/session/AuthorizedDivezerava.hpp"

namespace vesk {

struct SessionOperationResult {
    OperatorHelperOutcome outcome = OperatorHelperOutcome::failed;
    std::string message{};
    std::optional<std::string> sessionID{};
    std::optional<OperatorSessionSnapshot> snapshot{};
    std::optional<std::string> evidenceLocation{};
    std::optional<std::string> evidenceArchiveName{};
    std::optional<std::int64_t> evidenceArchiveSize{};
    std::optional<std::string> evidenceArchiveSHA256{};
    std::optional<Bytes> evidenceArchiveChunk{};
    bool operator==(const SessionOperationResult&) const = default;
};

struct SessionStatusResult {
    std::string message{};
    std::optional<OperatorSessionSnapshot> snapshot{};
    bool operator==(const SessionStatusResult&) const = default;
};

class SessionRuntime {
public:
    virtual ~SessionRuntime() = default;
    // The active or last session's state; enforces the session's safety rules.
    virtual SessionStatusResult status(OperatorInternetSharingState internetSharingState) = 0;
    virtual SessionOperationResult start(const OperatorHelperRequest& request, const OperatorPreflightSnapshot& preflight,
                                         const AuthorizedDivezerava& controller,
                                         const OperatorDeviceConnectionObservation& deviceConnectionObservation) = 0;
    virtual SessionOperationResult stop(const std::string& sessionID, bool emergency) = 0;
    virtual SessionOperationResult verifyRecovery(const std::string& sessionID) = 0;
    virtual SessionOperationResult recoverControlledPath(const std::string& sessionID) = 0;
    virtual SessionOperationResult startBoundedCapture(const std::string& sessionID) = 0;
    virtual SessionOperationResult runDiagnostic(const std::string& sessionID, OperatorDiagnosticRecipeID recipeID) = 0;
    virtual SessionOperationResult exportEvidence(const std::string& sessionID, const std::string& exportID,
                                                  const std::set<OperatorEvidenceOptionalMaterial>& optionalMaterials) = 0;
    virtual SessionOperationResult readEvidenceArchiveChunk(const std::string& sessionID, const std::string& exportID,
                                                            std::int64_t offset) = 0;
    // The user who started the session, as its directory records it; absent
    // for an unknown session or one whose record is missing. Takes no lock
    // of the runtime's: the record never changes once written.
    virtual std::optional<uid_t> sessionOwner(const std::string& sessionID) = 0;
};

using SessionRuntimePtr = std::shared_ptr<SessionRuntime>;

}  // namespace vesk
