#include "VeskCore/signed-profiles/StrictProfileImportTrustContext.hpp"

#include <utility>

namespace vesk {

bool isSha256Hex(std::string_view text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

Result<StrictProfileImportTrustContext, SignedProfilePackError> StrictProfileImportTrustContext::make(
    const ProfileTrustManifest& manifest, std::string manifestSHA256) {
    if (!isSha256Hex(manifestSHA256)) return fail(SignedProfilePackError::invalidPolicy);
    VESK_TRY(ProfileTrustStore store, manifest.strictTrustStore());
    return StrictProfileImportTrustContext{std::move(store), manifest.version, std::move(manifestSHA256)};
}

}  // namespace vesk
