/*
 * Puts a session's recorded profile effect into words and display values. profileEffectCard copies
 * the retained presentation into a card and gets its description from profileModeDescription,
 * which chooses by mode and, for local networks, by profile ID as well. Neither function reads any
 * other state.
 */
#include "VeskDivezerava/presentation/ProfileEffectCard.hpp"

#include "VeskCore/contract/OperatorHelperXPCContract.hpp"

namespace vesk {

std::string profileModeDescription(const OperatorProfileEffect& effect) {
    switch (effect.mode) {
        case ProfileEffectMode::fullInternetIPv4:
            return "Broad mode: the device would be able to reach all IPv4 destinations and ports. DNS is recorded for "
                   "observation only; IPv6 remains blocked.";
        case ProfileEffectMode::localSelectedNetworks:
            // Only an exact match with the built-in ID earns the RFC 1918 wording; any other ID in
            // this mode falls to the scoped text below.
            if (effect.profileID == OperatorHelperXPCContract::localNetworkRFC1918ProfileID)
                return "Private-network mode: only RFC 1918 IPv4 destinations (10/8, 172.16/12 and 192.168/16) may be "
                       "reachable. Public IPv4, IPv6 and mDNS remain blocked. DNS uses only helper-detected private "
                       "resolvers.";
            return "Scoped mode: only explicitly selected CIDRs, resolvers and suffixes may be reachable. It does not "
                   "imply Internet or mDNS access.";
        case ProfileEffectMode::serviceAllowlist:
            return "Service-only mode: only signed service names may resolve through the restricted DNS gate. Direct IP "
                   "access, all other names, IPv6 and mDNS remain blocked.";
        // Leaves the switch for the strict text after it. A value outside the listed modes would
        // end there too, so an unknown mode is described as the most restrictive one.
        case ProfileEffectMode::appleActivation: break;
    }
    return "Strict default-deny: only approved activation services may pass after restricted DNS enforcement. IPv6 "
           "remains blocked.";
}

std::optional<ProfileEffectCardView> profileEffectCard(
    const std::optional<OperatorSessionViewModel::SessionProfilePresentation>& retained) {
    if (!retained) return std::nullopt;
    ProfileEffectCardView card;
    card.displayName = retained->effect.displayName;
    card.caption = "Policy recorded for this session. It does not change when the next-session selection changes.";
    card.mode = retained->effect.mode;
    // The label and both colours derive from card.mode, so it has to be assigned before them.
    card.modeLabel = modeLabel(card.mode);
    card.modeColor = modeColor(card.mode);
    card.modeChipTextColor = modeChipTextColor(card.mode);
    card.description = profileModeDescription(retained->effect);
    card.publisher = {"Publisher", retained->publisher, true};
    // Without a version label the line stays unset instead of appearing empty.
    if (retained->versionLabel) card.profileVersion = StatusLineView{"Profile version", *retained->versionLabel, true};
    return card;
}

}  // namespace vesk
