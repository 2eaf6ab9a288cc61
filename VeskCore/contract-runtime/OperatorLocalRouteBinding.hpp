#pragma once
// One private network of the Mac's surroundings and the Mac interface that
// routes it, as the helper observed it in the routing table.

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vesk {

class OperatorLocalRouteBinding {
public:
    // A binding only for a network that lies inside one RFC 1918 block and a
    // lowercase BSD interface name ("^[a-z][a-z0-9]*$") other than the loopback "lo0".
    static std::optional<OperatorLocalRouteBinding> make(std::string_view cidr, std::string_view interfaceName);

    const std::string& cidr() const { return cidr_; }
    const std::string& interfaceName() const { return interfaceName_; }

    // Orders by network, then by interface name (byte order).
    auto operator<=>(const OperatorLocalRouteBinding&) const = default;
    bool operator==(const OperatorLocalRouteBinding&) const = default;

private:
    friend struct RuntimePolicyTestAccess;
    OperatorLocalRouteBinding(std::string cidr, std::string interfaceName)
        : cidr_(std::move(cidr)), interfaceName_(std::move(interfaceName)) {}

    std::string cidr_;
    std::string interfaceName_;
};

}  // namespace vesk
