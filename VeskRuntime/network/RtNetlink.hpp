#pragma once
// The links and IPv4 routes of the process's own network namespace, asked of
// the kernel over rtnetlink (what "ip link" and "ip route" print, without an
// ip process): the requests, and the reading of the kernel's answers into
// plain records, a pure function of the bytes so it is tested and fuzzed on
// its own. Also the id by which this namespace knows another.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"

namespace vesk::linux_runtime {

struct KernelLink {
    int index = 0;
    std::string name;
    std::optional<std::uint32_t> mtu;
    std::uint16_t type = 0;             // ARPHRD_*
    std::vector<std::uint8_t> address;  // link-layer address; empty when the link has none
};

// One path of a route: IPv4 addresses in host order throughout.
struct KernelNexthop {
    std::optional<std::uint32_t> gateway;
    int interfaceIndex = 0;  // 0 when the path names no interface
    bool linkDown = false;   // its link has no carrier
};

struct KernelRoute {
    std::uint32_t table = 0;   // RT_TABLE_*
    std::uint8_t type = 0;     // RTN_*
    std::uint8_t protocol = 0; // RTPROT_*
    std::uint32_t destination = 0;
    std::uint8_t prefixLength = 0;  // 0 to 32
    // One for a route of one path (its interface index 0 when it has none),
    // one each for the paths of a multipath route.
    std::vector<KernelNexthop> nexthops;
};

// What the kernel's messages of one exchange have said so far.
struct RtNetlinkReply {
    std::vector<KernelLink> links;
    std::vector<KernelRoute> routes;  // IPv4 only; routes of other families are left out
    bool done = false;                // the end of a dump, or the kernel's acknowledgement
    int error = 0;                    // the errno the kernel answered with; 0 for none
};

// Adds what one datagram of the kernel's answer holds to `reply`: messages
// of another sequence number are not this exchange's and are passed over.
// An error for a message or attribute that runs past its container or whose
// size does not fit its kind.
Result<void, std::string> readRtNetlinkDatagram(std::span<const std::uint8_t> datagram, std::uint32_t sequence,
                                                RtNetlinkReply& reply);

// The kernel's answers, each an error text when the exchange fails.
Result<std::vector<KernelLink>, std::string> kernelLinks();
// The IPv4 routes of every table, in the kernel's order.
Result<std::vector<KernelRoute>, std::string> kernelIPv4Routes();
// The route the kernel takes to `address`, as "ip route get" asks it; none
// when the kernel has none (an unreachable or prohibited destination).
Result<std::optional<KernelRoute>, std::string> kernelRouteTo(std::uint32_t address);
// Gives the network namespace of process `pid` the id `id` in this one (what
// "ip netns set" does for a named namespace). The kernel refuses an id that
// another namespace holds, and forgets the id only once that namespace has
// ended, whatever held it.
Result<void, std::string> nameNetworkNamespace(int pid, std::int32_t id);

}  // namespace vesk::linux_runtime
