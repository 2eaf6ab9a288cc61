#include "VeskCore/signed-profiles/ProfileTrustStore.hpp"

#include <optional>

#include "VeskCore/foundations/Base64.hpp"

namespace vesk {
namespace {

// A revoked key is refused by its bytes as well as by its text, so that no
// second spelling of the same key can slip past a revocation.
bool sameKey(const std::string& entryKey, const std::string& publicKey, const std::optional<Bytes>& publicKeyBytes) {
    if (entryKey == publicKey) return true;
    if (!publicKeyBytes) return false;
    const std::optional<Bytes> entryBytes = base64::decode(entryKey);
    return entryBytes && *entryBytes == *publicKeyBytes;
}

}  // namespace

Result<OperatorTrustTier, SignedProfilePackError> ProfileTrustStore::trustTier(const std::string& keyID,
                                                                               const std::string& publicKey) const {
    const std::optional<Bytes> publicKeyBytes = base64::decode(publicKey);
    for (const ProfileTrustKey& entry : keys)
        if (entry.revoked && sameKey(entry.publicKey, publicKey, publicKeyBytes))
            return fail(SignedProfilePackError::revokedKey);
    for (const ProfileTrustKey& entry : keys)
        if (entry.keyID == keyID && entry.publicKey == publicKey) return entry.tier;
    if (allowsUntrustedLocalImport) return OperatorTrustTier::localUntrusted;
    return fail(SignedProfilePackError::untrustedKey);
}

VESK_DEFINE_CODER(ProfileTrustKey)

}  // namespace vesk
