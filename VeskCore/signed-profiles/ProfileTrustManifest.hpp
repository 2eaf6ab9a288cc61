#pragma once
// The trust manifest "VeskProfileTrust.json" in the controller's bundle: the
// publisher keys whose signed profiles the system accepts. The programs hold
// no publisher key of their own; every trusted key comes from this file.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/signed-profiles/ProfileTrustStore.hpp"
#include "VeskCore/signed-profiles/SignedProfilePackError.hpp"

namespace vesk {

// Why a trust manifest file gave no store: the file could not be read (its
// system error kept), it is not a manifest document (the decoder's error
// kept), or it is too large or breaks the strict rules.
struct ProfileTrustManifestLoadError {
    std::variant<BoundedFileReader::Error, json::DecodeError, SignedProfilePackError> cause;

    // True when no file exists at the location.
    bool isFileMissing() const;
    // One line for logs: the pack error's code, the decoder's message or the system error.
    std::string describe() const;

    bool operator==(const ProfileTrustManifestLoadError&) const = default;
};

struct ProfileTrustManifest {
    // The manifest bytes read are capped; a larger file is refused unread.
    static constexpr std::size_t maximumBytes = 65536;

    std::int64_t version = 1;  // JSON key "schema_version"; must be 1
    std::vector<ProfileTrustKey> keys;

    // The initializer: sorts the keys by key id (stable). Decoding keeps the file's order.
    static ProfileTrustManifest make(std::int64_t version, std::vector<ProfileTrustKey> keys);

    // Reads the manifest file at `path` (at most 65536 bytes, a regular file,
    // no final symbolic link), decodes it and returns its strict store.
    static Result<ProfileTrustStore, ProfileTrustManifestLoadError> loadStrict(const std::string& path);

    // The store of these keys with untrusted local import off; invalidPolicy
    // unless the version is 1, no key id repeats, and every entry has a
    // non-empty id and a public key of strict base64 for exactly 32 bytes.
    Result<ProfileTrustStore, SignedProfilePackError> strictTrustStore() const;

    bool operator==(const ProfileTrustManifest&) const = default;
};
inline auto jsonFields(json::Tag<ProfileTrustManifest>) {
    using R = ProfileTrustManifest;
    return json::fields(json::field("schema_version", &R::version), json::field("keys", &R::keys));
}
VESK_CHECK_ALL_FIELDS(ProfileTrustManifest)
VESK_DECLARE_CODER(ProfileTrustManifest)

}  // namespace vesk
