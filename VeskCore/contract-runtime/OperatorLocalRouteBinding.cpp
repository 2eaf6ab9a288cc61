/*
 * Creates a route binding only from a network that passes the built-in RFC 1918 check and a
 * plausible interface name, returning nullopt otherwise.
 */
#include "VeskCore/contract-runtime/OperatorLocalRouteBinding.hpp"

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskCore/foundations/FullMatchPattern.hpp"

namespace vesk {

std::optional<OperatorLocalRouteBinding> OperatorLocalRouteBinding::make(std::string_view cidr,
                                                                         std::string_view interfaceName) {
    // Must match the whole name: en0 passes, while En0, 0en and en0,en1 do not.
    static const FullMatchPattern bsdInterfaceName("[a-z][a-z0-9]*");
    if (!IPv4NetworkChecks::isBuiltInRFC1918CIDR(cidr)) return std::nullopt;
    if (!bsdInterfaceName.matches(interfaceName)) return std::nullopt;
    // The loopback never carries a route to the device's surroundings.
    if (interfaceName == "lo0") return std::nullopt;
    return OperatorLocalRouteBinding(std::string(cidr), std::string(interfaceName));
}

}  // namespace vesk
