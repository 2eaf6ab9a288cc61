/*
 * Turns the trust manifest file into the store of publisher keys that verification consults.
 * Loading goes through a bounded read, JSON decoding and the strict rules in that order, and the
 * first failure ends it. Each stage's failure is kept in one variant, from which the error's own
 * methods later derive a log line or tell an absent file from an unreadable one.
 */
#include "VeskCore/signed-profiles/ProfileTrustManifest.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/ProfileTextOrder.hpp"

namespace vesk {

// Only ENOENT from the open counts as missing. A refused link or a permission error gives false,
// so callers can treat absence differently from a file that is there but unusable.
bool ProfileTrustManifestLoadError::isFileMissing() const {
    const auto* readError = std::get_if<BoundedFileReader::Error>(&cause);
    return readError != nullptr && readError->kind == BoundedFileReader::Error::Kind::openFailed &&
           readError->systemError == ENOENT;
}

std::string ProfileTrustManifestLoadError::describe() const {
    if (const auto* packError = std::get_if<SignedProfilePackError>(&cause)) return std::string(rawValue(*packError));
    if (const auto* decodeError = std::get_if<json::DecodeError>(&cause)) return decodeError->describe();
    // The other two alternatives have returned by now, so this std::get cannot throw for a variant
    // that holds a value.
    const auto& readError = std::get<BoundedFileReader::Error>(cause);
    if (readError.kind == BoundedFileReader::Error::Kind::notRegular) return "the trust manifest is not a regular file";
    return std::string("the trust manifest could not be read: ") + std::strerror(readError.systemError);
}

ProfileTrustManifest ProfileTrustManifest::make(std::int64_t version, std::vector<ProfileTrustKey> keys) {
    std::vector<std::pair<std::string, ProfileTrustKey>> keyed;
    keyed.reserve(keys.size());
    // std::move is only a cast here; the key is moved from inside emplace_back, after sortKey has
    // read its id.
    for (ProfileTrustKey& key : keys) keyed.emplace_back(profileText::sortKey(key.keyID), std::move(key));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ProfileTrustManifest manifest{version, {}};
    manifest.keys.reserve(keyed.size());
    for (auto& [sortKey, key] : keyed) manifest.keys.push_back(std::move(key));
    return manifest;
}

Result<ProfileTrustStore, ProfileTrustManifestLoadError> ProfileTrustManifest::loadStrict(const std::string& path) {
    auto bytes = BoundedFileReader::read(AT_FDCWD, path, maximumBytes);
    if (!bytes) {
        // A size overrun is reported as a pack error, not as a read error, so it has a code like
        // the rule violations do.
        if (bytes.error().kind == BoundedFileReader::Error::Kind::tooLarge)
            return fail(ProfileTrustManifestLoadError{SignedProfilePackError::inputTooLarge});
        return fail(ProfileTrustManifestLoadError{bytes.error()});
    }
    auto manifest = json::decode<ProfileTrustManifest>(bytes->asText());
    if (!manifest) return fail(ProfileTrustManifestLoadError{std::move(manifest).error()});
    auto store = manifest->strictTrustStore();
    if (!store) return fail(ProfileTrustManifestLoadError{store.error()});
    return std::move(store).value();
}

Result<ProfileTrustStore, SignedProfilePackError> ProfileTrustManifest::strictTrustStore() const {
    if (version != 1) return fail(SignedProfilePackError::invalidPolicy);
    // Canonically equivalent ids count as the same id.
    std::set<std::string> seen;
    // insert reports false for an id already seen. A repeat is refused even if one of the two
    // entries is revoked.
    for (const ProfileTrustKey& key : keys)
        if (!seen.insert(profileText::sortKey(key.keyID)).second) return fail(SignedProfilePackError::invalidPolicy);
    for (const ProfileTrustKey& key : keys) {
        if (key.keyID.empty()) return fail(SignedProfilePackError::invalidPolicy);
        const auto decoded = base64::decode(key.publicKey);
        if (!decoded || decoded->size() != 32) return fail(SignedProfilePackError::invalidPolicy);
    }
    // The false turns untrusted local import off, so a lookup of an unlisted key ends in
    // untrustedKey.
    return ProfileTrustStore{keys, false};
}

VESK_DEFINE_CODER(ProfileTrustManifest)

}  // namespace vesk
