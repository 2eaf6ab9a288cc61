#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"

#include <algorithm>

#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskDivezerava/core/SavedFileWriter.hpp"

namespace vesk {

namespace {

constexpr std::string_view rejectedOperation = "The controller rejected the requested operation.";
constexpr std::string_view noSessionActive = "No controlled session is active.";
constexpr char runtimeLogKeySeparator = '\x1f';

bool hasEnded(OperatorSessionLifecycle lifecycle) {
    return lifecycle == OperatorSessionLifecycle::stopped || lifecycle == OperatorSessionLifecycle::failed ||
           lifecycle == OperatorSessionLifecycle::manualRecoveryRequired;
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

OperatorSessionViewModel::OperatorSessionViewModel(OperatorSessionEnvironment environment)
    : env_(environment),
      divezeravaInstanceID_(env_.mainQueue.makeUuid()),
      profileID_(OperatorHelperXPCContract::firstProfileID),
      client_(env_.helper, env_.mainQueue),
      logStore_(env_.applicationSupport),
      capabilities_{"dns.enforcement.v1", std::string(OperatorHelperXPCContract::localNetworkProfileCapability),
                    std::string(OperatorHelperXPCContract::serviceAllowlistProfileCapability),
                    std::string(OperatorHelperXPCContract::serviceAllowlistV2ProfileCapability)} {
    if (auto data = env_.defaults.dataValue(markerKey)) {
        if (auto marker = json::decode<UnresolvedSessionMarker>(textOf(*data), json::standardForm))
            unresolvedSessionMarker_ = std::move(marker).value();
    }
    clearedDisplayedSessionID_ = env_.defaults.textValue(clearedSessionKey);
    persistentSessionLogEnabled_ = env_.defaults.boolValue(logEnabledKey).value_or(false);
    sessionLogText_ = logStore_.readText();
    if (persistentSessionLogEnabled_)
        appendSessionLog("DIVEZERAVA", "Divezerava launched. Persistent log retention is capped at 10 MiB.");
    if (env_.profileLoads) env_.profileLoads->load(*this);
    else loadSignedProfiles();
}

OperatorSessionViewModel::~OperatorSessionViewModel() {
    if (retryWorkItem_) retryWorkItem_->cancel();
    if (stateSubscription_) stateSubscription_->terminate();
}

// ---- Derived values ----

bool OperatorSessionViewModel::isConnectingToHelper() const {
    return !helperConnectionFailureMessage_ && !preflight_ && !sessionSnapshot_;
}

bool OperatorSessionViewModel::needsManualRecovery() const {
    return unresolvedSessionMarker_ ||
           (sessionSnapshot_ && sessionSnapshot_->lifecycle() == OperatorSessionLifecycle::manualRecoveryRequired);
}

std::optional<std::string> OperatorSessionViewModel::recoverySessionID() const {
    if (unresolvedSessionMarker_) return unresolvedSessionMarker_->sessionID;
    if (sessionSnapshot_ && (sessionSnapshot_->lifecycle() == OperatorSessionLifecycle::manualRecoveryRequired ||
                             !sessionSnapshot_->teardownVerified()))
        return sessionSnapshot_->sessionID();
    return std::nullopt;
}

bool OperatorSessionViewModel::profileLaunchSupported() const {
    if (OperatorHelperXPCContract::isBuiltInRuntimeProfileID(profileID_)) return true;
    return std::any_of(importedProfiles_.begin(), importedProfiles_.end(), [&](const VerifiedSignedProfile& profile) {
        return "signed:" + profile.profileHash == profileID_ &&
               (profile.effect.mode == ProfileEffectMode::localSelectedNetworks ||
                profile.effect.mode == ProfileEffectMode::serviceAllowlist) &&
               profile.effect.trustTier != OperatorTrustTier::localUntrusted;
    });
}

OperatorLifecycleState OperatorSessionViewModel::operatorLifecycle() const {
    using S = OperatorLifecycleState;
    using L = OperatorSessionLifecycle;
    if (unresolvedSessionMarker_) return S::indeterminate;
    if (!sessionSnapshot_) {
        if (!preflight_) return S::preflight;
        if (preflight_->internetSharingState() != OperatorInternetSharingState::inactive) return S::blocked;
        if (preflight_->macReady() && profileLaunchSupported()) return S::ready;
        return S::blocked;
    }
    switch (sessionSnapshot_->lifecycle()) {
        case L::starting:
        case L::awaitingLease: return S::starting;
        case L::active: return S::active;
        case L::stopping: return S::stopping;
        case L::stopped: return sessionSnapshot_->teardownVerified() ? S::stopped : S::indeterminate;
        case L::failed:
        case L::manualRecoveryRequired: return S::indeterminate;
    }
    return S::indeterminate;
}

std::vector<std::string> OperatorSessionViewModel::dnsGatePublishedAddresses() const {
    std::set<std::string> addresses;
    if (sessionSnapshot_)
        for (const auto& event : sessionSnapshot_->dnsActivityEvents())
            if (event.decision == DNSActivityDecision::allowed) addresses.insert(event.addresses.begin(), event.addresses.end());
    return {addresses.begin(), addresses.end()};
}

bool OperatorSessionViewModel::canClearDisplayedSessionData() const {
    return !sessionID_ && lastSessionID_ && !unresolvedSessionMarker_;
}

// ---- The request path ----

void OperatorSessionViewModel::perform(OperatorHelperOperation operation, RequestOperands operands,
                                       bool startsControlledSession) {
    OperatorHelperRequest::Fields fields;
    fields.requestID = env_.mainQueue.makeUuid();
    fields.divezeravaInstanceID = divezeravaInstanceID_;
    fields.operation = operation;
    fields.sessionID = operands.sessionID;
    fields.profileID = operands.profileID;
    fields.interfaceName = operands.interfaceName;
    fields.confirmationID = operands.confirmationID;
    fields.exportID = operands.exportID;
    fields.diagnosticRecipeID = operands.diagnosticRecipeID;
    fields.evidenceOptionalMaterials = operands.evidenceOptionalMaterials;
    fields.profileDocumentData = std::move(operands.profileDocumentData);
    auto request = OperatorHelperRequest::make(std::move(fields));
    if (!request) {
        if (startsControlledSession) setIsStartingControlledSession(false);
        setOperatorMessage(std::string(rejectedOperation));
        appendSessionLog("FAILURE", "Divezerava could not construct " + std::string(rawValue(operation)) + ": " +
                                        std::string(caseName(request.error())));
        return;
    }
    sessionLoggableRequestIDs_.insert(request->requestID());
    std::string listed = "helper_operation=" + std::string(rawValue(operation));
    if (operands.sessionID) listed += ", session=" + *operands.sessionID;
    if (operands.profileID) listed += ", profile=" + *operands.profileID;
    if (operands.interfaceName && !operands.interfaceName->empty()) listed += ", interface=" + *operands.interfaceName;
    appendSessionLog("REQUEST", "Divezerava sent a controlled Helper request: " + listed + ".");
    setIsWorking(true);
    client_.perform(*request, [toMain = mainPoster()](OperatorHelperResult result) {
        toMain([result = std::move(result)](OperatorSessionViewModel& model) {
            model.setIsWorking(false);
            if (result.ok()) model.apply(result.value());
            else model.applyHelperUnavailable(result.error());
        });
    });
}

std::string OperatorSessionViewModel::helperResponseLogLine(const OperatorHelperResponse& response) {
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

// ---- Applying replies ----

void OperatorSessionViewModel::apply(const OperatorHelperResponse& response) {
    using Op = OperatorHelperOperation;
    using Outcome = OperatorHelperOutcome;
    const bool completed = response.outcome == Outcome::completed;

    // 1. Logging.
    const bool requested = sessionLoggableRequestIDs_.erase(response.requestID) > 0;
    if (requested || !completed) appendSessionLog("RESPONSE", helperResponseLogLine(response));

    // 2. Compatibility.
    if (!response.isCompatible()) return applyIncompatibleHelper(response);

    // 3 to 5.
    publish(ObservedField::helperCompatibilityMessage, helperCompatibilityMessage_, std::optional<std::string>());
    publish(ObservedField::helperConnectionFailureMessage, helperConnectionFailureMessage_, std::optional<std::string>());
    if (response.session) ingestRuntimeLogTail(*response.session);
    setOperatorMessage(response.message);

    // 6. Recovery result.
    if (response.operation == Op::verifyRecovery || response.operation == Op::recoverControlledPath) {
        publish(ObservedField::recoveryResultSucceeded, recoveryResultSucceeded_, completed);
        publish(ObservedField::recoveryResultMessage, recoveryResultMessage_,
                completed ? std::optional<std::string>()
                          : std::optional<std::string>("Recovery action did not clear the block: " + response.message));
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
        if (std::find(candidates.begin(), candidates.end(), selectedInterface_) == candidates.end())
            setSelectedInterface(candidates.empty() ? std::string() : candidates.front());
    }

    // 8. Session.
    const bool hidden = response.session && shouldHideCompletedSession(*response.session);
    if (response.session && !hidden) {
        const auto& session = *response.session;
        publish(ObservedField::sessionSnapshot, sessionSnapshot_, response.session);
        updateSessionProfilePresentation(session);
        if (session.teardownVerified()) clearUnresolvedSessionMarker(session.sessionID());
        else if (hasEnded(session.lifecycle())) storeUnresolvedSessionMarker({session.sessionID(), session.detail()});
        if (hasEnded(session.lifecycle())) {
            publish(ObservedField::lastSessionID, lastSessionID_, std::optional<std::string>(session.sessionID()));
            publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
        } else {
            publish(ObservedField::sessionID, sessionID_, std::optional<std::string>(session.sessionID()));
        }
    } else if (response.session) {
        publish(ObservedField::sessionSnapshot, sessionSnapshot_, std::optional<OperatorSessionSnapshot>());
        retainedSessionProfilePresentation_.reset();
        pendingSessionProfilePresentation_.reset();
        publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
        publish(ObservedField::lastSessionID, lastSessionID_, std::optional<std::string>());
        setEvidenceLocation(std::nullopt);
    } else if (response.operation != Op::preflight && response.operation != Op::status) {
        if (response.sessionID && response.outcome == Outcome::accepted) {
            publish(ObservedField::sessionID, sessionID_, response.sessionID);
            if (pendingSessionProfilePresentation_) {
                retainedSessionProfilePresentation_ = std::move(pendingSessionProfilePresentation_);
                retainedSessionProfilePresentation_->sessionID = *response.sessionID;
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
        if (hadMarker) {
            publish(ObservedField::recoveryResultMessage, recoveryResultMessage_, std::optional<std::string>());
            publish(ObservedField::recoveryResultSucceeded, recoveryResultSucceeded_, false);
            setOperatorMessage("No VESK-controlled state is retained by the Helper. The stale Recovery block was cleared.");
            setSessionStatus(std::string(noSessionActive));
        }
    }

    // 9. Operation follow-up.
    bool skipEvidenceLocation = false;
    if ((response.operation == Op::stopSession || response.operation == Op::emergencyIsolation) && completed &&
        response.sessionID) {
        publish(ObservedField::lastSessionID, lastSessionID_, response.sessionID);
        publish(ObservedField::sessionID, sessionID_, std::optional<std::string>());
    } else if (response.operation == Op::exportEvidence && completed) {
        const bool goesOn = env_.evidenceTransfer ? env_.evidenceTransfer->begin(*this, response)
                                                  : beginEvidenceArchiveTransfer(response);
        if (!goesOn) return;
        skipEvidenceLocation = true;
    } else if (response.operation == Op::startSession && !response.sessionID && !response.session &&
               response.outcome != Outcome::accepted) {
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

void OperatorSessionViewModel::applyIncompatibleHelper(const OperatorHelperResponse& response) {
    setIsStartingControlledSession(false);
    applyHelperUnavailable(HelperFailure::invalidResponse(std::string(OperatorHelperResponseTexts::incompatibleHelperTransportError)));
    const std::string message = response.incompatibilityMessage();
    publish(ObservedField::helperCompatibilityMessage, helperCompatibilityMessage_, std::optional<std::string>(message));
    setOperatorMessage(message);
}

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
            const bool fullInternet = receipt->profileMode == ProfileEffectMode::fullInternetIPv4;
            effect = OperatorProfileEffect::make(receipt->profileID, receipt->profileVersion, "Recorded signed profile",
                                                 receipt->profileMode, fullInternet ? DNSRole::observation : DNSRole::enforcement,
                                                 fullInternet, {}, {}, {}, true,
                                                 receipt->profileMode != ProfileEffectMode::appleActivation,
                                                 receipt->trustTier, std::nullopt);
        }
    }
    std::string versionLabel = "v" + std::to_string(receipt->profileVersion);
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
    retainedSessionProfilePresentation_ = SessionProfilePresentation{receipt->sessionID, *effect, publisher, versionLabel};
    pendingSessionProfilePresentation_.reset();
}

bool OperatorSessionViewModel::shouldHideCompletedSession(const OperatorSessionSnapshot& snapshot) const {
    return hasEnded(snapshot.lifecycle()) && clearedDisplayedSessionID_ && snapshot.sessionID() == *clearedDisplayedSessionID_;
}

void OperatorSessionViewModel::ingestRuntimeLogTail(const OperatorSessionSnapshot& snapshot) {
    for (const auto& line : snapshot.runtimeLogTail()) {
        const std::string_view trimmed = unicode::trimWhitespaceAndNewlines(line);
        if (trimmed.empty()) continue;
        std::string key = snapshot.sessionID() + runtimeLogKeySeparator + std::string(trimmed);
        if (!observedRuntimeLogEventKeys_.insert(key).second) continue;
        observedRuntimeLogEventOrder_.push_back(std::move(key));
        appendSessionLog("HELPER RUNTIME", trimmed);
    }
    if (observedRuntimeLogEventOrder_.size() > runtimeLogKeyLimit) {
        const auto excess = static_cast<std::ptrdiff_t>(observedRuntimeLogEventOrder_.size() - runtimeLogKeyLimit);
        for (auto it = observedRuntimeLogEventOrder_.begin(); it != observedRuntimeLogEventOrder_.begin() + excess; ++it)
            observedRuntimeLogEventKeys_.erase(*it);
        observedRuntimeLogEventOrder_.erase(observedRuntimeLogEventOrder_.begin(), observedRuntimeLogEventOrder_.begin() + excess);
    }
}

void OperatorSessionViewModel::reconcileStartingControlledSession(const OperatorHelperResponse& response) {
    if (!isStartingControlledSession_) return;
    using Outcome = OperatorHelperOutcome;
    if (response.session) {
        const auto lifecycle = response.session->lifecycle();
        if (lifecycle != OperatorSessionLifecycle::starting && lifecycle != OperatorSessionLifecycle::awaitingLease)
            setIsStartingControlledSession(false);
        return;
    }
    const auto outcome = response.outcome;
    if (outcome == Outcome::blocked || outcome == Outcome::unavailable || outcome == Outcome::rejected ||
        outcome == Outcome::failed ||
        (outcome == Outcome::completed && response.operation == OperatorHelperOperation::startSession))
        setIsStartingControlledSession(false);
}

void OperatorSessionViewModel::applyHelperUnavailable(const HelperFailure& failure) {
    appendSessionLog("TRANSPORT", "Helper request failed or timed out: " + failure.localizedDescription);
    setIsStartingControlledSession(false);
    std::optional<std::string> known = sessionID_;
    if (!known && sessionSnapshot_) known = sessionSnapshot_->sessionID();
    if (known)
        storeUnresolvedSessionMarker({*known, "Helper became unreachable before VESK could verify the current session state."});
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

// ---- The state subscription ----

void OperatorSessionViewModel::startStateSubscription() {
    if (stateSubscription_ || isEstablishingStateSubscription_) return;
    if (retryWorkItem_) {
        retryWorkItem_->cancel();
        retryWorkItem_.reset();
    }
    openStateSubscription();
}

void OperatorSessionViewModel::openStateSubscription() {
    if (stateSubscription_ || isEstablishingStateSubscription_) return;
    OperatorHelperRequest::Fields fields;
    fields.requestID = env_.mainQueue.makeUuid();
    fields.divezeravaInstanceID = divezeravaInstanceID_;
    fields.operation = OperatorHelperOperation::preflight;
    auto request = OperatorHelperRequest::make(std::move(fields));
    if (!request) {
        applyHelperUnavailable(HelperFailure::other(std::string(caseName(request.error()))));
        scheduleStateSubscriptionReconnect();
        return;
    }
    isEstablishingStateSubscription_ = true;
    const std::int64_t generation = subscriptionGeneration_;
    client_.perform(*request, [toMain = mainPoster(), request = *request, generation](OperatorHelperResult result) {
        toMain([result = std::move(result), request, generation](OperatorSessionViewModel& model) {
            if (model.subscriptionGeneration_ != generation) return;
            model.isEstablishingStateSubscription_ = false;
            if (!result.ok()) {
                model.applyHelperUnavailable(result.error());
                model.scheduleStateSubscriptionReconnect();
                return;
            }
            model.apply(result.value());
            if (model.helperCompatibilityMessage_) return;
            if (model.subscriptionGeneration_ == generation && !model.stateSubscription_)
                model.beginStateSubscription(request, generation);
        });
    });
}

void OperatorSessionViewModel::beginStateSubscription(const OperatorHelperRequest& request, std::int64_t generation) {
    auto forward = [toMain = mainPoster(), generation](bool initial) {
        return [toMain, generation, initial](OperatorHelperResult result) {
            toMain([result = std::move(result), generation, initial](OperatorSessionViewModel& model) {
                model.subscriptionResult(std::move(result), generation, initial);
            });
        };
    };
    stateSubscription_ = std::make_shared<OperatorHelperStateSubscription>(client_, request, forward(true), forward(false));
    stateSubscription_->start();
}

void OperatorSessionViewModel::subscriptionResult(OperatorHelperResult result, std::int64_t generation, bool initial) {
    if (subscriptionGeneration_ != generation) return;
    if (!result.ok()) {
        stateSubscription_.reset();
        applyHelperUnavailable(result.error());
        scheduleStateSubscriptionReconnect();
        return;
    }
    apply(result.value());
    if (!initial) return;
    if (helperCompatibilityMessage_) {
        if (stateSubscription_) stateSubscription_->terminate();
        stateSubscription_.reset();
    } else {
        reconnectAttempts_ = 0;
    }
}

void OperatorSessionViewModel::scheduleStateSubscriptionReconnect() {
    if (helperCompatibilityMessage_ || retryWorkItem_) return;
    const std::int64_t attempts = reconnectAttempts_;
    const std::int64_t seconds = std::min<std::int64_t>(30, std::int64_t(1) << std::min<std::int64_t>(attempts, 5));
    reconnectAttempts_ = attempts + 1;
    std::weak_ptr<int> alive = alive_;
    retryWorkItem_ = env_.mainQueue.postAfter(std::chrono::seconds(seconds), [this, alive] {
        if (alive.expired()) return;
        retryWorkItem_.reset();
        openStateSubscription();
    });
}

void OperatorSessionViewModel::stopStateSubscription() {
    if (retryWorkItem_) {
        retryWorkItem_->cancel();
        retryWorkItem_.reset();
    }
    if (stateSubscription_) {
        stateSubscription_->terminate();
        stateSubscription_.reset();
    }
    reconnectAttempts_ = 0;
    isEstablishingStateSubscription_ = false;
    ++subscriptionGeneration_;
}

// ---- The persistent session log ----

void OperatorSessionViewModel::appendSessionLog(std::string_view category, std::string_view message) {
    if (!persistentSessionLogEnabled_) return;
    const std::string line = logStore_.append(env_.mainQueue.now(), category, message);
    std::string text = sessionLogText_ + line;
    if (text.size() > PersistentSessionLogStore::capBytes)
        text = unicode::decodeReplacingInvalid(PersistentSessionLogStore::keptPart(text));
    setSessionLogText(std::move(text));
}

void OperatorSessionViewModel::setPersistentSessionLogEnabled(bool enabled) {
    if (enabled == persistentSessionLogEnabled_) return;
    if (enabled) {
        publish(ObservedField::persistentSessionLogEnabled, persistentSessionLogEnabled_, true);
        env_.defaults.setBool(logEnabledKey, true);
        setSessionLogText(logStore_.readText());
        appendSessionLog("DIVEZERAVA", "Persistent session logging enabled by operator.");
        setOperatorMessage("Persistent session logging is enabled.");
        return;
    }
    if (!logStore_.clear()) {
        setOperatorMessage("Persistent session logging remains enabled because its log could not be cleared.");
        return;
    }
    setSessionLogText("");
    setShowingSessionLog(false);
    publish(ObservedField::persistentSessionLogEnabled, persistentSessionLogEnabled_, false);
    env_.defaults.setBool(logEnabledKey, false);
    setOperatorMessage("Persistent session logging is disabled and its log was cleared.");
}

void OperatorSessionViewModel::savePersistentSessionLog() {
    if (sessionLogText_.empty() || !env_.savePanel) return;
    auto destination = env_.savePanel->run(SavePanelRequest{"Save Persistent Session Log", "Log file name:",
                                                            "VESK-Persistent-Session-Log.txt", true, true, {"txt"}});
    if (!destination) return;
    auto saved = [&]() -> Result<std::string, SavedFileError> {
        VESK_TRY(auto writer, SavedFileWriter::create(*destination, ".txt"));
        VESK_TRY_VOID(writer.write(std::span(reinterpret_cast<const std::uint8_t*>(sessionLogText_.data()),
                                             sessionLogText_.size())));
        return writer.finish();
    }();
    if (saved) {
        setOperatorMessage("Persistent session log saved to " + *saved + ".");
        appendSessionLog("DIAGNOSTIC", "Persistent session log saved by operator.");
    } else {
        const std::string description = saved.error().localizedDescription();
        setOperatorMessage("Persistent session log could not be saved: " + description);
        appendSessionLog("FAILURE", "Persistent session log save failed: " + description);
    }
}

// ---- The marker and the displayed session data ----

void OperatorSessionViewModel::storeUnresolvedSessionMarker(UnresolvedSessionMarker marker) {
    publish(ObservedField::unresolvedSessionMarker, unresolvedSessionMarker_, std::optional<UnresolvedSessionMarker>(marker));
    if (auto encoded = json::encode(marker, json::standardForm))
        env_.defaults.setData(markerKey, Bytes(encoded->begin(), encoded->end()));
}

void OperatorSessionViewModel::clearUnresolvedSessionMarker(const std::optional<std::string>& verifiedSessionID) {
    if (verifiedSessionID && (!unresolvedSessionMarker_ || unresolvedSessionMarker_->sessionID != *verifiedSessionID)) return;
    publish(ObservedField::unresolvedSessionMarker, unresolvedSessionMarker_, std::optional<UnresolvedSessionMarker>());
    env_.defaults.remove(markerKey);
}

void OperatorSessionViewModel::clearDisplayedSessionData() {
    if (!lastSessionID_) return;
    const std::string id = *lastSessionID_;
    clearedDisplayedSessionID_ = id;
    env_.defaults.setText(clearedSessionKey, id);
    publish(ObservedField::sessionSnapshot, sessionSnapshot_, std::optional<OperatorSessionSnapshot>());
    retainedSessionProfilePresentation_.reset();
    pendingSessionProfilePresentation_.reset();
    publish(ObservedField::lastSessionID, lastSessionID_, std::optional<std::string>());
    setEvidenceLocation(std::nullopt);
    setSessionStatus(std::string(noSessionActive));
    setOperatorMessage("Displayed data for the completed session was cleared.");
    appendSessionLog("UI", "Displayed session data cleared: session=" + id + ".");
}

}  // namespace vesk
