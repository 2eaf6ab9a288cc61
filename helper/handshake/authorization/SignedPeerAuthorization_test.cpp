/*
 * Tests that a peer's observed code-signing facts and the frozen identity they are compared with
 * obey the same shape rules, that the validator authorizes matching facts and turns other evidence
 * into a specific failure, and that the identity digest covers a fixed framing. The cases start
 * from one good set of values and spoil one of them, so a refusal can be traced to that value. The
 * digest test rebuilds the hashed input by hand, which pins the field order as well as the
 * contents.
 */
#include "helper/handshake/authorization/SignedPeerAuthorization.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

// Real hashes are needed here: the shape rules refuse a filler such as 64 equal digits, so a
// constant string would make value() below fail.
const std::string cdHash = StableHash::hashString("code directory");
const std::string leaf = StableHash::hashString("leaf certificate");
const char* requirement = "identifier \"com.tessaline.nodus\" and anchor apple generic";

ObservedSignedCodeFacts facts(std::string leafHash = leaf) {
    return ObservedSignedCodeFacts::make("com.tessaline.nodus", "TEAM123", "build.42", cdHash, std::move(leafHash)).value();
}

TEST(SignedPeerAuthorization, ShapeRulesRefuseMalformedFactsAndIdentities) {
    // The defaults form an accepted set. Initialization is positional, so a row that spoils the
    // hash has to repeat the good bundle and team first.
    struct Case {
        const char* name;
        std::string bundleID = "com.tessaline.nodus";
        std::string teamID = "TEAM123";
        std::string cdHash = StableHash::hashString("code directory");
    };
    // In the last two rows substr(1) drops one digit of a 64-digit hash. Putting "A" in front
    // restores the length, leaving the letter's case as the only fault.
    const Case refused[] = {
        {"example in a bundle", "com.example.app"},
        {"TBD in upper case", "com.TBD.app"},
        {"placeholder in a team", "com.tessaline.nodus", "TEAM-PLACEHOLDER"},
        {"a space", "com.tessaline nodus"},
        {"a slash", "com/tessaline"},
        {"a build variable", "com.tessaline.nodus", "$(TEAM)"},
        {"64 identical digits", "com.tessaline.nodus", "TEAM123", std::string(64, 'f')},
        {"63 digits", "com.tessaline.nodus", "TEAM123", StableHash::hashString("x").substr(1)},
        {"an upper-case digit", "com.tessaline.nodus", "TEAM123", "A" + StableHash::hashString("x").substr(1)},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        // Both factories get the same spoiled values, and each must answer with its own error.
        EXPECT_EQ(ObservedSignedCodeFacts::make(c.bundleID, c.teamID, "build.42", c.cdHash, leaf).error(),
                  PeerAuthorizationFailure::malformedObservedFacts);
        EXPECT_EQ(FrozenPeerIdentity::make(c.bundleID, c.teamID, "build.42", c.cdHash, leaf, requirement).error(),
                  PeerAuthorizationFailure::malformedFrozenIdentity);
    }
    const auto frozenWith = [&](const std::string& text) {
        return FrozenPeerIdentity::make("com.tessaline.nodus", "TEAM123", "build.42", cdHash, leaf, text).ok();
    };
    EXPECT_TRUE(frozenWith(std::string(2048, 'r')));
    EXPECT_FALSE(frozenWith(std::string(2049, 'r')));
    EXPECT_FALSE(frozenWith("anchor\tapple"));
    EXPECT_FALSE(frozenWith("anchor\napple"));
    EXPECT_FALSE(frozenWith("identifier $(PRODUCT)"));
    EXPECT_FALSE(frozenWith(""));
}

TEST(SignedPeerAuthorization, OnlyMatchingObservedFactsAuthorize) {
    const SignedCodeFactValidator validator(
        FrozenPeerIdentity::make("com.tessaline.nodus", "TEAM123", "build.42", cdHash, leaf, requirement).value());
    using Evidence = PeerAuthorizationEvidence;
    using Decision = PeerAuthorizationDecision;
    struct Case {
        Evidence evidence;
        Decision expected;
    };
    // The second row differs from the frozen identity in the leaf hash alone. Ambiguous evidence
    // shares the failure of malformed evidence.
    const Case cases[] = {
        {Evidence::observed(facts()), Decision::authorized()},
        {Evidence::observed(facts(StableHash::hashString("another leaf"))),
         Decision::rejected(PeerAuthorizationFailure::identityMismatch)},
        {Evidence::unavailable(), Decision::rejected(PeerAuthorizationFailure::unavailable)},
        {Evidence::malformed(), Decision::rejected(PeerAuthorizationFailure::malformedObservedFacts)},
        {Evidence::ambiguous(), Decision::rejected(PeerAuthorizationFailure::malformedObservedFacts)},
    };
    for (const auto& c : cases) EXPECT_EQ(validator.authorize(c.evidence), c.expected);
    // These facts pass the validator above, so the rejection comes from this authorizer and not
    // from the evidence.
    EXPECT_EQ(UnavailablePeerCodeAuthorizer().authorize(Evidence::observed(facts())),
              Decision::rejected(PeerAuthorizationFailure::unavailable));
}

TEST(SignedPeerAuthorization, IdentityDigestFramesTheRoleAndFacts) {
    LengthFraming expected;
    // The explicit length 27 counts 26 characters plus the NUL; without it the view would stop
    // before the NUL.
    expected.raw(std::string_view("VESK-HANDSHAKE-IDENTITY-V1\0", 27)).u64(1).field("helper");
    expected.field("com.tessaline.nodus").field("TEAM123").field("build.42").field(cdHash).field(leaf);
    const auto helper = CanonicalSignedIdentityDigest::make(HandshakeIdentityRole::helper, facts());
    EXPECT_EQ(helper.value, expected.sha256Hex());
    // The facts are the same and only the role differs, so one role's digest cannot stand for the
    // other's.
    EXPECT_NE(CanonicalSignedIdentityDigest::make(HandshakeIdentityRole::divezerava, facts()), helper);
}

}  // namespace
}  // namespace vesk
