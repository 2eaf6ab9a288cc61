#pragma once
// What of the machine could carry a phone's traffic beyond the session's own
// anchor: what of the rest of the packet filter concerns the phone's path,
// which interfaces forward, and the addresses of the session's subnet. The
// helper reads it before a session changes anything ("path-baseline.json" in
// the session's directory) and again when it verifies the session's
// teardown: what a process of the session (one with the capability to change
// the network) did outside the anchor during the session then stands out,
// though the anchor is clear, while what other programs change elsewhere (a
// ban list, a container's rules, a VPN's) does not.
//
// Compared one way only: a rule, chain or set of the packet filter that
// names the phone's interface, the session's subnet or the gateway address
// (or a NAT rule that could translate the subnet) and was not there, the
// phone's interface forwarding where it did not, or an address of the subnet
// that was not there, opens a path; what went away closes one. firewalld's
// binding of the phone's interface to a zone opens one the same way, but
// where the session handed the interface back to NetworkManager, which binds
// each interface it manages to its connection's zone again.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct HostPathState {
    // What of the packet filter outside the session's anchor names the
    // phone's interface, the session's subnet or the gateway address, or
    // could translate the subnet: one text per rule, chain or set, sorted.
    std::vector<std::string> packetFilterPath;
    // The rules of firewalld's binding of the phone's interface to a zone, the same way.
    std::vector<std::string> zoneBindings;
    // The network interfaces, by name.
    std::vector<std::string> interfaces;
    // The interfaces that forward IPv4 and IPv6, with "all" and "default" (the
    // setting a new interface starts with) where those are on; sorted.
    std::vector<std::string> ipv4Forwarding;
    std::vector<std::string> ipv6Forwarding;
    // "<interface> <address>" of every IPv4 address in the session's subnet, sorted.
    std::vector<std::string> sessionSubnetAddresses;
    bool operator==(const HostPathState&) const = default;
};
// A baseline of an earlier helper, which digested the whole ruleset, reads
// as one whose packet filter held nothing of the phone's path.
inline auto jsonFields(json::Tag<HostPathState>) {
    using R = HostPathState;
    return json::fields(json::field("packetFilterPath", &R::packetFilterPath).orDefault({}),
                        json::field("zoneBindings", &R::zoneBindings).orDefault({}), json::field("interfaces", &R::interfaces),
                        json::field("ipv4Forwarding", &R::ipv4Forwarding), json::field("ipv6Forwarding", &R::ipv6Forwarding),
                        json::field("sessionSubnetAddresses", &R::sessionSubnetAddresses));
}
VESK_CHECK_ALL_FIELDS(HostPathState)
VESK_DECLARE_CODER(HostPathState)

namespace HostPathBaseline {

inline constexpr std::string_view fileName = "path-baseline.json";

std::string encoded(const HostPathState& state);
// The baseline in `sessionDirectory`; nothing when there is none (a session
// of an older helper, or one whose baseline a passing verification retired);
// an error when the file is there but cannot be read as one.
Result<std::optional<HostPathState>, bool> read(const std::string& sessionDirectory);

// Why `now` could carry the traffic of a phone on `phoneInterface` where
// `before` could not, as the operator reads it; nothing when it cannot. A
// zone binding counts only where `handedToNetworkManager` is false.
std::optional<std::string> opened(const HostPathState& before, const HostPathState& now, const std::string& phoneInterface,
                                  bool handedToNetworkManager = false);

}  // namespace HostPathBaseline

// Reads the machine's HostPathState.
class HostPathReader {
public:
    virtual ~HostPathReader() = default;
    // The state now for a phone on `phoneInterface`; nothing when any part of it cannot be read.
    virtual std::optional<HostPathState> read(const std::string& phoneInterface) = 0;
};

using HostPathReaderPtr = std::shared_ptr<HostPathReader>;

}  // namespace vesk
