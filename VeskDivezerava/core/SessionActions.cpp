// The view model's five session actions: start, stop, emergency isolation,
// recovery verification and controlled-path recovery. Each checks what the
// console knows, logs one line and sends one request through the request path.

#include <algorithm>

#include "VeskCore/signed-profiles/QuarantinedLocalProfileStore.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "VeskDivezerava/core/ProfileEffect.hpp"

namespace vesk {

namespace {

// The texts are shown as they stand in the session's presentation; a tier outside the four cases
// gives an empty label.
std::string_view publisherLabel(OperatorTrustTier tier) {
    switch (tier) {
        case OperatorTrustTier::builtIn: return "Built in to VESK Davurero";
        case OperatorTrustTier::official: return "Trusted VESK publisher";
        case OperatorTrustTier::organization: return "Trusted organization publisher";
        case OperatorTrustTier::localUntrusted: return "Untrusted local publisher";
    }
    return {};
}

// Shortens a hash or fingerprint for display; text of 16 characters or fewer comes back whole, and
// empty text stays empty.
std::string prefix16(const std::string& text) { return text.substr(0, 16); }

}  // namespace

// The `vesk::` qualifier is needed: inside the class the plain name finds this member, which takes
// no arguments, and hides the free function.
OperatorProfileEffect OperatorSessionViewModel::profileEffect() const {
    return vesk::profileEffect(profileID_, importedProfiles_);
}

// Works in a fixed order: refuse an unsupported selection, settle what is sent and what is shown,
// log, mark the start as under way, and only then send. A refusal returns before the pending
// presentation, the starting flag or the earlier isolation record is touched.
void OperatorSessionViewModel::startSession() {
    if (!profileLaunchSupported()) {
        // The denial is recorded in the quarantine store only while a quarantined review is held.
        // The result is dropped, so a failure to record it does not change the refusal that
        // follows.
        if (quarantinedLocalProfileReview_)
            (void)QuarantinedLocalProfileStore::recordLaunchDenied(*quarantinedLocalProfileReview_,
                                                                   quarantinedLocalProfileRoot(), env_.mainQueue.now(),
                                                                   profileFiles());
        setOperatorMessage("Selected profile is not a trusted launch candidate.");
        appendSessionLog("BLOCKED", "Start rejected by Divezerava: selected profile is not a trusted launch candidate.");
        return;
    }
    // Uses the same "signed:" plus hash key as `profileEffect`, so the document sent and the
    // effect shown come from the same imported profile. No match means a built-in selection, whose
    // identifier is sent as it stands.
    const auto selected = std::find_if(importedProfiles_.begin(), importedProfiles_.end(),
                                       [&](const VerifiedSignedProfile& p) { return "signed:" + p.profileHash == profileID_; });
    std::string requestProfileID = profileID_;
    std::optional<Bytes> documentData;
    // Starts out as the presentation of a built-in profile, with no version label; an imported one
    // replaces publisher and version below, while the effect is already the right one for both.
    SessionProfilePresentation presentation{"", profileEffect(), std::string(publisherLabel(OperatorTrustTier::builtIn)),
                                            std::nullopt};
    if (selected != importedProfiles_.end()) {
        // The request names the identifier inside the document, not the selection key: a selection
        // of "signed:" plus a hash can go out as "org-lab".
        requestProfileID = selected->document.profileID;
        Bytes canonical = SignedProfilePack::canonicalData(selected->document);
        // Empty canonical data leaves the operand unset, so the request carries no document rather
        // than an empty one.
        if (!canonical.empty()) documentData = std::move(canonical);
        presentation.publisher =
            std::string(publisherLabel(selected->trustTier)) + " \u00b7 " + prefix16(selected->publisherFingerprint);
        presentation.versionLabel =
            "v" + std::to_string(selected->document.version) + " \u00b7 " + prefix16(selected->profileHash);
    }
    // Holds values taken at this moment, so changing the selection after the request does not
    // alter what this start is shown with.
    pendingSessionProfilePresentation_ = std::move(presentation);
    // Logged before the request is built, so a start with no interface still leaves a line,
    // reading "interface=unselected", ahead of the failure it then meets.
    appendSessionLog("START", "Start requested: profile=" + requestProfileID + ", interface=" +
                                  (selectedInterface_.empty() ? std::string("unselected") : selectedInterface_) + ".");
    setIsStartingControlledSession(true);
    // The next session is asked for: the last one's isolation is history.
    publish(ObservedField::emergencyIsolation, emergencyIsolation_, std::optional<EmergencyIsolationRecord>());
    RequestOperands operands;
    operands.profileID = requestProfileID;
    operands.interfaceName = selectedInterface_;
    // A fresh identifier made for this one request; the stop, isolation and residue removal
    // requests make theirs the same way.
    operands.confirmationID = env_.mainQueue.makeUuid();
    operands.profileDocumentData = std::move(documentData);
    perform(OperatorHelperOperation::startSession, std::move(operands), true);
}

void OperatorSessionViewModel::stopSession() {
    // Without a session there is nothing to name in the request, so the call ends with no log line
    // and no message.
    if (!sessionID_) return;
    appendSessionLog("STOP", "Stop requested: session=" + *sessionID_ + ".");
    RequestOperands operands;
    operands.sessionID = sessionID_;
    operands.confirmationID = env_.mainQueue.makeUuid();
    perform(OperatorHelperOperation::stopSession, std::move(operands));
}

// Builds and publishes the isolation record before sending, so the console can show that isolation
// was asked for without waiting for a reply.
void OperatorSessionViewModel::emergencyIsolation() {
    if (!sessionID_) return;
    appendSessionLog("EMERGENCY", "Emergency isolation requested: session=" + *sessionID_ + ".");
    EmergencyIsolationRecord record;
    record.sessionID = *sessionID_;
    // The snapshot may belong to another session than the current one; its lifecycle, teardown and
    // detail are copied only when the identifiers agree. Otherwise the record names the session
    // and keeps its defaults.
    if (sessionSnapshot_ && sessionSnapshot_->sessionID() == *sessionID_) {
        record.lifecycle = sessionSnapshot_->lifecycle();
        record.teardownVerified = sessionSnapshot_->teardownVerified();
        record.detail = sessionSnapshot_->detail();
    }
    publish(ObservedField::emergencyIsolation, emergencyIsolation_, std::optional<EmergencyIsolationRecord>(std::move(record)));
    RequestOperands operands;
    operands.sessionID = sessionID_;
    operands.confirmationID = env_.mainQueue.makeUuid();
    perform(OperatorHelperOperation::emergencyIsolation, std::move(operands));
}

namespace {

// The texts of one of the two recovery actions.
struct RecoveryTexts {
    const char* unavailable;
    const char* notRequested;
    const char* refusedLine;
    const char* inProgress;
    const char* status;
    // Completed with the session identifier and a full stop, as in "Verify recovery requested:
    // session=vesk-a."
    const char* requestedLine;
};

// The strings fill the members by position, and all have the same type, so a swapped pair would
// compile and show the wrong text.
constexpr RecoveryTexts verifyTexts{
    "Recovery verification is unavailable because VESK has no retained session identifier.",
    "Recovery verification could not be requested.",
    "Verify recovery rejected: no retained session identifier.",
    "Recovery verification is in progress\u2026",
    "Checking the retained VESK controlled path\u2026",
    "Verify recovery requested: session=",
};

constexpr RecoveryTexts recoverTexts{
    "Controlled-path recovery is unavailable because VESK has no retained session identifier.",
    "Controlled-path recovery could not be requested.",
    "Recover controlled path rejected: no retained session identifier.",
    "Controlled-path recovery is in progress\u2026",
    "Removing only retained VESK controlled-path state\u2026",
    "Recover controlled path requested: session=",
};

}  // namespace

void OperatorSessionViewModel::verifyRecovery() { requestRecovery(false); }

void OperatorSessionViewModel::recoverControlledPath() { requestRecovery(true); }

// Both recovery actions run through here and differ in their texts, the operation and the
// confirmation. The identifier comes from `recoverySessionID()`, not straight from `sessionID_`.
// Unlike a stop without a session, a refusal here is told in the operator message, the session
// status and the log.
void OperatorSessionViewModel::requestRecovery(bool removeResidue) {
    const RecoveryTexts& texts = removeResidue ? recoverTexts : verifyTexts;
    const auto session = recoverySessionID();
    if (!session) {
        setOperatorMessage(texts.unavailable);
        setSessionStatus(texts.notRequested);
        appendSessionLog("RECOVERY", texts.refusedLine);
        return;
    }
    // The previous recovery's result is cleared first, so an old outcome does not stand beside the
    // texts that say a new one is in progress.
    publish(ObservedField::recoveryResultMessage, recoveryResultMessage_, std::optional<std::string>());
    publish(ObservedField::recoveryResultSucceeded, recoveryResultSucceeded_, false);
    setOperatorMessage(texts.inProgress);
    setSessionStatus(texts.status);
    appendSessionLog("RECOVERY", texts.requestedLine + *session + ".");
    RequestOperands operands;
    operands.sessionID = session;
    // Only the removal of residue is a consequential change that needs a confirmation.
    if (removeResidue) operands.confirmationID = env_.mainQueue.makeUuid();
    perform(removeResidue ? OperatorHelperOperation::recoverControlledPath : OperatorHelperOperation::verifyRecovery,
            std::move(operands));
}

}  // namespace vesk
