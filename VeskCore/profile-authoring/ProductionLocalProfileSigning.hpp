#pragma once
// What one production signing of a local profile may sign and until when,
// and the refusal of every such signing: no production signing key is ever
// used by this build. The key-store constants are identifiers only; nothing
// here reads a key store, a file or the network.

#include <cstdint>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

// Field rules are those of ProductionLocalProfileSigningBoundary::validate;
// the record itself checks nothing.
struct ProductionLocalProfileSigningAuthorizationPacket {
    std::string schemaVersion;
    std::string sourceCommit;       // 40 hex digits, either case
    std::string unsignedJCSSHA256;  // 64 hex digits, either case
    std::string profileID;
    std::int64_t profileVersion = 0;
    std::string productionKeyID;
    std::string productionPublicKeyFingerprintSHA256;
    std::string proposedTrustManifestSHA256;
    std::string releaseReviewSHA256;
    std::string securityReviewSHA256;
    std::string qaReviewSHA256;
    std::string authorizationID;
    std::string authorizationExpiresAt;  // RFC 3339, whole seconds

    bool operator==(const ProductionLocalProfileSigningAuthorizationPacket&) const = default;
};
VESK_FIELDS(ProductionLocalProfileSigningAuthorizationPacket, schemaVersion, sourceCommit, unsignedJCSSHA256, profileID,
            profileVersion, productionKeyID, productionPublicKeyFingerprintSHA256, proposedTrustManifestSHA256,
            releaseReviewSHA256, securityReviewSHA256, qaReviewSHA256, authorizationID, authorizationExpiresAt)
VESK_DECLARE_CODER(ProductionLocalProfileSigningAuthorizationPacket)

VESK_ENUM(ProductionLocalProfileSigningAuthorizationError, invalidPacket, executionDisabled)

namespace ProductionLocalProfileSigningBoundary {

inline constexpr std::string_view schemaVersion = "vesk.local-profile.production-signing.v3";
inline constexpr std::string_view keychainService = "com.tessaline.vesk.local-profile.production-signing.v3";
inline constexpr std::string_view keychainAccount = "vesk-local-profile-production-ed25519-v3";
inline constexpr std::string_view applicationTag = "com.tessaline.vesk.local-profile.production.ed25519.v3";
inline constexpr std::string_view keychainProtection = "DPK;non-sync;WhenUnlockedThisDeviceOnly;userPresence";
inline constexpr std::string_view canonicalSigningInput = "JCS(unsigned-profile-without-signature)";
inline constexpr std::string_view canonicalOutputReceipt = "JCS(profile-signing-receipt.v3)";
inline constexpr std::string_view ownerOnlyOutputProtocol =
    "owner-only;O_EXCL;atomic-rename;fsync-file;fsync-directory";
inline constexpr std::string_view productionKeyID = keychainAccount;
inline constexpr std::string_view authorizationIDPrefix = "vesk-prod-sign-auth-";

// Succeeds when every field keeps its rule and the authorization is still
// open at `now`; otherwise invalidPacket.
Result<void, ProductionLocalProfileSigningAuthorizationError> validate(
    const ProductionLocalProfileSigningAuthorizationPacket& packet, Date now);

// Production signing is disabled: invalidPacket for a packet that does not
// validate, executionDisabled for one that does. There is no success.
ProductionLocalProfileSigningAuthorizationError requireFutureExecutionAuthorization(
    const ProductionLocalProfileSigningAuthorizationPacket& packet, Date now);

// True when the text is exactly `count` hexadecimal digits of either case.
bool isHexText(std::string_view text, std::size_t count);

}  // namespace ProductionLocalProfileSigningBoundary

}  // namespace vesk
