/*
 * Turns raw bytes into an owner approval packet, compares it with an expected signing
 * authorization and ends each verification in a refusal. Parsing filters by size, encoding and key
 * set, then decodes and writes the packet again to compare it with the input. The same writer,
 * with the signature left out, yields the bytes to be signed. The binding checks work on the
 * decoded fields and the caller's clock, and reduce each mismatch to one error. The only state
 * kept between calls is the constant set of key names.
 */
#include "VeskCore/profile-authoring/ProductionLocalProfileOwnerApproval.hpp"

#include <optional>
#include <set>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/TopLevelJSONFieldGuard.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/signed-profiles/JCSValue.hpp"

namespace vesk::ProductionLocalProfileOwnerApprovalProtocol {
namespace {

using Packet = ProductionLocalProfileOwnerApprovalPacket;
using Error = ProductionLocalProfileOwnerApprovalError;
using SignedProfilePack::JCSValue;

constexpr std::string_view guardLabel = "owner approval";
constexpr std::string_view signatureKey = "signature_base64";
// Counts decoded bytes, not base64 characters: 16 bytes take 24 characters with padding.
constexpr std::size_t minimumNonceBytes = 16;

// The 23 keys, from the packet's one field list.
const std::set<std::string>& packetKeys() {
    static const std::set<std::string> keys = [] {
        std::set<std::string> names;
        // The fold visits each declared field, so a field added to the packet's list is accepted
        // by the unknown-key guard without a change here.
        jsonFields(json::Tag<Packet::Fields>{}).apply([&names](const auto&... field) { (names.emplace(field.key), ...); });
        return names;
    }();
    return keys;
}

// The canonical text of the packet's pairs: the JCS writer's key order and
// escapes are exactly those of the owner approval form (all keys are ASCII,
// every value a text except the integer version).
Bytes canonicalBytes(const Packet& packet, bool includingSignature) {
    JCSValue object = JCSValue::object();
    // Encoding a record of texts and one integer cannot fail.
    const json::Value encoded = json::toValue(packet.fields()).valueOr(json::Value());
    // If encoding did fail, the default value would be skipped here and the result would be the
    // text of an empty object.
    if (const json::Object* members = encoded.asObject()) {
        for (const auto& [key, value] : *members) {
            // Only this key is left out; a signature cannot cover its own text.
            if (!includingSignature && key == signatureKey) continue;
            if (const std::string* text = value.asString())
                object.set(key, JCSValue(*text));
            else if (const std::int64_t* integer = value.asInteger())
                object.set(key, JCSValue(*integer));
        }
    }
    return Bytes::fromText(object.serialized());
}

// Where a minimal positive DER INTEGER of at most 33 bytes that starts at
// `offset` ends, or none.
std::optional<std::size_t> validP256PositiveIntegerEnd(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Three bytes must remain, for the tag, the length and the first value byte, so the reads
    // below stay inside the span.
    if (bytes.size() < offset + 3 || bytes[offset] != 0x02) return std::nullopt;
    const std::size_t length = bytes[offset + 1];
    if (length >= 0x80 || length < 1 || length > 33) return std::nullopt;
    // The end is exclusive. An INTEGER at offset 2 with length 33 ends at 2 + 2 + 33 = 37, where
    // the next one must start.
    const std::size_t end = offset + 2 + length;
    if (end > bytes.size()) return std::nullopt;
    const std::uint8_t first = bytes[offset + 2];
    // A set top bit makes a DER INTEGER negative.
    if (first >= 0x80) return std::nullopt;
    // A leading zero only where the next byte would otherwise read as negative.
    if (length == 33 && (first != 0x00 || bytes[offset + 3] < 0x80)) return std::nullopt;
    if (length < 33 && first == 0x00) return std::nullopt;
    return end;
}

bool isHexDigest(std::string_view text) { return ProductionLocalProfileSigningBoundary::isHexText(text, 64); }

// Compares cheap texts first and parses dates and base64 only for a packet that already matches.
// The result does not tell which check failed.
bool bindingsHold(const Packet::Fields& p, const ProductionLocalProfileSigningAuthorizationPacket& expected, Date now) {
    if (p.schemaVersion != schemaVersion || p.signatureAlgorithm != signatureAlgorithm) return false;
    // These are exact text comparisons, so a digest in upper case does not match the same digest
    // in lower case.
    if (p.sourceCommit != expected.sourceCommit || p.unsignedJCSSHA256 != expected.unsignedJCSSHA256 ||
        p.profileID != expected.profileID || p.profileVersion != expected.profileVersion ||
        p.productionKeyID != expected.productionKeyID ||
        p.productionPublicKeyFingerprintSHA256 != expected.productionPublicKeyFingerprintSHA256 ||
        p.proposedTrustManifestSHA256 != expected.proposedTrustManifestSHA256 ||
        p.releaseReviewSHA256 != expected.releaseReviewSHA256 ||
        p.securityReviewSHA256 != expected.securityReviewSHA256 || p.qaReviewSHA256 != expected.qaReviewSHA256)
        return false;
    // The expiry is compared as text, not as an instant: 09:05:00+01:00 does not match 08:05:00Z.
    if (p.authorizationID != expected.authorizationID || p.expiresAt != expected.authorizationExpiresAt) return false;
    if (p.operation != operation || p.executorBundleID != executorBundleID || p.executorTeamID != executorTeamID)
        return false;
    if (!p.ownerAuthorityKeyID.starts_with(ownerAuthorityKeyIDPrefix)) return false;
    const InternetDateTimeOptions wholeSeconds{.allowFraction = false};
    const auto issued = parseInternetDateTime(p.issuedAt, wholeSeconds);
    if (!issued) return false;
    const auto expires = parseInternetDateTime(p.expiresAt, wholeSeconds);
    if (!expires) return false;
    // The window includes its start and excludes its end: a packet issued exactly now is open, one
    // expiring exactly now is closed.
    if (*issued > now || !(*expires > now)) return false;
    // A lifetime of exactly 600 seconds passes and 601 is refused.
    if (expires->secondsSinceReference - issued->secondsSinceReference > maximumLifetimeSeconds) return false;
    const auto nonce = base64::decode(p.nonceBase64);
    if (!nonce || nonce->size() < minimumNonceBytes) return false;
    if (!isHexDigest(p.ownerAuthorityPublicKeyFingerprintSHA256) || !isHexDigest(p.executorCDHashSHA256)) return false;
    const auto signature = base64::decode(p.signatureBase64);
    return signature && isP256DERSignature(signature->span());
}

}  // namespace

// The order of the checks decides which error is reported. A packet with both a repeated and an
// unknown key gives duplicateField, and neither is reported for text that is too long or not
// UTF-8.
Result<Packet, Error> parse(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > maximumPacketBytes) return fail(Error::malformedPacket);
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!unicode::isValidUtf8(text)) return fail(Error::malformedPacket);
    // The guards return something true when they find an offending key, so a true result means
    // refusal.
    if (TopLevelJSONFieldGuard::rejectDuplicateTopLevelFields(text, guardLabel)) return fail(Error::duplicateField);
    if (TopLevelJSONFieldGuard::rejectUnexpectedTopLevelFields(text, packetKeys(), guardLabel))
        return fail(Error::unknownField);
    // Missing keys and wrong types surface here, since the guards above look only for repeated and
    // unknown keys.
    auto decoded = json::decode<Packet>(text);
    if (!decoded) return fail(Error::nonCanonicalPacket);
    // Only the one canonical spelling is accepted, so the bytes the owner
    // signed and the bytes judged here cannot differ.
    if (canonicalBytes(*decoded, true).asText() != text) return fail(Error::nonCanonicalPacket);
    return std::move(decoded).value();
}

Bytes canonicalPacketData(const Packet& packet) { return canonicalBytes(packet, true); }

Bytes detachedSignatureInput(const Packet& packet) { return canonicalBytes(packet, false); }

Result<void, Error> validateBindings(const Packet& packet,
                                     const ProductionLocalProfileSigningAuthorizationPacket& expected, Date now) {
    if (!bindingsHold(packet.fields(), expected, now)) return fail(Error::bindingMismatch);
    return {};
}

// The expected authorization is validated before the packet is touched, so an expired
// authorization hides even an empty packet. Parsing must come before the bindings, which need
// decoded fields.
ProductionLocalProfileOwnerApprovalRefusal parseAndVerify(
    std::span<const std::uint8_t> canonicalPacketData, const ProductionLocalProfileSigningAuthorizationPacket& expected,
    Date now) {
    if (auto validation = ProductionLocalProfileSigningBoundary::validate(expected, now); !validation)
        return validation.error();
    auto packet = parse(canonicalPacketData);
    if (!packet) return packet.error();
    if (auto binding = validateBindings(*packet, expected, now); !binding) return binding.error();
    // The sealed configuration holds no owner authority key, so no signature can be verified.
    static_assert(sealedAuthorityConfiguration == SealedAuthorityConfiguration::unconfigured);
    // Reached only when validation, parsing and bindings have all passed. The assertion above
    // stops the build if the configuration constant changes while this return still stands.
    return Error::authorityUnconfigured;
}

bool isP256DERSignature(std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    // The smallest shape is a 2-byte header and two 3-byte INTEGERs, 2 + 3 + 3 = 8; the largest
    // has two 33-byte values, 2 + 35 + 35 = 72. This also makes the header reads below valid.
    if (n < 8 || n > 72) return false;
    // The length byte must count exactly what follows the two header bytes, so 8 bytes in total
    // need a length of 6.
    if (bytes[0] != 0x30 || bytes[1] >= 0x80 || bytes[1] != n - 2) return false;
    const auto first = validP256PositiveIntegerEnd(bytes, 2);
    if (!first) return false;
    const auto second = validP256PositiveIntegerEnd(bytes, *first);
    // The second INTEGER must end exactly at the end of the input, which rules out trailing bytes
    // inside the SEQUENCE.
    return second && *second == n;
}

}  // namespace vesk::ProductionLocalProfileOwnerApprovalProtocol
