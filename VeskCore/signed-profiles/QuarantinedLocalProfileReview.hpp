#pragma once
// The records of the review-only quarantine: the review kept beside each
// stored profile, the audit events of its trail, the judgement of a stored
// entry, and the store's error codes.

#include <cstdint>
#include <optional>
#include <string>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/signed-profiles/OperatorProfileImportWorkflow.hpp"
#include "VeskCore/signed-profiles/StrictProfileImportTrustContext.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"

namespace vesk {

struct QuarantinedLocalProfileReview {
    std::string profileID;
    std::int64_t version = 0;
    std::string contentHash;  // the profile's profileHash, which names its files
    std::string signerKeyID;
    std::string signerFingerprint;
    OperatorProfileEffect declaredEffect;
    std::string trustManifestSHA256;  // the trust manifest when the profile was stored
    std::int64_t trustManifestVersion = 0;

    // The review of a verified profile stored under the given trust context.
    static QuarantinedLocalProfileReview make(const VerifiedSignedProfile& profile,
                                              const StrictProfileImportTrustContext& trustContext);

    bool operator==(const QuarantinedLocalProfileReview&) const = default;
};
VESK_FIELDS(QuarantinedLocalProfileReview, profileID, version, contentHash, signerKeyID, signerFingerprint,
            declaredEffect, trustManifestSHA256, trustManifestVersion)
VESK_DECLARE_CODER(QuarantinedLocalProfileReview)

VESK_ENUM_RAW(QuarantinedLocalProfileAuditDecision,
              (imported, "imported"),
              (reviewed, "reviewed"),
              (launchDenied, "launch_denied"),
              (revocationObserved, "revocation_observed"),
              (deleteRequested, "delete_requested"),
              (deleteFailed, "delete_failed"),
              (deleted, "deleted"))

struct QuarantinedLocalProfileAuditEvent {
    std::string contentHash;
    std::string profileID;
    std::int64_t version = 0;
    std::string signerFingerprint;
    std::string signerKeyID;
    std::string manifestSHA256;  // the review's manifest (at storing time), not the current one
    std::int64_t manifestVersion = 0;
    QuarantinedLocalProfileAuditDecision decision = QuarantinedLocalProfileAuditDecision::reviewed;
    std::string reason;
    std::string timestamp;  // internet date-time in UTC, whole seconds, "Z"

    // The event of `decision` for the review's entry at `time`.
    static QuarantinedLocalProfileAuditEvent make(const QuarantinedLocalProfileReview& review,
                                                  QuarantinedLocalProfileAuditDecision decision, std::string reason,
                                                  Date time);

    bool operator==(const QuarantinedLocalProfileAuditEvent&) const = default;
};
VESK_FIELDS(QuarantinedLocalProfileAuditEvent, contentHash, profileID, version, signerFingerprint, signerKeyID,
            manifestSHA256, manifestVersion, decision, reason, timestamp)
VESK_DECLARE_CODER(QuarantinedLocalProfileAuditEvent)

// The judgement of one stored entry under the current trust context.
class QuarantinedLocalProfileRevalidation {
public:
    enum class Kind {
        reviewOnly,  // both files present and consistent, and still eligible for review
        blocked,     // present and consistent, but refused now, with the reason
        incomplete,  // a file is missing, or the files do not agree
    };

    static QuarantinedLocalProfileRevalidation reviewOnly(QuarantinedLocalProfileReview review);
    static QuarantinedLocalProfileRevalidation blocked(QuarantinedLocalProfileReview review,
                                                       OperatorProfileImportRejection rejection);
    static QuarantinedLocalProfileRevalidation incomplete() {
        return QuarantinedLocalProfileRevalidation(Kind::incomplete);
    }

    Kind kind() const { return kind_; }
    // The stored review (reviewOnly and blocked).
    const std::optional<QuarantinedLocalProfileReview>& review() const { return review_; }
    // Why the entry is blocked (blocked only).
    std::optional<OperatorProfileImportRejection> rejection() const { return rejection_; }

    bool operator==(const QuarantinedLocalProfileRevalidation&) const = default;

private:
    explicit QuarantinedLocalProfileRevalidation(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<QuarantinedLocalProfileReview> review_;
    std::optional<OperatorProfileImportRejection> rejection_;
};

struct QuarantinedLocalProfileInspection {
    std::string contentHash;
    QuarantinedLocalProfileRevalidation result;

    bool operator==(const QuarantinedLocalProfileInspection&) const = default;
};

VESK_ENUM_RAW(QuarantinedLocalProfileStoreError,
              (rootMissing, "root_missing"),
              (rootSymlink, "root_symlink"),
              (rootNotDirectory, "root_not_directory"),
              (rootInsecurePermissions, "root_insecure_permissions"),
              (entrySymlink, "entry_symlink"),
              (entryNotRegular, "entry_not_regular"),
              (entryInsecurePermissions, "entry_insecure_permissions"),
              (contentHashMismatch, "content_hash_mismatch"),
              (writeFailed, "write_failed"),
              (reconciliationRequired, "reconciliation_required"))

}  // namespace vesk
