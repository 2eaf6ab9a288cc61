#pragma once
// Checks a release manifest read by the strict document reader, either as a
// template (every release-specific value still a placeholder) or as a
// candidate (real, well-formed values whose derived hashes recompute). Pure:
// the caller hands in the tree.

#include <cstdint>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/policy/ProfilePackRawValue.hpp"
#include "VeskCore/release-tooling/ReleaseManifest.hpp"

namespace vesk {

VESK_ENUM_RAW(ReleaseManifestValidationMode, (templateManifest, "template"), (candidate, "candidate"))

// Cases in the order their checks run.
VESK_ENUM(ReleaseManifestValidationError,
          invalidRoot,
          unknownOrMissingField,
          fieldMustBeString,
          fieldMustBeInteger,
          fixedValueMismatch,
          unresolvedCandidateField,
          invalidCandidateIdentity,
          invalidCandidateEvidence)

namespace ReleaseManifestValidator {

// The whole manifest, or the first rule of the shape, the fixed values or
// the mode that it breaks.
Result<ReleaseManifest, ReleaseManifestValidationError> validate(const ProfilePackRawValue& tree,
                                                                 ReleaseManifestValidationMode mode);

// The hash that binds controller and helper builds to the identities by which
// they accept each other and to the helper wire protocol.
std::string divezeravaHelperBindingHash(std::string_view divezeravaSHA256, std::string_view helperSHA256,
                                        std::string_view appBundleID, std::string_view helperBundleID,
                                        std::string_view helperLabel, std::string_view teamID,
                                        std::string_view appRequirement, std::string_view helperRequirement,
                                        std::string_view wireFamily, std::int64_t wireMajor);

// The hash that binds the uninstall artifact and the recovery packet to one
// controller-helper binding.
std::string recoveryScopeHash(std::string_view uninstallArtifactSHA256, std::string_view recoveryPacketSHA256,
                              std::string_view divezeravaHelperBindingHash);

}  // namespace ReleaseManifestValidator
}  // namespace vesk
