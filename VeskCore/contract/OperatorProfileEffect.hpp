#pragma once
// What a policy profile does to a session, in the operator's terms, and the
// shared vocabulary of profile modes, DNS roles and publisher trust tiers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

VESK_ENUM_RAW(ProfileEffectMode,
              (appleActivation, "apple_activation"),
              (fullInternetIPv4, "full_internet_ipv4"),
              (localSelectedNetworks, "local_selected_networks"),
              (serviceAllowlist, "service_allowlist"))

VESK_ENUM_RAW(DNSRole, (enforcement, "enforcement"), (observation, "observation"))

VESK_ENUM_RAW(OperatorTrustTier,
              (builtIn, "built_in"),
              (official, "official"),
              (organization, "organization"),
              (localUntrusted, "local_untrusted"))

VESK_ENUM_RAW(OperatorProfileEffectField,
              (mode, "mode"),
              (dnsRole, "dns_role"),
              (allowsAllIPv4, "allows_all_ipv4"),
              (selectedCIDRs, "selected_cidrs"),
              (domainSuffixes, "domain_suffixes"),
              (resolverAddresses, "resolver_addresses"),
              (ipv6Blocked, "ipv6_blocked"),
              (expandedConfirmation, "expanded_confirmation"))

struct OperatorProfileEffectDifference {
    OperatorProfileEffectField field;
    std::string previous;
    std::string current;
    bool operator==(const OperatorProfileEffectDifference&) const = default;
};
VESK_FIELDS(OperatorProfileEffectDifference, field, previous, current)
VESK_DECLARE_CODER(OperatorProfileEffectDifference)

struct OperatorProfileEffect {
    std::string profileID;
    std::int64_t version = 0;
    std::string displayName;
    ProfileEffectMode mode = ProfileEffectMode::appleActivation;
    DNSRole dnsRole = DNSRole::enforcement;
    bool allowsAllIPv4 = false;
    std::vector<std::string> selectedCIDRs;
    std::vector<std::string> domainSuffixes;
    std::vector<std::string> resolverAddresses;
    bool ipv6Blocked = true;
    bool requiresExpandedConfirmation = false;
    OperatorTrustTier trustTier = OperatorTrustTier::builtIn;
    std::optional<std::string> publisherFingerprint;

    // The initializer: stores the three lists sorted ascending by text
    // (duplicates kept) and every other field unchanged. Decoding does not sort.
    static OperatorProfileEffect make(std::string profileID, std::int64_t version, std::string displayName,
                                      ProfileEffectMode mode, DNSRole dnsRole, bool allowsAllIPv4,
                                      std::vector<std::string> selectedCIDRs, std::vector<std::string> domainSuffixes,
                                      std::vector<std::string> resolverAddresses, bool ipv6Blocked,
                                      bool requiresExpandedConfirmation, OperatorTrustTier trustTier,
                                      std::optional<std::string> publisherFingerprint);

    // Every tier but localUntrusted may launch a session.
    bool canLaunch() const { return trustTier != OperatorTrustTier::localUntrusted; }

    // The fields, in their fixed order, whose texts differ between `previous`
    // (the earlier effect) and this one; identity fields are never compared.
    std::vector<OperatorProfileEffectDifference> differences(const OperatorProfileEffect& previous) const;

    // The built-in presets (each call returns a copy).
    static OperatorProfileEffect appleActivation();
    static OperatorProfileEffect fullInternetIPv4();
    static OperatorProfileEffect localNetworkRFC1918();

    bool operator==(const OperatorProfileEffect&) const = default;
};
VESK_FIELDS(OperatorProfileEffect, profileID, version, displayName, mode, dnsRole, allowsAllIPv4, selectedCIDRs,
            domainSuffixes, resolverAddresses, ipv6Blocked, requiresExpandedConfirmation, trustTier, publisherFingerprint)
VESK_DECLARE_CODER(OperatorProfileEffect)

}  // namespace vesk
