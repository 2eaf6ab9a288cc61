/*
 * Decides what becomes of a profile file that an operator imports. evaluate first verifies the
 * bytes against the strict store, and success yields a trusted disposition with its catalog
 * import. An untrustedKey error leads to a second verification with a relaxed copy of the store,
 * which can at best yield a review-only disposition; other errors are rejected at once.
 * rejectionFor reduces verification errors to the coarser rejections, and operatorMessage gives
 * the sentence for each. No state is kept between calls.
 */
#include "VeskCore/signed-profiles/OperatorProfileImportWorkflow.hpp"

#include <utility>

namespace vesk {
namespace {

// Operator-facing texts of the import rejections.
constexpr std::string_view malformedProfileMessage =
    "Import rejected: this .veskprofile is malformed or has an unsupported schema.";
constexpr std::string_view nonCanonicalProfileMessage = "Import rejected: profile bytes are not canonical.";
constexpr std::string_view invalidSignatureMessage = "Import rejected: the profile signature is invalid.";
constexpr std::string_view revokedPublisherMessage = "Import rejected: the publisher key is revoked.";
constexpr std::string_view expiredProfileMessage = "Import rejected: the profile has expired.";
constexpr std::string_view missingCapabilityMessage =
    "Import rejected: this Mac or helper does not support the required profile capabilities.";
constexpr std::string_view unsafePolicyMessage = "Import rejected: the declared network policy is not allowed.";
constexpr std::string_view untrustedPublisherMessage =
    "Import rejected: this untrusted signer is not eligible for Local review.";
constexpr std::string_view unsupportedProfileMessage =
    "Import rejected: this profile cannot be imported by the operator catalog.";

}  // namespace

std::string_view operatorMessage(OperatorProfileImportRejection rejection) {
    using R = OperatorProfileImportRejection;
    // Without a default branch, a compiler that checks switches over enumerations can point out a
    // new rejection that has no sentence yet. The return after the switch serves values that match
    // no case.
    switch (rejection) {
        case R::malformedProfile: return malformedProfileMessage;
        case R::nonCanonicalProfile: return nonCanonicalProfileMessage;
        case R::invalidSignature: return invalidSignatureMessage;
        case R::revokedPublisher: return revokedPublisherMessage;
        case R::expiredProfile: return expiredProfileMessage;
        case R::missingCapability: return missingCapabilityMessage;
        case R::unsafePolicy: return unsafePolicyMessage;
        case R::untrustedPublisher: return untrustedPublisherMessage;
        case R::unsupportedProfile: return unsupportedProfileMessage;
    }
    return unsupportedProfileMessage;
}

OperatorProfileImportRejection rejectionFor(SignedProfilePackError error) {
    using E = SignedProfilePackError;
    using R = OperatorProfileImportRejection;
    // Several errors share a rejection, so the exact error cannot be recovered from the result:
    // malformedJSON, unsupportedSchema and invalidPublicKey all become malformedProfile, and
    // inputTooLarge joins invalidPolicy under unsafePolicy.
    switch (error) {
        case E::inputTooLarge: return R::unsafePolicy;
        case E::malformedJSON: return R::malformedProfile;
        case E::nonCanonicalJSON: return R::nonCanonicalProfile;
        case E::unknownOrMissingField: return R::malformedProfile;
        case E::unsupportedSchema: return R::malformedProfile;
        case E::invalidSignatureEncoding: return R::malformedProfile;
        case E::invalidPublicKey: return R::malformedProfile;
        case E::signatureInvalid: return R::invalidSignature;
        case E::untrustedKey: return R::untrustedPublisher;
        case E::revokedKey: return R::revokedPublisher;
        case E::expired: return R::expiredProfile;
        case E::capabilityMissing: return R::missingCapability;
        case E::invalidPolicy: return R::unsafePolicy;
    }
    // No case above yields unsupportedProfile; it is left for an error value that none of them
    // matches.
    return R::unsupportedProfile;
}

// The private constructor sets only the kind, so each factory has to fill the optionals that
// belong to it. A trusted disposition needs both the profile and the import, and its rejection
// stays empty.
OperatorProfileImportDisposition OperatorProfileImportDisposition::trusted(VerifiedSignedProfile profile,
                                                                           SignedProfileCatalogImport import) {
    OperatorProfileImportDisposition disposition(Kind::trusted);
    disposition.profile_ = std::move(profile);
    disposition.catalogImport_ = std::move(import);
    return disposition;
}

OperatorProfileImportDisposition OperatorProfileImportDisposition::reviewOnlyLocal(VerifiedSignedProfile profile) {
    OperatorProfileImportDisposition disposition(Kind::reviewOnlyLocal);
    // The catalog import stays empty, so a review-only result carries nothing that could be taken
    // into the catalog.
    disposition.profile_ = std::move(profile);
    return disposition;
}

OperatorProfileImportDisposition OperatorProfileImportDisposition::rejected(OperatorProfileImportRejection rejection) {
    OperatorProfileImportDisposition disposition(Kind::rejected);
    disposition.rejection_ = rejection;
    return disposition;
}

namespace OperatorProfileImportWorkflow {

OperatorProfileImportDisposition evaluate(std::span<const std::uint8_t> data, const SignedProfileCatalog& catalog,
                                          const StrictProfileImportTrustContext& strictTrustContext,
                                          const SignedProfilePack::CapabilitySet& appCapabilities,
                                          const SignedProfilePack::CapabilitySet& helperCapabilities, Date now) {
    auto strict = SignedProfilePack::verify(data, strictTrustContext.store, appCapabilities, helperCapabilities, now);
    if (strict) {
        // The import has to be computed before the next statement, which moves the profile out of
        // strict.
        SignedProfileCatalogImport import = catalog.importing(*strict);
        return OperatorProfileImportDisposition::trusted(std::move(strict).value(), std::move(import));
    }
    // Only an unlisted key gets a second pass. A revoked one, for example, ends here as
    // revokedPublisher, and the relaxed store never comes into play.
    if (strict.error() != SignedProfilePackError::untrustedKey)
        return OperatorProfileImportDisposition::rejected(rejectionFor(strict.error()));

    // Every check before the trust look-up has passed: only an unlisted
    // signer stands between the profile and the catalog. A valid signature
    // may still earn it a place for review, never for launch.
    ProfileTrustStore localStore = strictTrustContext.store;
    // The flag is set on a copy, so the caller's context stays strict for later imports.
    localStore.allowsUntrustedLocalImport = true;
    // Data, capabilities and time are the same as in the first pass, which leaves the flag as the
    // only difference between the two.
    auto local = SignedProfilePack::verify(data, localStore, appCapabilities, helperCapabilities, now);
    // If this pass fails for a reason of its own, say capabilityMissing, the operator is told that
    // reason and not that the signer is untrusted.
    if (!local) return OperatorProfileImportDisposition::rejected(rejectionFor(local.error()));
    // Passing the relaxed check is not enough. The profile must also be rated localUntrusted and
    // be limited to selected local networks; one with the mode appleActivation, for example, falls
    // through to the rejection below.
    if (local->trustTier == OperatorTrustTier::localUntrusted &&
        local->effect.mode == ProfileEffectMode::localSelectedNetworks)
        return OperatorProfileImportDisposition::reviewOnlyLocal(std::move(local).value());
    return OperatorProfileImportDisposition::rejected(OperatorProfileImportRejection::untrustedPublisher);
}

}  // namespace OperatorProfileImportWorkflow

}  // namespace vesk
