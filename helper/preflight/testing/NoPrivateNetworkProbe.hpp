#pragma once
// A network probe for tests whose sessions pin no local network.

#include <string>
#include <vector>

#include "helper/preflight/RuntimeNetworkProbe.hpp"

namespace vesk {

// Sees no private resolver, no private route and no firewall in the way: a built-in local-network
// session is refused, and no other session is watched for either.
class NoPrivateNetworkProbe final : public RuntimeNetworkProbe {
public:
    std::vector<std::string> privateRFC1918Resolvers() override { return {}; }
    std::vector<OperatorLocalRouteBinding> privateRFC1918RouteBindings(const std::string&) override { return {}; }
    std::optional<std::string> hostFirewallObstacle(const std::string&, const std::string&) override { return std::nullopt; }
};

}  // namespace vesk
