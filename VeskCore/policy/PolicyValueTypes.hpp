#pragma once
// The small vocabulary of the policy model: directions, protocols, planes,
// resolver strategies, the default action, addresses, the two DNS
// sub-policies and one allowed service of a forensic profile. Plain values;
// range checks belong to the profile pack validator, which builds them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

VESK_ENUM_RAW(Direction, (outbound, "outbound"))
VESK_ENUM_RAW(NetworkProtocol, (tcp, "tcp"), (udp, "udp"))
// Which side of the Mac a rule or destination serves: the connected device,
// or the Mac's own control traffic.
VESK_ENUM_RAW(PolicyPlane, (downstreamDevice, "downstream_device"), (macControlPlane, "mac_control_plane"))
VESK_ENUM_RAW(ResolverStrategy, (strict, "strict"), (balanced, "balanced"), (cdnPrewarm, "cdn-prewarm"))
VESK_ENUM_RAW(DefaultAction, (deny, "deny"))
VESK_ENUM_RAW(IPAddressVersion, (v4, "v4"), (v6, "v6"))

struct IPAddress {
    using Version = IPAddressVersion;

    std::string value;  // the address text as given; never parsed or normalised
    Version version = Version::v4;

    bool operator==(const IPAddress&) const = default;
};
VESK_FIELDS(IPAddress, value, version)
VESK_DECLARE_CODER(IPAddress)

struct TTLPolicy {
    std::int64_t maxTTLSeconds = 0;              // largest time-to-live honoured
    std::int64_t refreshBeforeExpirySeconds = 0; // an answer is due for refresh this long before it expires
    std::int64_t allowOverlapSeconds = 0;        // an expiring answer may overlap its successor this long

    bool operator==(const TTLPolicy&) const = default;
};
VESK_FIELDS(TTLPolicy, maxTTLSeconds, refreshBeforeExpirySeconds, allowOverlapSeconds)
VESK_DECLARE_CODER(TTLPolicy)

struct CNAMEPolicy {
    bool allowCNAMEChain = false;  // answers reached through CNAME records are acceptable
    std::int64_t maxDepth = 0;     // the longest chain accepted

    bool operator==(const CNAMEPolicy&) const = default;
};
VESK_FIELDS(CNAMEPolicy, allowCNAMEChain, maxDepth)
VESK_DECLARE_CODER(CNAMEPolicy)

// One allowed service of a forensic profile.
struct ServiceRule {
    std::string id;  // stable within its profile
    std::string name;
    PolicyPlane policyPlane = PolicyPlane::downstreamDevice;
    Direction direction = Direction::outbound;
    NetworkProtocol networkProtocol = NetworkProtocol::tcp;
    std::vector<std::int64_t> ports;
    std::vector<std::string> hostnameSet;
    ResolverStrategy resolverStrategy = ResolverStrategy::strict;
    TTLPolicy ttlPolicy;
    CNAMEPolicy cnamePolicy;
    std::vector<std::string> verificationRequirements;  // identifiers of the checks that verify the service
    std::string operatorReason;

    bool operator==(const ServiceRule&) const = default;
};
// "protocol" is written last, and rules stored before planes existed read as
// serving the connected device.
inline auto jsonFields(json::Tag<ServiceRule>) {
    using R = ServiceRule;
    return json::fields(json::field("id", &R::id), json::field("name", &R::name),
                        json::field("policyPlane", &R::policyPlane).orDefault(PolicyPlane::downstreamDevice),
                        json::field("direction", &R::direction), json::field("ports", &R::ports),
                        json::field("hostnameSet", &R::hostnameSet),
                        json::field("resolverStrategy", &R::resolverStrategy),
                        json::field("ttlPolicy", &R::ttlPolicy), json::field("cnamePolicy", &R::cnamePolicy),
                        json::field("verificationRequirements", &R::verificationRequirements),
                        json::field("operatorReason", &R::operatorReason),
                        json::field("protocol", &R::networkProtocol));
}

}  // namespace vesk

// Addresses hash over their text, then their family.
template <>
struct std::hash<vesk::IPAddress> {
    std::size_t operator()(const vesk::IPAddress& address) const noexcept {
        const std::size_t text = std::hash<std::string>{}(address.value);
        const std::size_t family = std::hash<std::string_view>{}(vesk::rawValue(address.version));
        return text ^ (family + 0x9e3779b97f4a7c15ULL + (text << 6) + (text >> 2));
    }
};
