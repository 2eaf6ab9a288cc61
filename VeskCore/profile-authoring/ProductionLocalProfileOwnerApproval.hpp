#pragma once
// The owner approval packet: the owner of the profile-signing authority
// approves one production signing of one unsigned local profile with a small
// JSON document that repeats the signing authorization, names the operation,
// the signing executor and the owner's P-256 key, carries a nonce and a
// validity window of at most ten minutes, and is signed with a detached DER
// ECDSA signature over its canonical form without the signature.
//
// No owner authority key is configured in this build: the signature is only
// tested for its DER shape, never verified, and every verification ends in a
// refusal. Nothing here reads a file, a key store or the network.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/profile-authoring/ProductionLocalProfileSigning.hpp"

namespace vesk {

// An accepted packet: it exists only as the result of decoding its canonical
// bytes, and its fields are read-only.
class ProductionLocalProfileOwnerApprovalPacket {
public:
    struct Fields {
        std::string schemaVersion;
        std::string signatureAlgorithm;
        std::string authorizationID;
        std::string issuedAt;
        std::string expiresAt;
        std::string sourceCommit;
        std::string unsignedJCSSHA256;
        std::string profileID;
        std::int64_t profileVersion = 0;
        std::string productionKeyID;
        std::string productionPublicKeyFingerprintSHA256;
        std::string proposedTrustManifestSHA256;
        std::string releaseReviewSHA256;
        std::string securityReviewSHA256;
        std::string qaReviewSHA256;
        std::string signatureBase64;
        std::string operation;
        std::string nonceBase64;
        std::string ownerAuthorityKeyID;
        std::string ownerAuthorityPublicKeyFingerprintSHA256;
        std::string executorBundleID;
        std::string executorTeamID;
        std::string executorCDHashSHA256;

        bool operator==(const Fields&) const = default;
    };

    const Fields& fields() const { return fields_; }
    bool operator==(const ProductionLocalProfileOwnerApprovalPacket&) const = default;

private:
    explicit ProductionLocalProfileOwnerApprovalPacket(Fields fields) : fields_(std::move(fields)) {}
    friend ProductionLocalProfileOwnerApprovalPacket jsonFromFields(
        json::Tag<ProductionLocalProfileOwnerApprovalPacket>, Fields&& fields) {
        return ProductionLocalProfileOwnerApprovalPacket(std::move(fields));
    }
    Fields fields_;
};
inline auto jsonFields(json::Tag<ProductionLocalProfileOwnerApprovalPacket::Fields>) {
    using R = ProductionLocalProfileOwnerApprovalPacket::Fields;
    return json::fields(
        json::field("schema_version", &R::schemaVersion), json::field("signature_algorithm", &R::signatureAlgorithm),
        json::field("authorization_id", &R::authorizationID), json::field("issued_at", &R::issuedAt),
        json::field("expires_at", &R::expiresAt), json::field("source_commit", &R::sourceCommit),
        json::field("unsigned_jcs_sha256", &R::unsignedJCSSHA256), json::field("profile_id", &R::profileID),
        json::field("profile_version", &R::profileVersion), json::field("production_key_id", &R::productionKeyID),
        json::field("production_public_key_fingerprint_sha256", &R::productionPublicKeyFingerprintSHA256),
        json::field("proposed_trust_manifest_sha256", &R::proposedTrustManifestSHA256),
        json::field("release_review_sha256", &R::releaseReviewSHA256),
        json::field("security_review_sha256", &R::securityReviewSHA256),
        json::field("qa_review_sha256", &R::qaReviewSHA256), json::field("signature_base64", &R::signatureBase64),
        json::field("operation", &R::operation), json::field("nonce_base64", &R::nonceBase64),
        json::field("owner_authority_key_id", &R::ownerAuthorityKeyID),
        json::field("owner_authority_public_key_fingerprint_sha256", &R::ownerAuthorityPublicKeyFingerprintSHA256),
        json::field("executor_bundle_id", &R::executorBundleID), json::field("executor_team_id", &R::executorTeamID),
        json::field("executor_cdhash_sha256", &R::executorCDHashSHA256));
}

// replayRejected is part of the protocol's vocabulary; nothing raises it while
// no single-use ledger exists.
VESK_ENUM(ProductionLocalProfileOwnerApprovalError, malformedPacket, duplicateField, unknownField, nonCanonicalPacket,
          bindingMismatch, replayRejected, authorityUnconfigured)

// Why a verification refused: the expected authorization's own validation
// error, or the owner approval's.
using ProductionLocalProfileOwnerApprovalRefusal =
    std::variant<ProductionLocalProfileSigningAuthorizationError, ProductionLocalProfileOwnerApprovalError>;

namespace ProductionLocalProfileOwnerApprovalProtocol {

inline constexpr std::string_view schemaVersion = "vesk.local-profile.owner-approval.v1";
inline constexpr std::string_view signatureAlgorithm = "P-256 ECDSA SHA-256 detached DER";
inline constexpr std::string_view operation = "sign-local-profile-once";
inline constexpr std::string_view executorBundleID = "com.tessaline.vesk.profile-signer";
inline constexpr std::string_view executorTeamID = "K3V9RQ2WLM";
inline constexpr double maximumLifetimeSeconds = 600;
// Describes the single-use ledger a configured authority would keep; no operation keeps one.
inline constexpr std::string_view replayLedgerProtocol =
    "single-use authorization_id;O_EXCL;atomic-rename;fsync-file;fsync-directory;receipt";
inline constexpr std::string_view ownerAuthorityKeyIDPrefix = "vesk-owner-approval-p256-";
inline constexpr std::size_t maximumPacketBytes = 16384;

// The owner authority this build trusts: none, and nothing changes that.
enum class SealedAuthorityConfiguration { unconfigured };
inline constexpr SealedAuthorityConfiguration sealedAuthorityConfiguration = SealedAuthorityConfiguration::unconfigured;

// Accepts only the canonical bytes of a packet with exactly its 23 keys:
// malformedPacket (size, UTF-8), duplicateField, unknownField, or
// nonCanonicalPacket (a missing key, a wrong type, any other spelling).
Result<ProductionLocalProfileOwnerApprovalPacket, ProductionLocalProfileOwnerApprovalError> parse(
    std::span<const std::uint8_t> bytes);

// The canonical bytes of all 23 keys: keys sorted, no whitespace, the fixed
// string escapes, the version in plain decimal.
Bytes canonicalPacketData(const ProductionLocalProfileOwnerApprovalPacket& packet);

// The canonical bytes without "signature_base64": what the owner's signature covers.
Bytes detachedSignatureInput(const ProductionLocalProfileOwnerApprovalPacket& packet);

// Succeeds when the packet repeats the expected authorization, names this
// protocol's operation and executor, and is open at `now` for at most ten
// minutes with a nonce, fingerprints and a DER-shaped signature; otherwise
// bindingMismatch.
Result<void, ProductionLocalProfileOwnerApprovalError> validateBindings(
    const ProductionLocalProfileOwnerApprovalPacket& packet,
    const ProductionLocalProfileSigningAuthorizationPacket& expected, Date now);

// Always refuses: the expected authorization's validation error, a parse
// error, bindingMismatch, or, when all of those pass, authorityUnconfigured.
ProductionLocalProfileOwnerApprovalRefusal parseAndVerify(
    std::span<const std::uint8_t> canonicalPacketData, const ProductionLocalProfileSigningAuthorizationPacket& expected,
    Date now);

// The shape of a DER-encoded P-256 ECDSA signature: a short SEQUENCE of
// exactly two minimal positive INTEGERs of at most 33 bytes.
bool isP256DERSignature(std::span<const std::uint8_t> bytes);

}  // namespace ProductionLocalProfileOwnerApprovalProtocol

}  // namespace vesk
