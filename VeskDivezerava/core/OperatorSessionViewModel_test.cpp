/*
 * Drives the session view model from outside and checks what an operator would see: lifecycle,
 * session, status line, log and recovery marker. Each case gets its own console, with stored
 * defaults seeded before the model is opened, because the model reads them as it opens. Helper
 * input then arrives in one of two ways: decoded replies handed straight to apply, or a request
 * sent with perform, answered on a fake connection and delivered by a queue that the test advances
 * by hand. The marker ties the tests together, since it outlives the session snapshot and may be
 * dropped only on proof about its own session.
 */
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"

#include <gtest/gtest.h>

#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"

namespace vesk {
namespace {

using testing::Console;
using testing::bytesOf;
using testing::decodedReply;
using testing::preflightJson;
using testing::replyJson;
using testing::sessionJson;

// Log tests compare whole texts, so the trailing newline is part of the expected value. The
// timestamp is the same in later expected lines because the console under test runs on a fixed
// time.
constexpr const char* launchLine =
    "[2025-01-31T09:41:07.123Z] [DIVEZERAVA] Divezerava launched. Persistent log retention is capped at 10 MiB.\n";

TEST(ConsoleStartUp, EmptyDefaultsGiveTheInitialStateAndWriteNothing) {
    Console console;
    auto& model = console.open();
    EXPECT_EQ(model.profileID(), "first-forensic-profile");
    EXPECT_EQ(model.operatorMessage(), "Checking privileged helper readiness.");
    EXPECT_EQ(model.sessionStatus(), "No controlled session is active.");
    EXPECT_TRUE(model.isConnectingToHelper());
    EXPECT_EQ(model.operatorLifecycle(), OperatorLifecycleState::preflight);
    EXPECT_EQ(model.sessionLogText(), "");
    // The store already knows its path here, so this shows that opening the model without the log
    // creates no file.
    EXPECT_FALSE(std::filesystem::exists(model.persistentSessionLogStore().fileURL()));
    EXPECT_EQ(model.divezeravaInstanceID(), "00000000-0000-4000-8000-000000000001");
    // The connecting flag is true from the start although opening the model has sent nothing; it
    // is a starting value, not a sign of a pending request.
    EXPECT_TRUE(console.helper.connections.empty());
}

// A marker needs both its session ID and its detail. Unknown extra keys are tolerated, while a
// missing key or text that is not JSON gives no marker at all instead of a partial one.
TEST(ConsoleStartUp, RestoresTheMarkerOnlyFromCompleteDataAndLeavesOtherDataStored) {
    struct Case {
        std::string stored;
        bool restored;
    };
    for (const Case& c : {Case{R"({"sessionID":"vesk-a","detail":"D","extra":1})", true},
                          Case{R"({"sessionID":"vesk-a"})", false}, Case{"not json", false}}) {
        Console console;
        console.defaults.setData(OperatorSessionViewModel::markerKey, bytesOf(c.stored));
        auto& model = console.open();
        EXPECT_EQ(model.unresolvedSessionMarker().has_value(), c.restored) << c.stored;
        if (c.restored) {
            EXPECT_EQ(*model.unresolvedSessionMarker(), (UnresolvedSessionMarker{"vesk-a", "D"}));
        }
        // The bytes must be unchanged in every case. For the first case that includes the extra
        // key, which would be lost if the model encoded the marker again after reading it.
        EXPECT_EQ(console.defaults.dataValue(OperatorSessionViewModel::markerKey), bytesOf(c.stored));
        // A restored marker alone is enough for the indeterminate state, before any helper reply
        // has arrived.
        EXPECT_EQ(model.operatorLifecycle(),
                  c.restored ? OperatorLifecycleState::indeterminate : OperatorLifecycleState::preflight);
    }
}

// With no earlier file to load, the text on screen and the text on disk must both be exactly the
// launch line.
TEST(ConsoleStartUp, LogSwitchedOnWithoutAFileHoldsOnlyTheLaunchLine) {
    Console console;
    auto& model = console.openWithLog();
    EXPECT_EQ(model.sessionLogText(), launchLine);
    EXPECT_EQ(model.persistentSessionLogStore().readText(), launchLine);
}

// Each case replays its replies in order on a fresh model, so a marker left by one case cannot
// influence the next.
TEST(ConsoleDerivedValues, OperatorLifecycleAndRecoverySessionFollowTheSnapshotAndMarker) {
    struct Case {
        std::string name;
        std::vector<std::string> replies;
        OperatorLifecycleState lifecycle;
        std::optional<std::string> recovery;
    };
    const std::string ready = preflightJson(R"("en5")");
    // The recovery session comes from a live session, a marker or a session that demands manual
    // recovery. STOPPED with teardown verified gives none, but the same state unverified leaves a
    // marker and so names vesk-a. FAILED with teardown verified is still indeterminate yet has
    // nothing to recover. In the last case the marker for vesk-a outranks the later active vesk-b,
    // for both the lifecycle and the recovery ID.
    const std::vector<Case> cases{
        {"ready", {replyJson("PREFLIGHT", "COMPLETED", ready)}, OperatorLifecycleState::ready, {}},
        {"mac not ready", {replyJson("PREFLIGHT", "COMPLETED", preflightJson("", false))}, OperatorLifecycleState::blocked, {}},
        {"sharing unknown", {replyJson("PREFLIGHT", "COMPLETED", preflightJson("", true, "unknown"))},
         OperatorLifecycleState::blocked, {}},
        {"awaiting lease", {replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "AWAITING_LEASE", false, "d"))},
         OperatorLifecycleState::starting, "vesk-a"},
        {"active", {replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "d"))},
         OperatorLifecycleState::active, "vesk-a"},
        {"stopping", {replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPING", false, "d"))},
         OperatorLifecycleState::stopping, "vesk-a"},
        {"stopped verified", {replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", true, "d"))},
         OperatorLifecycleState::stopped, {}},
        {"stopped unverified", {replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", false, "d"))},
         OperatorLifecycleState::indeterminate, "vesk-a"},
        {"failed", {replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "FAILED", true, "d"))},
         OperatorLifecycleState::indeterminate, {}},
        {"recovery required",
         {replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "MANUAL_RECOVERY_REQUIRED", true, "d"))},
         OperatorLifecycleState::indeterminate, "vesk-a"},
        {"marker over an active session",
         {replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", false, "d")),
          replyJson("STATUS", "COMPLETED", sessionJson("vesk-b", "ACTIVE", false, "d"))},
         OperatorLifecycleState::indeterminate, "vesk-a"},
    };
    for (const auto& c : cases) {
        Console console;
        auto& model = console.open();
        for (const auto& reply : c.replies) model.apply(decodedReply(reply));
        EXPECT_EQ(model.operatorLifecycle(), c.lifecycle) << c.name;
        EXPECT_EQ(model.recoverySessionID(), c.recovery) << c.name;
        EXPECT_FALSE(model.isConnectingToHelper()) << c.name;
    }
}

TEST(ConsoleDerivedValues, ProfileLaunchSupportNeedsABuiltInOrATrustedSelectiveImport) {
    // The hash is always "abc", so an import is selected by the profile ID "signed:abc", which is
    // the prefix followed by the hash.
    auto imported = [](ProfileEffectMode mode, OperatorTrustTier tier) {
        VerifiedSignedProfile profile;
        profile.profileHash = "abc";
        profile.effect.mode = mode;
        profile.effect.trustTier = tier;
        return profile;
    };
    struct Case {
        std::string profileID;
        std::vector<VerifiedSignedProfile> imports;
        bool supported;
    };
    // Each refused signed case differs from a supported one in a single respect: the trust tier,
    // the effect mode, or a hash that no import carries. The built-in profile needs no import, and
    // an ID that is neither built in nor signed is refused.
    const std::vector<Case> cases{
        {"full-internet-ipv4", {}, true},
        {"signed:abc", {imported(ProfileEffectMode::serviceAllowlist, OperatorTrustTier::organization)}, true},
        {"signed:abc", {imported(ProfileEffectMode::localSelectedNetworks, OperatorTrustTier::official)}, true},
        {"signed:abc", {imported(ProfileEffectMode::serviceAllowlist, OperatorTrustTier::localUntrusted)}, false},
        {"signed:abc", {imported(ProfileEffectMode::appleActivation, OperatorTrustTier::organization)}, false},
        {"signed:other", {imported(ProfileEffectMode::serviceAllowlist, OperatorTrustTier::organization)}, false},
        {"custom", {}, false},
    };
    for (const auto& c : cases) {
        Console console;
        auto& model = console.open();
        model.setImportedProfiles(c.imports);
        model.setProfileID(c.profileID);
        EXPECT_EQ(model.profileLaunchSupported(), c.supported) << c.profileID;
    }
}

// Only events with an allowed decision contribute addresses; refused, observed and error events
// are present to prove they are filtered out.
TEST(ConsoleDerivedValues, PublishedAddressesAreTheAllowedOnesOnceInTextOrder) {
    Console console;
    auto& model = console.open();
    auto event = [](DNSActivityDecision decision, std::vector<std::string> addresses) {
        DNSActivityEvent e;
        e.decision = decision;
        e.addresses = std::move(addresses);
        return e;
    };
    OperatorSessionSnapshot::Fields fields;
    fields.sessionID = "vesk-a";
    fields.lifecycle = OperatorSessionLifecycle::active;
    fields.dnsActivityEvents = {event(DNSActivityDecision::allowed, {"10.0.0.9", "10.0.0.10"}),
                                event(DNSActivityDecision::refused, {"192.0.2.1"}),
                                event(DNSActivityDecision::observed, {"192.0.2.2"}),
                                event(DNSActivityDecision::error, {"192.0.2.3"}),
                                event(DNSActivityDecision::allowed, {"10.0.0.9"})};
    // The snapshot is placed in a response that is already decoded, so this test covers the
    // address derivation and not the decoding of DNS events.
    OperatorHelperResponse response = decodedReply(replyJson("STATUS", "COMPLETED"));
    response.session = OperatorSessionSnapshot(fields);
    EXPECT_TRUE(model.dnsGatePublishedAddresses().empty());
    model.apply(response);
    EXPECT_EQ(model.dnsGatePublishedAddresses(), (std::vector<std::string>{"10.0.0.10", "10.0.0.9"}));
}

// One row of the reply table. The marker is seeded in stored defaults, the earlier replies set the
// scene without being checked, and the remaining fields describe the model after the reply under
// test.
struct ReplyCase {
    std::string name;
    std::optional<UnresolvedSessionMarker> marker;
    std::vector<std::string> before;
    std::string reply;
    std::optional<std::string> sessionID;
    std::optional<std::string> lastSessionID;
    std::string status;
    // Holds for both the model's marker and the stored one: an empty value here means neither may
    // exist afterwards.
    std::optional<std::string> markerSession;
    // Matches the message that the reply helper writes by default, so a row sets it only when the
    // operator message should differ.
    std::string message = "M";
};

TEST(ConsoleReplies, EachReplyMovesTheSessionMarkerAndStatusLine) {
    const UnresolvedSessionMarker markerA{"vesk-a", "Earlier"};
    const std::string active = replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Running"));
    // The status line shows the session's detail when the reply carries a session. Otherwise a
    // COMPLETED reply shows its bare message, and other outcomes are put in front of it, as in
    // "BLOCKED: M". A marker is cleared by a verified stop or completed recovery of the same
    // session, so proof about vesk-b leaves vesk-a marked. A completed preflight without a session
    // also clears it, while an unavailable one does not.
    const std::vector<ReplyCase> cases{
        {"8a running", {}, {}, active, "vesk-a", {}, "Running", {}},
        {"8a stopped without teardown", {}, {active},
         replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", false, "Torn down partly")), {}, "vesk-a",
         "Torn down partly", "vesk-a"},
        {"8a teardown verified clears that session's marker", markerA, {},
         replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", true, "Done")), {}, "vesk-a", "Done", {}},
        {"8a verification of another session keeps the marker", markerA, {},
         replyJson("STATUS", "COMPLETED", sessionJson("vesk-b", "STOPPED", true, "Done")), {}, "vesk-b", "Done", "vesk-a"},
        {"8c accepted start names the session", {}, {},
         replyJson("START_SESSION", "ACCEPTED", R"("sessionID":"vesk-c")"), "vesk-c", {}, "ACCEPTED: M", {}},
        {"8c blocked start", {}, {}, replyJson("START_SESSION", "BLOCKED"), {}, {}, "BLOCKED: M", {}},
        {"8d completed preflight forgets the session and the stale marker", markerA, {active},
         replyJson("PREFLIGHT", "COMPLETED"), {}, {}, "M", {},
         "No VESK-controlled state is retained by the Helper. The stale Recovery block was cleared."},
        {"undecodable request refusal keeps the session and marker", markerA, {active},
         replyJson("STATUS", "REJECTED", "", "The helper rejected an invalid typed request."), "vesk-a", {},
         "REJECTED: The helper rejected an invalid typed request.", "vesk-a",
         "The helper rejected an invalid typed request."},
        {"unavailable subscription answer keeps the marker", markerA, {}, replyJson("PREFLIGHT", "UNAVAILABLE"), {}, {},
         "UNAVAILABLE: M", "vesk-a"},
        {"stop completed", {}, {active}, replyJson("STOP_SESSION", "COMPLETED", R"("sessionID":"vesk-a")"), {}, "vesk-a",
         "M", {}},
        {"recovery completed clears its session's marker", markerA, {},
         replyJson("RECOVER_CONTROLLED_PATH", "COMPLETED", R"("sessionID":"vesk-a")"), {}, "vesk-a", "M", {}},
        {"recovery of another session keeps the marker", markerA, {},
         replyJson("VERIFY_RECOVERY", "COMPLETED", R"("sessionID":"vesk-b")"), {}, "vesk-b", "M", "vesk-a"},
    };
    for (const auto& c : cases) {
        Console console;
        if (c.marker) {
            // The marker has to be stored before the model is opened, since that is when it is
            // read.
            auto encoded = json::encode(*c.marker);
            console.defaults.setData(OperatorSessionViewModel::markerKey, bytesOf(*encoded));
        }
        auto& model = console.open();
        for (const auto& reply : c.before) model.apply(decodedReply(reply));
        model.apply(decodedReply(c.reply));
        EXPECT_EQ(model.sessionID(), c.sessionID) << c.name;
        EXPECT_EQ(model.lastSessionID(), c.lastSessionID) << c.name;
        EXPECT_EQ(model.sessionStatus(), c.status) << c.name;
        EXPECT_EQ(model.operatorMessage(), c.message) << c.name;
        // Reduced to the session ID, because rows state which session is marked and leave the
        // detail text to other tests.
        std::optional<std::string> markerSession;
        if (model.unresolvedSessionMarker()) markerSession = model.unresolvedSessionMarker()->sessionID;
        EXPECT_EQ(markerSession, c.markerSession) << c.name;
        // Memory and storage have to agree. If a cleared marker stayed stored, the next start
        // would bring the recovery block back.
        EXPECT_EQ(console.defaults.dataValue(OperatorSessionViewModel::markerKey).has_value(), c.markerSession.has_value())
            << c.name;
    }
}

// The marker's detail is taken from the session's own detail, so the reason "Runtime exited" can
// still be read after a restart. FAILED with unverified teardown is enough to create it.
TEST(ConsoleReplies, StoppedSnapshotStoresItsDetailAsTheMarker) {
    Console console;
    auto& model = console.open();
    model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "FAILED", false, "Runtime exited"))));
    auto stored = console.defaults.dataValue(OperatorSessionViewModel::markerKey);
    // Stops the test here when nothing was stored, because the next line dereferences the value.
    ASSERT_TRUE(stored);
    auto marker = json::decode<UnresolvedSessionMarker>(std::string(stored->begin(), stored->end()));
    EXPECT_EQ(*marker, (UnresolvedSessionMarker{"vesk-a", "Runtime exited"}));
    EXPECT_TRUE(model.needsManualRecovery());
}

// Both replies go to the same model, so the second half also shows that a failure message does not
// linger once a recovery step completes.
TEST(ConsoleReplies, RecoveryResultsFollowTheOutcome) {
    Console console;
    auto& model = console.open();
    model.apply(decodedReply(replyJson("VERIFY_RECOVERY", "BLOCKED", "", "PF anchor still loaded")));
    EXPECT_FALSE(model.recoveryResultSucceeded());
    EXPECT_EQ(model.recoveryResultMessage(), "Recovery action did not clear the block: PF anchor still loaded");
    EXPECT_EQ(model.sessionStatus(), "BLOCKED: PF anchor still loaded");
    model.apply(decodedReply(replyJson("VERIFY_RECOVERY", "COMPLETED", "", "Clean")));
    EXPECT_TRUE(model.recoveryResultSucceeded());
    EXPECT_EQ(model.recoveryResultMessage(), std::nullopt);
}

// An incompatible reply counts as no usable answer, whatever outcome it claims. The message has to
// say which part of the protocol identity is absent.
TEST(ConsoleReplies, IncompatibleHelperIsUnreachableAndNamesAMissingRevision) {
    Console console;
    auto& model = console.open();
    // An active session is set up first so that there is something to lose. It creates no marker
    // while it is running normally.
    model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "d"))));
    // The outcome is COMPLETED, but the protocol fields carry a family and major version without a
    // compatibility revision, and that alone makes the helper incompatible.
    model.apply(decodedReply(replyJson("PREFLIGHT", "COMPLETED", "", "M",
                                       R"("protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1)")));
    const std::string expected =
        "Installed helper is incompatible with this controller (helper protocol vesk.operator-helper.xpc.v1 v1, "
        "compatibility revision missing). Update the helper from this VESK Divezerava app.";
    EXPECT_EQ(model.helperCompatibilityMessage(), expected);
    EXPECT_EQ(model.operatorMessage(), expected);
    EXPECT_EQ(model.helperConnectionFailureMessage(),
              "The privileged helper returned an invalid response (incompatible helper protocol).");
    // The snapshot can no longer be relied on and is dropped, but vesk-a may still be running. It
    // therefore moves into a marker and the status becomes unknown rather than idle.
    EXPECT_EQ(model.sessionSnapshot(), std::nullopt);
    EXPECT_EQ(model.unresolvedSessionMarker()->sessionID, "vesk-a");
    EXPECT_EQ(model.sessionStatus(), "UNKNOWN: helper did not report current session state.");
}

TEST(ConsoleReplies, InterfaceSelectionStaysAmongTheCandidates) {
    Console console;
    auto& model = console.open();
    model.apply(decodedReply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en6","en5")"))));
    // With nothing selected yet the model picks en5, although en6 is listed first.
    EXPECT_EQ(model.selectedInterface(), "en5");
    model.setSelectedInterface("en6");
    // The operator's choice survives a new preflight as long as it is still a candidate: en6 is
    // kept here, then replaced by en7 once it has gone, and finally emptied when no candidate
    // remains.
    model.apply(decodedReply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en6","en7")"))));
    EXPECT_EQ(model.selectedInterface(), "en6");
    model.apply(decodedReply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en7")"))));
    EXPECT_EQ(model.selectedInterface(), "en7");
    model.apply(decodedReply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(""))));
    EXPECT_EQ(model.selectedInterface(), "");
}

TEST(ConsoleReplies, LogsUnrequestedRepliesOnlyWhenNotCompletedAndRuntimeLinesOnce) {
    Console console;
    auto& model = console.openWithLog();
    // The blank middle entry must produce no log line. The same tail is sent twice below, and the
    // second copy must add nothing.
    const std::string tail = R"("VESK Helper: started","   ","VESK Helper: lease")";
    model.apply(decodedReply(replyJson("PREFLIGHT", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "d", tail))));
    model.apply(decodedReply(replyJson("PREFLIGHT", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "d", tail))));
    model.apply(decodedReply(replyJson("PREFLIGHT", "UNAVAILABLE", "", "Helper busy")));
    // Comparing the full text also proves what is absent: the two completed preflights leave no
    // response line because no request was made for them, while the unavailable one is logged.
    const std::string expected = std::string(launchLine) +
                                 "[2025-01-31T09:41:07.123Z] [HELPER RUNTIME] VESK Helper: started\n"
                                 "[2025-01-31T09:41:07.123Z] [HELPER RUNTIME] VESK Helper: lease\n"
                                 "[2025-01-31T09:41:07.123Z] [RESPONSE] Helper replied: helper_operation=PREFLIGHT; "
                                 "outcome=UNAVAILABLE; message=Helper busy.\n";
    EXPECT_EQ(model.sessionLogText(), expected);
    EXPECT_EQ(model.persistentSessionLogStore().readText(), expected);
}

// Losing the helper is dangerous only if a session may be running, so a marker is made for a known
// session and not for an idle console.
TEST(ConsoleReplies, HelperUnavailableMarksOnlyAKnownSession) {
    for (bool known : {false, true}) {
        Console console;
        auto& model = console.open();
        // Gives the model a preflight and a selected interface, so the later checks show both
        // being dropped instead of never having been set.
        model.apply(decodedReply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en5")"))));
        // An accepted start is enough to make the session known, even though no snapshot has been
        // received for it.
        if (known) model.apply(decodedReply(replyJson("START_SESSION", "ACCEPTED", R"("sessionID":"vesk-a")")));
        model.applyHelperUnavailable(HelperFailure::connectionUnavailable());
        EXPECT_EQ(model.unresolvedSessionMarker().has_value(), known);
        if (known) {
            EXPECT_EQ(*model.unresolvedSessionMarker(),
                      (UnresolvedSessionMarker{"vesk-a",
                                               "Helper became unreachable before VESK could verify the current session state."}));
        }
        EXPECT_EQ(model.preflight(), std::nullopt);
        EXPECT_EQ(model.selectedInterface(), "");
        EXPECT_EQ(model.sessionID(), std::nullopt);
        EXPECT_EQ(model.helperConnectionFailureMessage(), "The privileged helper could not be reached.");
        EXPECT_EQ(model.operatorMessage(),
                  "Privileged helper is not installed or not reachable: The privileged helper could not be reached.");
        EXPECT_FALSE(model.isConnectingToHelper());
    }
}

// The receipt has no publisher or display name, so both fall back to a generic text instead of
// using the profile ID "acme".
TEST(ConsoleReplies, ProfileDescriptionIsRebuiltFromTheReceipt) {
    Console console;
    auto& model = console.open();
    const std::string receipt =
        R"("profileReceipt":{"schemaVersion":1,"sessionID":"vesk-a","profileID":"acme","profileMode":"service_allowlist",)"
        R"("profileVersion":3,"profileHash":"0123456789abcdef0123","trustTier":"organization","verifiedAt":"2025-01-01T00:00:00Z"},)";
    std::string session = sessionJson("vesk-a", "ACTIVE", false, "d");
    // The receipt text ends with a comma, so putting it before the session's first "sessionID" key
    // keeps the object valid JSON.
    session.insert(session.find("\"sessionID\""), receipt);
    model.apply(decodedReply(replyJson("STATUS", "COMPLETED", session)));
    const auto& presentation = model.retainedSessionProfilePresentation();
    ASSERT_TRUE(presentation);
    EXPECT_EQ(presentation->sessionID, "vesk-a");
    EXPECT_EQ(presentation->publisher, "Recorded signed profile");
    // The label shortens the hash: only the first 16 of its 20 characters are shown after the
    // version and a middle dot.
    EXPECT_EQ(presentation->versionLabel, "v3 \u00b7 0123456789abcdef");
    EXPECT_EQ(presentation->effect.displayName, "Recorded signed profile");
    EXPECT_EQ(presentation->effect.mode, ProfileEffectMode::serviceAllowlist);
    EXPECT_TRUE(presentation->effect.requiresExpandedConfirmation);
}

// Clearing hides one ended session by its ID. The helper may go on reporting that session, so the
// ID is stored and checked against later replies.
TEST(ConsoleDisplayedData, ClearedEndedSessionStaysHiddenAndOthersShow) {
    Console console;
    auto& model = console.openWithLog();
    const std::string ended = replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", true, "Done"));
    model.apply(decodedReply(ended));
    ASSERT_TRUE(model.canClearDisplayedSessionData());
    model.clearDisplayedSessionData();
    EXPECT_EQ(console.defaults.textValue(OperatorSessionViewModel::clearedSessionKey), "vesk-a");
    EXPECT_EQ(model.sessionSnapshot(), std::nullopt);
    EXPECT_EQ(model.operatorMessage(), "Displayed data for the completed session was cleared.");
    EXPECT_NE(model.sessionLogText().find("[UI] Displayed session data cleared: session=vesk-a.\n"), std::string::npos);

    // The helper repeats the same ended session. Its snapshot and ID stay hidden, and the status
    // falls back to the reply's message "M" instead of the session's detail "Done".
    model.apply(decodedReply(ended));
    EXPECT_EQ(model.sessionSnapshot(), std::nullopt);
    EXPECT_EQ(model.lastSessionID(), std::nullopt);
    EXPECT_EQ(model.sessionStatus(), "M");

    Console restarted;
    // Copying the stored values into a new console stands for a restart: the cleared session must
    // remain hidden for a model that never saw it cleared.
    restarted.defaults.values = console.defaults.values;
    auto& again = restarted.open();
    again.apply(decodedReply(ended));
    EXPECT_EQ(again.sessionSnapshot(), std::nullopt);
    // Only the recorded ID is hidden, so a different ended session is shown as usual.
    again.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-b", "STOPPED", true, "Other"))));
    EXPECT_EQ(again.lastSessionID(), "vesk-b");
}

// The stop is unverified, which leaves a marker, and while it exists the session's data must stay
// on screen.
TEST(ConsoleDisplayedData, MarkerBlocksClearingAndClearsOnlyForItsSession) {
    Console console;
    auto& model = console.open();
    model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", false, "d"))));
    EXPECT_FALSE(model.canClearDisplayedSessionData());
    model.clearUnresolvedSessionMarker(std::string("vesk-b"));
    EXPECT_TRUE(model.unresolvedSessionMarker());
    EXPECT_TRUE(console.defaults.dataValue(OperatorSessionViewModel::markerKey));
    // Without a session ID the call clears whichever marker is present, from both the model and
    // storage. With an ID, as above, it acts only on a match.
    model.clearUnresolvedSessionMarker(std::nullopt);
    EXPECT_FALSE(model.unresolvedSessionMarker());
    EXPECT_FALSE(console.defaults.dataValue(OperatorSessionViewModel::markerKey));
}

TEST(ConsoleRequests, RequestIsLoggedSentAndItsReplyAlwaysLogged) {
    Console console;
    auto& model = console.openWithLog();
    model.perform(OperatorHelperOperation::stopSession, {.sessionID = "vesk-a", .confirmationID = "c-1"});
    EXPECT_TRUE(model.isWorking());
    ASSERT_EQ(console.helper.connections.size(), 1u);
    auto& connection = console.connection(0);
    EXPECT_EQ(connection.kind, IpcMessageKind::perform);
    // Decoding the bytes that were really sent checks the request as the helper would read it,
    // including the instance ID that identifies this console.
    auto sent = OperatorHelperRequest::decodeStrict(std::string(connection.request.begin(), connection.request.end()));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->operation(), OperatorHelperOperation::stopSession);
    EXPECT_EQ(sent->divezeravaInstanceID(), model.divezeravaInstanceID());
    EXPECT_NE(model.sessionLogText().find(
                  "[REQUEST] Divezerava sent a controlled Helper request: helper_operation=STOP_SESSION, session=vesk-a.\n"),
              std::string::npos);

    std::string reply = replyJson("STOP_SESSION", "COMPLETED", R"("sessionID":"vesk-a")");
    // The reply helper writes the fixed request ID "r", so it is swapped for the ID of the request
    // just sent. The 15 is the length of the replaced text: 11 for the quoted key, 1 for the colon
    // and 3 for the quoted value.
    reply.replace(reply.find(R"("requestID":"r")"), 15, "\"requestID\":\"" + sent->requestID() + "\"");
    connection.reply(bytesOf(reply));
    EXPECT_TRUE(model.isWorking());  // not yet on the main queue
    console.queue.runDue();
    EXPECT_FALSE(model.isWorking());
    EXPECT_TRUE(connection.invalidated);
    // A completed reply is logged here because it answers a request, unlike the completed replies
    // that arrive without one.
    EXPECT_NE(model.sessionLogText().find("[RESPONSE] Helper replied: helper_operation=STOP_SESSION; outcome=COMPLETED; "
                                          "session=vesk-a; message=M.\n"),
              std::string::npos);
}

TEST(ConsoleRequests, RefusedRequestIsNeitherSentNorLeftStarting) {
    Console console;
    auto& model = console.openWithLog();
    // Set beforehand so that the test can show a refusal ending the starting state; otherwise the
    // console would wait for a session that was never requested.
    model.setIsStartingControlledSession(true);
    // Building the start request fails with only an interface name, and this happens before a
    // connection is opened, so the operator message and the log are the only traces.
    model.perform(OperatorHelperOperation::startSession, {.interfaceName = "en5"}, true);
    EXPECT_TRUE(console.helper.connections.empty());
    EXPECT_FALSE(model.isStartingControlledSession());
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(model.operatorMessage(), "The controller rejected the requested operation.");
    EXPECT_NE(model.sessionLogText().find("[FAILURE] Divezerava could not construct START_SESSION: invalidOperationBinding\n"),
              std::string::npos);
}

TEST(ConsoleRequests, TimeoutGivesOneResultAndStartingEnds) {
    Console console;
    auto& model = console.open();
    model.setIsStartingControlledSession(true);
    model.perform(OperatorHelperOperation::status, {});
    // Stops one millisecond short of the 75,000 ms limit and then takes the last step, which pins
    // the exact moment at which waiting ends.
    console.queue.advance(std::chrono::milliseconds(74999));
    EXPECT_TRUE(model.isWorking());
    console.queue.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(model.isWorking());
    EXPECT_FALSE(model.isStartingControlledSession());
    EXPECT_EQ(model.helperConnectionFailureMessage(), HelperFailure::requestTimedOut().localizedDescription);
    EXPECT_TRUE(console.connection(0).invalidated);
}

// A stop that the helper answers only after the console stopped waiting
// (75 s) is never shown as failed: the console says the helper did not
// reply and the session's state is unknown, keeps the session's marker,
// drops the late reply, and takes the stopped, verified session from the
// helper's next report, which clears the marker.
TEST(ConsoleRequests, AStopAnsweredAfterTheWaitIsUnknownUntilTheHelperReportsIt) {
    // The session is reported active first, because a timeout can leave a marker only for a
    // session the model knows about.
    Console console;
    auto& model = console.openWithLog();
    model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "d"))));
    model.perform(OperatorHelperOperation::stopSession, {.sessionID = "vesk-a", .confirmationID = "c-1"});
    console.queue.advance(OperatorHelperXPCClient::requestTimeout);
    EXPECT_FALSE(model.isWorking());
    EXPECT_EQ(model.sessionStatus(), "UNKNOWN: helper did not report current session state.");
    EXPECT_EQ(model.operatorLifecycle(), OperatorLifecycleState::indeterminate);
    ASSERT_TRUE(model.unresolvedSessionMarker());
    EXPECT_EQ(model.unresolvedSessionMarker()->sessionID, "vesk-a");

    auto& connection = console.connection(0);
    auto sent = OperatorHelperRequest::decodeStrict(std::string(connection.request.begin(), connection.request.end()));
    ASSERT_TRUE(sent);
    // The late reply has the right request ID and a verified stop, so it would clear the marker if
    // it were accepted. Only its arrival after the timeout explains why it has no effect.
    std::string late = replyJson("STOP_SESSION", "COMPLETED", R"("sessionID":"vesk-a",)" +
                                                               sessionJson("vesk-a", "STOPPED", true, "Teardown completed."));
    late.replace(late.find(R"("requestID":"r")"), 15, "\"requestID\":\"" + sent->requestID() + "\"");
    connection.reply(bytesOf(late));
    console.queue.runDue();
    EXPECT_EQ(model.sessionStatus(), "UNKNOWN: helper did not report current session state.");

    model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STOPPED", true, "Teardown completed."))));
    EXPECT_FALSE(model.unresolvedSessionMarker());
    EXPECT_EQ(model.operatorLifecycle(), OperatorLifecycleState::stopped);
    // Searches the whole log, so at no point along the way may the stop have been recorded as
    // failed.
    EXPECT_EQ(model.sessionLogText().find("outcome=FAILED"), std::string::npos) << model.sessionLogText();
}

// Observers are told before the new value is written, so a hook that reads the model still sees
// the old one.
TEST(ConsoleChangeHook, NotifiesEachObservedChangeBeforeItHappens) {
    Console console;
    auto& model = console.open();
    std::vector<ObservedField> changes;
    std::string statusSeen;
    model.setChangeHook([&](ObservedField field) {
        changes.push_back(field);
        if (field == ObservedField::sessionStatus) statusSeen = model.sessionStatus();
    });
    // Writing the value that is already there is not a change and must not notify anyone.
    model.setSessionStatus("No controlled session is active.");
    EXPECT_TRUE(changes.empty());
    model.setSessionStatus("Other");
    EXPECT_EQ(changes, (std::vector<ObservedField>{ObservedField::sessionStatus}));
    // The hook ran while "Other" was being set but still read the initial text, which proves that
    // the call comes before the assignment.
    EXPECT_EQ(statusSeen, "No controlled session is active.");
}

}  // namespace
}  // namespace vesk
