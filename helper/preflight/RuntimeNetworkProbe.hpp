#pragma once
// The local network a built-in local-network session pins, as the session
// runtime asks for it: the private (RFC 1918) resolvers and routes of the Mac.

#include <memory>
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
};

using RuntimeNetworkProbePtr = std::shared_ptr<RuntimeNetworkProbe>;

}  // namespace vesk
