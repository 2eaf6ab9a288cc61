#pragma once
// The controller's set of verified, trusted signed profiles that the operator
// has imported and may launch. A plain value: importing returns a new catalog
// with an outcome that says what the import meant.
//
// A catalog is either available (what the catalog file holds, or a catalog
// built in code) or unavailable: the stand-in for a catalog file that could
// not be loaded. An unavailable catalog lists nothing, importing into it
// leaves it unavailable, and the catalog storage refuses to save it, so that a
// file holding profiles that no longer verify is never overwritten with a
// catalog that has silently dropped them.

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/signed-profiles/SignedProfileCatalogStorageError.hpp"
#include "VeskCore/signed-profiles/SignedProfilePackError.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"

namespace vesk {

struct SignedProfileCatalogKey {
    std::string profileID;
    std::int64_t version = 0;

    // By identifier (Unicode scalar order, which is UTF-8 byte order), then version.
    auto operator<=>(const SignedProfileCatalogKey&) const = default;
};
VESK_FIELDS(SignedProfileCatalogKey, profileID, version)
VESK_DECLARE_CODER(SignedProfileCatalogKey)

// What importing one verified profile meant.
class SignedProfileCatalogOutcome {
public:
    enum class Kind {
        importedVersion,          // a new version of a profile identifier the catalog held
        importedNew,              // the first version of a profile identifier
        alreadyImported,          // the same identifier and version with the same profile hash
        sameVersionHashConflict,  // the same identifier and version with another profile hash
    };

    static SignedProfileCatalogOutcome importedVersion(std::vector<std::int64_t> previousVersions, bool effectChanged);
    static SignedProfileCatalogOutcome importedNew() { return SignedProfileCatalogOutcome(Kind::importedNew); }
    static SignedProfileCatalogOutcome alreadyImported() { return SignedProfileCatalogOutcome(Kind::alreadyImported); }
    static SignedProfileCatalogOutcome sameVersionHashConflict() {
        return SignedProfileCatalogOutcome(Kind::sameVersionHashConflict);
    }

    Kind kind() const { return kind_; }
    // For importedVersion: the versions held before, ascending; empty otherwise.
    const std::vector<std::int64_t>& previousVersions() const { return previousVersions_; }
    // For importedVersion: whether the effect differs from the highest version held.
    bool effectChanged() const { return effectChanged_; }

    bool operator==(const SignedProfileCatalogOutcome&) const = default;

private:
    explicit SignedProfileCatalogOutcome(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::vector<std::int64_t> previousVersions_;
    bool effectChanged_ = false;
};

struct SignedProfileCatalogImport;

class SignedProfileCatalog {
public:
    // An empty, available catalog.
    SignedProfileCatalog() = default;

    // A catalog of the given profiles; fails with invalidPolicy when two share
    // an identifier and version (also when they are identical).
    static Result<SignedProfileCatalog, SignedProfilePackError> fromEntries(std::vector<VerifiedSignedProfile> entries);

    // The stand-in for a catalog file that could not be loaded, for `reason`.
    static SignedProfileCatalog unavailable(SignedProfileCatalogStorageError reason);

    bool isAvailable() const { return !unavailableReason_.has_value(); }
    // Why the catalog file could not be loaded; nothing for an available catalog.
    std::optional<SignedProfileCatalogStorageError> unavailableReason() const { return unavailableReason_; }

    // The catalog after importing `profile`, never failing: duplicates and
    // same-version conflicts are outcomes that return this catalog unchanged.
    // An unavailable catalog stays unavailable (and empty) after any import.
    SignedProfileCatalogImport importing(const VerifiedSignedProfile& profile) const;

    // Every profile, by identifier and then version, ascending.
    std::vector<VerifiedSignedProfile> records() const;
    // The profile under that key, or nothing.
    std::optional<VerifiedSignedProfile> record(const std::string& profileID, std::int64_t version) const;

    const std::map<SignedProfileCatalogKey, VerifiedSignedProfile>& entries() const { return entries_; }

    bool operator==(const SignedProfileCatalog&) const = default;

private:
    std::map<SignedProfileCatalogKey, VerifiedSignedProfile> entries_;
    std::optional<SignedProfileCatalogStorageError> unavailableReason_;
};

struct SignedProfileCatalogImport {
    SignedProfileCatalogOutcome outcome;
    SignedProfileCatalog catalog;
    // The new profile's effect against the highest version held before; empty
    // for every outcome but importedVersion.
    std::vector<OperatorProfileEffectDifference> effectDifferences;

    bool operator==(const SignedProfileCatalogImport&) const = default;
};

}  // namespace vesk
