/*
 * Decides whether a peer's signing facts equal a frozen identity. Both sides are built through the
 * same shape rules in ObservedSignedCodeFacts::make, so the validator compares only well-formed
 * values. It turns evidence without usable facts into a rejection before it compares anything. The
 * identity digest is a separate path that hashes a role with such facts.
 */
#include "helper/handshake/authorization/SignedPeerAuthorization.hpp"

#include <algorithm>
#include <array>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

// Build placeholders and template leftovers that must never reach a frozen
// identity or be taken for a peer's facts; compared after folding A-Z only.
bool containsUnresolvedMarker(std::string_view text) {
    // Markers are sought anywhere in the text, so "com.Example.app" folds to "com.example.app" and
    // is refused for "example".
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::array<std::string_view, 8> markers = {"$(",          "${",         "<#",  "__p18",
                                                                "placeholder", "unresolved", "tbd", "example"};
    return std::any_of(markers.begin(), markers.end(),
                       [&](std::string_view marker) { return folded.find(marker) != std::string::npos; });
}

bool isToken(std::string_view text) { return OperatorHelperRequest::isSafeToken(text) && !containsUnresolvedMarker(text); }

// A digest text that is not one repeated character (all zeros, all "f"),
// which no real digest is and every placeholder is.
bool isSHA256Text(std::string_view text) {
    // The digest check comes first because front() needs a text that is not empty. One differing
    // character is enough: 64 times "a" fails, 63 times "a" and a "b" passes.
    return StableHash::isHexDigest(text) && text.find_first_not_of(text.front()) != std::string_view::npos;
}

bool isRequirementText(std::string_view text) {
    // The empty check is needed because all_of holds for an empty text. Bytes above 0x7E fail the
    // range whether char is signed or not.
    return !text.empty() && text.size() <= 2048 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }) &&
           !containsUnresolvedMarker(text);
}

}  // namespace

Result<ObservedSignedCodeFacts, PeerAuthorizationFailure> ObservedSignedCodeFacts::make(
    std::string bundleID, std::string teamID, std::string signedBuildID, std::string cdHashSHA256,
    std::string leafCertificateSHA256) {
    if (!isToken(bundleID) || !isToken(teamID) || !isToken(signedBuildID) || !isSHA256Text(cdHashSHA256) ||
        !isSHA256Text(leafCertificateSHA256))
        return fail(PeerAuthorizationFailure::malformedObservedFacts);
    ObservedSignedCodeFacts facts;
    facts.bundleID_ = std::move(bundleID);
    facts.teamID_ = std::move(teamID);
    facts.signedBuildID_ = std::move(signedBuildID);
    facts.cdHashSHA256_ = std::move(cdHashSHA256);
    facts.leafCertificateSHA256_ = std::move(leafCertificateSHA256);
    return facts;
}

Result<FrozenPeerIdentity, PeerAuthorizationFailure> FrozenPeerIdentity::make(
    std::string bundleID, std::string teamID, std::string signedBuildID, std::string cdHashSHA256,
    std::string leafCertificateSHA256, std::string designatedRequirementPolicy) {
    // The frozen facts go through the same checks as observed ones, but a failure is reported as
    // malformedFrozenIdentity, so the caller can tell which side was bad.
    auto expected = ObservedSignedCodeFacts::make(std::move(bundleID), std::move(teamID), std::move(signedBuildID),
                                                  std::move(cdHashSHA256), std::move(leafCertificateSHA256));
    if (!expected || !isRequirementText(designatedRequirementPolicy))
        return fail(PeerAuthorizationFailure::malformedFrozenIdentity);
    return FrozenPeerIdentity(std::move(expected).value(), std::move(designatedRequirementPolicy));
}

CanonicalSignedIdentityDigest CanonicalSignedIdentityDigest::make(HandshakeIdentityRole role,
                                                                  const ObservedSignedCodeFacts& facts) {
    LengthFraming framing;
    // The explicit length of 27 keeps the closing zero byte, which a string_view made from the
    // literal alone would drop.
    framing.raw(std::string_view("VESK-HANDSHAKE-IDENTITY-V1\0", 27)).u64(1);
    // The role is part of the hashed bytes, so equal facts in the two roles are hashed from
    // different input.
    framing.field(role == HandshakeIdentityRole::divezerava ? "divezerava" : "helper");
    // The order of the fields is part of the digest's form, and changing it changes every digest.
    // Framing by length keeps "ab" then "c" apart from "a" then "bc".
    framing.field(facts.bundleID()).field(facts.teamID()).field(facts.signedBuildID());
    framing.field(facts.cdHashSHA256()).field(facts.leafCertificateSHA256());
    return {framing.sha256Hex()};
}

// The evidence is not looked at, so even matching facts are rejected here.
PeerAuthorizationDecision UnavailablePeerCodeAuthorizer::authorize(const PeerAuthorizationEvidence&) const {
    return PeerAuthorizationDecision::rejected(PeerAuthorizationFailure::unavailable);
}

PeerAuthorizationDecision SignedCodeFactValidator::authorize(const PeerAuthorizationEvidence& evidence) const {
    switch (evidence.kind) {
        case PeerAuthorizationEvidence::Kind::unavailable:
            return PeerAuthorizationDecision::rejected(PeerAuthorizationFailure::unavailable);
        case PeerAuthorizationEvidence::Kind::malformed:
        // Ambiguous evidence shares the answer for malformed evidence, so the decision does not
        // tell the two apart.
        case PeerAuthorizationEvidence::Kind::ambiguous:
            return PeerAuthorizationDecision::rejected(PeerAuthorizationFailure::malformedObservedFacts);
        case PeerAuthorizationEvidence::Kind::observed: break;
    }
    // The kind and the facts are separate public fields, so evidence can say observed and hold no
    // facts. This check must precede the dereference below.
    if (!evidence.facts) return PeerAuthorizationDecision::rejected(PeerAuthorizationFailure::malformedObservedFacts);
    // The comparison is exact and does not fold case, so the same hash written in other letter
    // case is a mismatch.
    return *evidence.facts == frozen_.expectedFacts()
               ? PeerAuthorizationDecision::authorized()
                : PeerAuthorizationDecision::rejected(PeerAuthorizationFailure::identityMismatch);
}

}  // namespace vesk
