#pragma once
// The controller's one trust context for importing signed profiles, loading
// the signed catalog and judging the review-only quarantine: the strict store
// of the bundled trust manifest, with the manifest's version and digest.

#include <cstdint>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/signed-profiles/ProfileTrustManifest.hpp"
#include "VeskCore/signed-profiles/ProfileTrustStore.hpp"
#include "VeskCore/signed-profiles/SignedProfilePackError.hpp"

namespace vesk {

struct StrictProfileImportTrustContext {
    ProfileTrustStore store;  // never allows untrusted local import
    std::int64_t manifestVersion = 1;
    std::string manifestSHA256;  // identifies the manifest bytes

    // Fails with invalidPolicy unless the digest is 64 lowercase hexadecimal
    // digits, and with the manifest's error when its strict store cannot be built.
    static Result<StrictProfileImportTrustContext, SignedProfilePackError> make(const ProfileTrustManifest& manifest,
                                                                                std::string manifestSHA256);

    // The store that the signed catalog is loaded against.
    const ProfileTrustStore& catalogTrustStore() const { return store; }

    bool operator==(const StrictProfileImportTrustContext&) const = default;
};

}  // namespace vesk
