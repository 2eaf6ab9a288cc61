// The view model's one step that applies a helper reply or pushed state
// update, and the one that applies a failure to reach the helper.

#include <algorithm>

#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"

namespace vesk {

namespace {

// Ended speaks of the lifecycle alone and does not mean that teardown was verified; apply() checks
// that separately. A session that needs manual recovery counts as ended too.
bool hasEnded(OperatorSessionLifecycle lifecycle) {
    return lifecycle == OperatorSessionLifecycle::stopped || lifecycle == OperatorSessionLifecycle::failed ||
           lifecycle == OperatorSessionLifecycle::manualRecoveryRequired;
}

}  // namespace

// ---- Applying replies ----

std::string OperatorSessionViewModel::helperResponseLogLine(const OperatorHelperResponse& response) {
    // The parts keep a fixed order, and the optional ones appear only when the reply has them. A
    // reply without a session goes straight from outcome to message, and an empty detail is left
    // out rather than logged blank.
    std::string line = "Helper replied: helper_operation=" + std::string(rawValue(response.operation)) +
                       "; outcome=" + std::string(rawValue(response.outcome));
    if (response.sessionID) line += "; session=" + *response.sessionID;
    if (response.session) {
        line += "; lifecycle=" + std::string(rawValue(response.session->lifecycle()));
        if (!response.session->detail().empty()) line += "; detail=" + response.session->detail();
    }
    line += "; message=" + response.message + ".";
    return line;
}

// The numbered steps run in order and depend on it: an incompatible reply must leave before any of
// its content is used, and later steps may replace what earlier ones published. Two paths return
// early, the incompatible helper and an evidence transfer that does not begin.
void OperatorSessionViewModel::apply(const OperatorHelperResponse& response) {
    using Op = OperatorHelperOperation;
    using Outcome = OperatorHelperOutcome;
    // An accepted request is not completed: it has only been taken on, so the steps that need a
    // final answer skip it.
    const bool completed = response.outcome == Outcome::completed;

    // 1. Logging.
    const bool requested = sessionLoggableRequestIDs_.erase(response.requestID) > 0;
    // Erasing the request ID uses it up, so a later update under the same ID no longer counts as
    // requested. Completed updates nobody asked for stay out of the log, while any other outcome
    // is logged whoever caused it.
    if (requested || !completed) appendSessionLog("RESPONSE", helperResponseLogLine(response));

    // 2. Compatibility.
    if (!response.isCompatible()) return applyIncompatibleHelper(response);

    // 3 to 5.
    publish(ObservedField::helperCompatibilityMessage, helperCompatibilityMessage_, std::optional<std::string>());
    // A compatible reply proves that the helper can be reached, so both older failure texts go.
    // This has to follow the compatibility check, or an incompatible helper would wipe its own
    // warning.
    publish(ObservedField::helperConnectionFailureMessage, helperConnectionFailureMessage_, std::optional<std::string>());
    // Done before step 8 decides whether to hide the session, so the log lines of a hidden session
    // are still taken in.
    if (response.session) ingestRuntimeLogTail(*response.session);
    setOperatorMessage(response.message);

    // 6. Recovery result.
    if (response.operation == Op::verifyRecovery || response.operation == Op::recoverControlledPath) {
        publish(ObservedField::recoveryResultSucceeded, recoveryResultSucceeded_, completed);
        publish(ObservedField::recoveryResultMessage, recoveryResultMessage_,
                completed ? std::optional<std::string>()
                          : std::optional<std::string>("Recovery action did not clear the block: " + response.message));
        // With a session ID the block itself can be lifted: the marker goes, the session becomes
        // the last one, and the result is reset because nothing is left to report on. After this
        // step the success flag stays true only for a completed reply without an ID.
        if (completed && response.sessionID) {
            clearUnresolvedSessionMarker(response.sessionID);
            publish(ObservedField::recoveryResultMessage, recoveryResultMessage_, std::optional<std::string>());
            publish(ObservedField::recoveryResultSucceeded, recoveryResultSucceeded_, false);
            publish(ObservedField::sessionSnapshot, sessionSnapshot_, std::optional<OperatorSessionSnapshot>());
            publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
            publish(ObservedField::lastSessionID, lastSessionID_, response.sessionID);
            setSessionStatus("Recovery verified. No controlled session is active.");
        }
    }

    // 7. Readiness.
    if (response.preflight) {
        publish(ObservedField::preflight, preflight_, response.preflight);
        const auto& candidates = response.preflight->phoneInterfaceCandidates();
        // A selection that is still offered is kept. With en5 selected and en6 the only candidate,
        // en6 is taken; with no candidates the selection becomes empty.
        if (std::find(candidates.begin(), candidates.end(), selectedInterface_) == candidates.end())
            setSelectedInterface(candidates.empty() ? std::string() : candidates.front());
    }

    // 8. Session.
    const bool hidden = response.session && shouldHideCompletedSession(*response.session);
    // Four situations follow: a session to show, a session to hide, no session in the reply to an
    // action, and no session in the reply to a preflight or status request. Only the last, when
    // completed, means that the helper holds none.
    if (response.session && !hidden) {
        const auto& session = *response.session;
        publish(ObservedField::sessionSnapshot, sessionSnapshot_, response.session);
        updateSessionProfilePresentation(session);
        // A live session without verified teardown matches neither branch and leaves an existing
        // marker alone.
        if (session.teardownVerified()) clearUnresolvedSessionMarker(session.sessionID());
        else if (hasEnded(session.lifecycle())) storeUnresolvedSessionMarker({session.sessionID(), session.detail()});
        // An ended ID moves from sessionID_ to lastSessionID_. For example, vesk-a reported FAILED
        // without verified teardown leaves sessionID_ empty, lastSessionID_ at vesk-a and a marker
        // for vesk-a, and that marker still blocks the removal of the helper.
        if (hasEnded(session.lifecycle())) {
            publish(ObservedField::lastSessionID, lastSessionID_, std::optional<std::string>(session.sessionID()));
            publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
        } else {
            publish(ObservedField::sessionID, sessionID_, std::optional<std::string>(session.sessionID()));
        }
    } else if (response.session) {
        // The session was already cleared from the display, so a repeated report of it must not
        // bring it back. Its profile and evidence location go with it.
        publish(ObservedField::sessionSnapshot, sessionSnapshot_, std::optional<OperatorSessionSnapshot>());
        retainedSessionProfilePresentation_.reset();
        pendingSessionProfilePresentation_.reset();
        publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
        publish(ObservedField::lastSessionID, lastSessionID_, std::optional<std::string>());
        setEvidenceLocation(std::nullopt);
    } else if (response.operation != Op::preflight && response.operation != Op::status) {
        // An accepted action may name its session before a snapshot exists. The ID is taken now,
        // and the profile chosen for the start is tied to it.
        if (response.sessionID && response.outcome == Outcome::accepted) {
            publish(ObservedField::sessionID, sessionID_, response.sessionID);
            if (pendingSessionProfilePresentation_) {
                retainedSessionProfilePresentation_ = std::move(pendingSessionProfilePresentation_);
                retainedSessionProfilePresentation_->sessionID = *response.sessionID;
                // Moving out of an optional leaves it engaged with a moved-from value, so it has
                // to be reset. Otherwise the next session would pick up that hollow presentation.
                pendingSessionProfilePresentation_.reset();
            }
        }
    } else if (completed) {
        // Only a completed answer says the helper retains no session: a
        // refusal of an undecodable request, or an unavailable subscription,
        // says nothing about the session and must not forget it.
        const bool hadMarker = unresolvedSessionMarker_.has_value();
        clearUnresolvedSessionMarker(std::nullopt);
        publish(ObservedField::sessionSnapshot, sessionSnapshot_, std::optional<OperatorSessionSnapshot>());
        publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
        publish(ObservedField::lastSessionID, lastSessionID_, std::optional<std::string>());
        setEvidenceLocation(std::nullopt);
        // Only when a marker was really dropped is the helper's message replaced, so that the
        // operator learns why the Recovery block vanished. An ordinary poll keeps the helper's own
        // text.
        if (hadMarker) {
            publish(ObservedField::recoveryResultMessage, recoveryResultMessage_, std::optional<std::string>());
            publish(ObservedField::recoveryResultSucceeded, recoveryResultSucceeded_, false);
            setOperatorMessage("No VESK-controlled state is retained by the Helper. The stale Recovery block was cleared.");
            setSessionStatus(std::string(noSessionActiveText));
        }
    }

    noteEmergencyIsolation(response);

    // 9. Operation follow-up.
    bool skipEvidenceLocation = false;
    // Retires the ID even when the reply has no snapshot. Step 8 does nothing for a completed stop
    // that carries only an ID, so without this the stopped session would still look current.
    if ((response.operation == Op::stopSession || response.operation == Op::emergencyIsolation) && completed &&
        response.sessionID) {
        publish(ObservedField::lastSessionID, lastSessionID_, response.sessionID);
        publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
    } else if (response.operation == Op::exportEvidence && completed) {
        // When the transfer does not begin, the remaining steps are skipped, so the reply's
        // message does not become the status line.
        if (!beginEvidenceArchiveTransfer(response)) return;
        skipEvidenceLocation = true;
    } else if (response.operation == Op::startSession && !response.sessionID && !response.session &&
               response.outcome != Outcome::accepted) {
        // A start that was turned down must drop its waiting profile, or the next session reported
        // without a receipt would be shown with it.
        pendingSessionProfilePresentation_.reset();
    }

    // 10. Evidence location.
    if (!skipEvidenceLocation && response.evidenceLocation) setEvidenceLocation(response.evidenceLocation);

    // 11. Status line.
    if (response.session && !hidden) setSessionStatus(response.session->detail());
    else if (completed) setSessionStatus(response.message);
    else setSessionStatus(std::string(rawValue(response.outcome)) + ": " + response.message);

    // 12.
    reconcileStartingControlledSession(response);
}

// Does nothing unless an isolation is on record. It edits a copy and publishes it once, so
// observers never see a new outcome beside an old lifecycle from the same reply.
void OperatorSessionViewModel::noteEmergencyIsolation(const OperatorHelperResponse& response) {
    if (!emergencyIsolation_) return;
    auto record = *emergencyIsolation_;
    // A reply without a session ID is taken to concern the recorded session; one that names
    // another session is ignored.
    if (response.operation == OperatorHelperOperation::emergencyIsolation &&
        (!response.sessionID || *response.sessionID == record.sessionID)) {
        record.outcome = std::string(rawValue(response.outcome));
        record.message = response.message;
    }
    // Any operation's snapshot of the same session counts, so a later status reply can still mark
    // the teardown as verified.
    if (response.session && response.session->sessionID() == record.sessionID) {
        record.lifecycle = response.session->lifecycle();
        record.teardownVerified = response.session->teardownVerified();
        record.detail = response.session->detail();
    }
    publish(ObservedField::emergencyIsolation, emergencyIsolation_, std::optional<EmergencyIsolationRecord>(std::move(record)));
}

// Treated first as a helper that cannot be reached, which clears the facts on screen. The
// compatibility text has to come afterwards, because applyHelperUnavailable() sets an operator
// message of its own.
void OperatorSessionViewModel::applyIncompatibleHelper(const OperatorHelperResponse& response) {
    setIsStartingControlledSession(false);
    applyHelperUnavailable(HelperFailure::invalidResponse(std::string(OperatorHelperResponseTexts::incompatibleHelperTransportError)));
    const std::string message = response.incompatibilityMessage();
    publish(ObservedField::helperCompatibilityMessage, helperCompatibilityMessage_, std::optional<std::string>(message));
    setOperatorMessage(message);
}

// A receipt in the snapshot decides what is shown. Without one, the profile waiting from the start
// request is adopted under this session's ID, and if none is waiting the present display stays.
void OperatorSessionViewModel::updateSessionProfilePresentation(const OperatorSessionSnapshot& session) {
    const auto& receipt = session.profileReceipt();
    if (!receipt) {
        if (pendingSessionProfilePresentation_) {
            retainedSessionProfilePresentation_ = std::move(pendingSessionProfilePresentation_);
            retainedSessionProfilePresentation_->sessionID = session.sessionID();
            pendingSessionProfilePresentation_.reset();
        }
        return;
    }
    std::optional<OperatorProfileEffect> effect;
    // ID and version must both match; the hash is compared only if the receipt has one. The first
    // match wins.
    for (const auto& profile : importedProfiles_) {
        if (profile.document.profileID == receipt->profileID && profile.document.version == receipt->profileVersion &&
            (!receipt->profileHash || profile.profileHash == *receipt->profileHash)) {
            effect = profile.effect;
            break;
        }
    }
    if (!effect) {
        if (receipt->profileID == OperatorHelperXPCContract::firstProfileID) effect = OperatorProfileEffect::appleActivation();
        else if (receipt->profileID == OperatorHelperXPCContract::fullInternetIPv4ProfileID)
            effect = OperatorProfileEffect::fullInternetIPv4();
        else if (receipt->profileID == OperatorHelperXPCContract::localNetworkRFC1918ProfileID)
            effect = OperatorProfileEffect::localNetworkRFC1918();
        else {
            // For a profile that is neither imported nor one of the three known IDs, an effect is
            // rebuilt from the receipt alone. Only the full internet mode gets the observing DNS
            // role; other modes get the enforcing one.
            const bool fullInternet = receipt->profileMode == ProfileEffectMode::fullInternetIPv4;
            effect = OperatorProfileEffect::make(receipt->profileID, receipt->profileVersion, "Recorded signed profile",
                                                 receipt->profileMode, fullInternet ? DNSRole::observation : DNSRole::enforcement,
                                                 fullInternet, {}, {}, {}, true,
                                                 receipt->profileMode != ProfileEffectMode::appleActivation,
                                                 receipt->trustTier, std::nullopt);
        }
    }
    std::string versionLabel = "v" + std::to_string(receipt->profileVersion);
    // Version 3 with a hash reads "v3", a dot and the hash's first 16 characters. A shorter hash
    // is shown whole, as substr stops at the end.
    if (receipt->profileHash) versionLabel += " \u00b7 " + receipt->profileHash->substr(0, 16);
    std::string publisher;
    switch (receipt->trustTier) {
        case OperatorTrustTier::builtIn: publisher = "Built in to VESK Davurero"; break;
        case OperatorTrustTier::localUntrusted: publisher = "Recorded untrusted profile"; break;
        case OperatorTrustTier::official:
        case OperatorTrustTier::organization:
            publisher = effect->publisherFingerprint.value_or("Recorded signed profile");
            break;
    }
    // By now effect is set on every path, so it can be dereferenced. The waiting profile is
    // dropped because the receipt replaces it.
    retainedSessionProfilePresentation_ = SessionProfilePresentation{receipt->sessionID, *effect, publisher, versionLabel};
    pendingSessionProfilePresentation_.reset();
}

// Hides a session only once it has ended and only under the cleared ID. If that session is
// reported live it is shown, and so is any other ended session.
bool OperatorSessionViewModel::shouldHideCompletedSession(const OperatorSessionSnapshot& snapshot) const {
    return hasEnded(snapshot.lifecycle()) && clearedDisplayedSessionID_ && snapshot.sessionID() == *clearedDisplayedSessionID_;
}

void OperatorSessionViewModel::reconcileStartingControlledSession(const OperatorHelperResponse& response) {
    if (!isStartingControlledSession_) return;
    using Outcome = OperatorHelperOutcome;
    // A snapshot settles the matter whatever the outcome says: starting and awaitingLease keep the
    // start pending, and every other lifecycle ends it.
    if (response.session) {
        const auto lifecycle = response.session->lifecycle();
        if (lifecycle != OperatorSessionLifecycle::starting && lifecycle != OperatorSessionLifecycle::awaitingLease)
            setIsStartingControlledSession(false);
        return;
    }
    const auto outcome = response.outcome;
    // Without a snapshot, a refusal or failure of any operation ends the start. Completion ends it
    // only for the start request itself, since a completed preflight meanwhile says nothing about
    // the session; accepted keeps it pending.
    if (outcome == Outcome::blocked || outcome == Outcome::unavailable || outcome == Outcome::rejected ||
        outcome == Outcome::failed ||
        (outcome == Outcome::completed && response.operation == OperatorHelperOperation::startSession))
        setIsStartingControlledSession(false);
}

void OperatorSessionViewModel::applyHelperUnavailable(const HelperFailure& failure) {
    appendSessionLog("TRANSPORT", "Helper request failed or timed out: " + failure.localizedDescription);
    setIsStartingControlledSession(false);
    // Read before the publishes below erase both sources. The marker made from it outlives them,
    // so the session still awaits verification although its ID is no longer shown.
    std::optional<std::string> known = sessionID_;
    if (!known && sessionSnapshot_) known = sessionSnapshot_->sessionID();
    if (known)
        storeUnresolvedSessionMarker({*known, "Helper became unreachable before VESK could verify the current session state."});
    // Everything learned from the helper is withdrawn, since none of it can be confirmed now. A
    // pending confirmation goes too, as it was raised on those facts.
    publish(ObservedField::preflight, preflight_, std::optional<OperatorPreflightSnapshot>());
    publish(ObservedField::sessionSnapshot, sessionSnapshot_, std::optional<OperatorSessionSnapshot>());
    setSelectedInterface("");
    publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
    publish(ObservedField::lastSessionID, lastSessionID_, std::optional<std::string>());
    setEvidenceLocation(std::nullopt);
    setPendingConfirmation(std::nullopt);
    publish(ObservedField::helperConnectionFailureMessage, helperConnectionFailureMessage_,
            std::optional<std::string>(failure.localizedDescription));
    setOperatorMessage("Privileged helper is not installed or not reachable: " + failure.localizedDescription);
    setSessionStatus("UNKNOWN: helper did not report current session state.");
}

}  // namespace vesk
