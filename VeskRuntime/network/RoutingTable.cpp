/*
 * Turns the kernel's route and link records into the text of two commands. The entry points check
 * their arguments before they query the kernel, then pass the records to report functions that
 * make no queries of their own. A lookup of an address joins two sources: gateway, interface and
 * flags come from the route the kernel picked, destination and mask from a longest-prefix search
 * of the main table, so the two may describe different routes. Addresses are 32-bit numbers with
 * the first octet in the top byte, which the masks and shifts rely on.
 */
#include "VeskRuntime/network/RoutingTable.hpp"

#include <linux/rtnetlink.h>

#include <algorithm>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"

namespace vesk::linux_runtime {

namespace {

constexpr std::string_view routeUsage = "usage: route -n get default | route -n get IPV4-ADDRESS\n";
constexpr std::string_view routeNotFound = "route: route has not been found\n";
constexpr std::string_view netstatUsage = "usage: netstat -rn -f inet -W\n";

// For lengths 0 to 32. Zero is handled apart because shifting a 32-bit value by 32 is undefined;
// 12 gives a shift by 20, so 0xfff00000.
std::uint32_t maskOf(unsigned prefixLength) { return prefixLength == 0 ? 0 : ~std::uint32_t{0} << (32 - prefixLength); }

bool inMainTable(const KernelRoute& route) { return route.table == RT_TABLE_MAIN; }

// Routes that end here: the kernel's lookup fails on them.
bool endsNowhere(std::uint8_t type) {
    return type == RTN_UNREACHABLE || type == RTN_BLACKHOLE || type == RTN_PROHIBIT || type == RTN_THROW;
}

const KernelLink* linkOf(std::uint32_t index, const std::vector<KernelLink>& links) {
    // The result points into `links`, so it is good only while that vector lives unchanged.
    for (const KernelLink& link : links)
        if (static_cast<std::uint32_t>(link.index) == index) return &link;
    return nullptr;
}

// The link's name, or "if<N>" for an index no link has (as ip names it).
std::string linkName(std::uint32_t index, const std::vector<KernelLink>& links) {
    const KernelLink* link = linkOf(index, links);
    return link != nullptr ? link->name : "if" + std::to_string(index);
}

// printf's "%-Ns" (left) or "%Ns": padded to the width, never cut.
std::string padded(std::string_view text, std::size_t width, bool left) {
    // The comparison guards an unsigned subtraction, which would wrap to a huge fill for a text
    // longer than the width.
    const std::string fill(text.size() < width ? width - text.size() : 0, ' ');
    return left ? std::string(text) + fill : fill + std::string(text);
}

// The main table's most specific route holding `address`; the first of
// equally specific ones.
const KernelRoute* mostSpecificRoute(std::uint32_t address, const std::vector<KernelRoute>& routes) {
    const KernelRoute* found = nullptr;
    for (const KernelRoute& route : routes) {
        if (!inMainTable(route)) continue;
        const std::uint32_t mask = maskOf(route.prefixLength);
        // Both sides are masked, so host bits left in a stored destination do not matter. A
        // default route has mask 0 and holds every address, which makes it the fallback.
        if ((address & mask) != (route.destination & mask)) continue;
        // Strictly greater, so a later route of equal length does not displace the first. The
        // route's type plays no part in the choice.
        if (found == nullptr || route.prefixLength > found->prefixLength) found = &route;
    }
    return found;
}

// A network as the desktop OS's netstat writes it: the octets its prefix
// covers, then "/len" unless they are a whole number of octets.
std::string networkText(std::uint32_t destination, unsigned prefixLength) {
    // Rounds up to whole octets: 12 gives 2, so "172.16" and then "/12" because 16 is not 12; 24
    // gives 3 and no suffix. At least one octet is written even for length 0.
    const unsigned octets = std::max(1u, (prefixLength + 7) / 8);
    std::string text;
    for (unsigned i = 0; i < octets; ++i) {
        if (i > 0) text += '.';
        text += std::to_string((destination >> (24 - 8 * i)) & 0xff);
    }
    if (octets * 8 != prefixLength) text += "/" + std::to_string(prefixLength);
    return text;
}

std::string listingRow(std::string_view destination, std::string_view gateway, std::string_view flags, std::string_view interface,
                       std::string_view expire = "") {
    // The spaces between columns are added apart from the padding, so a value that fills or
    // overruns its column still stands clear of the next.
    return padded(destination, 18, true) + " " + padded(gateway, 18, true) + " " + padded(flags, 10, true) + " " +
           padded(interface, 10, false) + " " + padded(expire, 6, false) + "\n";
}

}  // namespace

std::optional<KernelRoute> firstDefaultRoute(const std::vector<KernelRoute>& routes) {
    // An unreachable default is returned too, and the report then says no route was found instead
    // of trying a later default.
    for (const KernelRoute& route : routes)
        if (inMainTable(route) && route.prefixLength == 0) return route;
    return std::nullopt;
}

ProgramRun routeLookupReport(std::string_view target, std::optional<std::uint32_t> address,
                             const std::optional<KernelRoute>& taken, const std::vector<KernelRoute>& routes,
                             const std::vector<KernelLink>& links) {
    // A multipath route is written as its first path.
    if (!taken || endsNowhere(taken->type) || taken->nexthops.empty() || taken->nexthops.front().interfaceIndex == 0)
        return {1, {}, std::string(routeNotFound)};
    const KernelNexthop& path = taken->nexthops.front();
    std::string destination = "default";
    std::string mask = "default";
    // "default" stands for three cases: no address was asked for, no main-table route holds it, or
    // only a default route does.
    if (const KernelRoute* holding = address ? mostSpecificRoute(*address, routes) : nullptr;
        holding != nullptr && holding->prefixLength > 0) {
        destination = IPv4NetworkChecks::dottedQuadText(holding->destination);
        mask = IPv4NetworkChecks::dottedQuadText(maskOf(holding->prefixLength));
    }
    // Compares the written mask, which equals this text only for a prefix of 32; the word
    // "default" cannot match.
    const bool host = mask == "255.255.255.255";
    const KernelLink* link = linkOf(static_cast<std::uint32_t>(path.interfaceIndex), links);
    // An unlisted link and a link without a recorded MTU both print 0.
    const std::uint32_t mtu = link != nullptr ? link->mtu.value_or(0) : 0;

    std::string out = "   route to: " + std::string(target) + "\n";
    out += "destination: " + destination + "\n";
    out += "       mask: " + mask + "\n";
    if (path.gateway) out += "    gateway: " + IPv4NetworkChecks::dottedQuadText(*path.gateway) + "\n";
    out += "  interface: " + linkName(static_cast<std::uint32_t>(path.interfaceIndex), links) + "\n";
    // Only GATEWAY and HOST depend on the route; the other flags are fixed text.
    out += "      flags: <UP" + std::string(path.gateway ? ",GATEWAY" : "") + (host ? ",HOST" : "") + ",DONE,STATIC,PRSCOPE>\n";
    out += " recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n";
    // Eight right-aligned columns under the header above; index 6 falls under "mtu" and the rest
    // are zeros.
    for (int column = 0; column < 8; ++column)
        out += padded(column == 6 ? std::to_string(mtu) : "0", 9, false) + (column < 7 ? " " : "\n");
    return {0, std::move(out), {}};
}

std::string routingTableListing(const std::vector<KernelRoute>& routes, const std::vector<KernelLink>& links) {
    std::string out = "Routing tables\n\nInternet:\n" + listingRow("Destination", "Gateway", "Flags", "Netif", "Expire");
    for (const KernelRoute& route : routes) {
        if (!inMainTable(route) || route.type != RTN_UNICAST) continue;
        for (const KernelNexthop& path : route.nexthops) {
            // Skips this path alone; the route's other paths still get their rows.
            if (path.interfaceIndex == 0) continue;
            const auto index = static_cast<std::uint32_t>(path.interfaceIndex);
            // Flags are appended in the order U, G, H, S, C, so a hand-added host route through a
            // gateway reads "UGHS".
            std::string flags = path.linkDown ? "" : "U";
            if (path.gateway) flags += 'G';
            std::string destination = "default";
            if (route.prefixLength == 32) {
                destination = IPv4NetworkChecks::dottedQuadText(route.destination);
                flags += 'H';
            } else if (route.prefixLength > 0) {
                destination = networkText(route.destination, route.prefixLength);
            }
            // ip marks a route added without a stated protocol as boot, so both values count as
            // added by hand.
            if (route.protocol == RTPROT_BOOT || route.protocol == RTPROT_STATIC) flags += 'S';
            std::string gateway;
            if (path.gateway) {
                gateway = IPv4NetworkChecks::dottedQuadText(*path.gateway);
            } else {
                flags += 'C';
                gateway = "link#" + std::to_string(index);
            }
            out += listingRow(destination, gateway, flags, linkName(index, links));
        }
    }
    return out;
}

ProgramRun route(const std::vector<std::string>& arguments) {
    // The size is tested first, which makes the indexed reads after it valid.
    if (arguments.size() != 3 || arguments[0] != "-n" || arguments[1] != "get") return {1, {}, std::string(routeUsage)};
    const std::string& target = arguments[2];
    std::optional<std::uint32_t> address;
    if (target != "default") {
        address = IPv4NetworkChecks::dottedQuadAddress(target);
        if (!address) return {1, {}, std::string(routeUsage)};
    }
    const auto failed = [](const std::string& error) { return ProgramRun{1, {}, "route: " + error + "\n"}; };
    auto routes = kernelIPv4Routes();
    if (!routes) return failed(routes.error());
    auto links = kernelLinks();
    if (!links) return failed(links.error());
    std::optional<KernelRoute> taken;
    if (address) {
        // The main table alone cannot give the path, since a policy rule may send the address to
        // another table. Its routes are still needed for the destination and mask.
        auto kernels = kernelRouteTo(*address);
        if (!kernels) return failed(kernels.error());
        taken = std::move(kernels).value();
    } else {
        taken = firstDefaultRoute(*routes);
    }
    return routeLookupReport(target, address, taken, *routes, *links);
}

ProgramRun netstat(const std::vector<std::string>& arguments) {
    if (arguments != std::vector<std::string>{"-rn", "-f", "inet", "-W"}) return {1, {}, std::string(netstatUsage)};
    auto routes = kernelIPv4Routes();
    if (!routes) return {1, {}, "netstat: " + routes.error() + "\n"};
    auto links = kernelLinks();
    if (!links) return {1, {}, "netstat: " + links.error() + "\n"};
    return {0, routingTableListing(*routes, *links), {}};
}

}  // namespace vesk::linux_runtime
