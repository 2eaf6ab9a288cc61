#pragma once
// The custom profiles of a profile catalog on disk: one file,
// "profile-catalog-v1.json", in a directory that only the user may use.
// Built-ins are never written; the caller supplies them on every load. Load
// trusts nothing in the file: it is parsed by the strict reader, every stored
// profile is validated again (its stated hash compared with the recomputed
// one) and the catalog is rebuilt through the catalog's construction rules.
// Save replaces the file atomically and durably through a temporary file,
// written so that the strict reader reads every text back unchanged.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/policy/ProfileCatalog.hpp"
#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"
#include "VeskCore/policy/ProfilePackValidator.hpp"

namespace vesk {

VESK_ENUM_RAW(ProfileCatalogStorageError,
              (rootMissing, "root_missing"),
              (rootNotDirectory, "root_not_directory"),
              (rootSymlink, "root_symlink"),
              (rootInsecurePermissions, "root_insecure_permissions"),
              (catalogSymlink, "catalog_symlink"),
              (catalogNotRegular, "catalog_not_regular"),
              (catalogInsecurePermissions, "catalog_insecure_permissions"),
              (corruptEnvelope, "corrupt_envelope"),
              (unsupportedEnvelope, "unsupported_envelope"),
              (semanticValidationFailed, "semantic_validation_failed"),
              (profileHashMismatch, "profile_hash_mismatch"),
              (readFailed, "read_failed"),
              (writeFailed, "write_failed"))

// A storage error, or (on load) the catalog's construction error.
using ProfileCatalogLoadError = std::variant<ProfileCatalogStorageError, ProfileCatalogConfigurationError>;

struct ProfileCatalogStorage {
    static constexpr std::string_view filename = "profile-catalog-v1.json";
    // The strict reader's limit bounds the whole file; save refuses a catalog
    // whose file would be larger, since no load could read it back.
    static constexpr std::size_t maximumFileBytes = ProfilePackSourceDecoder::maximumInputBytes;

    // The catalog of `builtIns` and the custom packs stored under `root`
    // (none when there is no file yet). The directory is never created.
    static Result<ProfileCatalog, ProfileCatalogLoadError> load(const std::string& root,
                                                                const std::vector<BuiltInProfileRecord>& builtIns,
                                                                FileCalls& calls = systemFileCalls());

    // Replaces the file under `root` with the catalog's custom packs. A
    // catalog that the next load would refuse, or read back as another one,
    // is refused (writeFailed) before anything is written. A failed save
    // leaves the previous file as it was and no temporary file. Saves run one
    // at a time under a lock on the directory, and each first removes the
    // temporary files of saves that died before their rename.
    static Result<void, ProfileCatalogStorageError> save(const ProfileCatalog& catalog, const std::string& root,
                                                         FileCalls& calls = systemFileCalls());

    // The stored form of one pack: a pack source document that the validator
    // reads back to an equal pack, with "profile_hash" always present. Compact
    // JSON with sorted keys, strict-readable.
    static std::string storedProfileText(const ValidatedProfilePack& pack);
};

}  // namespace vesk
