#pragma once
// The signed profile catalog on disk: one file, "signed-profile-catalog-v1.json",
// in a directory that only the user may use, holding the signed bytes of every
// catalogued profile. Every load verifies each profile again; every save
// replaces the file atomically and durably through a temporary file.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/signed-profiles/ProfileTrustStore.hpp"
#include "VeskCore/signed-profiles/SignedProfileCatalog.hpp"
#include "VeskCore/signed-profiles/SignedProfileCatalogStorageError.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

namespace vesk::SignedProfileCatalogStorage {

inline constexpr std::string_view filename = "signed-profile-catalog-v1.json";
// The catalog file is refused unread above this size.
inline constexpr std::size_t maximumCatalogBytes = 16777216;

// Creates the root directory (one level, mode 0700) if it is missing, then
// checks that it is a real directory of the user's with mode 0700.
Result<void, SignedProfileCatalogStorageError> prepareRoot(const std::string& root,
                                                           FileCalls& calls = systemFileCalls());

// The catalog that the file under `root` holds, every profile verified again
// against the store, the capability sets and `now`; an empty catalog when the
// file does not exist. When the file cannot be loaded, or one stored profile
// no longer verifies, the result is `SignedProfileCatalog::unavailable` with
// the reason: it lists nothing and `save` refuses it, so the file is kept.
SignedProfileCatalog load(const std::string& root, const ProfileTrustStore& trustStore,
                          const SignedProfilePack::CapabilitySet& appCapabilities,
                          const SignedProfilePack::CapabilitySet& helperCapabilities, Date now,
                          FileCalls& calls = systemFileCalls());

// The signed bytes of each profile that a catalog file's text holds, in file
// order, after the envelope's shape, schema and encodings have been checked
// (nothing is verified yet).
Result<std::vector<Bytes>, SignedProfileCatalogStorageError> decodeEnvelope(const Bytes& content);

// Replaces the file under `root` with `catalog`, durably (the directory is
// synced after the rename). Refuses an unavailable catalog with the reason it
// could not be loaded, and a file that no load could read back (writeFailed),
// writing nothing. A failure before the rename leaves the old file intact; no
// failure leaves the temporary file behind. Saves run one at a time under a
// lock on the directory, and each first removes the temporary files of saves
// that died before their rename.
Result<void, SignedProfileCatalogStorageError> save(const SignedProfileCatalog& catalog, const std::string& root,
                                                    FileCalls& calls = systemFileCalls());

}  // namespace vesk::SignedProfileCatalogStorage
