#pragma once
// The seven build-time artifacts that carry the release identity into the
// controller and helper bundles, rendered byte for byte from a validated
// configuration. Writes no files: callers get the bytes.

#include <string>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/release-tooling/CanonicalPlistEncoder.hpp"
#include "VeskCore/release-tooling/ReleaseIdentityConfiguration.hpp"

namespace vesk {

VESK_ENUM(ReleaseIdentityArtifact,
          xcconfig,
          divezeravaInfoPlist,
          helperInfoPlist,
          helperLaunchdPlist,
          divezeravaEntitlements,
          helperEntitlements,
          configurationDigest)

namespace ReleaseIdentityRendering {

// The artifact's UTF-8 text, or the first value it cannot carry.
Result<std::string, ReleaseIdentityRenderingError> render(ReleaseIdentityArtifact artifact,
                                                         const ReleaseIdentityConfiguration& configuration);

// One "key = value" line per setting; refuses an empty value, a control or
// format character, "$(", "${", "//", "/*", "*/", "#" or a backslash, which
// the build system would expand or read as a comment.
Result<std::string, ReleaseIdentityRenderingError> buildSettingsText(
    const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace ReleaseIdentityRendering
}  // namespace vesk
