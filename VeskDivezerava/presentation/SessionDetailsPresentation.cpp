/*
 * Builds the session details view from the console state: a header, optional recovery, profile and
 * device cards, and the live diagnostics group. sessionDetailsWorkspace first fills these parts
 * and then derives the panel list from the ones that are present, so list and data agree. The
 * header depends on the session snapshot alone, while the recovery card depends on the
 * unresolved-session marker, so either can appear without the other.
 */
#include "VeskDivezerava/presentation/SessionDetailsPresentation.hpp"

namespace vesk {

std::string recoveryMessage(const std::string& markerSessionID) {
    return "VESK start attempt " + markerSessionID +
           " has no verified teardown. Start remains blocked until recovery is independently verified.";
}

SessionDetailsHeaderView sessionDetailsHeader(const std::optional<OperatorSessionSnapshot>& sessionSnapshot) {
    if (!sessionSnapshot)
        return {{"No retained session details", "doc.text", ColorRole::primary},
                "When a controlled session starts, its device, selected policy and diagnostics appear here. The "
                "Overview remains limited to current readiness.",
                std::nullopt};
    // Must come after the check above, since it dereferences the snapshot. Both the current and
    // the previous header use it.
    const StatusLineView sessionIDDetail{"Session ID", sessionSnapshot->sessionID(), true};
    using L = OperatorSessionLifecycle;
    // Ended states break out to the "Previous session" text below. With no default label, a
    // compiler that warns about unhandled enumerators can point out a newly added lifecycle here.
    switch (sessionSnapshot->lifecycle()) {
        // A stopping session still owns the controlled path.
        case L::starting:
        case L::awaitingLease:
        case L::active:
        case L::stopping:
            return {{"Current session details", "dot.radiowaves.left.and.right", ColorRole::primary},
                    "This information belongs to the currently controlled iPhone path.",
                    sessionIDDetail};
        case L::stopped:
        case L::failed:
        case L::manualRecoveryRequired: break;
    }
    return {{"Previous session details", "clock.arrow.circlepath", ColorRole::primary},
            "This is retained information from a completed or interrupted session; it is not current device "
            "availability.",
            sessionIDDetail};
}

std::optional<RecoveryCardView> recoveryCard(const ConsoleState& inputs) {
    if (!inputs.unresolvedSessionMarker) return std::nullopt;
    RecoveryCardView card;
    card.title = {"Recovery verification required", "exclamationmark.shield.fill", ColorRole::primary};
    // The ID comes from the marker, not the snapshot, so it may name a different session than the
    // header does.
    card.message = recoveryMessage(inputs.unresolvedSessionMarker->sessionID);
    card.instruction =
        "Save the evidence archive and follow the approved recovery procedure. Refreshing the window does not clear "
        "this state.";
    // With no recorded message the result stays unset, and the success flag is then ignored.
    if (inputs.recoveryResultMessage)
        card.result = inputs.recoveryResultSucceeded
                          ? LabelView{*inputs.recoveryResultMessage, "checkmark.circle.fill", ColorRole::green}
                          : LabelView{*inputs.recoveryResultMessage, "exclamationmark.triangle.fill",
                                         ColorRole::orange};
    // Both stay disabled while any helper request is in flight, so a second
    // verification or recovery cannot start on top of the first.
    card.verify = {"Verify recovery", !inputs.isWorking, ColorRole::primary, ConsoleIntent::verifyRecovery, "", ""};
    // Recovery carries a different intent from verification and is marked red, but both share the
    // same enabling condition.
    card.recover = {"Recover controlled path\u2026", !inputs.isWorking, ColorRole::red,
                    ConsoleIntent::raiseRecoverControlledPath, "", ""};
    return card;
}

SessionDetailsWorkspaceView sessionDetailsWorkspace(const ConsoleState& inputs) {
    SessionDetailsWorkspaceView view;
    view.header = sessionDetailsHeader(inputs.sessionSnapshot);
    view.recoveryCard = recoveryCard(inputs);
    view.profileEffectCard = profileEffectCard(inputs.retainedSessionProfilePresentation);
    // The session's own device takes precedence; the selected interface and the preflight matter
    // only when the snapshot has none. If nothing matches, the passport stays unset.
    const auto device = connectedDeviceIdentity(inputs.sessionSnapshot, inputs.selectedInterface, inputs.preflight);
    if (device) view.devicePassport = devicePassportCard(*device);
    // The activity panel is built even while the group is collapsed; the expanded flag is only
    // passed along.
    view.liveDiagnostics = {{"Live diagnostics", "waveform.path.ecg", ColorRole::primary},
                            "DNS decisions and technical runtime signals. Not part of the evidence archive until "
                            "saved from the Evidence menu.",
                            inputs.local.diagnosticsExpanded, evidenceColumn(inputs)};

    // The push order is the display order. Each optional panel is listed only if its part was
    // filled above, so a reader of the list can rely on the matching optional. The list holds at
    // least three entries (header, status column and diagnostics) and at most six.
    view.panels.push_back(SessionDetailsPanel::header);
    if (view.recoveryCard) view.panels.push_back(SessionDetailsPanel::recoveryCard);
    if (view.profileEffectCard) view.panels.push_back(SessionDetailsPanel::profileEffectCard);
    if (view.devicePassport) view.panels.push_back(SessionDetailsPanel::devicePassport);
    // This view has no member for the status column, so the entry only marks its place;
    // sessionStatusColumn builds the content from the console state.
    view.panels.push_back(SessionDetailsPanel::sessionStatusColumn);
    view.panels.push_back(SessionDetailsPanel::liveDiagnostics);
    return view;
}

}  // namespace vesk
