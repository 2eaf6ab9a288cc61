/*
 * Builds profile effects and reports how two of them differ in the operator's terms. The factory
 * sorts the three text lists, so effects built from the same entries in another order compare
 * equal. A comparison first turns both effects into parallel lists of field texts and then walks
 * them side by side. The presets go through the same factory and are kept as constants, of which
 * callers get copies.
 */
#include "VeskCore/contract/OperatorProfileEffect.hpp"

#include <algorithm>

namespace vesk {
namespace {

// Takes the list by value, so a caller that moves its list in has it sorted without copying the
// strings.
std::vector<std::string> sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// Puts ", " between elements only: an empty list gives "" and a single element gives itself.
// Elements are not escaped, so {"a", "b"} and {"a, b"} give the same text.
std::string joined(const std::vector<std::string>& list) {
    std::string text;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text += ", ";
        text += list[i];
    }
    return text;
}

std::string flag(bool value) { return value ? "true" : "false"; }

// The eight compared fields as texts, in their fixed order.
std::vector<std::pair<OperatorProfileEffectField, std::string>> comparedTexts(const OperatorProfileEffect& e) {
    using F = OperatorProfileEffectField;
    // The order here is the order of the reported differences. Identity, version, display name,
    // trust tier and fingerprint are left out, so a change in them alone reports nothing.
    return {
        {F::mode, std::string(rawValue(e.mode))},
        {F::dnsRole, std::string(rawValue(e.dnsRole))},
        {F::allowsAllIPv4, flag(e.allowsAllIPv4)},
        {F::selectedCIDRs, joined(e.selectedCIDRs)},
        {F::domainSuffixes, joined(e.domainSuffixes)},
        {F::resolverAddresses, joined(e.resolverAddresses)},
        {F::ipv6Blocked, flag(e.ipv6Blocked)},
        {F::expandedConfirmation, flag(e.requiresExpandedConfirmation)},
    };
}

}  // namespace

OperatorProfileEffect OperatorProfileEffect::make(std::string profileID, std::int64_t version, std::string displayName,
                                                  ProfileEffectMode mode, DNSRole dnsRole, bool allowsAllIPv4,
                                                  std::vector<std::string> selectedCIDRs,
                                                  std::vector<std::string> domainSuffixes,
                                                  std::vector<std::string> resolverAddresses, bool ipv6Blocked,
                                                  bool requiresExpandedConfirmation, OperatorTrustTier trustTier,
                                                  std::optional<std::string> publisherFingerprint) {
    // The values are matched to members by position, so they must follow the declaration order in
    // the struct. Neighbours of the same type, such as the three lists, could be swapped without a
    // compile error.
    return OperatorProfileEffect{std::move(profileID),
                                 version,
                                 std::move(displayName),
                                 mode,
                                 dnsRole,
                                 allowsAllIPv4,
                                 sorted(std::move(selectedCIDRs)),
                                 sorted(std::move(domainSuffixes)),
                                 sorted(std::move(resolverAddresses)),
                                 ipv6Blocked,
                                 requiresExpandedConfirmation,
                                 trustTier,
                                 std::move(publisherFingerprint)};
}

std::vector<OperatorProfileEffectDifference> OperatorProfileEffect::differences(const OperatorProfileEffect& previous) const {
    const auto before = comparedTexts(previous);
    const auto after = comparedTexts(*this);
    std::vector<OperatorProfileEffectDifference> result;
    // Both lists come from the same function, so index i is the same field in each. For modes
    // "apple_activation" before and "full_internet_ipv4" now, the entry holds them in that order.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (before[i].second != after[i].second) result.push_back({after[i].first, before[i].second, after[i].second});
    return result;
}

OperatorProfileEffect OperatorProfileEffect::appleActivation() {
    // Built once, on the first call; C++ makes this initialisation safe across threads.
    static const OperatorProfileEffect preset =
        make("first-forensic-profile", 1, "Apple Activation", ProfileEffectMode::appleActivation, DNSRole::enforcement,
             false, {}, {}, {}, true, false, OperatorTrustTier::builtIn, std::nullopt);
    return preset;
}

OperatorProfileEffect OperatorProfileEffect::fullInternetIPv4() {
    // Differs from the Apple preset in four compared fields: mode, DNS role, the all-IPv4 flag and
    // the expanded confirmation.
    static const OperatorProfileEffect preset =
        make("full-internet-ipv4", 1, "No Restriction Internet Access", ProfileEffectMode::fullInternetIPv4,
             DNSRole::observation, true, {}, {}, {}, true, true, OperatorTrustTier::builtIn, std::nullopt);
    return preset;
}

OperatorProfileEffect OperatorProfileEffect::localNetworkRFC1918() {
    // The three networks are already in ascending text order, so the factory's sort leaves them as
    // written.
    static const OperatorProfileEffect preset =
        make("local-network-rfc1918", 1, "Local Network (RFC 1918)", ProfileEffectMode::localSelectedNetworks,
             DNSRole::enforcement, false, {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}, {}, {}, true, true,
             OperatorTrustTier::builtIn, std::nullopt);
    return preset;
}

VESK_DEFINE_CODER(OperatorProfileEffectDifference)
VESK_DEFINE_CODER(OperatorProfileEffect)

}  // namespace vesk
