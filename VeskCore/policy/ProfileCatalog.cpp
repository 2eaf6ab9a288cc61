/*
 * Decides which profile identities may stand side by side in a catalog, and answers lookups,
 * listings and imports over them. Built-ins are keyed by identifier alone and custom packs by
 * identifier and version, so a built-in shuts out custom packs of its identifier at any version.
 * Comparison, map keys and hashes go through profileText, which must give equivalent spellings one
 * sort key. make fills both maps or stops at the first broken rule; importing applies the same
 * rules to one pack and works on a copy.
 */
#include "VeskCore/policy/ProfileCatalog.hpp"

#include <algorithm>
#include <tuple>

#include "VeskCore/foundations/ProfileTextOrder.hpp"

namespace vesk {

bool ProfileCatalogKey::operator==(const ProfileCatalogKey& other) const {
    return version == other.version && profileText::equivalent(profileID, other.profileID);
}

// customs_ finds duplicates by this order alone, never by operator==, so the two must agree on
// which keys are equal.
bool ProfileCatalogKey::operator<(const ProfileCatalogKey& other) const {
    const std::string mine = profileText::sortKey(profileID), theirs = profileText::sortKey(other.profileID);
    return std::tie(mine, version) < std::tie(theirs, other.version);
}

ProfileCatalogKey ProfileCatalogRecord::key() const {
    if (const BuiltInProfileRecord* record = builtIn()) return record->key;
    // The entry holds one of two cases, so custom() is not null once builtIn() has returned null.
    const ValidatedProfilePack& pack = *custom();
    return ProfileCatalogKey{pack.profileID, pack.version};
}

Result<ProfileCatalog, ProfileCatalogConfigurationError> ProfileCatalog::make(
    const std::vector<BuiltInProfileRecord>& builtIns, const std::vector<ValidatedProfilePack>& customPacks) {
    using Error = ProfileCatalogConfigurationError;
    ProfileCatalog catalog;
    for (const BuiltInProfileRecord& record : builtIns) {
        if (!profileText::equivalent(record.key.profileID, record.profile.id))
            return fail(Error::invalidBuiltInProfileIdentity);
        // The version is not in the map key: one identifier supplied at versions 1 and 2 is a
        // duplicate here, while custom packs may hold both.
        if (!catalog.builtIns_.emplace(profileText::sortKey(record.key.profileID), record).second)
            return fail(Error::duplicateBuiltInIdentifier);
    }
    for (const ValidatedProfilePack& pack : customPacks) {
        if (!profileText::equivalent(pack.profileID, pack.profile.id)) return fail(Error::invalidCustomProfileIdentity);
        if (catalog.builtIns_.contains(profileText::sortKey(pack.profileID)))
            return fail(Error::customBuiltInIdentifierCollision);
        if (!catalog.customs_.emplace(ProfileCatalogKey{pack.profileID, pack.version}, pack).second)
            return fail(Error::duplicateCustomKey);
    }
    return catalog;
}

std::optional<ProfileCatalogRecord> ProfileCatalog::record(const std::string& profileID, std::int64_t version) const {
    const auto builtIn = builtIns_.find(profileText::sortKey(profileID));
    // A built-in held at another version falls through to the custom lookup, which finds nothing
    // because no custom pack can share its identifier.
    if (builtIn != builtIns_.end() && builtIn->second.key.version == version)
        return ProfileCatalogRecord::builtInReadOnly(builtIn->second);
    const auto custom = customs_.find(ProfileCatalogKey{profileID, version});
    if (custom != customs_.end()) return ProfileCatalogRecord::customLocallyReviewed(custom->second);
    return std::nullopt;
}

std::vector<ProfileCatalogRecord> ProfileCatalog::records() const {
    std::vector<ProfileCatalogRecord> entries;
    entries.reserve(builtIns_.size() + customs_.size());
    for (const auto& [id, record] : builtIns_) entries.push_back(ProfileCatalogRecord::builtInReadOnly(record));
    for (const auto& [key, pack] : customs_) entries.push_back(ProfileCatalogRecord::customLocallyReviewed(pack));
    // Each map is already in order, but the groups were appended one after the other: built-in "b"
    // followed by customs "a" and "c" becomes a, b, c.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ProfileCatalogRecord& a, const ProfileCatalogRecord& b) { return a.key() < b.key(); });
    return entries;
}

ProfileCatalog::ImportResult ProfileCatalog::importing(const ValidatedProfilePack& pack) const {
    using Outcome = ProfileCatalogImportOutcome;
    if (!profileText::equivalent(pack.profileID, pack.profile.id)) return {Outcome{Outcome::InvalidProfileIdentity{}}, *this};
    const auto builtIn = builtIns_.find(profileText::sortKey(pack.profileID));
    if (builtIn != builtIns_.end()) return {Outcome{Outcome::BuiltInIdentifierCollision{builtIn->second}}, *this};
    const ProfileCatalogKey key{pack.profileID, pack.version};
    const auto held = customs_.find(key);
    if (held != customs_.end()) {
        // Only the stated hashes are compared here, not the profiles' contents.
        if (held->second.profileHash == pack.profileHash) return {Outcome{Outcome::AlreadyImported{}}, *this};
        return {Outcome{Outcome::SameVersionHashConflict{held->second.profileHash}}, *this};
    }
    // Gathered before the pack is added, so the list leaves out its version: importing 2 where 1
    // and 3 are held reports {1, 3}.
    std::vector<std::int64_t> versions;
    for (const auto& [heldKey, heldPack] : customs_)
        if (profileText::equivalent(heldKey.profileID, pack.profileID)) versions.push_back(heldKey.version);
    std::sort(versions.begin(), versions.end());
    ProfileCatalog updated = *this;
    updated.customs_.emplace(key, pack);
    if (versions.empty()) return {Outcome{Outcome::ImportedNewProfile{}}, std::move(updated)};
    return {Outcome{Outcome::ImportedNewVersion{std::move(versions)}}, std::move(updated)};
}

}  // namespace vesk

std::size_t std::hash<vesk::ProfileCatalogKey>::operator()(const vesk::ProfileCatalogKey& key) const noexcept {
    const std::size_t id = std::hash<std::string>{}(vesk::profileText::sortKey(key.profileID));
    const std::size_t version = std::hash<std::int64_t>{}(key.version);
    return id ^ (version + 0x9e3779b97f4a7c15ULL + (id << 6) + (id >> 2));
}

namespace vesk {

VESK_DEFINE_CODER(ProfileCatalogKey)
VESK_DEFINE_CODER(BuiltInProfileRecord)

}  // namespace vesk
