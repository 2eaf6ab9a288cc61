#pragma once
// The effect of the profile the operator selected, as the console shows it
// and as a session start records it: an imported profile's own effect when
// the selection names it, else the built-in preset for the selection.

#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/signed-profiles/VerifiedSignedProfile.hpp"

namespace vesk {

// The first imported profile whose "signed:" + profile hash is `profileID`
// gives its effect; otherwise "full-internet-ipv4" and
// "local-network-rfc1918" give their presets and any other selection the
// Apple activation preset (also an imported profile since removed).
OperatorProfileEffect profileEffect(std::string_view profileID, const std::vector<VerifiedSignedProfile>& importedProfiles);

}  // namespace vesk
