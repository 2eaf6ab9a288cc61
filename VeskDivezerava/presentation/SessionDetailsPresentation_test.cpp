/*
 * Feeds hand-built console states into sessionDetailsHeader, recoveryCard and
 * sessionDetailsWorkspace and compares the view records they return. The header follows the
 * snapshot's lifecycle, the recovery card follows the unresolved session marker, and the workspace
 * puts both together with the panels whose data is present. No window or running session is
 * needed, because the tests fill plain state and read plain results. Texts, symbols and colours
 * are compared literally, so rewording the presentation means changing the expectations here too.
 */
#include "VeskDivezerava/presentation/SessionDetailsPresentation.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Lifecycle = OperatorSessionLifecycle;
using Panel = SessionDetailsPanel;

// The fixed ID is the one the header test looks for in its Session ID row, so the two must change
// together. No connected device is set, which is why the case built on this helper alone expects
// no device passport.
OperatorSessionSnapshot snapshot(Lifecycle lifecycle, bool teardownVerified = false) {
    return OperatorSessionSnapshot({.sessionID = "vesk-42", .lifecycle = lifecycle, .teardownVerified = teardownVerified});
}

TEST(SessionDetailsHeader, CurrentWhileTheSessionOwnsThePathPreviousAfterwards) {
    // Without a snapshot the header still has a title and an explaining text, but no session ID
    // row.
    const auto none = sessionDetailsHeader(std::nullopt);
    EXPECT_EQ(none.title, (LabelView{"No retained session details", "doc.text", ColorRole::primary}));
    EXPECT_EQ(none.detail,
              "When a controlled session starts, its device, selected policy and diagnostics appear here. The Overview "
              "remains limited to current readiness.");
    EXPECT_EQ(none.sessionIDDetail, std::nullopt);

    // The boundary lies between stopping and stopped: a session that is still stopping counts as
    // current, while stopped, failed and manualRecoveryRequired count as previous.
    struct Case {
        Lifecycle lifecycle;
        std::string title;
        std::string symbol;
    } cases[] = {
        {Lifecycle::starting, "Current session details", "dot.radiowaves.left.and.right"},
        {Lifecycle::awaitingLease, "Current session details", "dot.radiowaves.left.and.right"},
        {Lifecycle::active, "Current session details", "dot.radiowaves.left.and.right"},
        {Lifecycle::stopping, "Current session details", "dot.radiowaves.left.and.right"},
        {Lifecycle::stopped, "Previous session details", "clock.arrow.circlepath"},
        {Lifecycle::failed, "Previous session details", "clock.arrow.circlepath"},
        {Lifecycle::manualRecoveryRequired, "Previous session details", "clock.arrow.circlepath"},
    };
    for (const auto& c : cases) {
        const auto header = sessionDetailsHeader(snapshot(c.lifecycle));
        // The raw lifecycle value is added to the failure message because the loop shares these
        // lines among seven cases.
        EXPECT_EQ(header.title.text, c.title) << rawValue(c.lifecycle);
        EXPECT_EQ(header.title.symbol, c.symbol) << rawValue(c.lifecycle);
        // The ID row is expected for ended sessions as well as for running ones.
        EXPECT_EQ(header.sessionIDDetail, (StatusLineView{"Session ID", "vesk-42", true}));
    }
    // The detail text is sampled with one lifecycle from each side of the current and previous
    // split.
    EXPECT_EQ(sessionDetailsHeader(snapshot(Lifecycle::active)).detail,
              "This information belongs to the currently controlled iPhone path.");
    EXPECT_EQ(sessionDetailsHeader(snapshot(Lifecycle::failed)).detail,
              "This is retained information from a completed or interrupted session; it is not current device "
              "availability.");
}

TEST(RecoveryCard, LivesWithTheMarkerAndShowsTheLastOutcome) {
    ConsoleState inputs;
    // A failed session with verified teardown gives no card; it takes the marker set below to
    // bring the card up.
    inputs.sessionSnapshot = snapshot(Lifecycle::failed, true);
    EXPECT_EQ(recoveryCard(inputs), std::nullopt);

    // The marker names vesk-7 while the snapshot holds vesk-42, so the message expected below
    // shows that the ID is taken from the marker.
    inputs.unresolvedSessionMarker = UnresolvedSessionMarker{"vesk-7", "Teardown not verified"};
    auto card = recoveryCard(inputs);
    // Has to be an ASSERT: the lines that follow dereference the optional, so the test must stop
    // here if there is no card.
    ASSERT_TRUE(card);
    EXPECT_EQ(card->title, (LabelView{"Recovery verification required", "exclamationmark.shield.fill",
                                         ColorRole::primary}));
    EXPECT_EQ(card->message,
              "VESK start attempt vesk-7 has no verified teardown. Start remains blocked until recovery is "
              "independently verified.");
    EXPECT_EQ(card->messageColor, ColorRole::secondary);
    EXPECT_EQ(card->instruction,
              "Save the evidence archive and follow the approved recovery procedure. Refreshing the window does not "
              "clear this state.");
    EXPECT_EQ(card->instructionColor, ColorRole::orange);
    EXPECT_EQ(card->result, std::nullopt);
    EXPECT_EQ(card->verify.title, "Verify recovery");
    EXPECT_EQ(card->verify.intent, ConsoleIntent::verifyRecovery);
    EXPECT_EQ(card->recover.title, "Recover controlled path\u2026");
    EXPECT_EQ(card->recover.textColor, ColorRole::red);
    // Recovery is consequential: the button only raises the confirmation.
    EXPECT_EQ(card->recover.intent, ConsoleIntent::raiseRecoverControlledPath);
    EXPECT_TRUE(card->verify.enabled && card->recover.enabled);

    // Work in progress must disable both buttons. The check uses || inside EXPECT_FALSE because
    // with && it would still pass when one button stayed enabled.
    inputs.isWorking = true;
    // The card is a value computed from the inputs at the time of the call, so it is built again
    // after each change.
    card = recoveryCard(inputs);
    EXPECT_FALSE(card->verify.enabled || card->recover.enabled);

    // The success flag has not been set yet, so the message appears as an orange warning. Below,
    // the flag alone changes, and the same text turns green with a checkmark.
    inputs.recoveryResultMessage = "Recovery action did not clear the block: PF anchor still loaded";
    card = recoveryCard(inputs);
    EXPECT_EQ(card->result, (LabelView{*inputs.recoveryResultMessage, "exclamationmark.triangle.fill",
                                          ColorRole::orange}));
    inputs.recoveryResultSucceeded = true;
    card = recoveryCard(inputs);
    EXPECT_EQ(card->result,
              (LabelView{*inputs.recoveryResultMessage, "checkmark.circle.fill", ColorRole::green}));
}

TEST(SessionDetailsWorkspace, PanelsAppearOnlyWithTheirData) {
    const auto device = OperatorUSBDeviceIdentity({.productName = "iPhone", .networkInterfaces = {"en5"}});
    const OperatorSessionViewModel::SessionProfilePresentation presentation{
        "vesk-42", OperatorProfileEffect::appleActivation(), "Built in to VESK Davurero", std::nullopt};

    ConsoleState markerOnly;
    // The marker's second text is empty on purpose for this case: the marker's presence is enough
    // for the card.
    markerOnly.unresolvedSessionMarker = UnresolvedSessionMarker{"vesk-7", ""};
    ConsoleState noPassport;
    noPassport.sessionSnapshot = snapshot(Lifecycle::active);
    noPassport.retainedSessionProfilePresentation = presentation;
    // Starts as a copy of noPassport, so the profile presentation carries over. The snapshot is
    // then replaced by one that has a device, which adds the passport, and the marker adds the
    // recovery card.
    ConsoleState everything = noPassport;
    everything.sessionSnapshot =
        OperatorSessionSnapshot({.sessionID = "vesk-42", .lifecycle = Lifecycle::active, .connectedDevice = device});
    everything.unresolvedSessionMarker = UnresolvedSessionMarker{"vesk-42", ""};
    ConsoleState selectionOnly;
    // The same en5 is the selected interface, a preflight candidate and an interface of the
    // connected device. That lets the passport appear although no session snapshot exists.
    selectionOnly.selectedInterface = "en5";
    selectionOnly.preflight = OperatorPreflightSnapshot({.phoneInterfaceCandidates = {"en5"}, .connectedDevices = {device}});

    // The panels are compared as an ordered list, so a wrong order fails just like a missing or
    // extra panel. Header, status column and live diagnostics occur in every case; the other three
    // panels come and go with their data.
    struct Case {
        const char* what;
        ConsoleState inputs;
        std::vector<Panel> panels;
    } cases[] = {
        {"nothing retained", {}, {Panel::header, Panel::sessionStatusColumn, Panel::liveDiagnostics}},
        {"a marker without a snapshot still shows the card", markerOnly,
         {Panel::header, Panel::recoveryCard, Panel::sessionStatusColumn, Panel::liveDiagnostics}},
        {"no device: the status column follows the effect card", noPassport,
         {Panel::header, Panel::profileEffectCard, Panel::sessionStatusColumn, Panel::liveDiagnostics}},
        {"every panel", everything,
         {Panel::header, Panel::recoveryCard, Panel::profileEffectCard, Panel::devicePassport,
          Panel::sessionStatusColumn, Panel::liveDiagnostics}},
        {"the selected device before a session", selectionOnly,
         {Panel::header, Panel::devicePassport, Panel::sessionStatusColumn, Panel::liveDiagnostics}},
    };
    for (const auto& c : cases) {
        const auto view = sessionDetailsWorkspace(c.inputs);
        EXPECT_EQ(view.panels, c.panels) << c.what;
        // Each of the two cards must be filled exactly when its input is present, so the panel
        // list and the card contents cannot drift apart.
        EXPECT_EQ(view.recoveryCard.has_value(), c.inputs.unresolvedSessionMarker.has_value()) << c.what;
        EXPECT_EQ(view.profileEffectCard.has_value(), c.inputs.retainedSessionProfilePresentation.has_value())
            << c.what;
    }
    // A marker alone does not count as a retained session for the header.
    EXPECT_EQ(sessionDetailsWorkspace(markerOnly).header.title.text, "No retained session details");
}

TEST(SessionDetailsWorkspace, LiveDiagnosticsGroupFollowsTheConsolesExpandedState) {
    ConsoleState inputs;
    auto group = sessionDetailsWorkspace(inputs).liveDiagnostics;
    EXPECT_EQ(group.title, (LabelView{"Live diagnostics", "waveform.path.ecg", ColorRole::primary}));
    EXPECT_EQ(group.caption,
              "DNS decisions and technical runtime signals. Not part of the evidence archive until saved from the "
              "Evidence menu.");
    EXPECT_FALSE(group.expanded);
    EXPECT_EQ(group.evidenceColumn.emptyText, "No DNS events for this session yet.");
    // Nothing but this flag changes between the two calls, so the group's expanded state must come
    // from it.
    inputs.local.diagnosticsExpanded = true;
    EXPECT_TRUE(sessionDetailsWorkspace(inputs).liveDiagnostics.expanded);
}

}  // namespace
}  // namespace vesk
