#pragma once
// The review-only quarantine on disk: local profiles with a valid signature by
// an unlisted publisher key, kept as write-once files beside their review
// records, with an append-only audit trail of one file per event, and judged
// anew against the current trust context whenever they are listed. A stored
// copy never becomes launchable.
//
// Layout under the root (directories 0700, files 0600, all the user's; h is
// the SHA-256 of the profile's signed bytes, 64 lowercase hexadecimal digits):
//   h.veskprofile                       the signed bytes as imported
//   h.review.json                       the QuarantinedLocalProfileReview
//   audit-v1/h.<UUID>.audit.json        one QuarantinedLocalProfileAuditEvent
//   .<final name>.<UUID>.tmp            only while a write-once file is created,
//                                       or after its writer died
//
// Every operation that writes holds an exclusive lock on the root while it
// runs; `store` first removes the temporary files of writers that died. The
// JSON files are written strict-readable (json::storedForm).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/signed-profiles/QuarantinedLocalProfileReview.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"
#include "VeskCore/signed-profiles/StrictProfileImportTrustContext.hpp"

namespace vesk::QuarantinedLocalProfileStore {

using Error = QuarantinedLocalProfileStoreError;
using Capabilities = SignedProfilePack::CapabilitySet;

// Every read under the root is capped at this many bytes.
inline constexpr std::size_t maximumReadBytes = 262144;

// Creates the root (one level, mode 0700) if it is missing, then checks it.
Result<void, Error> prepareRoot(const std::string& root, FileCalls& calls = systemFileCalls());

// Stores a review-only local profile (tier local_untrusted, mode
// local_selected_networks, `profileHash` the SHA-256 of `bytes`) with its
// review and two audit events; returns the review. Storing the same bytes
// under the same trust context again writes no file but the two events.
Result<QuarantinedLocalProfileReview, Error> store(std::span<const std::uint8_t> bytes,
                                                   const VerifiedSignedProfile& profile, const std::string& root,
                                                   const StrictProfileImportTrustContext& trustContext,
                                                   FileCalls& calls = systemFileCalls());

// Judges the entry h and records the judgement in its audit trail.
Result<QuarantinedLocalProfileRevalidation, Error> revalidate(const std::string& contentHash, const std::string& root,
                                                              const StrictProfileImportTrustContext& strictTrustContext,
                                                              const Capabilities& appCapabilities,
                                                              const Capabilities& helperCapabilities, Date now,
                                                              FileCalls& calls = systemFileCalls());

// Judges the entry h without writing anything.
Result<QuarantinedLocalProfileRevalidation, Error> inspect(const std::string& contentHash, const std::string& root,
                                                           const StrictProfileImportTrustContext& strictTrustContext,
                                                           const Capabilities& appCapabilities,
                                                           const Capabilities& helperCapabilities, Date now,
                                                           FileCalls& calls = systemFileCalls());

// Judges every entry, by content hash ascending, without writing anything; an
// entry that cannot be read lists as incomplete.
Result<std::vector<QuarantinedLocalProfileInspection>, Error> inspectAll(
    const std::string& root, const StrictProfileImportTrustContext& strictTrustContext,
    const Capabilities& appCapabilities, const Capabilities& helperCapabilities, Date now,
    FileCalls& calls = systemFileCalls());

// Appends the event that the operator opened the review.
Result<void, Error> recordReviewOpened(const QuarantinedLocalProfileReview& review, const std::string& root, Date now,
                                       FileCalls& calls = systemFileCalls());

// Appends the event that a launch of the quarantined profile was refused.
Result<void, Error> recordLaunchDenied(const QuarantinedLocalProfileReview& review, const std::string& root, Date now,
                                       FileCalls& calls = systemFileCalls());

// Removes the entry's two files (profile first), recording the request and
// the outcome in the audit trail; reconciliationRequired when it stopped after
// changing the quarantine or could not complete the trail.
Result<void, Error> deleteEntry(const QuarantinedLocalProfileReview& review, const std::string& root, Date now,
                                FileCalls& calls = systemFileCalls());

}  // namespace vesk::QuarantinedLocalProfileStore
