/*
 * Gives each way a catalog load or save can fail an enumerator paired with a text code.
 */
#pragma once
// The stable codes with which loading or saving the signed profile catalog
// file fails.

#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

// Codes are not split between loading and saving: both report root and catalog file faults, and
// saving an unavailable catalog returns its load error, so save can answer verificationFailed.
VESK_ENUM_RAW(SignedProfileCatalogStorageError,
              (rootMissing, "root_missing"),
              (rootNotDirectory, "root_not_directory"),
              (rootSymlink, "root_symlink"),
              (rootInsecurePermissions, "root_insecure_permissions"),
              (catalogSymlink, "catalog_symlink"),
              (catalogNotRegular, "catalog_not_regular"),
              (catalogInsecurePermissions, "catalog_insecure_permissions"),
              (corruptEnvelope, "corrupt_envelope"),
              (unsupportedEnvelope, "unsupported_envelope"),
              (verificationFailed, "verification_failed"),
              (catalogInvalid, "catalog_invalid"),
              (readFailed, "read_failed"),
              (writeFailed, "write_failed"))

}  // namespace vesk
