#pragma once
// Stand-in for the session runtime until it is built: records every call by
// name (with its operands) and answers with a result the test sets per
// operation. Status answers "No controlled session is active." by default.

#include <map>
#include <string>
#include <vector>

#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "helper/session/SessionRuntime.hpp"

namespace vesk {

class FakeSessionRuntime final : public SessionRuntime {
public:
    static constexpr std::string_view noSessionMessage = "No controlled session is active.";

    // The answer of operations named like "stop" or "start"; the default is FAILED "not built".
    void answer(const std::string& operation, SessionOperationResult result);
    void answerStatus(SessionStatusResult result);
    // Every call, e.g. "status(inactive)", "stop(vesk-1,emergency)".
    std::vector<std::string> calls() const;
    // The last start's arguments.
    std::optional<AuthorizedDivezerava> lastController() const;
    std::optional<OperatorDeviceConnectionObservation> lastObservation() const;
    // The owner `sessionOwner` answers for the session; none by default.
    void setOwner(const std::string& sessionID, uid_t user);

    SessionStatusResult status(OperatorInternetSharingState internetSharingState) override;
    SessionOperationResult start(const OperatorHelperRequest& request, const OperatorPreflightSnapshot& preflight,
                                 const AuthorizedDivezerava& controller,
                                 const OperatorDeviceConnectionObservation& deviceConnectionObservation) override;
    SessionOperationResult stop(const std::string& sessionID, bool emergency) override;
    SessionOperationResult verifyRecovery(const std::string& sessionID) override;
    SessionOperationResult recoverControlledPath(const std::string& sessionID) override;
    SessionOperationResult startBoundedCapture(const std::string& sessionID) override;
    SessionOperationResult runDiagnostic(const std::string& sessionID, OperatorDiagnosticRecipeID recipeID) override;
    SessionOperationResult exportEvidence(const std::string& sessionID, const std::string& exportID,
                                          const std::set<OperatorEvidenceOptionalMaterial>& optionalMaterials) override;
    SessionOperationResult readEvidenceArchiveChunk(const std::string& sessionID, const std::string& exportID,
                                                    std::int64_t offset) override;
    std::optional<uid_t> sessionOwner(const std::string& sessionID) override;

private:
    SessionOperationResult record(const std::string& operation, const std::string& call);

    mutable Mutex mutex_;
    std::map<std::string, SessionOperationResult> answers_ VESK_GUARDED_BY(mutex_);
    SessionStatusResult status_ VESK_GUARDED_BY(mutex_){std::string(noSessionMessage), std::nullopt};
    std::vector<std::string> calls_ VESK_GUARDED_BY(mutex_);
    std::optional<AuthorizedDivezerava> lastController_ VESK_GUARDED_BY(mutex_);
    std::optional<OperatorDeviceConnectionObservation> lastObservation_ VESK_GUARDED_BY(mutex_);
    std::map<std::string, uid_t> owners_ VESK_GUARDED_BY(mutex_);
};

}  // namespace vesk
