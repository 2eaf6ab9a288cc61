#pragma once
// The checked record from which the helper starts one controlled session:
// which session and profile, the USB interface facing the device, the
// interface carrying the upstream route, the device's DHCP lease time, and the
// runtime policy the session runtime script must enforce. A plan that exists
// has passed every check of the request, the fresh preflight, the session
// identifier, the lease and the policies; the helper launches nothing without one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"
#include "VeskCore/contract-runtime/OperatorLocalNetworkRuntimePolicy.hpp"
#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlanError.hpp"
#include "VeskCore/contract-runtime/OperatorServiceAllowlistRuntimePolicy.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

class OperatorRuntimeLaunchPlan {
public:
    // Lease bounds of the device's DHCP lease, in seconds (both included).
    static constexpr std::int64_t minimumLeaseTimeoutSeconds = 30;
    static constexpr std::int64_t maximumLeaseTimeoutSeconds = 300;
    // The script's mode of the built-in local-network profile; it is no
    // profile effect mode (a receipt records the profile as local_selected_networks).
    static constexpr std::string_view localPrivateNetworksMode = "local_private_networks";

    // preflightNotAuthorized when the request, the session identifier, the
    // preflight or the lease does not authorize the session;
    // localPolicyNotAuthorized when the policies do not bind the requested
    // profile (exactly the built-in policy for the built-in local-network
    // profile, none for the other built-in profiles, exactly one of the
    // requested profile for a signed one).
    static Result<OperatorRuntimeLaunchPlan, OperatorRuntimeLaunchPlanError> make(
        OperatorHelperRequest request, OperatorPreflightSnapshot preflight, std::string sessionID,
        std::optional<OperatorLocalNetworkRuntimePolicy> localNetworkPolicy,
        std::optional<OperatorServiceAllowlistRuntimePolicy> serviceAllowlistPolicy, std::int64_t leaseTimeoutSeconds);

    const std::string& sessionID() const { return sessionID_; }
    const std::string& profileID() const { return profileID_; }
    const std::string& phoneInterface() const { return phoneInterface_; }
    const std::string& upstreamInterface() const { return upstreamInterface_; }
    std::int64_t leaseTimeoutSeconds() const { return leaseTimeoutSeconds_; }
    const std::optional<OperatorLocalNetworkRuntimePolicy>& localNetworkPolicy() const { return localNetworkPolicy_; }
    const std::optional<OperatorServiceAllowlistRuntimePolicy>& serviceAllowlistPolicy() const {
        return serviceAllowlistPolicy_;
    }

    // The mode text of the script interface: "full_internet_ipv4",
    // "local_private_networks" (the built-in local-network profile),
    // "service_allowlist", "local_selected_networks" or "apple_activation".
    std::string profileMode() const;
    // The complete argument list of the session runtime script, each option
    // and its value in one argument (never passed through a shell).
    std::vector<std::string> arguments() const;
    // The DNS gate's policy identity (VESK_DNS_POLICY_ID): the profile
    // identifier, "-" and the policy's profile hash, or "-builtin".
    std::string dnsPolicyIdentity() const;

    bool operator==(const OperatorRuntimeLaunchPlan&) const = default;

private:
    OperatorRuntimeLaunchPlan() = default;

    std::string sessionID_;
    std::string profileID_;
    std::string phoneInterface_;
    std::string upstreamInterface_;
    std::int64_t leaseTimeoutSeconds_ = 0;
    std::optional<OperatorLocalNetworkRuntimePolicy> localNetworkPolicy_;
    std::optional<OperatorServiceAllowlistRuntimePolicy> serviceAllowlistPolicy_;
};

}  // namespace vesk
