// Any bytes as a JSON release manifest, in both modes: one manifest or exactly
// one error, never a crash. A manifest that passes as a template still holds
// a placeholder and so never passes as a candidate; an accepted candidate's
// derived hashes recompute to what it carries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"
#include "VeskCore/release-tooling/ReleaseManifestValidator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto tree = ProfilePackSourceDecoder::decode(bytes, ProfilePackSourceFormat::json);
    if (!tree) return 0;
    const auto asTemplate = ReleaseManifestValidator::validate(tree.value(), ReleaseManifestValidationMode::templateManifest);
    const auto asCandidate = ReleaseManifestValidator::validate(tree.value(), ReleaseManifestValidationMode::candidate);
    if (asTemplate && asCandidate) std::abort();
    if (asCandidate != ReleaseManifestValidator::validate(tree.value(), ReleaseManifestValidationMode::candidate))
        std::abort();
    if (asCandidate) {
        const auto& m = asCandidate.value();
        const auto binding = ReleaseManifestValidator::divezeravaHelperBindingHash(
            m.build.divezeravaSHA256, m.build.helperSHA256, m.identity.appBundleID, m.identity.helperBundleID,
            m.identity.helperLabel, m.identity.teamID, m.identity.appRequirement, m.identity.helperRequirement,
            m.protocolContract.wireFamily, m.protocolContract.wireMajor);
        if (binding != m.recovery.divezeravaHelperBindingHash) std::abort();
        if (ReleaseManifestValidator::recoveryScopeHash(m.recovery.uninstallArtifactSHA256,
                                                        m.recovery.recoveryPacketSHA256,
                                                        binding) != m.recovery.recoveryScopeHash)
            std::abort();
    }
    return 0;
}
