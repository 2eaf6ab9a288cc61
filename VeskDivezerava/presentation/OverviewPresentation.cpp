/*
 * Turns the console state into plain view values for the overview, the session status column and
 * the emergency isolation notice. overviewWorkspace assembles the main view and calls
 * connectionStrip and readinessRows for their parts, while sessionStatusColumn and
 * emergencyIsolationNotice are built separately. The functions only read the state and return
 * fresh values, so they can be called again after any change. Optional parts stay unset when their
 * condition does not hold.
 */
#include "VeskDivezerava/presentation/OverviewPresentation.hpp"

#include <cctype>

#include "VeskDivezerava/presentation/ConsoleStatusValues.hpp"
#include "VeskDivezerava/presentation/ConsoleTextParts.hpp"

namespace vesk {

using console_text::dot;

// The limit itself counts as wide: 679.5 is compact, 680 is not.
bool isCompactDetailWidth(double width) { return width < 680; }

ConnectionStripView connectionStrip(const ConsoleState& state, bool compact) {
    ConnectionStripView strip;
    const bool active = isControlledPathActive(state);
    // This is the displayed effect, while the badge in overviewWorkspace takes its effect from
    // profileEffect. The two are separate lookups, so the strip and the badge need not name the
    // same profile.
    const auto effect = displayedProfileEffect(state);
    const ColorRole mode = modeColor(effect.mode);
    if (active)
        strip.activeBadge =
            LabelView{std::string("Session active") + dot + "controlled data path open", "arrow.left.arrow.right.circle.fill", mode};
    strip.compact = compact;
    // An empty symbol stands for no arrows in the compact layout.
    strip.arrowSymbol = compact ? "" : "arrow.left.arrow.right";
    std::string stateValue = operatorLifecycleLabel(state);
    // The suffix is added to the lifecycle label rather than replacing it, so the State node still
    // names the lifecycle while the path is open.
    if (active) stateValue += std::string(dot) + "controlled path open";
    strip.nodes = {
        {"Device", "ipad.and.iphone", connectionDeviceValue(state)},
        {"Interface", "cable.connector", connectionInterfaceValue(state)},
        {"Profile", "slider.horizontal.3", effect.displayName},
        {"State", lifecycleSymbol(state.operatorLifecycle), stateValue},
        {"Upstream", "network", upstreamReadiness(state)},
    };
    // Both tints are set in either case. An open path takes the mode's colour, faint for the fill
    // and stronger for the outline; otherwise the fill is the plain control background and the
    // outline is clear.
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
    // The note appears only when the helper connection has not failed and installation cannot be
    // requested. On a connection failure overviewWorkspace already shows the same operator message
    // in its helper card, so dropping the first test would show it twice.
    if (!state.helperConnectionFailureMessage && !state.helperInstallationReadiness.canRequestInstallation)
        rows.installationNote = LabelView{state.helperInstallationReadiness.operatorMessage,
                                          "lock.trianglebadge.exclamationmark", ColorRole::orange};
    return rows;
}

SessionStatusColumnView sessionStatusColumn(const ConsoleState& state) {
    SessionStatusColumnView column{"Session status", state.sessionStatus, std::nullopt, std::nullopt, std::nullopt};
    const auto& snapshot = state.sessionSnapshot;
    if (snapshot && snapshot->phoneAddress()) column.phoneAddress = StatusLineView{"iPhone address", *snapshot->phoneAddress(), true};
    // The order sets the priority: a running capture hides finished metadata, and metadata hides a
    // failure. With 12 packets the second branch reads "12 packets collected" followed by the
    // integrity text. A failure goes into its own field, so capture and captureFailure are never
    // both set.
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
    // Title, spinner and spinner label all follow this one flag, so they change together.
    const bool starting = isSessionStartInProgress(state);
    const bool active = isControlledPathActive(state);
    view.header.title = starting ? "Starting controlled session" : "Controlled USB session";
    view.header.badge = sessionPresentationBadge(state);
    view.header.spinner = starting;
    view.header.spinnerLabel = starting ? "Starting controlled session" : "";
    view.header.detail = sessionHeaderDetail(state);
    // The header is padded only while a session is starting or its path is open; at rest it has no
    // inset.
    view.header.padding = (active || starting) ? 16 : 0;
    view.header.tint = sessionHeaderTint(state);

    // The badge describes the policy for the next session, whatever the strip below shows.
    const auto next = profileEffect(state);
    view.selectedProfileBadge = {{"NEXT SESSION", "slider.horizontal.3", modeColor(next.mode)},
                                 next.displayName,
                                 modeLabel(next.mode),
                                 modeColor(next.mode),
                                 modeChipTextColor(next.mode),
                                 "Next session policy: " + next.displayName + ", " + modeLabel(next.mode)};
    view.connectionStrip = connectionStrip(state, compact);

    // The failure message only decides whether the card exists; its text is not shown here. The
    // body is the compatibility message when there is one, otherwise the fixed explanation.
    if (state.helperConnectionFailureMessage) {
        const auto& readiness = state.helperInstallationReadiness;
        HelperUnavailableCardView card;
        card.title = {"Helper is not installed or not reachable", "lock.trianglebadge.exclamationmark.fill", ColorRole::primary};
        card.body = state.helperCompatibilityMessage.value_or(
            "VESK cannot verify iPhone, DNS, PF, routing, or session state until the privileged helper responds. No "
            "operational facts are shown from stale data.");
        // A compatibility message changes the caption to "Update helper", but the intent stays
        // installHelper. The button needs both conditions: no work in progress and a readiness
        // that allows the request.
        card.button = {state.helperCompatibilityMessage ? "Update helper" : "Install helper",
                       !state.isWorking && readiness.canRequestInstallation,
                       ColorRole::primary,
                       ConsoleIntent::installHelper,
                       "",
                       readiness.operatorMessage};
        card.message = readiness.operatorMessage;
        // The colour follows readiness alone, so work in progress disables the button without
        // turning the message orange.
        card.messageColor = readiness.canRequestInstallation ? ColorRole::secondary : ColorRole::orange;
        view.helperUnavailableCard = std::move(card);
    }
    view.readinessRows = readinessRows(state);
    view.statusColumn.title = "Current status";
    view.statusColumn.text = overviewStatusText(state);
    // Without a preflight the list stays empty; otherwise the reasons keep the order in which they
    // were reported.
    if (state.preflight)
        for (const auto& reason : state.preflight->blockingReasons())
            view.statusColumn.blockingReasons.push_back({reason, "exclamationmark.triangle", ColorRole::orange});
    return view;
}

std::optional<EmergencyIsolationNoticeView> emergencyIsolationNotice(const ConsoleState& state) {
    if (!state.emergencyIsolation) return std::nullopt;
    const auto& record = *state.emergencyIsolation;
    EmergencyIsolationNoticeView notice;
    notice.heading = {"Emergency isolation", "exclamationmark.octagon.fill", ColorRole::redText};
    notice.tint = {ColorRole::red, 0.10};
    std::string text = "Emergency isolation was requested for session " + record.sessionID + ".";
    // An empty outcome means no answer has been recorded yet, so it must be tested first; the last
    // branch would otherwise print a bare colon. Any outcome other than "UNREACHABLE" is shown
    // word for word before its message.
    if (record.outcome.empty()) text += "\nWaiting for the helper's answer.";
    else if (record.outcome == "UNREACHABLE") text += "\nNo answer from the helper: " + record.message;
    else text += "\n" + record.outcome + ": " + record.message;
    // Teardown state and detail belong to the session record line, so neither is shown while no
    // lifecycle is recorded.
    if (record.lifecycle) {
        std::string lifecycle(rawValue(*record.lifecycle));
        // Makes the raw value readable: "AB_CD" would become "ab cd". The cast to unsigned char is
        // needed because std::tower on a negative char value is undefined.
        for (char& c : lifecycle) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        text += "\nSession record: " + lifecycle + (record.teardownVerified ? ", teardown verified" : ", teardown not verified");
        if (!record.detail.empty()) text += " \u2014 " + record.detail;
    }
    notice.text = std::move(text);
    return notice;
}

}  // namespace vesk
