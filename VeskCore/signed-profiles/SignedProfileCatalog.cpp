/*
 * Holds verified signed profiles in memory under their identifier and version, and works out what
 * importing another one would mean. An import leaves the catalog it is called on unchanged: it
 * returns the outcome, the catalog as it would be afterwards and the differences in effect, so the
 * caller decides whether to adopt the new catalog. A catalog can also be marked unavailable with a
 * reason; it then starts empty and takes no imported profile in.
 */
#include "VeskCore/signed-profiles/SignedProfileCatalog.hpp"

#include <cstdint>
#include <utility>

namespace vesk {
namespace {

SignedProfileCatalogKey keyOf(const VerifiedSignedProfile& profile) {
    return SignedProfileCatalogKey{profile.document.profileID, profile.document.version};
}

}  // namespace

SignedProfileCatalogOutcome SignedProfileCatalogOutcome::importedVersion(std::vector<std::int64_t> previousVersions,
                                                                         bool effectChanged) {
    SignedProfileCatalogOutcome outcome(Kind::importedVersion);
    outcome.previousVersions_ = std::move(previousVersions);
    outcome.effectChanged_ = effectChanged;
    return outcome;
}

// Two entries with the same identifier and version reject the whole list, even if their contents
// are equal. The key is copied out before the entry is moved into the map.
Result<SignedProfileCatalog, SignedProfilePackError> SignedProfileCatalog::fromEntries(
    std::vector<VerifiedSignedProfile> entries) {
    SignedProfileCatalog catalog;
    for (auto& entry : entries) {
        SignedProfileCatalogKey key = keyOf(entry);
        if (!catalog.entries_.try_emplace(std::move(key), std::move(entry)).second)
            return fail(SignedProfilePackError::invalidPolicy);
    }
    return catalog;
}

SignedProfileCatalog SignedProfileCatalog::unavailable(SignedProfileCatalogStorageError reason) {
    SignedProfileCatalog catalog;
    catalog.unavailableReason_ = reason;
    return catalog;
}

// A held key is never replaced: an equal hash means already imported, a different one is a
// conflict, and both return an unchanged copy.
SignedProfileCatalogImport SignedProfileCatalog::importing(const VerifiedSignedProfile& profile) const {
    const SignedProfileCatalogKey key = keyOf(profile);
    if (auto held = entries_.find(key); held != entries_.end()) {
        return SignedProfileCatalogImport{held->second.profileHash == profile.profileHash
                                              ? SignedProfileCatalogOutcome::alreadyImported()
                                              : SignedProfileCatalogOutcome::sameVersionHashConflict(),
                                          *this,
                                          {}};
    }

    // The map is ordered by identifier and then version, so the held versions
    // of this identifier form one ascending run.
    std::vector<std::int64_t> previousVersions;
    const VerifiedSignedProfile* highest = nullptr;
    // Starting from the smallest possible version includes negative ones. With versions 1 and 3
    // held and 2 imported, the list becomes 1, 3 and the effect is compared with version 3, the
    // highest held, not with the nearest lower one.
    for (auto it = entries_.lower_bound(SignedProfileCatalogKey{key.profileID, INT64_MIN});
         it != entries_.end() && it->first.profileID == key.profileID; ++it) {
        previousVersions.push_back(it->first.version);
        highest = &it->second;
    }
    std::vector<OperatorProfileEffectDifference> differences;
    if (highest != nullptr) differences = profile.effect.differences(highest->effect);

    SignedProfileCatalog next = *this;
    // An unavailable catalog still gets an outcome, but its copy stays without the profile.
    if (next.isAvailable()) next.entries_.emplace(key, profile);
    if (previousVersions.empty()) return SignedProfileCatalogImport{SignedProfileCatalogOutcome::importedNew(), next, {}};
    const bool effectChanged = !differences.empty();
    return SignedProfileCatalogImport{
        SignedProfileCatalogOutcome::importedVersion(std::move(previousVersions), effectChanged), std::move(next),
        std::move(differences)};
}

// Copies the profiles in map order, by identifier and then by ascending version.
std::vector<VerifiedSignedProfile> SignedProfileCatalog::records() const {
    std::vector<VerifiedSignedProfile> list;
    list.reserve(entries_.size());
    for (const auto& [key, profile] : entries_) list.push_back(profile);
    return list;
}

std::optional<VerifiedSignedProfile> SignedProfileCatalog::record(const std::string& profileID,
                                                                  std::int64_t version) const {
    if (auto it = entries_.find(SignedProfileCatalogKey{profileID, version}); it != entries_.end()) return it->second;
    return std::nullopt;
}

VESK_DEFINE_CODER(SignedProfileCatalogKey)

}  // namespace vesk
