#pragma once
// Whether a connected peer's code signature is the one the helper expects:
// the signing facts observed on the peer, the frozen identity it must match,
// the shape rules both must pass, the comparison, and a canonical digest of a
// role and the facts. Missing or doubtful evidence is a rejection, never an
// authorization.

#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Result.hpp"

namespace vesk {

enum class PeerAuthorizationFailure { unavailable, malformedFrozenIdentity, malformedObservedFacts, identityMismatch };

// The signing facts of a peer's code, each passed through the shape rules.
class ObservedSignedCodeFacts {
public:
    // malformedObservedFacts unless the first three are tokens and the two
    // hashes SHA-256 texts.
    static Result<ObservedSignedCodeFacts, PeerAuthorizationFailure> make(std::string bundleID, std::string teamID,
                                                                          std::string signedBuildID,
                                                                          std::string cdHashSHA256,
                                                                          std::string leafCertificateSHA256);
    const std::string& bundleID() const { return bundleID_; }
    const std::string& teamID() const { return teamID_; }
    const std::string& signedBuildID() const { return signedBuildID_; }
    const std::string& cdHashSHA256() const { return cdHashSHA256_; }
    const std::string& leafCertificateSHA256() const { return leafCertificateSHA256_; }
    bool operator==(const ObservedSignedCodeFacts&) const = default;

private:
    ObservedSignedCodeFacts() = default;
    std::string bundleID_, teamID_, signedBuildID_, cdHashSHA256_, leafCertificateSHA256_;
};

// The expected facts and the designated code requirement the peer is held to.
class FrozenPeerIdentity {
public:
    // malformedFrozenIdentity unless the five facts pass and the requirement
    // is printable ASCII of 1 to 2048 bytes without an unresolved marker.
    static Result<FrozenPeerIdentity, PeerAuthorizationFailure> make(std::string bundleID, std::string teamID,
                                                                     std::string signedBuildID, std::string cdHashSHA256,
                                                                     std::string leafCertificateSHA256,
                                                                     std::string designatedRequirementPolicy);
    // The five facts a peer must show.
    const ObservedSignedCodeFacts& expectedFacts() const { return expected_; }
    const std::string& bundleID() const { return expected_.bundleID(); }
    const std::string& teamID() const { return expected_.teamID(); }
    const std::string& signedBuildID() const { return expected_.signedBuildID(); }
    const std::string& cdHashSHA256() const { return expected_.cdHashSHA256(); }
    const std::string& leafCertificateSHA256() const { return expected_.leafCertificateSHA256(); }
    const std::string& designatedRequirementPolicy() const { return designatedRequirementPolicy_; }
    bool operator==(const FrozenPeerIdentity&) const = default;

private:
    FrozenPeerIdentity(ObservedSignedCodeFacts expected, std::string requirement)
        : expected_(std::move(expected)), designatedRequirementPolicy_(std::move(requirement)) {}
    ObservedSignedCodeFacts expected_;
    std::string designatedRequirementPolicy_;
};

enum class HandshakeIdentityRole { divezerava, helper };

// SHA-256 over a version marker, the role and the five facts, each framed
// by its length; the form the handshake receipt takes for both identities.
struct CanonicalSignedIdentityDigest {
    std::string value;
    static CanonicalSignedIdentityDigest make(HandshakeIdentityRole role, const ObservedSignedCodeFacts& facts);
    bool operator==(const CanonicalSignedIdentityDigest&) const = default;
};

// What evidence collection produced for a peer.
struct PeerAuthorizationEvidence {
    enum class Kind { observed, unavailable, malformed, ambiguous };
    Kind kind = Kind::unavailable;
    std::optional<ObservedSignedCodeFacts> facts;  // with observed

    static PeerAuthorizationEvidence observed(ObservedSignedCodeFacts facts) { return {Kind::observed, std::move(facts)}; }
    static PeerAuthorizationEvidence unavailable() { return {Kind::unavailable, std::nullopt}; }
    static PeerAuthorizationEvidence malformed() { return {Kind::malformed, std::nullopt}; }
    static PeerAuthorizationEvidence ambiguous() { return {Kind::ambiguous, std::nullopt}; }
};

struct PeerAuthorizationDecision {
    std::optional<PeerAuthorizationFailure> rejection;  // none: authorized

    static PeerAuthorizationDecision authorized() { return {}; }
    static PeerAuthorizationDecision rejected(PeerAuthorizationFailure failure) { return {failure}; }
    bool isAuthorized() const { return !rejection; }
    bool operator==(const PeerAuthorizationDecision&) const = default;
};

class PeerCodeAuthorizing {
public:
    virtual ~PeerCodeAuthorizing() = default;
    // Authorized only for evidence of facts equal to the expected ones.
    virtual PeerAuthorizationDecision authorize(const PeerAuthorizationEvidence& evidence) const = 0;
};

// Rejects every peer as unavailable.
class UnavailablePeerCodeAuthorizer final : public PeerCodeAuthorizing {
public:
    PeerAuthorizationDecision authorize(const PeerAuthorizationEvidence& evidence) const override;
};

// Compares observed facts with a frozen identity, field by field and exactly;
// which field differed is not told. The requirement text is not compared here.
class SignedCodeFactValidator final : public PeerCodeAuthorizing {
public:
    explicit SignedCodeFactValidator(FrozenPeerIdentity frozen) : frozen_(std::move(frozen)) {}
    const FrozenPeerIdentity& frozen() const { return frozen_; }
    PeerAuthorizationDecision authorize(const PeerAuthorizationEvidence& evidence) const override;

private:
    FrozenPeerIdentity frozen_;
};

}  // namespace vesk
