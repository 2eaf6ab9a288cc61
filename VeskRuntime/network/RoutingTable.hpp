#pragma once
// route and netstat on Linux, for the lookups and the listing the helper's
// observation issues, answered from the process's own network namespace
// (its links and IPv4 routes over rtnetlink, see RtNetlink.hpp):
//
//   route -n get default    the first default route of the main table
//   route -n get ADDRESS    the route the kernel takes to an IPv4 address
//       in the desktop OS's "key: value" form: route to, destination and
//       mask (those of the main table's most specific route holding the
//       address, "default" for none), gateway (when the route has one),
//       interface and flags, then the metrics line with the link's MTU; a
//       multipath route by its first path. No such route, or one that ends
//       nowhere (unreachable, blackhole, prohibit, throw, or no interface):
//       "route: route has not been found", status 1.
//   netstat -rn -f inet -W  the main table's unicast routes, one line a path,
//       in the desktop OS's columns (Destination, Gateway, Flags, Netif,
//       Expire). A network is written with the octets its prefix covers and
//       "/len" where the prefix is not a whole number of octets ("10/8" is
//       written "10", 172.16.0.0/12 "172.16/12"), a host route in full.
//       Flags: U up, G gateway, H host, S added by hand, C a link route
//       (its gateway "link#N", N the interface's index).
//
// Any other command line: a usage message and status 1.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskRuntime/network/RtNetlink.hpp"
#include "VeskRuntime/program-run/ProgramRun.hpp"

namespace vesk::linux_runtime {

// The main table's first default route, of any type.
std::optional<KernelRoute> firstDefaultRoute(const std::vector<KernelRoute>& routes);

// What "route -n get TARGET" prints for the route `taken` (the kernel's, or
// the default route), `address` being the target's address (none for
// "default"): the main table's `routes` give the destination and mask, the
// `links` the interface's name and MTU.
ProgramRun routeLookupReport(std::string_view target, std::optional<std::uint32_t> address,
                             const std::optional<KernelRoute>& taken, const std::vector<KernelRoute>& routes,
                             const std::vector<KernelLink>& links);

// What "netstat -rn -f inet -W" prints for these routes and links.
std::string routingTableListing(const std::vector<KernelRoute>& routes, const std::vector<KernelLink>& links);

// The command lines, on this network namespace.
ProgramRun route(const std::vector<std::string>& arguments);
ProgramRun netstat(const std::vector<std::string>& arguments);

}  // namespace vesk::linux_runtime
