#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// The values the gate runs with when the command line names nothing else:
// the session gateway, the Apple activation services and one public resolver.
namespace vesk::dnsgate::defaults {

inline constexpr std::string_view kListenAddress = "192.168.2.1";
inline constexpr std::uint16_t kDNSPort = 53;
// A public recursive resolver reachable over IPv4.
inline constexpr std::string_view kUpstreamResolver = "1.1.1.1";
inline constexpr std::string_view kTableName = "vesk_downstream_allowed_v4";
inline constexpr std::string_view kPfctlPath = "/sbin/pfctl";
inline constexpr std::string_view kPolicyIdentity = "builtin.apple-activation";
inline constexpr std::int64_t kMaxTTLSeconds = 300;
// Fixed, not an option: CNAME passes of answer acceptance.
inline constexpr std::int64_t kMaxCNAMEHops = 4;

// The Apple activation hosts: the PPQ service, the HUMB service and the HUMB
// service's CDN alias.
inline constexpr std::array<std::string_view, 3> kActivationHostNames = {
    "ppq.apple.com",
    "humb.apple.com",
    "humb.cdn-apple.com",
};

// CNAME chains of the activation hosts may stay inside Apple's main domain and
// the domain of Apple's CDN.
inline constexpr std::array<std::string_view, 2> kActivationCNAMESuffixes = {
    "apple.com",
    "cdn-apple.com",
};

}  // namespace vesk::dnsgate::defaults
