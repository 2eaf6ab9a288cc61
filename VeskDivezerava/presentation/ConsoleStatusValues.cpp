/*
 * Turns the console state into the short texts, symbols and colours of the sidebar, overview,
 * connection strip and readiness rows. The functions only read the state, and several call one
 * another: the two session tests, isSessionStartInProgress and isControlledPathActive, steer the
 * badge, header detail and tint, and startAvailable feeds the overview sentence. The order of the
 * tests inside a function is its priority, so the first condition that holds decides the text.
 * Where a snapshot or preflight is absent, the readiness functions say whether the helper is still
 * being contacted or cannot be reached.
 */
#include "VeskDivezerava/presentation/ConsoleStatusValues.hpp"

#include <algorithm>

#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskDivezerava/core/DevicePassportText.hpp"
#include "VeskDivezerava/presentation/ConsoleTextParts.hpp"

namespace vesk {

using console_text::dot;

namespace {

using L = OperatorSessionLifecycle;
// Shared by several readiness rows so that they word the same helper condition alike.
constexpr const char* checkingHelper = "Checking privileged helper\u2026";
constexpr const char* helperUnavailable = "Unknown \u2014 helper unavailable";
constexpr const char* unavailableUntilConnects = "Unavailable until helper connects";

// The noun brings its own leading space and the suffix is left out only for one: 1 gives "1 DNS
// event", 0 gives "0 DNS events". The suffix is a parameter because "address" needs "es".
std::string plural(std::size_t n, const char* noun, const char* suffix) {
    return std::to_string(n) + noun + (n == 1 ? "" : suffix);
}

// An empty result means there is no snapshot, which callers must keep apart from a stopped
// session.
std::optional<L> lifecycleOf(const ConsoleState& state) {
    if (!state.sessionSnapshot) return std::nullopt;
    return state.sessionSnapshot->lifecycle();
}

}  // namespace

// ---- Sidebar values ----

std::string sessionLabel(const ConsoleState& state) {
    // An unresolved earlier session outranks whatever the current snapshot says.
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
    // Reached for a stopped session; having no snapshot at all was answered above.
    return "Last session stopped";
}

// Every condition must hold, and the preflight test has to come first because the next two lines
// dereference it.
bool startAvailable(const ConsoleState& state) {
    if (!state.preflight) return false;
    if (!state.preflight->macReady()) return false;
    // Compared with inactive rather than active, so that an unknown sharing state blocks the start
    // as well.
    if (state.preflight->internetSharingState() != OperatorInternetSharingState::inactive) return false;
    if (state.selectedInterface.empty()) return false;
    if (state.sessionID) return false;
    if (state.needsManualRecovery) return false;
    return state.profileLaunchSupported;
}

const std::vector<DNSActivityEvent>& dnsActivityEvents(const ConsoleState& state) {
    // Gives the no-snapshot case a list that outlives the call, since the function returns a
    // reference. Callers should not hold the result longer than the state it came from.
    static const std::vector<DNSActivityEvent> none;
    return state.sessionSnapshot ? state.sessionSnapshot->dnsActivityEvents() : none;
}

// The selection is held fixed during a session, while recovery is due and while work is under way,
// so the profile cannot change beneath any of them.
bool profileSelectionLocked(const ConsoleState& state) {
    if (state.sessionID) return true;
    if (state.needsManualRecovery) return true;
    return state.isWorking;
}

std::string helperStatusText(const ConsoleState& state) {
    // A recorded failure is tested before the connecting flag, so a retry in progress does not
    // hide it.
    if (state.helperConnectionFailureMessage) return "Helper not installed/reachable";
    if (state.isConnectingToHelper) return "Connecting to privileged helper\u2026";
    return "Helper connected";
}

// Labels an interface with the device behind it when one can be tied to it; otherwise the bare
// name is returned. The name is always the first part, followed by product and shortened serial
// where known.
std::string interfaceLabel(const OperatorPreflightSnapshot& preflight, const std::string& name) {
    const OperatorUSBDeviceIdentity* device = nullptr;
    for (const auto& candidate : preflight.connectedDevices()) {
        const auto& interfaces = candidate.networkInterfaces();
        if (std::find(interfaces.begin(), interfaces.end(), name) != interfaces.end()) {
            device = &candidate;
            break;
        }
    }
    // No listed device claims the interface, so the single connected device is tried as a
    // fallback.
    if (!device && preflight.connectedDevice()) device = &*preflight.connectedDevice();
    if (!device) return name;
    const auto& interfaces = device->networkInterfaces();
    // The fallback device may belong to another interface. If it lists only "en7", a request for
    // "en5" returns just "en5"; if it lists no interfaces, nothing contradicts the match and its
    // details are used.
    if (!interfaces.empty() && std::find(interfaces.begin(), interfaces.end(), name) == interfaces.end()) return name;
    std::vector<std::string> parts{name};
    auto product = displayProductType(device->productType());
    // The reported product name is used only when the product type yields no display name.
    if (!product) product = nonEmptyDeviceValue(device->productName());
    if (product) parts.push_back(*product);
    if (auto serial = compactHardwareSerialSuffix(device->hardwareSerialNumber())) parts.push_back(*serial);
    return joinedTexts(parts, dot);
}

// ---- Overview values ----

bool isSessionStartInProgress(const ConsoleState& state) {
    // The flag is tested before the lifecycle, so a start counts as in progress even while there
    // is no snapshot.
    if (state.isStartingControlledSession) return true;
    auto lifecycle = lifecycleOf(state);
    if (!lifecycle) return false;
    return *lifecycle == L::starting || *lifecycle == L::awaitingLease;
}

// An empty optional never equals a value, so the answer is false without a snapshot.
bool isControlledPathActive(const ConsoleState& state) { return lifecycleOf(state) == L::active; }

// Effect of the profile now selected, whatever a running or finished session used.
OperatorProfileEffect profileEffect(const ConsoleState& state) {
    return profileEffect(state.profileID, state.importedProfiles);
}

OperatorProfileEffect displayedProfileEffect(const ConsoleState& state) {
    // The retained effect wins, so choosing another profile afterwards does not change the name
    // and colour shown for that session.
    if (state.retainedSessionProfilePresentation) return state.retainedSessionProfilePresentation->effect;
    return profileEffect(state);
}

std::optional<BadgeView> sessionPresentationBadge(const ConsoleState& state) {
    // A start in progress takes precedence over an active path; a session in neither state gets no
    // badge.
    if (isSessionStartInProgress(state)) return BadgeView{"IN PROGRESS", "hourglass.circle.fill", ColorRole::blue};
    if (isControlledPathActive(state))
        return BadgeView{"ACTIVE", "arrow.left.arrow.right.circle.fill", modeColor(displayedProfileEffect(state).mode)};
    return std::nullopt;
}

std::string sessionHeaderDetail(const ConsoleState& state) {
    if (isSessionStartInProgress(state)) return "Starting controlled session\u2026";
    if (isControlledPathActive(state)) {
        const std::size_t n = dnsActivityEvents(state).size();
        // Zero has its own wording instead of "0 DNS events observed"; one event reads "1 DNS
        // event observed".
        if (n == 0) return std::string("Controlled path active") + dot + "waiting for observed DNS activity";
        return std::string("Controlled path active") + dot + plural(n, " DNS event", "s") + " observed";
    }
    return state.operatorMessage;
}

Tint sessionHeaderTint(const ConsoleState& state) {
    // The active test comes first here, so the mode's colour wins over blue if both conditions
    // hold.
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
    // Follows the switch for a value outside the listed modes; modeColor falls back to green in
    // the same situation.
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
    // The local mode is the one modeColor paints amber, and it takes black text. A change to that
    // colour needs a matching look at this test.
    return mode == ProfileEffectMode::localSelectedNetworks ? ColorRole::black : ColorRole::white;
}

// ---- Connection strip values ----

std::string connectionDeviceValue(const ConsoleState& state) {
    // An empty string stands for no device. The device is the session's own, from the snapshot,
    // not the one the preflight reports.
    if (!state.sessionSnapshot || !state.sessionSnapshot->connectedDevice()) return "";
    const auto& device = *state.sessionSnapshot->connectedDevice();
    auto name = displayProductType(device.productType());
    if (!name) name = nonEmptyDeviceValue(device.productName());
    // The fallback name guarantees a first part, so a model or serial is never shown alone.
    std::vector<std::string> parts{name.value_or("Connected device")};
    if (auto model = nonEmptyDeviceValue(device.regulatoryModelNumber())) parts.push_back(*model);
    // The serial appears in full here, unlike interfaceLabel, which shortens it.
    if (auto serial = nonEmptyDeviceValue(device.hardwareSerialNumber())) parts.push_back(*serial);
    return joinedTexts(parts, dot);
}

std::string connectionInterfaceValue(const ConsoleState& state) {
    // A snapshot fixes the interface the session uses; the operator's selection counts only
    // without one.
    return state.sessionSnapshot ? state.sessionSnapshot->phoneInterface() : state.selectedInterface;
}

std::string operatorLifecycleLabel(const ConsoleState& state) {
    using S = OperatorLifecycleState;
    // Until the helper has been contacted the stored lifecycle is not shown.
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

// Sees only the lifecycle, not the connecting flag that operatorLifecycleLabel checks first.
// States that are neither settled nor in trouble share the clock.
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
    // An existing preflight is shown even while the helper is being contacted; the flag matters
    // only when there is none.
    if (state.preflight) return state.preflight->macReady() ? "Ready" : "Review required";
    return state.isConnectingToHelper ? checkingHelper : helperUnavailable;
}

std::string upstreamReadiness(const ConsoleState& state) {
    if (!state.preflight) return state.isConnectingToHelper ? checkingHelper : helperUnavailable;
    // A preflight can exist without a default route, which is a result in its own right and not a
    // missing answer.
    if (state.preflight->defaultRouteInterface()) return *state.preflight->defaultRouteInterface();
    return "No default route reported";
}

std::string sharingReadiness(const ConsoleState& state) {
    OperatorInternetSharingState sharing;
    // The session's own reading is preferred to the preflight's. One of the two must be present
    // for the switch below, hence the early return in the last branch.
    if (state.sessionSnapshot) sharing = state.sessionSnapshot->internetSharingState();
    else if (state.preflight) sharing = state.preflight->internetSharingState();
    else return state.isConnectingToHelper ? checkingHelper : helperUnavailable;
    switch (sharing) {
        case OperatorInternetSharingState::inactive: return "Off: verified";
        case OperatorInternetSharingState::unknown: return "Not checked: start blocked";
        case OperatorInternetSharingState::active: break;
    }
    // Active sharing means different things by moment: with a session ID isolation has been
    // requested, without one the start is merely blocked.
    return state.sessionID ? "Active: emergency isolation requested" : "Active: blocks start";
}

std::string dnsReadiness(const ConsoleState& state) {
    // A snapshot settles the answer; the helper's connection state is consulted only without one.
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
    // The helper lists the first few hundred of a full table and counts them all.
    const auto n = static_cast<std::size_t>(state.sessionSnapshot->allowedServiceAddressTotal());
    // A total of 1 reads "1 published address" and 300 reads "300 published addresses".
    if (n > 0) return plural(n, " published address", "es");
    // With an empty table the addresses recorded by the DNS Gate are counted instead, and the text
    // names both sources: two of them give "PF table reports empty; DNS Gate recorded 2
    // addresses".
    const std::size_t m = state.dnsGatePublishedAddresses.size();
    if (m == 0) return "Helper reports no published addresses";
    return "PF table reports empty; DNS Gate recorded " + plural(m, " address", "es");
}

// Empty both when there is no snapshot and when the snapshot has no metadata; callers cannot tell
// the two apart.
std::optional<SessionCaptureMetadata> captureMetadata(const ConsoleState& state) {
    if (!state.sessionSnapshot) return std::nullopt;
    return state.sessionSnapshot->captureMetadata();
}

std::string overviewStatusText(const ConsoleState& state) {
    // A current or starting session speaks for itself, so its status is shown ahead of recovery
    // and helper problems.
    if (state.sessionID || isSessionStartInProgress(state)) return state.sessionStatus;
    if (state.needsManualRecovery)
        return "Start is blocked by a previous session. Open Session details to review and verify recovery.";
    if (state.helperConnectionFailureMessage)
        return "Current readiness is unavailable until the privileged helper responds.";
    if (state.isConnectingToHelper) return "Checking privileged helper readiness.";
    // Asked only after the recovery and helper cases, so the ready sentence cannot appear while
    // one of them applies.
    if (startAvailable(state)) return "Ready to start a controlled session with the selected device interface and profile.";
    // Also guards the dereference on the next line, so these two tests must keep their order.
    if (!state.preflight) return "Current readiness is being checked.";
    if (!state.preflight->blockingReasons().empty()) return "Start is currently blocked. Review the readiness items below.";
    return "Current readiness is being checked.";
}

}  // namespace vesk
