/*
 * Decides whether a signing authorization is well formed and still open at a given time, and
 * refuses execution even when it is. Validation goes through the fields in turn and stops at the
 * first bad one, with the same error for each. The text helpers hold no state, and the hex test is
 * shared with the owner approval checks.
 */
#include "VeskCore/profile-authoring/ProductionLocalProfileSigning.hpp"

#include <algorithm>
#include <unicode/uchar.h>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::ProductionLocalProfileSigningBoundary {
namespace {

// Letters and numbers of any script, judged per code point by their general
// category, with "." and "-"; an ill-formed byte reads as U+FFFD and fails.
bool isProfileIdentifier(std::string_view text) {
    if (text.empty()) return false;
    // nextCodePoint moves pos forward, so the loop header has no step of its own.
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = unicode::nextCodePoint(text, pos);
        if (c == '.' || c == '-') continue;
        // The L and N masks cover all letter and number categories, so an accented letter passes
        // while a space, an underscore or a combining mark does not.
        if ((U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) == 0) return false;
    }
    return true;
}

}  // namespace

// Accepts both letter cases and requires the exact count: 40 for a source commit, 64 for a SHA-256
// digest.
bool isHexText(std::string_view text, std::size_t count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

Result<void, ProductionLocalProfileSigningAuthorizationError> validate(
    const ProductionLocalProfileSigningAuthorizationPacket& p, Date now) {
    const auto refuse = [] { return fail(ProductionLocalProfileSigningAuthorizationError::invalidPacket); };
    if (p.schemaVersion != schemaVersion) return refuse();
    if (!isHexText(p.sourceCommit, 40) || !isHexText(p.unsignedJCSSHA256, 64)) return refuse();
    if (!isProfileIdentifier(p.profileID) || p.profileVersion < 1) return refuse();
    if (p.productionKeyID != productionKeyID) return refuse();
    // Pointers let the loop inspect the five digests without copying the strings.
    for (const std::string* digest : {&p.productionPublicKeyFingerprintSHA256, &p.proposedTrustManifestSHA256,
                                      &p.releaseReviewSHA256, &p.securityReviewSHA256, &p.qaReviewSHA256})
        if (!isHexText(*digest, 64)) return refuse();
    if (!p.authorizationID.starts_with(authorizationIDPrefix)) return refuse();
    const auto expiry =
        parseInternetDateTime(p.authorizationExpiresAt, InternetDateTimeOptions{.allowFraction = false});
    // The expiry must be strictly later than now, so an authorization ending at this very second
    // is refused.
    if (!expiry || !(*expiry > now)) return refuse();
    return {};
}

// Returns an error in each case: the validation error for a bad packet, executionDisabled for a
// valid one.
ProductionLocalProfileSigningAuthorizationError requireFutureExecutionAuthorization(
    const ProductionLocalProfileSigningAuthorizationPacket& packet, Date now) {
    if (auto validation = validate(packet, now); !validation) return validation.error();
    return ProductionLocalProfileSigningAuthorizationError::executionDisabled;
}

}  // namespace vesk::ProductionLocalProfileSigningBoundary

namespace vesk {

VESK_DEFINE_CODER(ProductionLocalProfileSigningAuthorizationPacket)

}  // namespace vesk
