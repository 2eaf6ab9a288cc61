/*
 * Builds the quarantine's records from data that is already verified. A review takes its identity
 * and effect from the profile and its manifest digest and version from the trust context; an audit
 * event then copies those from the review, so it needs neither the profile nor the context.
 * Revalidation results come from factories that fill just the fields their kind uses.
 */
#include "VeskCore/signed-profiles/QuarantinedLocalProfileReview.hpp"

#include <utility>

#include "VeskCore/foundations/InternetDateTime.hpp"

namespace vesk {

QuarantinedLocalProfileReview QuarantinedLocalProfileReview::make(const VerifiedSignedProfile& profile,
                                                                  const StrictProfileImportTrustContext& trustContext) {
    // The values are matched to members by position. Several neighbours are strings, so a swapped
    // pair would compile; keep this list in step with the struct.
    return QuarantinedLocalProfileReview{profile.document.profileID,
                                         profile.document.version,
                                         profile.profileHash,
                                         profile.document.signer.keyID,
                                         profile.publisherFingerprint,
                                         profile.effect,
                                         trustContext.manifestSHA256,
                                         trustContext.manifestVersion};
}

QuarantinedLocalProfileAuditEvent QuarantinedLocalProfileAuditEvent::make(const QuarantinedLocalProfileReview& review,
                                                                          QuarantinedLocalProfileAuditDecision decision,
                                                                          std::string reason, Date time) {
    // The order differs from the review's: here the fingerprint comes before the key id. Both are
    // strings, so copying the other order would mix them up without a compile error.
    return QuarantinedLocalProfileAuditEvent{review.contentHash,
                                             review.profileID,
                                             review.version,
                                             review.signerFingerprint,
                                             review.signerKeyID,
                                             review.trustManifestSHA256,
                                             review.trustManifestVersion,
                                             decision,
                                             std::move(reason),
                                             formatInternetDateTime(time)};
}

QuarantinedLocalProfileRevalidation QuarantinedLocalProfileRevalidation::reviewOnly(
    QuarantinedLocalProfileReview review) {
    // The private constructor sets only the kind, and rejection_ stays empty for this one.
    QuarantinedLocalProfileRevalidation result(Kind::reviewOnly);
    result.review_ = std::move(review);
    return result;
}

QuarantinedLocalProfileRevalidation QuarantinedLocalProfileRevalidation::blocked(
    QuarantinedLocalProfileReview review, OperatorProfileImportRejection rejection) {
    // Keeps the review beside the reason, so a caller can still tell which profile was blocked and
    // record an audit event for it.
    QuarantinedLocalProfileRevalidation result(Kind::blocked);
    result.review_ = std::move(review);
    result.rejection_ = rejection;
    return result;
}

VESK_DEFINE_CODER(QuarantinedLocalProfileReview)
VESK_DEFINE_CODER(QuarantinedLocalProfileAuditEvent)

}  // namespace vesk
