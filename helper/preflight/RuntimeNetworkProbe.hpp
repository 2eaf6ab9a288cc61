#pragma once
// What the session runtime asks of the Mac's network while a session runs:
// the private (RFC 1918) resolvers and routes a built-in local-network
// session pins, and whether the host firewall lets the phone's traffic pass.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract-runtime/OperatorLocalRouteBinding.hpp"

namespace vesk {

// The private (RFC 1918) resolvers and routes of the Mac, as observed now.
class RuntimeNetworkProbe {
public:
    virtual ~RuntimeNetworkProbe() = default;
    virtual std::vector<std::string> privateRFC1918Resolvers() = 0;
    virtual std::vector<OperatorLocalRouteBinding> privateRFC1918RouteBindings(const std::string& excludingInterface) = 0;
    // Why the host firewall would drop the phone's traffic between the two
    // interfaces, as the operator reads it (also when it cannot be read); nothing when it passes.
    virtual std::optional<std::string> hostFirewallObstacle(const std::string& phoneInterface, const std::string& upstreamInterface) = 0;
};

using RuntimeNetworkProbePtr = std::shared_ptr<RuntimeNetworkProbe>;

}  // namespace vesk
