#pragma once
// The decision on a signed profile file that the operator imports: into the
// signed catalog (launchable), into the review-only quarantine, or refused.

#include <optional>
#include <string_view>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/signed-profiles/SignedProfileCatalog.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"
#include "VeskCore/signed-profiles/StrictProfileImportTrustContext.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"

namespace vesk {

VESK_ENUM_RAW(OperatorProfileImportRejection,
              (malformedProfile, "malformed_profile"),
              (nonCanonicalProfile, "non_canonical_profile"),
              (invalidSignature, "invalid_signature"),
              (revokedPublisher, "revoked_publisher"),
              (expiredProfile, "expired_profile"),
              (missingCapability, "missing_capability"),
              (unsafePolicy, "unsafe_policy"),
              (untrustedPublisher, "untrusted_publisher"),
              (unsupportedProfile, "unsupported_profile"))

// The sentence the operator sees for a rejection.
std::string_view operatorMessage(OperatorProfileImportRejection rejection);

// The rejection that a verification error stands for.
OperatorProfileImportRejection rejectionFor(SignedProfilePackError error);

class OperatorProfileImportDisposition {
public:
    enum class Kind {
        trusted,          // verified against the strict store: the profile and its catalog import
        reviewOnlyLocal,  // a valid signature by an unlisted key on a selected-local-networks profile
        rejected,         // refused, with the reason
    };

    static OperatorProfileImportDisposition trusted(VerifiedSignedProfile profile, SignedProfileCatalogImport import);
    static OperatorProfileImportDisposition reviewOnlyLocal(VerifiedSignedProfile profile);
    static OperatorProfileImportDisposition rejected(OperatorProfileImportRejection rejection);

    Kind kind() const { return kind_; }
    // The verified profile (trusted and reviewOnlyLocal).
    const std::optional<VerifiedSignedProfile>& profile() const { return profile_; }
    // The import into the caller's catalog (trusted only).
    const std::optional<SignedProfileCatalogImport>& catalogImport() const { return catalogImport_; }
    // The reason (rejected only).
    std::optional<OperatorProfileImportRejection> rejection() const { return rejection_; }

    bool operator==(const OperatorProfileImportDisposition&) const = default;

private:
    explicit OperatorProfileImportDisposition(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::optional<VerifiedSignedProfile> profile_;
    std::optional<SignedProfileCatalogImport> catalogImport_;
    std::optional<OperatorProfileImportRejection> rejection_;
};

namespace OperatorProfileImportWorkflow {

// Judges the file's bytes against the context's strict store and, for an
// unlisted signer, once more with untrusted local import allowed. Never fails
// and writes nothing; `catalog` is not changed (the new one travels in a
// trusted disposition, whatever its outcome).
OperatorProfileImportDisposition evaluate(std::span<const std::uint8_t> data, const SignedProfileCatalog& catalog,
                                          const StrictProfileImportTrustContext& strictTrustContext,
                                          const SignedProfilePack::CapabilitySet& appCapabilities,
                                          const SignedProfilePack::CapabilitySet& helperCapabilities, Date now);

}  // namespace OperatorProfileImportWorkflow

}  // namespace vesk
