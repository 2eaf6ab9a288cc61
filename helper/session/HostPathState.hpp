#pragma once
// What of the machine could carry a phone's traffic beyond the session's own
// anchor: the rest of the packet filter, which interfaces forward, and the
// addresses of the session's subnet. The helper reads it before a session
// changes anything ("path-baseline.json" in the session's directory) and
// again when it verifies the session's teardown: what a process of the
// session (one with the capability to change the network) did outside the
// anchor during the session then stands out, though the anchor is clear.
//
// Forwarding and addresses are compared one way only: an interface that
// forwards now but did not, or an address of the subnet that was not there,
// opens a path; one that stopped forwarding or went away closes one. The
// packet filter is compared whole, by digest, since a rule removed can open
// a path as well as a rule added.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

struct HostPathState {
    // SHA-256 (lowercase hex) of the packet filter's ruleset outside the
    // session's anchor, its tables in name order, without counters or set elements.
    std::string packetFilterSHA256;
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
VESK_FIELDS(HostPathState, packetFilterSHA256, interfaces, ipv4Forwarding, ipv6Forwarding, sessionSubnetAddresses)
VESK_DECLARE_CODER(HostPathState)

namespace HostPathBaseline {

inline constexpr std::string_view fileName = "path-baseline.json";

std::string encoded(const HostPathState& state);
// The baseline in `sessionDirectory`; nothing when there is none (a session
// of an older helper, or one whose baseline a passing verification retired);
// an error when the file is there but cannot be read as one.
Result<std::optional<HostPathState>, bool> read(const std::string& sessionDirectory);

// Why `now` could carry a phone's traffic where `before` could not, as the
// operator reads it; nothing when it cannot.
std::optional<std::string_view> opened(const HostPathState& before, const HostPathState& now);

}  // namespace HostPathBaseline

// Reads the machine's HostPathState.
class HostPathReader {
public:
    virtual ~HostPathReader() = default;
    // The state now; nothing when any part of it cannot be read.
    virtual std::optional<HostPathState> read() = 0;
};

using HostPathReaderPtr = std::shared_ptr<HostPathReader>;

}  // namespace vesk
