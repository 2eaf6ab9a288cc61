#pragma once
// A signed profile that verification has accepted, with its identity, the
// trust tier of its publisher and what it does to a session.

#include <string>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/signed-profiles/SignedProfileDocument.hpp"

namespace vesk {

struct VerifiedSignedProfile {
    SignedProfileDocument document;    // lists sorted
    std::string profileHash;           // SHA-256 hex of the verified (canonical) bytes
    OperatorTrustTier trustTier = OperatorTrustTier::localUntrusted;
    std::string publisherFingerprint;  // SHA-256 hex of the 32 raw public key bytes
    OperatorProfileEffect effect;

    bool operator==(const VerifiedSignedProfile&) const = default;
};

}  // namespace vesk
