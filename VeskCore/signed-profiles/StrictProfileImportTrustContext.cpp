/*
 * Builds the trust context from a manifest and a digest supplied by the caller; the digest is
 * checked for form only, so the caller must compute it from that same manifest.
 */
#include "VeskCore/signed-profiles/StrictProfileImportTrustContext.hpp"

#include <utility>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

Result<StrictProfileImportTrustContext, SignedProfilePackError> StrictProfileImportTrustContext::make(
    const ProfileTrustManifest& manifest, std::string manifestSHA256) {
    if (!StableHash::isHexDigest(manifestSHA256)) return fail(SignedProfilePackError::invalidPolicy);
    VESK_TRY(ProfileTrustStore store, manifest.strictTrustStore());
    return StrictProfileImportTrustContext{std::move(store), manifest.version, std::move(manifestSHA256)};
}

}  // namespace vesk
