#pragma once
// The profile effect card of the Session details tab: what the policy
// recorded for the shown session lets the device do, in plain words. It
// follows the retained session profile presentation, never the selection for
// the next session.

#include <optional>
#include <string>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"
#include "VeskDivezerava/presentation/ConsoleStatusValues.hpp"

namespace vesk {

// The one sentence per mode that says what a profile lets the device do
// (the start confirmation says the same). A local-network effect reads as the
// private-network mode only for the built-in RFC 1918 profile; any other
// local-network profile is scoped.
std::string profileModeDescription(const OperatorProfileEffect& effect);

struct ProfileEffectCardView {
    std::string displayName;
    std::string caption;
    // The chip and the card's tint use this mode's label and colour.
    ProfileEffectMode mode = ProfileEffectMode::appleActivation;
    std::string modeLabel;
    ColorRole modeColor = ColorRole::green;
    ColorRole modeChipTextColor = ColorRole::white;
    double tintOpacity = 0.08;
    std::string description;
    StatusLineView publisher;
    std::optional<StatusLineView> profileVersion;
    bool operator==(const ProfileEffectCardView&) const = default;
};
VESK_FIELDS(ProfileEffectCardView, displayName, caption, mode, modeLabel, modeColor, modeChipTextColor, tintOpacity, description, publisher, profileVersion)

// Absent while no session profile presentation is retained.
std::optional<ProfileEffectCardView> profileEffectCard(
    const std::optional<OperatorSessionViewModel::SessionProfilePresentation>& retained);

}  // namespace vesk
