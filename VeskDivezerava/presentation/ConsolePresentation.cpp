#include "VeskDivezerava/presentation/ConsolePresentation.hpp"

#include <algorithm>

#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskCore/signed-profiles/OperatorProfileImportWorkflow.hpp"
#include "VeskDivezerava/core/DevicePassportText.hpp"
#include "VeskDivezerava/presentation/ProfileEffectCard.hpp"

namespace vesk {
namespace {

using L = OperatorSessionLifecycle;
constexpr const char* dot = " \u00B7 ";
constexpr const char* checkingHelper = "Checking privileged helper\u2026";
constexpr const char* helperUnavailable = "Unknown \u2014 helper unavailable";
constexpr const char* unavailableUntilConnects = "Unavailable until helper connects";

std::string plural(std::size_t n, const char* noun, const char* suffix) {
    return std::to_string(n) + noun + (n == 1 ? "" : suffix);
}

std::optional<L> lifecycleOf(const ConsoleState& state) {
    if (!state.sessionSnapshot) return std::nullopt;
    return state.sessionSnapshot->lifecycle();
}

}  // namespace

std::string joinedTexts(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += separator;
        text += items[i];
    }
    return text;
}

Rgb colorOf(ColorRole role) {
    switch (role) {
        case ColorRole::primary: return {0.11, 0.11, 0.12};
        case ColorRole::secondary: return {0.43, 0.43, 0.45};
        case ColorRole::accent: return {0.0, 0.48, 1.0};
        case ColorRole::orange: return {1.0, 0.58, 0.0};
        case ColorRole::red: return {1.0, 0.23, 0.19};
        case ColorRole::green: return {0.20, 0.78, 0.35};
        case ColorRole::blue: return {0.0, 0.48, 1.0};
        case ColorRole::amber: return {0.72, 0.5, 0.02};
        case ColorRole::white: return {1.0, 1.0, 1.0};
        case ColorRole::black: return {0.0, 0.0, 0.0};
        case ColorRole::clear: return {0.0, 0.0, 0.0};
        case ColorRole::controlBackground: return {1.0, 1.0, 1.0};
        case ColorRole::windowBackground: return {0.93, 0.93, 0.93};
    }
    return {};
}

// ---- Sidebar values ----

std::string sessionLabel(const ConsoleState& state) {
    if (state.unresolvedSessionMarker) return "Previous session needs recovery";
    auto lifecycle = lifecycleOf(state);
    if (!lifecycle) return "No active session";
    switch (*lifecycle) {
        case L::starting:
        case L::awaitingLease:
        case L::active:
        case L::stopping: return "Session active";
        case L::failed:
        case L::manualRecoveryRequired: return "Session needs attention";
        case L::stopped: break;
    }
    return "Last session stopped";
}

bool startAvailable(const ConsoleState& state) {
    if (!state.preflight) return false;
    if (!state.preflight->macReady()) return false;
    if (state.preflight->internetSharingState() != OperatorInternetSharingState::inactive) return false;
    if (state.selectedInterface.empty()) return false;
    if (state.sessionID) return false;
    if (state.needsManualRecovery) return false;
    return state.profileLaunchSupported;
}

const std::vector<DNSActivityEvent>& dnsActivityEvents(const ConsoleState& state) {
    static const std::vector<DNSActivityEvent> none;
    return state.sessionSnapshot ? state.sessionSnapshot->dnsActivityEvents() : none;
}

bool profileSelectionLocked(const ConsoleState& state) {
    if (state.sessionID) return true;
    if (state.needsManualRecovery) return true;
    return state.isWorking;
}

std::string helperStatusText(const ConsoleState& state) {
    if (state.helperConnectionFailureMessage) return "Helper not installed/reachable";
    if (state.isConnectingToHelper) return "Connecting to privileged helper\u2026";
    return "Helper connected";
}

std::string interfaceLabel(const OperatorPreflightSnapshot& preflight, const std::string& name) {
    const OperatorUSBDeviceIdentity* device = nullptr;
    for (const auto& candidate : preflight.connectedDevices()) {
        const auto& interfaces = candidate.networkInterfaces();
        if (std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end()) {
            device = &candidate;
            break;
        }
    }
    if (!device && preflight.connectedDevice()) device = &*preflight.connectedDevice();
    if (!device) return name;
    const auto& interfaces = device->networkInterfaces();
    if (!interfaces.empty() && std::find(interfaces.begin(), interfaces.end(), name) == interfaces.end()) return name;
    std::vector<std::string> parts{name};
    auto product = displayProductType(device->productType());
    if (!product) product = nonEmptyDeviceValue(device->productName());
    if (product) parts.push_back(*product);
    if (auto serial = compactHardwareSerialSuffix(device->hardwareSerialNumber())) parts.push_back(*serial);
    return joinedTexts(parts, dot);
}

// ---- Overview values ----

bool isSessionStartInProgress(const ConsoleState& state) {
    if (state.isStartingControlledSession) return true;
    auto lifecycle = lifecycleOf(state);
    if (!lifecycle) return false;
    return *lifecycle == L::starting || *lifecycle == L::awaitingLease;
}

bool isControlledPathActive(const ConsoleState& state) { return lifecycleOf(state) == L::active; }

OperatorProfileEffect profileEffect(const ConsoleState& state) {
    return profileEffect(state.profileID, state.importedProfiles);
}

OperatorProfileEffect displayedProfileEffect(const ConsoleState& state) {
    if (state.retainedSessionProfilePresentation) return state.retainedSessionProfilePresentation->effect;
    return profileEffect(state);
}

std::optional<BadgeView> sessionPresentationBadge(const ConsoleState& state) {
    if (isSessionStartInProgress(state)) return BadgeView{"IN PROGRESS", "hourglass.circle.fill", ColorRole::blue};
    if (isControlledPathActive(state))
        return BadgeView{"ACTIVE", "arrow.left.arrow.right.circle.fill", modeColor(displayedProfileEffect(state).mode)};
    return std::nullopt;
}

std::string sessionHeaderDetail(const ConsoleState& state) {
    if (isSessionStartInProgress(state)) return "Starting controlled session\u2026";
    if (isControlledPathActive(state)) {
        const std::size_t n = dnsActivityEvents(state).size();
        if (n == 0) return std::string("Controlled path active") + dot + "waiting for observed DNS activity";
        return std::string("Controlled path active") + dot + plural(n, " DNS event", "s") + " observed";
    }
    return state.operatorMessage;
}

Tint sessionHeaderTint(const ConsoleState& state) {
    if (isControlledPathActive(state)) return {modeColor(displayedProfileEffect(state).mode), 0.10};
    if (isSessionStartInProgress(state)) return {ColorRole::blue, 0.10};
    return {ColorRole::clear, 0};
}

std::string modeLabel(ProfileEffectMode mode) {
    switch (mode) {
        case ProfileEffectMode::appleActivation: return "STRICT";
        case ProfileEffectMode::fullInternetIPv4: return "UNRESTRICTED";
        case ProfileEffectMode::localSelectedNetworks: return "LOCAL ONLY";
        case ProfileEffectMode::serviceAllowlist: return "SERVICE ONLY";
    }
    return "";
}

ColorRole modeColor(ProfileEffectMode mode) {
    switch (mode) {
        case ProfileEffectMode::appleActivation: return ColorRole::green;
        case ProfileEffectMode::fullInternetIPv4: return ColorRole::orange;
        case ProfileEffectMode::localSelectedNetworks: return ColorRole::amber;
        case ProfileEffectMode::serviceAllowlist: return ColorRole::blue;
    }
    return ColorRole::green;
}

ColorRole modeChipTextColor(ProfileEffectMode mode) {
    return mode == ProfileEffectMode::localSelectedNetworks ? ColorRole::black : ColorRole::white;
}

// ---- Connection strip values ----

std::string connectionDeviceValue(const ConsoleState& state) {
    if (!state.sessionSnapshot || !state.sessionSnapshot->connectedDevice()) return "";
    const auto& device = *state.sessionSnapshot->connectedDevice();
    auto name = displayProductType(device.productType());
    if (!name) name = nonEmptyDeviceValue(device.productName());
    std::vector<std::string> parts{name.value_or("Connected device")};
    if (auto model = nonEmptyDeviceValue(device.regulatoryModelNumber())) parts.push_back(*model);
    if (auto serial = nonEmptyDeviceValue(device.hardwareSerialNumber())) parts.push_back(*serial);
    return joinedTexts(parts, dot);
}

std::string connectionInterfaceValue(const ConsoleState& state) {
    return state.sessionSnapshot ? state.sessionSnapshot->phoneInterface() : state.selectedInterface;
}

std::string operatorLifecycleLabel(const ConsoleState& state) {
    using S = OperatorLifecycleState;
    if (state.isConnectingToHelper) return "Checking helper";
    switch (state.operatorLifecycle) {
        case S::ready: return "Ready";
        case S::blocked: return "Blocked";
        case S::starting: return "Starting";
        case S::active: return "Active";
        case S::stopping: return "Stopping";
        case S::stopped: return "Stopped";
        case S::indeterminate: return "Indeterminate";
        case S::off:
        case S::preflight: break;
    }
    return "Preflight";
}

std::string lifecycleSymbol(OperatorLifecycleState lifecycle) {
    using S = OperatorLifecycleState;
    switch (lifecycle) {
        case S::ready:
        case S::active: return "checkmark.circle.fill";
        case S::blocked:
        case S::indeterminate: return "exclamationmark.triangle.fill";
        case S::stopped: return "circle";
        case S::off:
        case S::preflight:
        case S::starting:
        case S::stopping: break;
    }
    return "clock";
}

// ---- Readiness values ----

std::string macReadiness(const ConsoleState& state) {
    if (state.preflight) return state.preflight->macReady() ? "Ready" : "Review required";
    return state.isConnectingToHelper ? checkingHelper : helperUnavailable;
}

std::string upstreamReadiness(const ConsoleState& state) {
    if (!state.preflight) return state.isConnectingToHelper ? checkingHelper : helperUnavailable;
    if (state.preflight->defaultRouteInterface()) return *state.preflight->defaultRouteInterface();
    return "No default route reported";
}

std::string sharingReadiness(const ConsoleState& state) {
    OperatorInternetSharingState sharing;
    if (state.sessionSnapshot) sharing = state.sessionSnapshot->internetSharingState();
    else if (state.preflight) sharing = state.preflight->internetSharingState();
    else return state.isConnectingToHelper ? checkingHelper : helperUnavailable;
    switch (sharing) {
        case OperatorInternetSharingState::inactive: return "Off: verified";
        case OperatorInternetSharingState::unknown: return "Not checked: start blocked";
        case OperatorInternetSharingState::active: break;
    }
    return state.sessionID ? "Active: emergency isolation requested" : "Active: blocks start";
}

std::string dnsReadiness(const ConsoleState& state) {
    if (state.sessionSnapshot) return state.sessionSnapshot->dnsGateRunning() ? "Running" : "Helper reports not running";
    if (state.helperConnectionFailureMessage) return unavailableUntilConnects;
    if (state.isConnectingToHelper) return checkingHelper;
    return "No active helper session";
}

std::string pfReadiness(const ConsoleState& state) {
    if (!state.sessionSnapshot) {
        if (state.helperConnectionFailureMessage) return unavailableUntilConnects;
        if (state.isConnectingToHelper) return checkingHelper;
        return "No helper-reported session";
    }
    const std::size_t n = state.sessionSnapshot->allowedServiceAddresses().size();
    if (n > 0) return plural(n, " published address", "es");
    const std::size_t m = state.dnsGatePublishedAddresses.size();
    if (m == 0) return "Helper reports no published addresses";
    return "PF table reports empty; DNS Gate recorded " + plural(m, " address", "es");
}

std::optional<SessionCaptureMetadata> captureMetadata(const ConsoleState& state) {
    if (!state.sessionSnapshot) return std::nullopt;
    return state.sessionSnapshot->captureMetadata();
}

std::string overviewStatusText(const ConsoleState& state) {
    if (state.sessionID || isSessionStartInProgress(state)) return state.sessionStatus;
    if (state.needsManualRecovery)
        return "Start is blocked by a previous session. Open Session details to review and verify recovery.";
    if (state.helperConnectionFailureMessage)
        return "Current readiness is unavailable until the privileged helper responds.";
    if (state.isConnectingToHelper) return "Checking privileged helper readiness.";
    if (startAvailable(state)) return "Ready to start a controlled session with the selected device interface and profile.";
    if (!state.preflight) return "Current readiness is being checked.";
    if (!state.preflight->blockingReasons().empty()) return "Start is currently blocked. Review the readiness items below.";
    return "Current readiness is being checked.";
}

// ---- Layout rules ----

bool isCompactDetailWidth(double width) { return width < 680; }

double startupGuideCardWidth(double coveredWidth) { return std::min(coveredWidth - 40, 760.0); }

double startupGuideChecklistMaxHeight(double coveredHeight) { return std::max(coveredHeight - 270, 180.0); }

// ---- Panels ----

ReviewRowView quarantineReviewRow(const QuarantinedLocalProfileInspection& inspection, std::int64_t manifestVersion) {
    using K = QuarantinedLocalProfileRevalidation::Kind;
    ReviewRowView row;
    row.id = inspection.contentHash;
    row.heading = {"Quarantined \u2014 review only \u2014 cannot start", "lock.shield", ColorRole::orange};
    const auto& result = inspection.result;
    if (result.kind() == K::incomplete || !result.review()) {
        row.lines = {"Reconciliation only \u2014 cannot start, review, or delete normally.",
                     "Content " + inspection.contentHash};
        return row;
    }
    const auto& review = *result.review();
    const auto& effect = review.declaredEffect;
    const std::vector<std::string> common{
        "Profile " + review.profileID + " v" + std::to_string(review.version) + dot + "signer " + review.signerKeyID,
        "Fingerprint " + review.signerFingerprint, "Content " + review.contentHash,
        "Stored manifest v" + std::to_string(review.trustManifestVersion) + " " + review.trustManifestSHA256 + dot +
            "current manifest v" + std::to_string(manifestVersion)};
    if (result.kind() == K::reviewOnly) {
        row.lines.push_back("Declared preview only; it is not authorized policy.");
        row.lines.insert(row.lines.end(), common.begin(), common.end());
        row.lines.push_back("Declared effect: " + effect.displayName);
        row.lines.push_back("Declared: " + joinedTexts(effect.selectedCIDRs, ", ") + " | DNS " +
                            joinedTexts(effect.resolverAddresses, ", ") + " | suffixes " + joinedTexts(effect.domainSuffixes, ", ") +
                            " | IPv6 blocked " + (effect.ipv6Blocked ? "yes" : "no"));
    } else {
        const auto rejection = result.rejection().value_or(OperatorProfileImportRejection::malformedProfile);
        row.lines.push_back("Blocked by current manifest: " + std::string(operatorMessage(rejection)));
        row.lines.insert(row.lines.end(), common.begin(), common.end());
        row.lines.push_back("Declared effect: " + effect.displayName + dot + "CIDRs " + joinedTexts(effect.selectedCIDRs, ", ") +
                            dot + "DNS " + joinedTexts(effect.resolverAddresses, ", ") + dot + "suffixes " +
                            joinedTexts(effect.domainSuffixes, ", "));
    }
    row.deleteButton = ButtonView{"Delete retained copy", true, ColorRole::orange,
                                  ConsoleIntent::raiseDeleteQuarantinedProfile, inspection.contentHash, ""};
    return row;
}

namespace {

// The start alert's text is the mode description the details tab shows too.
std::string startModeText(const OperatorProfileEffect& effect) { return profileModeDescription(effect); }

ConfirmationAlertView destructiveAlert(std::string id, std::string title, std::optional<std::string> message,
                                       std::string button) {
    return ConfirmationAlertView{std::move(id), std::move(title), std::move(message),
                                 {std::move(button), AlertButtonRole::destructive},
                                 {"Cancel", AlertButtonRole::cancel}, false};
}

}  // namespace

ConfirmationAlertView confirmationAlert(const PendingOperatorAction& action, const ConsoleState& state) {
    using K = PendingOperatorAction::Kind;
    switch (action.kind()) {
        case K::start: {
            const auto effect = profileEffect(state);
            std::string title = "Start " + effect.displayName + " session";
            return ConfirmationAlertView{action.id(), title, startModeText(effect),
                                         {title, AlertButtonRole::defaultAction},
                                         {"Cancel", AlertButtonRole::cancel}, true};
        }
        case K::stop: return destructiveAlert(action.id(), "Stop this controlled session?", std::nullopt, "Stop session");
        case K::recoverControlledPath:
            return destructiveAlert(action.id(), "Recover the controlled path?",
                                    "VESK will remove only its own PF anchor, DNS Gate, private DHCP configuration, "
                                    "recorded gateway address and recorded forwarding values, then verify the result. "
                                    "If verification fails, Start remains blocked.",
                                    "Recover and verify");
        case K::removeHelper:
            return destructiveAlert(action.id(), "Remove the VESK privileged helper?",
                                    "This stops and removes only the VESK helper. No saved evidence archives are "
                                    "deleted. Install Helper will be required before another controlled session can "
                                    "start.",
                                    "Remove Helper");
        case K::clearSessionLog:
            return destructiveAlert(action.id(), "Clear the persistent session log?",
                                    "This permanently removes the Divezerava\u2019s retained operator log. Session "
                                    "evidence archives and current session data are not changed.",
                                    "Clear log");
        case K::deleteQuarantinedProfile: {
            const auto& review = action.deletion()->review;
            return destructiveAlert(action.id(), "Delete quarantined profile?",
                                    "Delete " + review.profileID + " v" + std::to_string(review.version) + ", content " +
                                        review.contentHash + "?",
                                    "Delete retained copy");
        }
    }
    return destructiveAlert(action.id(), "", std::nullopt, "");
}

SidebarView sidebar(const ConsoleState& state) {
    SidebarView view;
    view.windowTitle = "VESK Davurero";
    view.sessionRow = {sessionLabel(state), state.sessionID ? "checkmark.circle.fill" : "circle", ColorRole::primary};
    view.helperRow = {helperStatusText(state), "lock.shield", ColorRole::primary};

    const bool locked = profileSelectionLocked(state);
    view.profilePicker = {"Service profile",
                          {{"first-forensic-profile", "Apple Activation \u2014 strict"},
                           {"full-internet-ipv4", "No Restriction Internet Access"},
                           {"local-network-rfc1918", "Local Network (RFC 1918) \u2014 private IPv4"}},
                          state.profileID,
                          !locked,
                          ConsoleIntent::selectProfile};
    for (const auto& profile : state.importedProfiles)
        view.profilePicker.choices.push_back(
            {"signed:" + profile.profileHash, profile.document.displayName + " \u2014 imported"});

    view.interfacePicker = {"Device interface", {}, state.selectedInterface, !locked, ConsoleIntent::selectInterface};
    if (state.preflight && !state.preflight->phoneInterfaceCandidates().empty()) {
        for (const auto& name : state.preflight->phoneInterfaceCandidates())
            view.interfacePicker.choices.push_back({name, interfaceLabel(*state.preflight, name)});
    } else {
        view.interfacePicker.choices.push_back({"", "No device interface"});
    }

    view.profileImportStatus = state.profileImportStatus;
    for (const auto& inspection : state.quarantinedLocalProfileInspections)
        view.reviewRows.push_back(quarantineReviewRow(inspection, state.trustManifestVersion));
    if (state.quarantinedLocalProfileRecoveryRequired)
        view.reconciliationWarning = ReconciliationWarningView{
            {"Review-only profile needs reconciliation", "exclamationmark.triangle", ColorRole::red},
            "Deletion was interrupted. The retained-copy state is unknown; it cannot be reviewed or launched. Re-import "
            "only after resolving the quarantine folder."};

    const bool hasSession = state.sessionID.has_value();
    view.sessionControls = {
        {"Start session", startAvailable(state) && !state.isWorking, ColorRole::primary, ConsoleIntent::raiseStart, "", ""},
        {"Stop session", hasSession && !state.isWorking, ColorRole::primary, ConsoleIntent::raiseStop, "", ""},
        {"Emergency isolation", hasSession && !state.isWorking, ColorRole::red, ConsoleIntent::emergencyIsolation, "", ""},
    };
    if (state.persistentSessionLogEnabled)
        view.diagnostics = std::vector<ButtonView>{
            {"Persistent session log\u2026", true, ColorRole::primary, ConsoleIntent::showSessionLog, "", ""},
            {"Clear session log\u2026", !state.sessionLogText.empty(), ColorRole::red, ConsoleIntent::raiseClearSessionLog,
             "", ""},
        };
    return view;
}

ConnectionStripView connectionStrip(const ConsoleState& state, bool compact) {
    ConnectionStripView strip;
    const bool active = isControlledPathActive(state);
    const auto effect = displayedProfileEffect(state);
    const ColorRole mode = modeColor(effect.mode);
    if (active)
        strip.activeBadge =
            LabelView{std::string("Session active") + dot + "controlled data path open", "arrow.left.arrow.right.circle.fill", mode};
    strip.compact = compact;
    strip.arrowSymbol = compact ? "" : "arrow.left.arrow.right";
    std::string stateValue = operatorLifecycleLabel(state);
    if (active) stateValue += std::string(dot) + "controlled path open";
    strip.nodes = {
        {"Device", "ipad.and.iphone", connectionDeviceValue(state)},
        {"Interface", "cable.connector", connectionInterfaceValue(state)},
        {"Profile", "slider.horizontal.3", effect.displayName},
        {"State", lifecycleSymbol(state.operatorLifecycle), stateValue},
        {"Upstream", "network", upstreamReadiness(state)},
    };
    if (active) {
        strip.fill = {mode, 0.1};
        strip.outline = {mode, 0.38};
    } else {
        strip.fill = {ColorRole::controlBackground, 1};
        strip.outline = {ColorRole::clear, 0};
    }
    return strip;
}

ReadinessRowsView readinessRows(const ConsoleState& state) {
    ReadinessRowsView rows;
    rows.firstRow = {{"Mac", "desktopcomputer", macReadiness(state)}, {"Upstream", "network", upstreamReadiness(state)}};
    rows.secondRow = {{"Internet Sharing", "shield", sharingReadiness(state)},
                      {"DNS gate", "point.3.connected.trianglepath.dotted", dnsReadiness(state)},
                      {"PF table", "tablecells", pfReadiness(state)}};
    if (!state.helperConnectionFailureMessage && !state.helperInstallationReadiness.canRequestInstallation)
        rows.installationNote = LabelView{state.helperInstallationReadiness.operatorMessage,
                                          "lock.trianglebadge.exclamationmark", ColorRole::orange};
    return rows;
}

SessionStatusColumnView sessionStatusColumn(const ConsoleState& state) {
    SessionStatusColumnView column{"Session status", state.sessionStatus, std::nullopt, std::nullopt, std::nullopt};
    const auto& snapshot = state.sessionSnapshot;
    if (snapshot && snapshot->phoneAddress()) column.phoneAddress = StatusLineView{"iPhone address", *snapshot->phoneAddress(), true};
    if (snapshot && snapshot->captureInProgress()) {
        column.capture = StatusLineView{"Network capture", "Collecting DNS/DHCP traffic", false};
    } else if (auto metadata = captureMetadata(state)) {
        column.capture = StatusLineView{
            "Network capture", std::to_string(metadata->packetCount) + " packets collected" + dot + "integrity verified", false};
    } else if (snapshot && snapshot->captureFailure()) {
        column.captureFailure =
            LabelView{"Network capture unavailable: " + *snapshot->captureFailure(), "exclamationmark.triangle", ColorRole::orange};
    }
    return column;
}

OverviewView overviewWorkspace(const ConsoleState& state, bool compact) {
    OverviewView view;
    const bool starting = isSessionStartInProgress(state);
    const bool active = isControlledPathActive(state);
    view.header.title = starting ? "Starting controlled session" : "Controlled USB session";
    view.header.badge = sessionPresentationBadge(state);
    view.header.spinner = starting;
    view.header.spinnerLabel = starting ? "Starting controlled session" : "";
    view.header.detail = sessionHeaderDetail(state);
    view.header.padding = (active || starting) ? 16 : 0;
    view.header.tint = sessionHeaderTint(state);

    const auto next = profileEffect(state);
    view.selectedProfileBadge = {{"NEXT SESSION", "slider.horizontal.3", modeColor(next.mode)},
                                 next.displayName,
                                 modeLabel(next.mode),
                                 modeColor(next.mode),
                                 modeChipTextColor(next.mode),
                                 "Next session policy: " + next.displayName + ", " + modeLabel(next.mode)};
    view.connectionStrip = connectionStrip(state, compact);

    if (state.helperConnectionFailureMessage) {
        const auto& readiness = state.helperInstallationReadiness;
        HelperUnavailableCardView card;
        card.title = {"Helper is not installed or not reachable", "lock.trianglebadge.exclamationmark.fill", ColorRole::primary};
        card.body = state.helperCompatibilityMessage.value_or(
            "VESK cannot verify iPhone, DNS, PF, routing, or session state until the privileged helper responds. No "
            "operational facts are shown from stale data.");
        card.button = {state.helperCompatibilityMessage ? "Update helper" : "Install helper",
                       !state.isWorking && readiness.canRequestInstallation,
                       ColorRole::primary,
                       ConsoleIntent::installHelper,
                       "",
                       readiness.operatorMessage};
        card.message = readiness.operatorMessage;
        card.messageColor = readiness.canRequestInstallation ? ColorRole::secondary : ColorRole::orange;
        view.helperUnavailableCard = std::move(card);
    }
    view.readinessRows = readinessRows(state);
    view.statusColumn.title = "Current status";
    view.statusColumn.text = overviewStatusText(state);
    if (state.preflight)
        for (const auto& reason : state.preflight->blockingReasons())
            view.statusColumn.blockingReasons.push_back({reason, "exclamationmark.triangle", ColorRole::orange});
    return view;
}

StartupGuideView startupGuide(const ConsoleState& state) {
    struct Step {
        const char* symbol;
        const char* title;
        const char* detail;
    };
    static const Step steps[] = {
        {"iphone.slash", "Disconnect the device",
         "Before VESK starts, make sure the iPhone or iPad is not connected to this Mac."},
        {"shield", "Turn off Internet Sharing", "Verify that macOS Internet Sharing is off before connecting the device."},
        {"cable.connector", "Connect the device",
         "Connect it by USB, unlock it if requested, and allow macOS time to create its network interface."},
        {"slider.horizontal.3", "Choose a policy", "Select the policy that limits this particular controlled session."},
        {"play.circle", "Start the session",
         "Wait for the blue In Progress state to become green Active before using the device path."},
        {"checklist", "Perform the scoped work",
         "Use only the access permitted by the active policy and observe the live diagnostics when needed."},
        {"stop.circle", "Stop the session", "Stop the controlled path as soon as the work is complete."},
        {"archivebox", "Save the forensic report",
         "Use File \u2192 Save Session Evidence Log\u2026 to choose the archive location and contents."},
    };
    StartupGuideView guide;
    guide.iconSymbol = "shield.lefthalf.filled.badge.checkmark";
    guide.title = "Before the first controlled session";
    guide.subtitle = "A short operator checklist for a clean, attributable USB session.";
    guide.closeSymbol = "xmark";
    guide.closeAccessibilityLabel = "Close getting started guide";
    int number = 0;
    for (const auto& step : steps) {
        GuideStepView view{++number, step.symbol, step.title, step.detail, ColorRole::accent, std::nullopt, {}, {}};
        if (number == 2) {
            view.color = ColorRole::orange;
            view.emphasis = LabelView{"REQUIRED SAFETY CHECK \u2014 MUST BE OFF BEFORE CONNECTING",
                                      "exclamationmark.triangle.fill", ColorRole::orange};
        } else if (number == 6) {
            view.color = ColorRole::blue;
            view.emphasis = LabelView{"SCOPED WORK ONLY \u2014 ACTIVE POLICY APPLIES", "checklist.checked", ColorRole::blue};
        }
        if (view.emphasis) {
            view.fill = {view.color, 0.10};
            view.border = {view.color, 0.45};
        } else {
            view.fill = {ColorRole::primary, 0.045};
            view.border = {ColorRole::clear, 0};
        }
        guide.steps.push_back(std::move(view));
    }
    guide.connectorSymbol = "arrow.down.circle.fill";
    guide.openSettings = {"Open Internet Sharing Settings", true, ColorRole::primary,
                          ConsoleIntent::openInternetSharingSettings, "",
                          "Open macOS Sharing settings; VESK does not change Internet Sharing automatically."};
    guide.dontShowLabel = "Don\u2019t show this guide at launch";
    guide.dontShowChecked = !state.guide.showStartupGuideOnLaunch;
    guide.ready = {"I\u2019m ready", true, ColorRole::primary, ConsoleIntent::guideReady, "", ""};
    return guide;
}

std::string_view sessionLogSheetText(std::string_view sessionLogText) {
    return sessionLogText.empty() ? std::string_view("No Divezerava activity has been recorded yet.") : sessionLogText;
}

ConsolePresentation consolePresentation(const ConsoleState& state, double detailWidth) {
    ConsolePresentation view;
    view.sidebar = sidebar(state);
    view.tabs = {{OperatorConsoleTab::overview, "Overview", "rectangle.3.group"},
                 {OperatorConsoleTab::sessionDetails, "Session details", "doc.text.magnifyingglass"}};
    view.selectedTab = state.local.selectedConsoleTab;
    view.overview = overviewWorkspace(state, isCompactDetailWidth(detailWidth));
    view.sessionStatusColumn = sessionStatusColumn(state);
    if (state.pendingConfirmation) view.alert = confirmationAlert(*state.pendingConfirmation, state);
    if (state.showingSessionLog)
        view.sessionLogSheet = SessionLogSheetView{
            "Persistent session log",
            "Divezerava requests, Helper replies, lifecycle changes and failures. The latest 10 MB are retained across "
            "app restarts; this log is not added to evidence archives automatically.",
            "This is an operational diagnostic log. Save Session Evidence Log\u2026 exports the selected session\u2019s "
            "forensic materials separately.",
            {"Close", true, ColorRole::primary, ConsoleIntent::closeSessionLog, "", ""}};
    if (state.showingEvidenceReview) {
        EvidenceReviewSheetView sheet;
        sheet.title = "Evidence archive contents";
        sheet.intro = "Core session evidence is always included. Choose only the additional technical material needed "
                      "for this export.";
        sheet.alwaysIncludedTitle = "Always included";
        for (const char* item : {"Session profile, status and teardown result", "Connected-device passport",
                                 "DNS decision log", "Runtime log"})
            sheet.alwaysIncluded.push_back({item, "checkmark.circle.fill", ColorRole::secondary});
        sheet.optionalTitle = "Optional additions";
        sheet.toggleLabel = "Support diagnostics collected earlier";
        sheet.includeSupportDiagnostics = state.includeEvidenceSupportDiagnostics;
        sheet.optionalNote = "Optional diagnostics are included only when they exist. Packet capture is not collected "
                             "or exported in this version.";
        sheet.cancel = {"Cancel", true, ColorRole::primary, ConsoleIntent::cancelEvidenceReview, "", ""};
        sheet.save = {"Save archive", true, ColorRole::primary, ConsoleIntent::saveEvidence, "", ""};
        view.evidenceReviewSheet = std::move(sheet);
    }
    if (state.showingClearSessionDataConfirmation)
        view.clearSessionDataSheet = ClearSessionDataSheetView{
            "Clear displayed session data?",
            "This removes the completed session from the VESK screen. Saved evidence archives are not deleted.",
            {"Cancel", true, ColorRole::primary, ConsoleIntent::cancelClearSessionData, "", ""},
            {"Clear", true, ColorRole::red, ConsoleIntent::confirmClearSessionData, "", ""}};
    if (state.guide.showingStartupGuide) view.startupGuide = startupGuide(state);
    if (state.aboutVersionText)
        view.aboutPanel = AboutPanelView{"VESK Davurero", *state.aboutVersionText,
                                         std::string(DivezeravaApplicationModel::credits),
                                         {"OK", true, ColorRole::primary, ConsoleIntent::closeAbout, "", ""}};
    if (state.presentedError)
        view.errorDialog = ErrorDialogView{"VESK Davurero", state.presentedError->localizedDescription,
                                           {"OK", true, ColorRole::primary, ConsoleIntent::dismissError, "", ""}};
    return view;
}

}  // namespace vesk
