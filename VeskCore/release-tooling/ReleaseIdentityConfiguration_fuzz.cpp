// Any bytes as a release identity document: one configuration or exactly one
// error, never a crash; an accepted configuration answers every derived value,
// its digest is well formed and the same on every read, and it renders all
// seven artifacts without error.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/release-tooling/ReleaseIdentityRendering.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = vesk::ReleaseIdentityConfiguration::parse(bytes);
    if (!result) return 0;
    const auto& configuration = result.value();
    const auto identity = configuration.identity();
    if (identity.helperLabel != identity.helperBundleID) std::abort();
    const auto digest = configuration.configurationSHA256();
    if (!vesk::StableHash::isHexDigest(digest) || digest != configuration.configurationSHA256()) std::abort();
    for (const auto artifact : vesk::allCases<vesk::ReleaseIdentityArtifact>())
        if (!vesk::ReleaseIdentityRendering::render(artifact, configuration)) std::abort();
    return 0;
}
