#pragma once
// The set of forensic profiles an operator chooses a policy from: built-in
// profiles (supplied by the application each time, identified by identifier
// alone) and custom validated packs (identified by identifier and version).
// A plain value: construction enforces the identity rules between the two
// groups, and an import returns a new catalog, never changing the receiver.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/policy/ForensicProfile.hpp"
#include "VeskCore/policy/ProfilePackValidator.hpp"

namespace vesk {

// Identifiers compare as Unicode text: canonically equivalent spellings are
// one identifier (letter case still counts).
struct ProfileCatalogKey {
    std::string profileID;
    std::int64_t version = 0;

    bool operator==(const ProfileCatalogKey& other) const;
    // Catalog order: identifier (canonically composed, by scalar value), then version.
    bool operator<(const ProfileCatalogKey& other) const;
};
VESK_FIELDS(ProfileCatalogKey, profileID, version)
VESK_DECLARE_CODER(ProfileCatalogKey)

struct BuiltInProfileRecord {
    ProfileCatalogKey key;
    std::string profileHash;  // as the supplier states it; carried and compared, never recomputed
    ForensicProfile profile;

    bool operator==(const BuiltInProfileRecord&) const = default;
};
VESK_FIELDS(BuiltInProfileRecord, key, profileHash, profile)
VESK_DECLARE_CODER(BuiltInProfileRecord)

// One entry as the catalog hands it out: a built-in or an imported pack.
class ProfileCatalogRecord {
public:
    static ProfileCatalogRecord builtInReadOnly(BuiltInProfileRecord record) { return ProfileCatalogRecord(std::move(record)); }
    static ProfileCatalogRecord customLocallyReviewed(ValidatedProfilePack pack) { return ProfileCatalogRecord(std::move(pack)); }

    ProfileCatalogKey key() const;
    // The contents of the entry's case, or nullptr for the other case.
    const BuiltInProfileRecord* builtIn() const { return std::get_if<BuiltInProfileRecord>(&entry_); }
    const ValidatedProfilePack* custom() const { return std::get_if<ValidatedProfilePack>(&entry_); }

    bool operator==(const ProfileCatalogRecord&) const = default;

private:
    explicit ProfileCatalogRecord(std::variant<BuiltInProfileRecord, ValidatedProfilePack> entry) : entry_(std::move(entry)) {}
    std::variant<BuiltInProfileRecord, ValidatedProfilePack> entry_;
};

VESK_ENUM_RAW(ProfileCatalogConfigurationError,
              (duplicateBuiltInIdentifier, "duplicate_builtin_identifier"),
              (invalidBuiltInProfileIdentity, "invalid_builtin_profile_identity"),
              (customBuiltInIdentifierCollision, "custom_builtin_identifier_collision"),
              (duplicateCustomKey, "duplicate_custom_key"),
              (invalidCustomProfileIdentity, "invalid_custom_profile_identity"))

// What importing one pack decided.
struct ProfileCatalogImportOutcome {
    // Added; the other versions already held, ascending, without the new one.
    struct ImportedNewVersion {
        std::vector<std::int64_t> existingVersions;
        bool operator==(const ImportedNewVersion&) const = default;
    };
    // The same identifier and version is held with another hash; nothing added.
    struct SameVersionHashConflict {
        std::string existingHash;
        bool operator==(const SameVersionHashConflict&) const = default;
    };
    // The identifier is this built-in's; nothing added.
    struct BuiltInIdentifierCollision {
        BuiltInProfileRecord builtIn;
        bool operator==(const BuiltInIdentifierCollision&) const = default;
    };
    // The pack's identifier differs from its profile's; nothing added.
    struct InvalidProfileIdentity {
        bool operator==(const InvalidProfileIdentity&) const = default;
    };
    // Added as the only version of its identifier.
    struct ImportedNewProfile {
        bool operator==(const ImportedNewProfile&) const = default;
    };
    // The same identifier, version and hash is already held; nothing added.
    struct AlreadyImported {
        bool operator==(const AlreadyImported&) const = default;
    };

    std::variant<ImportedNewVersion, SameVersionHashConflict, BuiltInIdentifierCollision, InvalidProfileIdentity,
                 ImportedNewProfile, AlreadyImported>
        value;

    bool operator==(const ProfileCatalogImportOutcome&) const = default;
};

class ProfileCatalog {
public:
    // The catalog, or the first identity rule broken: every built-in is
    // checked, in order, before any custom pack.
    static Result<ProfileCatalog, ProfileCatalogConfigurationError> make(
        const std::vector<BuiltInProfileRecord>& builtIns, const std::vector<ValidatedProfilePack>& customPacks);

    // The entry with this identifier and version, if any; a built-in answers
    // only for its own version.
    std::optional<ProfileCatalogRecord> record(const std::string& profileID, std::int64_t version) const;

    // Every entry of both groups, by identifier, then version (9 before 10).
    std::vector<ProfileCatalogRecord> records() const;

    struct ImportResult;
    // What adding `pack` decides, with the catalog after it; never fails.
    ImportResult importing(const ValidatedProfilePack& pack) const;

    bool operator==(const ProfileCatalog&) const = default;

private:
    ProfileCatalog() = default;

    // Built-ins under the canonical composition of their identifier.
    std::map<std::string, BuiltInProfileRecord> builtIns_;
    std::map<ProfileCatalogKey, ValidatedProfilePack> customs_;
};

struct ProfileCatalog::ImportResult {
    ProfileCatalogImportOutcome outcome;
    ProfileCatalog catalog;

    bool operator==(const ImportResult&) const = default;
};
using ProfileCatalogImportResult = ProfileCatalog::ImportResult;

}  // namespace vesk

// Keys hash over the canonical composition of the identifier, then the version,
// so that equal keys hash alike.
template <>
struct std::hash<vesk::ProfileCatalogKey> {
    std::size_t operator()(const vesk::ProfileCatalogKey& key) const noexcept;
};
