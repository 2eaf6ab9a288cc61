#pragma once
// The publisher keys that signed profile verification consults: each key's
// trust tier and whether it has been revoked.

#include <string>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/signed-profiles/SignedProfilePackError.hpp"

namespace vesk {

struct ProfileTrustKey {
    std::string keyID;      // what a profile's signer names in "key_id"
    std::string publicKey;  // standard base64 of a 32-byte raw Ed25519 public key
    OperatorTrustTier tier = OperatorTrustTier::localUntrusted;
    bool revoked = false;   // no profile signed with this public key is accepted

    bool operator==(const ProfileTrustKey&) const = default;
};
VESK_FIELDS(ProfileTrustKey, keyID, publicKey, tier, revoked)
VESK_DECLARE_CODER(ProfileTrustKey)

struct ProfileTrustStore {
    std::vector<ProfileTrustKey> keys;
    bool allowsUntrustedLocalImport = false;

    // The trust tier of a profile signed as `keyID` with `publicKey`:
    // revokedKey when any revoked entry holds that public key (whatever its
    // id, and also under another base64 spelling of the same key bytes); else
    // the tier of the first entry with both the id and the public key text;
    // else localUntrusted when untrusted local import is allowed, or untrustedKey.
    Result<OperatorTrustTier, SignedProfilePackError> trustTier(const std::string& keyID,
                                                                const std::string& publicKey) const;

    bool operator==(const ProfileTrustStore&) const = default;
};

}  // namespace vesk
