/*
 * Resolves a selection string to an effect by trying the imported profiles in list order first and
 * the fixed presets after them; it keeps no state.
 */
#include "VeskDivezerava/core/ProfileEffect.hpp"

#include "VeskCore/contract/OperatorHelperXPCContract.hpp"

namespace vesk {

OperatorProfileEffect profileEffect(std::string_view profileID, const std::vector<VerifiedSignedProfile>& importedProfiles) {
    // 7 is the length of "signed:", so a bare hash matches nothing here.
    for (const auto& profile : importedProfiles)
        if (profileID.starts_with("signed:") && profileID.substr(7) == profile.profileHash) return profile.effect;
    if (profileID == OperatorHelperXPCContract::fullInternetIPv4ProfileID) return OperatorProfileEffect::fullInternetIPv4();
    if (profileID == OperatorHelperXPCContract::localNetworkRFC1918ProfileID)
        return OperatorProfileEffect::localNetworkRFC1918();
    return OperatorProfileEffect::appleActivation();
}

}  // namespace vesk
