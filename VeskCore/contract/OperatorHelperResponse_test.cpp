/*
 * Checks that a response survives encoding and decoding unchanged, that decoding is lenient with
 * unknown keys but firm on required values, and that the compatibility gate and its message follow
 * the identity fields. The long texts are written out in full, because controller and helper
 * exchange them and an accidental change should fail here. A helper builds a richly filled session
 * snapshot, so a nested field lost by the coder shows up as an inequality.
 */
#include "VeskCore/contract/OperatorHelperResponse.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Texts = OperatorHelperResponseTexts;

// The snapshot nests a profile receipt, a DNS event and capture metadata, so one round trip
// exercises their coders too. Values only need to be recognisable, and they do not have to
// describe a plausible session.
OperatorSessionSnapshot fullSession() {
    OperatorSessionProfileReceipt receipt{.sessionID = "s1",
                                          .profileID = "org.example.lab",
                                          .profileMode = ProfileEffectMode::serviceAllowlist,
                                          .profileVersion = 3,
                                          .profileHash = std::string(64, 'c'),
                                          .trustTier = OperatorTrustTier::official,
                                          .verifiedAt = "2026-01-31T09:15:00Z",
                                          .connectedDevice = OperatorUSBDeviceIdentity({.udid = "U"}),
                                          .deviceConnectionObservation = OperatorDeviceConnectionObservation{
                                              OperatorDeviceConnectionTiming::presentAtFirstObservation,
                                              "2026-01-31T09:14:00Z", std::nullopt}};
    // The fractions used for dates here and below, .25 and .5, are exact in binary, so the
    // equality check after the trip through text does not hang on rounding.
    DNSActivityEvent event = DNSActivityEvent::make(Date{800000000.25}, "udp", "A", "apple.com", DNSActivityDecision::allowed,
                                                    {"17.1.2.4"}, 60, DNSRole::enforcement, "p-1", std::nullopt);
    SessionCaptureMetadata capture{"s1", "en7", "downstream DNS and DHCP only", Date{800000001.5}, Date{800000002.5}, 12,
                                   std::string(64, 'd')};
    return OperatorSessionSnapshot({.sessionID = "s1",
                                    .lifecycle = OperatorSessionLifecycle::active,
                                    .internetSharingState = OperatorInternetSharingState::inactive,
                                    .phoneInterface = "en7",
                                    .phoneAddress = "192.168.2.2",
                                    .connectedDevice = OperatorUSBDeviceIdentity({.udid = "U", .networkInterfaces = {"en7"}}),
                                    .profileReceipt = receipt,
                                    .upstreamInterface = "en0",
                                    .dnsGateRunning = true,
                                    .dnsDecisionLog = "/var/db/vesk-davurero/sessions/s1/dns.log",
                                    .recentDNSDecisions = {"line 2", "line 1"},
                                    .runtimeLogTail = {"[t] VESK started"},
                                    .dnsActivityEvents = {event},
                                    .allowedServiceAddresses = {"17.1.2.4"},
                                    .captureInProgress = false,
                                    .captureMetadata = capture,
                                    .captureFailure = "none",
                                    .teardownVerified = false,
                                    .detail = "Controlled path active."});
}

// The block has the largest permitted size, so the test also covers the longest base64 string that
// an answer should carry.
TEST(OperatorHelperResponse, AFullResponseWithSnapshotsAndAFullArchiveBlockRoundTrips) {
    Bytes chunk(Texts::maximumArchiveChunkBytes);
    // The cast keeps the low eight bits, giving 7, 38, 69 and so on. As 31 is odd, the pattern
    // passes through all 256 byte values before it repeats, so base64 meets each of them and a
    // shifted or cut block would not compare equal.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>(i * 31 + 7);
    // The archive size describes the whole archive, not this block: of 300000 bytes, 262144 are
    // carried here and 37856 would be left for a further one.
    OperatorHelperResponse response{.compatibilityRevision = 37,
                                    .requestID = "r1",
                                    .operation = OperatorHelperOperation::readEvidenceArchiveChunk,
                                    .outcome = OperatorHelperOutcome::completed,
                                    .sessionID = "s1",
                                    .message = "Evidence archive block read.",
                                    .preflight = OperatorPreflightSnapshot({.macReady = true, .phoneInterfaceCandidates = {"en7"}}),
                                    .session = fullSession(),
                                    .evidenceLocation = "/var/db/vesk-davurero/sessions/s1/export",
                                    .evidenceArchiveName = "VESK-s1.tar.gz",
                                    .evidenceArchiveSize = 300000,
                                    .evidenceArchiveSHA256 = std::string(64, 'e'),
                                    .evidenceArchiveChunk = chunk};
    const std::string text = *json::encode(response);
    auto back = json::decode<OperatorHelperResponse>(text);
    // The streamed part is evaluated only when the assertion fails, which is the only time there
    // is an error to describe.
    ASSERT_TRUE(back.ok()) << back.error().describe();
    EXPECT_EQ(back->evidenceArchiveChunk->size(), 262144u);
    EXPECT_EQ(*back, response);
    EXPECT_TRUE(back->isCompatible());
    // Encoding the decoded value must give the same text again, which also catches a change in
    // form, such as key order, that equality of values would miss.
    EXPECT_EQ(*json::encode(*back), text);
}

// Six fields are required and always written, and the revision is the seventh key. The other
// optional fields are absent and must leave no key, which only a comparison of the whole text can
// show.
TEST(OperatorHelperResponse, RequiredFieldsAndTheRevisionGiveSevenKeys) {
    const auto rejected = OperatorHelperResponse::rejectedUntrustedRequest(false);
    const std::string text = *json::encode(rejected);
    EXPECT_EQ(text,
              R"({"protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"compatibilityRevision":37,)"
              R"("requestID":"untrusted-request","operation":"STATUS","outcome":"REJECTED",)"
              R"("message":"The helper rejected an invalid typed request."})");
    // The flag changes the operation and the sentence, so a controller can tell which kind of
    // opening was refused.
    const auto subscription = OperatorHelperResponse::rejectedUntrustedRequest(true);
    EXPECT_EQ(subscription.operation, OperatorHelperOperation::preflight);
    EXPECT_EQ(subscription.message, "The helper rejected an invalid state subscription.");
}

TEST(OperatorHelperResponse, DecodingIgnoresExtraKeysAndRefusesBadRequiredValues) {
    // The outcome is left out on purpose, so each case below supplies its own or shows what
    // happens without one.
    const std::string base = R"("protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"requestID":"r",)"
                             R"("operation":"PREFLIGHT","message":"m")";
    // An unknown key is skipped with its whole nested value, unlike in strict decoding of a
    // request, and a null snapshot counts as absent.
    auto extra = json::decode<OperatorHelperResponse>("{" + base + R"(,"outcome":"COMPLETED","future":{"x":1},"preflight":null})");
    ASSERT_TRUE(extra.ok()) << extra.error().describe();
    EXPECT_FALSE(extra->compatibilityRevision);
    EXPECT_FALSE(extra->preflight);
    // The unknown key is not kept for encoding. The expected response can rely on its default
    // operation and outcome, PREFLIGHT and COMPLETED, since the text above uses the same two.
    EXPECT_EQ(*json::encode(*extra), *json::encode(OperatorHelperResponse{.requestID = "r", .message = "m"}));

    // Enum texts are matched with their case, so the lower-case spelling is no outcome.
    EXPECT_FALSE(json::decode<OperatorHelperResponse>("{" + base + R"(,"outcome":"completed"})").ok());
    // The default outcome of the struct does not stand in for a missing key. Otherwise an answer
    // without an outcome would be read as completed.
    EXPECT_FALSE(json::decode<OperatorHelperResponse>("{" + base + "}").ok());
    // Optional means that the key may be missing, not that its value may be bad: text that is not
    // base64 refuses the whole response.
    EXPECT_FALSE(json::decode<OperatorHelperResponse>("{" + base + R"(,"outcome":"COMPLETED","evidenceArchiveChunk":"!"})").ok());
    // The same holds for a nested snapshot, whose own missing required fields make the outer
    // decoding fail.
    EXPECT_FALSE(
        json::decode<OperatorHelperResponse>("{" + base + R"(,"outcome":"COMPLETED","session":{"sessionID":"s"}})").ok());
}

// The three responses differ only in version and revision, so each verdict can be traced to those
// fields.
TEST(OperatorHelperResponse, CompatibilityGateAndTheOperatorMessage) {
    // Family and major version have their valid defaults here, so the absent revision alone closes
    // the gate.
    OperatorHelperResponse missing{.requestID = "r", .message = "m"};
    EXPECT_FALSE(missing.isCompatible());
    EXPECT_EQ(missing.incompatibilityMessage(),
              "Installed helper is incompatible with this controller (helper protocol vesk.operator-helper.xpc.v1 v1, "
              "compatibility revision missing). Update the helper from this VESK Divezerava app.");

    // Both numbers move away from the current ones, which proves that the message prints what the
    // helper reported and not this side's constants.
    OperatorHelperResponse older = missing;
    older.majorVersion = 2;
    older.compatibilityRevision = 36;
    EXPECT_FALSE(older.isCompatible());
    EXPECT_EQ(older.incompatibilityMessage(),
              "Installed helper is incompatible with this controller (helper protocol vesk.operator-helper.xpc.v1 v2, "
              "compatibility revision 36). Update the helper from this VESK Divezerava app.");

    // The revision is the only change from the first response, and it is enough to open the gate.
    // The number is written out, so raising the constant means updating these tests as well.
    OperatorHelperResponse current = missing;
    current.compatibilityRevision = 37;
    EXPECT_TRUE(current.isCompatible());

    EXPECT_EQ(Texts::incompatibleHelperTransportError, "incompatible helper protocol");
    EXPECT_EQ(Texts::evidenceTransferIncomplete, "Evidence archive transfer was incomplete.");
    EXPECT_EQ(Texts::evidenceTransferFailedIntegrity, "Evidence archive transfer failed integrity checks.");
}

}  // namespace
}  // namespace vesk
