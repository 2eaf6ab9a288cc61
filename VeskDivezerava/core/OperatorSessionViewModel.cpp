/*
 * Builds the console's state at start-up, derives what the window shows from it, and keeps the
 * unresolved-session marker and the cleared session's ID in the user defaults. The derived values
 * are worked out on each call from the marker, the session snapshot and the preflight. A marker
 * outranks the snapshot: while it is set, recovery stays offered, the lifecycle reads as
 * indeterminate and displayed data does not count as clearable. Observed fields changed after
 * start-up go through `publish`, which calls the change hook before the new value is in place.
 */
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"

#include <algorithm>

#include "VeskCore/foundations/OwnerOnlyFiles.hpp"

namespace vesk {

namespace {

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
    // Brings back a marker left by an earlier run, so recovery is offered again after a restart.
    // Data that does not decode is passed over.
    if (auto data = env_.defaults.dataValue(markerKey)) {
        if (auto marker = json::decode<UnresolvedSessionMarker>(textOf(*data), json::standardForm))
            unresolvedSessionMarker_ = std::move(marker).value();
    }
    clearedDisplayedSessionID_ = env_.defaults.textValue(clearedSessionKey);
    // Comes before the log store and the profile catalog are used, since both keep their files in
    // these folders.
    prepareApplicationFolders();
    persistentSessionLogEnabled_ = env_.defaults.boolValue(logEnabledKey).value_or(false);
    sessionLogText_ = logStore_.readText();
    if (persistentSessionLogEnabled_)
        appendSessionLog("DIVEZERAVA", "Divezerava launched. Persistent log retention is capped at 10 MiB.");
    loadSignedProfiles();
}

void OperatorSessionViewModel::prepareApplicationFolders() {
    // A fresh account has no data folder under its home yet. What cannot be
    // made here is reported by the store that needs it.
    for (const std::string& folder :
         {env_.applicationSupport + "/" + PersistentSessionLogStore::folderName, signedProfileCatalogRoot()})
        (void)createDirectoryPath(profileFiles(), folder);
}

OperatorSessionViewModel::~OperatorSessionViewModel() {
    // Stops the two sources of later calls into this object. Work already posted through
    // `mainPoster` needs no cancelling: it checks `alive_` and does nothing once the model is
    // gone.
    if (retryWorkItem_) retryWorkItem_->cancel();
    if (stateSubscription_) stateSubscription_->terminate();
}

// ---- Derived values ----

bool OperatorSessionViewModel::isConnectingToHelper() const {
    // Ends with the first sign of an outcome, whether a failure, a preflight or a session
    // snapshot.
    return !helperConnectionFailureMessage_ && !preflight_ && !sessionSnapshot_;
}

bool OperatorSessionViewModel::needsManualRecovery() const {
    return unresolvedSessionMarker_ ||
           (sessionSnapshot_ && sessionSnapshot_->lifecycle() == OperatorSessionLifecycle::manualRecoveryRequired);
}

std::optional<std::string> OperatorSessionViewModel::recoverySessionID() const {
    if (unresolvedSessionMarker_) return unresolvedSessionMarker_->sessionID;
    // An unverified teardown is enough, so a session that is still running also gives its ID here.
    if (sessionSnapshot_ && (sessionSnapshot_->lifecycle() == OperatorSessionLifecycle::manualRecoveryRequired ||
                             !sessionSnapshot_->teardownVerified()))
        return sessionSnapshot_->sessionID();
    return std::nullopt;
}

bool OperatorSessionViewModel::profileLaunchSupported() const {
    if (OperatorHelperXPCContract::isBuiltInRuntimeProfileID(profileID_)) return true;
    // An imported profile is selected as "signed:" followed by its hash. It can be launched only
    // in one of these two modes and with a trust tier above local untrusted.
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
    // The order decides: the marker first, then the preflight as long as there is no snapshot, and
    // the snapshot last.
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
        // Stopped is shown only once the teardown is verified; until then the end of the session
        // counts as unknown.
        case L::stopped: return sessionSnapshot_->teardownVerified() ? S::stopped : S::indeterminate;
        case L::failed:
        case L::manualRecoveryRequired: return S::indeterminate;
    }
    return S::indeterminate;
}

std::vector<std::string> OperatorSessionViewModel::dnsGatePublishedAddresses() const {
    // The set drops addresses that several allowed events share and returns the rest in sorted
    // order.
    std::set<std::string> addresses;
    if (sessionSnapshot_)
        for (const auto& event : sessionSnapshot_->dnsActivityEvents())
            if (event.decision == DNSActivityDecision::allowed) addresses.insert(event.addresses.begin(), event.addresses.end());
    return {addresses.begin(), addresses.end()};
}

bool OperatorSessionViewModel::canClearDisplayedSessionData() const {
    // Needs a session that has ended: none is current, a last one is known and no marker is
    // waiting for recovery.
    return !sessionID_ && lastSessionID_ && !unresolvedSessionMarker_;
}

// ---- The marker and the displayed session data ----

void OperatorSessionViewModel::storeUnresolvedSessionMarker(UnresolvedSessionMarker marker) {
    publish(ObservedField::unresolvedSessionMarker, unresolvedSessionMarker_, std::optional<UnresolvedSessionMarker>(marker));
    if (auto encoded = json::encode(marker, json::standardForm))
        env_.defaults.setData(markerKey, Bytes(encoded->begin(), encoded->end()));
}

void OperatorSessionViewModel::clearUnresolvedSessionMarker(const std::optional<std::string>& verifiedSessionID) {
    // With an ID, only that session's marker is cleared, so a confirmation for session A leaves a
    // marker for session B in place. Without an ID, whatever marker there is goes.
    if (verifiedSessionID && (!unresolvedSessionMarker_ || unresolvedSessionMarker_->sessionID != *verifiedSessionID)) return;
    publish(ObservedField::unresolvedSessionMarker, unresolvedSessionMarker_, std::optional<UnresolvedSessionMarker>());
    env_.defaults.remove(markerKey);
}

void OperatorSessionViewModel::clearDisplayedSessionData() {
    if (!lastSessionID_) return;
    // Copied because `lastSessionID_` is emptied below, while the log line at the end still needs
    // the ID.
    const std::string id = *lastSessionID_;
    clearedDisplayedSessionID_ = id;
    // Stored so that the next launch still knows which session was cleared; the constructor reads
    // it back.
    env_.defaults.setText(clearedSessionKey, id);
    publish(ObservedField::sessionSnapshot, sessionSnapshot_, std::optional<OperatorSessionSnapshot>());
    retainedSessionProfilePresentation_.reset();
    pendingSessionProfilePresentation_.reset();
    publish(ObservedField::lastSessionID, lastSessionID_, std::optional<std::string>());
    setEvidenceLocation(std::nullopt);
    setSessionStatus(std::string(noSessionActiveText));
    setOperatorMessage("Displayed data for the completed session was cleared.");
    appendSessionLog("UI", "Displayed session data cleared: session=" + id + ".");
}

}  // namespace vesk
