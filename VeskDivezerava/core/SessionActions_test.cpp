/*
 * Drives the view model against a fake helper connection and checks what the session actions send,
 * log and show. Most tests bring the model into a state by applying replies decoded from JSON,
 * call one action, and then decode the bytes the fake captured, so the encoding is exercised along
 * with the operands. A refusal is recognised by the absence of any connection. The other tests
 * cover the presentation kept for a start, the audit entry for a quarantined profile, and the
 * mapping from a selection to its effect.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "VeskCore/signed-profiles/testing/ProfileStoreTestSupport.hpp"
#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"
#include "VeskDivezerava/core/ProfileEffect.hpp"
#include "platform/bundle/testing/TemporaryApplicationBundle.hpp"

namespace vesk {
namespace {

using testing::Console;
using testing::bytesOf;
using testing::decodedReply;
using testing::preflightJson;
using testing::replyJson;
using testing::sessionJson;

// Decodes what the fake connection captured. A request that fails strict decoding aborts the whole
// test program, since a function that returns a value cannot use the ASSERT macros.
OperatorHelperRequest sentRequest(FakeHelperConnection& connection) {
    auto sent = OperatorHelperRequest::decodeStrict(std::string(connection.request.begin(), connection.request.end()));
    if (!sent) std::abort();
    return std::move(sent).value();
}

// Searches for a part of the text, so callers can leave out the time stamp at the start of a line;
// the "\n" they include pins its end.
bool logHas(const OperatorSessionViewModel& model, const std::string& line) {
    return model.sessionLogText().find(line) != std::string::npos;
}

// A console that has seen a ready Mac with "en5", and, when `active`, a running session "vesk-a".
OperatorSessionViewModel& readyConsole(Console& console, bool active) {
    auto& model = console.openWithLog();
    // This reply is where the interface comes from: the start cases expect "en5" in the request
    // without ever selecting it.
    model.apply(decodedReply(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en5")"))));
    if (active) model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "d"))));
    return model;
}

// The tier is set in both places because they are read separately: the publisher label comes from
// the profile's own tier, while the effect is compared as a whole. The document's "org-lab" and 4
// come back later as the profile identifier sent and as "v4".
VerifiedSignedProfile organizationProfile(const testing::TestPublishers& publishers) {
    VerifiedSignedProfile profile = publishers.verifiedTrusted(testing::localNetworksDocument("org-lab", 4));
    profile.trustTier = OperatorTrustTier::organization;
    profile.effect.trustTier = OperatorTrustTier::organization;
    return profile;
}

// Runs the accepted actions from one table. Fields an action should not send are listed as empty
// and compared as well, so an operand that leaks into the wrong request fails the test.
TEST(SessionActions, EachActionSendsOnlyItsFieldsAndLogsItsLine) {
    testing::TestPublishers publishers;
    const VerifiedSignedProfile imported = organizationProfile(publishers);
    struct Case {
        const char* name;
        // Whether session "vesk-a" is running beforehand; the two starts begin without one, and
        // the other actions need its identifier.
        bool active;
        std::function<void(OperatorSessionViewModel&)> act;
        OperatorHelperOperation operation;
        std::optional<std::string> sessionID;
        std::optional<std::string> profileID;
        std::optional<std::string> interfaceName;
        // False only for the verification, which removes nothing and so goes out without a
        // confirmation.
        bool confirmation;
        std::optional<Bytes> document;
        std::string logLine;
    };
    using Op = OperatorHelperOperation;
    const std::vector<Case> cases{
        {"start built-in", false, [](auto& m) { m.setProfileID("full-internet-ipv4"); m.startSession(); }, Op::startSession,
         {}, "full-internet-ipv4", "en5", true, {}, "[START] Start requested: profile=full-internet-ipv4, interface=en5.\n"},
        {"start imported", false,
         [&](auto& m) {
             // The profile must be imported as well as selected, or the key would match nothing.
             // The expected request then carries "org-lab" and the canonical document instead of
             // the key.
             m.setImportedProfiles({imported});
             m.setProfileID("signed:" + imported.profileHash);
             m.startSession();
         },
         Op::startSession, {}, "org-lab", "en5", true, SignedProfilePack::canonicalData(imported.document),
         "[START] Start requested: profile=org-lab, interface=en5.\n"},
        {"stop", true, [](auto& m) { m.stopSession(); }, Op::stopSession, "vesk-a", {}, {}, true, {},
         "[STOP] Stop requested: session=vesk-a.\n"},
        {"emergency", true, [](auto& m) { m.emergencyIsolation(); }, Op::emergencyIsolation, "vesk-a", {}, {}, true, {},
         "[EMERGENCY] Emergency isolation requested: session=vesk-a.\n"},
        {"verify the active session", true, [](auto& m) { m.verifyRecovery(); }, Op::verifyRecovery, "vesk-a", {}, {},
         false, {}, "[RECOVERY] Verify recovery requested: session=vesk-a.\n"},
        {"recover", true, [](auto& m) { m.recoverControlledPath(); }, Op::recoverControlledPath, "vesk-a", {}, {}, true,
         {}, "[RECOVERY] Recover controlled path requested: session=vesk-a.\n"},
    };
    for (const Case& c : cases) {
        // A new console for each case, so that connection 0 and the log belong to this action
        // alone.
        Console console;
        auto& model = readyConsole(console, c.active);
        c.act(model);
        // Has to be an ASSERT, because the next line reads connection 0; a failure here also ends
        // the remaining cases.
        ASSERT_EQ(console.helper.connections.size(), 1u) << c.name;
        const auto sent = sentRequest(console.connection(0));
        EXPECT_EQ(sent.operation(), c.operation) << c.name;
        EXPECT_EQ(sent.sessionID(), c.sessionID) << c.name;
        EXPECT_EQ(sent.profileID(), c.profileID) << c.name;
        EXPECT_EQ(sent.interfaceName(), c.interfaceName) << c.name;
        EXPECT_EQ(sent.profileDocumentData(), c.document) << c.name;
        // None of these actions has to do with an export, so this holds for the whole table.
        EXPECT_EQ(sent.exportID(), std::nullopt) << c.name;
        EXPECT_EQ(sent.confirmationID().has_value(), c.confirmation) << c.name;
        // The confirmation must be an identifier of its own and not the request's identifier used
        // twice.
        if (c.confirmation) {
            EXPECT_NE(*sent.confirmationID(), sent.requestID()) << c.name;
        }
        EXPECT_TRUE(logHas(model, c.logLine)) << c.name << "\n" << model.sessionLogText();
        // No reply has been delivered yet, so the request still counts as under way.
        EXPECT_TRUE(model.isWorking()) << c.name;
    }
}

// Covers two kinds of refusal: stop and isolation without a session change nothing at all, while
// recovery and an unsupported start explain themselves in the message and the log.
TEST(SessionActions, RefusalsSendNothing) {
    struct Case {
        const char* name;
        std::function<void(OperatorSessionViewModel&)> act;
        // "M" is the text carried by the status reply applied before the action, so expecting it
        // here means the action left the message alone; the same goes for `status`.
        std::string message;
        std::string status;
        std::string logLine;  // empty: no line at all
    };
    // The stopped session has its teardown verified, so it is not kept for recovery, and both
    // recovery actions are refused although it is still displayed. In the last case "signed:gone"
    // has the form of an imported selection but no such profile exists; its refusal changes the
    // message and leaves the status at "M".
    const std::vector<Case> cases{
        {"stop without a session", [](auto& m) { m.stopSession(); }, "M", "M", ""},
        {"isolate without a session", [](auto& m) { m.emergencyIsolation(); }, "M", "M", ""},
        {"verify without a retained session", [](auto& m) { m.verifyRecovery(); },
         "Recovery verification is unavailable because VESK has no retained session identifier.",
         "Recovery verification could not be requested.",
         "[RECOVERY] Verify recovery rejected: no retained session identifier.\n"},
        {"recover without a retained session", [](auto& m) { m.recoverControlledPath(); },
         "Controlled-path recovery is unavailable because VESK has no retained session identifier.",
         "Controlled-path recovery could not be requested.",
         "[RECOVERY] Recover controlled path rejected: no retained session identifier.\n"},
        {"start of an unknown profile", [](auto& m) { m.setProfileID("signed:gone"); m.startSession(); },
         "Selected profile is not a trusted launch candidate.", "M",
         "[BLOCKED] Start rejected by Divezerava: selected profile is not a trusted launch candidate.\n"},
    };
    for (const Case& c : cases) {
        Console console;
        auto& model = console.openWithLog();
        // A finished, verified session is still displayed.
        model.apply(decodedReply(replyJson("STATUS", "COMPLETED", sessionJson("vesk-old", "STOPPED", true, "M"))));
        // The whole log is compared with this copy plus at most one line, which also catches an
        // extra line that a search would miss.
        const std::string before = model.sessionLogText();
        c.act(model);
        EXPECT_TRUE(console.helper.connections.empty()) << c.name;
        EXPECT_EQ(model.operatorMessage(), c.message) << c.name;
        EXPECT_EQ(model.sessionStatus(), c.status) << c.name;
        EXPECT_EQ(model.sessionLogText(), before + (c.logLine.empty() ? "" : "[2025-01-31T09:41:07.123Z] " + c.logLine))
            << c.name;
    }
}

// No preflight reply is applied here, so the model knows no interface. The action itself does not
// check for one: it logs the start, and the request is then refused while it is being built.
TEST(SessionActions, StartWithoutAnInterfaceIsLoggedThenRefusedByTheRequestCheck) {
    Console console;
    auto& model = console.openWithLog();
    model.setProfileID("full-internet-ipv4");
    model.startSession();
    EXPECT_TRUE(logHas(model, "[START] Start requested: profile=full-internet-ipv4, interface=unselected.\n"));
    EXPECT_TRUE(logHas(model, "[FAILURE] Divezerava could not construct START_SESSION"));
    EXPECT_TRUE(console.helper.connections.empty());
    // The action had set this flag before the request was refused, so this shows that the refusal
    // takes it back and the console does not stay in its starting state.
    EXPECT_FALSE(model.isStartingControlledSession());
    EXPECT_EQ(model.operatorMessage(), "The controller rejected the requested operation.");
}

// Compares an imported profile with a built-in one. The presentation is read while the start is
// still pending, without any reply to it.
TEST(SessionActions, StartRecordsThePublisherAndVersionOfTheSelectedProfile) {
    testing::TestPublishers publishers;
    const VerifiedSignedProfile imported = organizationProfile(publishers);
    Console console;
    auto& model = readyConsole(console, false);
    model.setImportedProfiles({imported});
    model.setProfileID("signed:" + imported.profileHash);
    model.startSession();
    // Stops the test when there is no presentation, as the next line dereferences it.
    ASSERT_TRUE(model.pendingSessionProfilePresentation());
    const auto& pending = *model.pendingSessionProfilePresentation();
    // The label joins the publisher's tier text and the first 16 characters of the fingerprint;
    // the version is shortened from the profile hash in the same way.
    EXPECT_EQ(pending.publisher, "Trusted organization publisher \u00b7 " + imported.publisherFingerprint.substr(0, 16));
    EXPECT_EQ(pending.versionLabel, "v4 \u00b7 " + imported.profileHash.substr(0, 16));
    EXPECT_EQ(pending.effect, imported.effect);
    EXPECT_TRUE(model.isStartingControlledSession());

    // A second console keeps the first start, still under way, out of this one. A built-in profile
    // has a publisher text but no version label.
    Console builtIn;
    auto& other = readyConsole(builtIn, false);
    other.setProfileID("local-network-rfc1918");
    other.startSession();
    ASSERT_TRUE(other.pendingSessionProfilePresentation());
    EXPECT_EQ(other.pendingSessionProfilePresentation()->publisher, "Built in to VESK Davurero");
    EXPECT_EQ(other.pendingSessionProfilePresentation()->versionLabel, std::nullopt);
    EXPECT_EQ(other.pendingSessionProfilePresentation()->effect, OperatorProfileEffect::localNetworkRFC1918());
}

// Follows a profile from an unlisted publisher through import and a refused start, and finds the
// audit entry by comparing the directory's names before and after.
TEST(SessionActions, ARefusedStartOfTheShownQuarantinedProfileAddsOneLaunchDeniedEvent) {
    testing::TestPublishers publishers;
    testing::TemporaryApplicationBundle app;
    app.writeResource("VeskProfileTrust.json", json::encode(publishers.manifest()).value());
    Console console;
    // Set before `open`, so the model is opened with the bundle that holds this trust manifest.
    // The bundle is declared ahead of the console and therefore outlives it.
    console.bundle = &app.bundle();
    auto& model = console.open();
    // Comes from a publisher that the manifest does not list, which is why the import ends in a
    // quarantined review instead of a launchable profile.
    const Bytes bytes = publishers.unlistedBytes(testing::localNetworksDocument());
    model.importSignedProfile(console.folder.write("l.veskprofile", std::string(bytes.begin(), bytes.end())));
    ASSERT_TRUE(model.quarantinedLocalProfileReview());
    const std::string audit = model.quarantinedLocalProfileRoot() + "/audit-v1";
    // Taken after the import, so entries written by the import itself are not counted as the
    // start's.
    const auto before = testing::namesIn(audit);
    // Written like an imported selection, but with the quarantined document's content hash, which
    // belongs to no imported profile; the start is therefore refused.
    model.setProfileID("signed:" + model.quarantinedLocalProfileReview()->contentHash);
    model.startSession();
    const auto after = testing::namesIn(audit);
    ASSERT_EQ(after.size(), before.size() + 1);
    std::string added;
    // Picks out the one new name. The size check above has to pass first, or `added` could hold
    // the wrong entry or none.
    for (const auto& name : after)
        if (!before.contains(name)) added = testing::readFile(audit + "/" + name);
    EXPECT_NE(added.find("launch"), std::string::npos) << added;
    EXPECT_TRUE(console.helper.connections.empty());
}

// Calls the free function directly, with no console or model, and goes through the imported match,
// both named presets and the fallback.
TEST(SelectedProfileEffect, AnImportedProfileByItsHashElseTheBuiltInPresets) {
    testing::TestPublishers publishers;
    const VerifiedSignedProfile imported = organizationProfile(publishers);
    const std::vector<VerifiedSignedProfile> profiles{imported};
    EXPECT_EQ(profileEffect("signed:" + imported.profileHash, profiles), imported.effect);
    // The right hash without its "signed:" prefix is not a selection of the imported profile and
    // falls through to the last preset.
    EXPECT_EQ(profileEffect(imported.profileHash, profiles), OperatorProfileEffect::appleActivation());
    EXPECT_EQ(profileEffect("full-internet-ipv4", profiles), OperatorProfileEffect::fullInternetIPv4());
    EXPECT_EQ(profileEffect("local-network-rfc1918", profiles), OperatorProfileEffect::localNetworkRFC1918());
    EXPECT_EQ(profileEffect("first-forensic-profile", profiles), OperatorProfileEffect::appleActivation());
    // A key whose profile is no longer in the list gives the fallback preset, not an error or an
    // empty effect.
    EXPECT_EQ(profileEffect("signed:removed", profiles), OperatorProfileEffect::appleActivation());
}

}  // namespace
}  // namespace vesk
