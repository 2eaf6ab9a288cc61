#pragma once
// The policy a session runs under (an identified list of allowed services over
// a default deny), and its compiled form for one session: the enforcement
// plan with its PF anchor and table, opened destinations per plane, the
// restricted DNS plan, safety flags, an optional operator control channel,
// the reference traces that prove it and the rendered PF rules.

#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSessionPlan.hpp"
#include "VeskCore/policy/DNSObservation.hpp"
#include "VeskCore/policy/OperatorControlChannel.hpp"
#include "VeskCore/policy/PolicyReferenceTraces.hpp"
#include "VeskCore/policy/PolicyValueTypes.hpp"

namespace vesk {

struct ForensicProfile {
    std::string id;
    std::string name;
    DefaultAction defaultAction = DefaultAction::deny;
    std::vector<ServiceRule> services;  // in profile order

    bool operator==(const ForensicProfile&) const = default;
};
VESK_FIELDS(ForensicProfile, id, name, defaultAction, services)
VESK_DECLARE_CODER(ForensicProfile)

struct EnforcementPlan {
    std::string profileID;
    std::string policyHash;  // of the profile the plan was compiled from
    std::string anchorName;
    std::string tableName;  // PF table of the downstream device's allowed addresses
    std::vector<AllowedDestination> allowedDestinations;
    std::vector<AllowedDestination> macControlPlaneDestinations;
    RestrictedDNSPlan restrictedDNSPlan;
    std::string controlledInterfaceName;
    std::string sessionSubnetCIDR;
    std::vector<PolicyNegativeTrace> negativeTraces;
    DefaultAction defaultAction = DefaultAction::deny;
    bool ipv6BlockedInMVP = false;
    bool externalDNSBlocked = false;
    bool dotBlocked = false;
    bool directIPRequiresDNSAttribution = false;
    // Mac system services let through by an allowlist the plan does not list.
    bool hiddenMacSystemAllowlist = false;
    std::optional<OperatorControlChannel> operatorControlChannel;
    std::vector<PFReferencePolicyTrace> pfReferencePolicyMatrix;
    std::vector<ShellReferenceServiceTrace> shellReferenceServiceTraces;
    std::string pfRules;  // the ruleset text loaded into the anchor

    bool operator==(const EnforcementPlan&) const = default;
};
VESK_FIELDS(EnforcementPlan, profileID, policyHash, anchorName, tableName, allowedDestinations,
            macControlPlaneDestinations, restrictedDNSPlan, controlledInterfaceName, sessionSubnetCIDR, negativeTraces,
            defaultAction, ipv6BlockedInMVP, externalDNSBlocked, dotBlocked, directIPRequiresDNSAttribution,
            hiddenMacSystemAllowlist, operatorControlChannel, pfReferencePolicyMatrix, shellReferenceServiceTraces,
            pfRules)
VESK_DECLARE_CODER(EnforcementPlan)

}  // namespace vesk
