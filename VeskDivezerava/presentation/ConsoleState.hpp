#pragma once
// What the console's presentation is computed from: a copy of the view
// model's published and computed values, the two values the view model takes
// from its environment (the trust manifest's version, the helper
// installation readiness, both read through the view model), and the window's own view-local fields. Every
// text, rule and role of the console is a pure function of this state.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/DNSActivityEvent.hpp"
#include "VeskCore/contract/OperatorLifecyclePresentation.hpp"
#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"
#include "VeskCore/contract/OperatorSessionSnapshot.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/signed-profiles/QuarantinedLocalProfileReview.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"
#include "VeskDivezerava/core/ApplicationModel.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "VeskDivezerava/core/PendingOperatorAction.hpp"
#include "VeskDivezerava/core/UnresolvedSessionMarker.hpp"

namespace vesk {

// Whether the signed helper package can be installed, and the sentence that says so.
struct HelperInstallationReadinessView {
    bool canRequestInstallation = true;
    std::string operatorMessage = "Signed helper package is ready for the macOS authorization request.";
    bool operator==(const HelperInstallationReadinessView&) const = default;
};

VESK_ENUM_RAW(OperatorConsoleTab, (overview, "overview"), (sessionDetails, "sessionDetails"))

// The DNS activity list's filter and sort pickers.
VESK_ENUM_RAW(DNSDecisionFilter,
              (all, "all"), (allowed, "allowed"), (refused, "refused"), (observed, "observed"), (error, "error"))
VESK_ENUM_RAW(DNSActivitySort,
              (newestFirst, "newestFirst"), (oldestFirst, "oldestFirst"), (name, "name"), (decision, "decision"))

// The session's DNS window as the view model holds it now.
struct DNSActivityLiveWindow {
    std::optional<std::string> sessionID;
    std::vector<DNSActivityEvent> events;
    std::vector<std::string> lines;
};

// The window's own fields; they live as long as the window and are never stored.
struct ConsoleLocalState {
    std::string dnsSearch;
    std::optional<std::string> selectedDNSDecision;
    DNSDecisionFilter dnsDecisionFilter = DNSDecisionFilter::all;
    DNSActivitySort dnsSort = DNSActivitySort::newestFirst;
    bool dnsLiveFollow = true;
    std::optional<std::string> copiedDNSEventID;
    std::optional<std::string> pausedDNSSessionID;
    std::vector<DNSActivityEvent> pausedDNSActivityEvents;
    std::vector<std::string> pausedDNSDecisions;
    bool diagnosticsExpanded = false;
    OperatorConsoleTab selectedConsoleTab = OperatorConsoleTab::overview;
    // The session the live-follow fields were last reset for.
    std::optional<std::string> followedSessionID;

    // Live follow on, nothing paused.
    void resumeDNSLiveFollow();
    // The live switch. Turning it off freezes the window and the session ID
    // of that moment; turning it on resumes following.
    void setDNSLiveFollow(bool follow, const DNSActivityLiveWindow& live);
    // Resets live follow when the session identifier differs from the last one seen.
    void observeSessionID(const std::optional<std::string>& sessionID);
};

// The application's start-up guide switches: the stored launch switch and
// two flags held for the life of the process.
struct StartupGuideFlags {
    bool showStartupGuideOnLaunch = true;
    bool showingStartupGuide = false;
    bool hasInitializedStartupGuide = false;

    // The first time the console window is shown, the stored switch decides.
    void windowShown() {
        if (hasInitializedStartupGuide) return;
        hasInitializedStartupGuide = true;
        showingStartupGuide = showStartupGuideOnLaunch;
    }
};

struct ConsoleState {
    using SessionProfilePresentation = OperatorSessionViewModel::SessionProfilePresentation;

    // Published values.
    std::optional<std::string> sessionID;
    std::optional<OperatorSessionSnapshot> sessionSnapshot;
    std::optional<OperatorPreflightSnapshot> preflight;
    std::optional<UnresolvedSessionMarker> unresolvedSessionMarker;
    std::optional<std::string> recoveryResultMessage;
    bool recoveryResultSucceeded = false;
    std::optional<OperatorSessionViewModel::EmergencyIsolationRecord> emergencyIsolation;
    std::optional<std::string> evidenceLocation;
    std::optional<std::string> helperConnectionFailureMessage;
    std::optional<std::string> helperCompatibilityMessage;
    bool isWorking = false;
    bool isStartingControlledSession = false;
    std::string profileID = "first-forensic-profile";
    std::string selectedInterface;
    std::vector<VerifiedSignedProfile> importedProfiles;
    std::optional<std::string> profileImportStatus;
    std::vector<QuarantinedLocalProfileInspection> quarantinedLocalProfileInspections;
    bool quarantinedLocalProfileRecoveryRequired = false;
    bool persistentSessionLogEnabled = false;
    std::string sessionLogText;
    bool showingEvidenceReview = false;
    bool showingClearSessionDataConfirmation = false;
    bool showingSessionLog = false;
    bool includeEvidenceSupportDiagnostics = false;
    std::optional<PendingOperatorAction> pendingConfirmation;
    std::string operatorMessage;
    std::string sessionStatus = "No controlled session is active.";
    std::optional<SessionProfilePresentation> retainedSessionProfilePresentation;
    std::optional<std::string> lastSessionID;

    // Computed by the view model.
    bool isConnectingToHelper = true;
    bool needsManualRecovery = false;
    bool profileLaunchSupported = true;
    OperatorLifecycleState operatorLifecycle = OperatorLifecycleState::preflight;
    std::vector<std::string> dnsGatePublishedAddresses;

    // From the view model's environment.
    std::int64_t trustManifestVersion = 1;
    HelperInstallationReadinessView helperInstallationReadiness;

    ConsoleLocalState local;
    StartupGuideFlags guide;

    // The application's own windows: the about panel's version text while it
    // is shown, the notices document while it is shown, and the error it
    // presents until the operator dismisses it.
    std::optional<std::string> aboutVersionText;
    std::optional<std::string> thirdPartyNotices;
    std::optional<ApplicationError> presentedError;
};

// The state of `model` now, with the window's fields and guide flags.
ConsoleState consoleStateOf(const OperatorSessionViewModel& model, ConsoleLocalState local, StartupGuideFlags guide);

}  // namespace vesk
