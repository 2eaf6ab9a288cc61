/*
 * Checks how the signing boundary judges an authorization packet, and how the packet travels as
 * JSON. The table test starts each case from a new labSigningAuthorization(), alters at most one
 * field and asks validate() and requireFutureExecutionAuthorization() for their verdicts at the
 * fixed authoringNow(), so no outcome depends on the wall clock. The second test sends the same
 * packet through json::encode and json::decode. No case expects a signing to succeed: the best a
 * valid packet can get is executionDisabled.
 */
#include "VeskCore/profile-authoring/ProductionLocalProfileSigning.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "VeskCore/profile-authoring/testing/AuthoringTestValues.hpp"

namespace vesk {
namespace {

using Packet = ProductionLocalProfileSigningAuthorizationPacket;
using Error = ProductionLocalProfileSigningAuthorizationError;
using testing::authoringNow;
namespace Signing = ProductionLocalProfileSigningBoundary;

TEST(ProductionLocalProfileSigning, ValidationTable) {
    struct Case {
        // Added to the message of a failed expectation, since all cases share the same assertion
        // lines.
        const char* name;
        // Edits the packet in place. With one field changed per case, a refusal points at that
        // field's rule, because the unedited packet ("as built") is itself expected to validate.
        std::function<void(Packet&)> change;
        bool valid;
    };
    // Neighbouring cases mark where a rule turns. An expiry of 08:00:00Z equals authoringNow() and
    // is refused, 08:00:01Z is accepted, so the authorization must end strictly later.
    // 09:05:00+01:00 is the instant 08:05:00Z, so an offset other than Z is allowed.
    const Case cases[] = {
        {"as built", [](Packet&) {}, true},
        {"schema", [](Packet& p) { p.schemaVersion = "vesk.local-profile.production-signing.v2"; }, false},
        {"commit upper case", [](Packet& p) { p.sourceCommit = std::string(40, 'A'); }, true},
        {"commit 39", [](Packet& p) { p.sourceCommit.pop_back(); }, false},
        {"commit 41", [](Packet& p) { p.sourceCommit += "0"; }, false},
        {"commit with g", [](Packet& p) { p.sourceCommit.back() = 'g'; }, false},
        {"unsigned digest upper", [](Packet& p) { p.unsignedJCSSHA256 = std::string(64, 'F'); }, true},
        {"unsigned digest 63", [](Packet& p) { p.unsignedJCSSHA256.pop_back(); }, false},
        {"identifier underscore", [](Packet& p) { p.profileID = "lab_net"; }, false},
        {"identifier space", [](Packet& p) { p.profileID = "lab net"; }, false},
        {"identifier slash", [](Packet& p) { p.profileID = "lab/net"; }, false},
        {"identifier empty", [](Packet& p) { p.profileID = ""; }, false},
        // Greek and Cyrillic letters, Arabic-Indic and fullwidth digits, a Roman numeral (Nl).
        {"identifier other scripts",
         [](Packet& p) { p.profileID = "\xCE\xB1\xCE\xB2.\xD0\xB4-\xD9\xA3\xEF\xBC\x97\xE2\x85\xA0"; }, true},
        {"identifier upper case", [](Packet& p) { p.profileID = "LAB.Net-2"; }, true},
        {"identifier combining mark", [](Packet& p) { p.profileID = "e\xCC\x81"; }, false},  // a mark is no letter
        {"identifier ill-formed", [](Packet& p) { p.profileID = "lab\xFF"; }, false},
        {"version 0", [](Packet& p) { p.profileVersion = 0; }, false},
        {"version 1", [](Packet& p) { p.profileVersion = 1; }, true},
        {"key id", [](Packet& p) { p.productionKeyID = "vesk-local-profile-production-ed25519-v2"; }, false},
        {"key id is the account", [](Packet& p) { p.productionKeyID = std::string(Signing::keychainAccount); }, true},
        {"fingerprint", [](Packet& p) { p.productionPublicKeyFingerprintSHA256 += "0"; }, false},
        {"manifest", [](Packet& p) { p.proposedTrustManifestSHA256 = ""; }, false},
        {"release review", [](Packet& p) { p.releaseReviewSHA256.front() = 'x'; }, false},
        {"security review", [](Packet& p) { p.securityReviewSHA256.pop_back(); }, false},
        {"QA review", [](Packet& p) { p.qaReviewSHA256 = std::string(64, ' '); }, false},
        {"authorization prefix only", [](Packet& p) { p.authorizationID = "vesk-prod-sign-auth-"; }, true},
        {"authorization prefix upper", [](Packet& p) { p.authorizationID = "VESK-PROD-SIGN-AUTH-7"; }, false},
        {"expiry now", [](Packet& p) { p.authorizationExpiresAt = "2026-12-15T08:00:00Z"; }, false},
        {"expiry a second later", [](Packet& p) { p.authorizationExpiresAt = "2026-12-15T08:00:01Z"; }, true},
        {"expiry ten years later", [](Packet& p) { p.authorizationExpiresAt = "2036-12-15T08:00:00Z"; }, true},
        {"expiry with fraction", [](Packet& p) { p.authorizationExpiresAt = "2026-12-15T08:05:00.5Z"; }, false},
        {"expiry with offset", [](Packet& p) { p.authorizationExpiresAt = "2026-12-15T09:05:00+01:00"; }, true},
        {"expiry unreadable", [](Packet& p) { p.authorizationExpiresAt = "tomorrow"; }, false},
    };
    for (const Case& c : cases) {
        // Built anew on each pass, so that one case's edit cannot carry over into the next.
        Packet packet = testing::labSigningAuthorization();
        c.change(packet);
        const auto validation = Signing::validate(packet, authoringNow());
        EXPECT_EQ(validation.ok(), c.valid) << c.name;
        if (!validation.ok()) {
            EXPECT_EQ(validation.error(), Error::invalidPacket) << c.name;
        }
        // Gets the same packet and instant as validate() above: a packet that validates must still
        // be turned down, only with a different error.
        EXPECT_EQ(Signing::requireFutureExecutionAuthorization(packet, authoringNow()),
                  c.valid ? Error::executionDisabled : Error::invalidPacket)
            << c.name;
    }
}

TEST(ProductionLocalProfileSigning, PacketTravelsWithItsFieldNames) {
    const Packet packet = testing::labSigningAuthorization();
    const std::string text = *json::encode(packet);
    // Starting at position 0, rfind can match only at the very beginning, so this is a prefix
    // test. It pins the key spelling, the order of the first two fields and the absence of
    // whitespace between them.
    EXPECT_EQ(text.rfind("{\"schemaVersion\":\"vesk.local-profile.production-signing.v3\",\"sourceCommit\":", 0), 0u)
        << text;
    // The packet's defaulted comparison covers every field, so a value lost or altered on the way
    // through the text fails here.
    EXPECT_EQ(*json::decode<Packet>(text), packet);
    // Gives only the first field. sourceCommit is the next one in the VESK_FIELDS list, and the
    // error text has to name it.
    const auto missing = json::decode<Packet>("{\"schemaVersion\":\"x\"}");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().describe().find("sourceCommit"), std::string::npos) << missing.error().describe();
}

}  // namespace
}  // namespace vesk
