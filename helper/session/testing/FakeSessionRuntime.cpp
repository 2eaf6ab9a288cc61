/*
 * Plays the session runtime in memory: no session is started or stopped, and results come from
 * maps that were filled beforehand. The operations, apart from status and sessionOwner, build a
 * text of their call and hand it to record(), which logs it and looks up the answer under the bare
 * operation name. One mutex guards the answers, the log, the last start's operands and the owners,
 * so one thread may drive the fake while another reads it. Answers have to be set before the call
 * that should see them.
 */
#include "helper/session/testing/FakeSessionRuntime.hpp"

namespace vesk {

// Replaces any earlier answer for the operation. The key must match the name passed to record(),
// such as "verifyRecovery"; a key of "status" has no effect, because status() reads status_
// instead.
void FakeSessionRuntime::answer(const std::string& operation, SessionOperationResult result) {
    MutexLock lock(mutex_);
    answers_.insert_or_assign(operation, std::move(result));
}

void FakeSessionRuntime::answerStatus(SessionStatusResult result) {
    MutexLock lock(mutex_);
    status_ = std::move(result);
}

// Returns a copy made under the lock, so the caller can walk it while further calls are logged.
std::vector<std::string> FakeSessionRuntime::calls() const {
    MutexLock lock(mutex_);
    return calls_;
}

std::optional<AuthorizedDivezerava> FakeSessionRuntime::lastController() const {
    MutexLock lock(mutex_);
    return lastController_;
}

std::optional<OperatorDeviceConnectionObservation> FakeSessionRuntime::lastObservation() const {
    MutexLock lock(mutex_);
    return lastObservation_;
}

// The lookup uses only the operation name, so stop gives the same answer for any session,
// emergency or not. An answer is not used up: it repeats until answer() replaces it.
SessionOperationResult FakeSessionRuntime::record(const std::string& operation, const std::string& call) {
    MutexLock lock(mutex_);
    calls_.push_back(call);
    auto found = answers_.find(operation);
    if (found != answers_.end()) return found->second;
    return {OperatorHelperOutcome::failed, "The session runtime is not built yet."};
}

SessionStatusResult FakeSessionRuntime::status(OperatorInternetSharingState internetSharingState) {
    MutexLock lock(mutex_);
    calls_.push_back("status(" + std::string(rawValue(internetSharingState)) + ")");
    return status_;
}

SessionOperationResult FakeSessionRuntime::start(const OperatorHelperRequest& request, const OperatorPreflightSnapshot&,
                                                 const AuthorizedDivezerava& controller,
                                                 const OperatorDeviceConnectionObservation& deviceConnectionObservation) {
    {
        // This scope ends before record(), which takes the same mutex itself.
        MutexLock lock(mutex_);
        lastController_ = controller;
        lastObservation_ = deviceConnectionObservation;
    }
    return record("start", "start(" + request.profileID().value_or("") + "," + request.interfaceName().value_or("") + ")");
}

SessionOperationResult FakeSessionRuntime::stop(const std::string& sessionID, bool emergency) {
    return record("stop", "stop(" + sessionID + (emergency ? ",emergency)" : ")"));
}

SessionOperationResult FakeSessionRuntime::verifyRecovery(const std::string& sessionID) {
    return record("verifyRecovery", "verifyRecovery(" + sessionID + ")");
}

SessionOperationResult FakeSessionRuntime::recoverControlledPath(const std::string& sessionID) {
    return record("recoverControlledPath", "recoverControlledPath(" + sessionID + ")");
}

SessionOperationResult FakeSessionRuntime::startBoundedCapture(const std::string& sessionID) {
    return record("startBoundedCapture", "startBoundedCapture(" + sessionID + ")");
}

SessionOperationResult FakeSessionRuntime::runDiagnostic(const std::string& sessionID, OperatorDiagnosticRecipeID recipeID) {
    return record("runDiagnostic", "runDiagnostic(" + sessionID + "," + std::string(rawValue(recipeID)) + ")");
}

SessionOperationResult FakeSessionRuntime::exportEvidence(const std::string& sessionID, const std::string& exportID,
                                                          const std::set<OperatorEvidenceOptionalMaterial>& optionalMaterials) {
    std::string materials;
    // Materials follow the set's order, not the order in which the caller named them; an empty set
    // adds nothing after the export id.
    for (OperatorEvidenceOptionalMaterial material : optionalMaterials) materials += "," + std::string(rawValue(material));
    return record("exportEvidence", "exportEvidence(" + sessionID + "," + exportID + materials + ")");
}

SessionOperationResult FakeSessionRuntime::readEvidenceArchiveChunk(const std::string& sessionID, const std::string& exportID,
                                                                    std::int64_t offset) {
    return record("readEvidenceArchiveChunk",
                  "readEvidenceArchiveChunk(" + sessionID + "," + exportID + "," + std::to_string(offset) + ")");
}

void FakeSessionRuntime::setOwner(const std::string& sessionID, uid_t user) {
    MutexLock lock(mutex_);
    owners_.insert_or_assign(sessionID, user);
}

// Leaves no entry in calls_, so looking up an owner does not disturb an expected call list.
std::optional<uid_t> FakeSessionRuntime::sessionOwner(const std::string& sessionID) {
    MutexLock lock(mutex_);
    auto found = owners_.find(sessionID);
    if (found == owners_.end()) return std::nullopt;
    return found->second;
}

}  // namespace vesk
