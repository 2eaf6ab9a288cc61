// Whatever a datagram of rtnetlink holds, its reader either refuses it or
// gives records that route, netstat and networksetup write as the helper's
// parsers read them: every listed route and port names a link the records
// hold, and a route lookup that succeeds names the interface of its path.
//
// Input: one datagram, its messages those of the exchange numbered 1.
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include <linux/rtnetlink.h>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskCore/contract/OperatorHelperRequest.hpp"
#include "helper/preflight/LocalNetworkObserver.hpp"
#include "VeskRuntime/usb/HardwarePorts.hpp"
#include "VeskRuntime/network/RoutingTable.hpp"
#include "VeskRuntime/network/RtNetlink.hpp"

namespace {

// Names the line of the broken expectation before the fuzzer reports the crash.
void require(bool holds, std::source_location at = std::source_location::current()) {
    if (holds) return;
    std::fprintf(stderr, "%s:%u: expectation broken\n", at.file_name(), static_cast<unsigned>(at.line()));
    std::abort();
}

// A name the kernel would give a link: up to 15 bytes, no blank, "/" or ":".
bool kernelLinkName(std::string_view name) {
    return !name.empty() && name.size() < 16 && name != "." && name != ".." &&
           name.find_first_of(" \t\n\r\v\f/:") == std::string_view::npos;
}

// The name route and netstat give a link no record names.
bool unlistedLinkName(std::string_view name) {
    return name.starts_with("if") && name.size() > 2 && name.find_first_not_of("0123456789", 2) == std::string_view::npos;
}

std::size_t lines(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += c == '\n' ? 1 : 0;
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    using namespace vesk::linux_runtime;
    RtNetlinkReply reply;
    if (!readRtNetlinkDatagram(std::span<const std::uint8_t>(data, size), 1, reply).ok()) return 0;

    // Names as the kernel gives them keep the columns and lines the parsers split at.
    bool plainNames = true;
    std::set<std::string> names;
    for (const KernelLink& link : reply.links) {
        plainNames = plainNames && kernelLinkName(link.name);
        names.insert(link.name);
    }

    std::size_t listed = 0;
    for (const KernelRoute& route : reply.routes) {
        require(route.prefixLength <= 32);
        if (route.table == RT_TABLE_MAIN && route.type == RTN_UNICAST)
            for (const KernelNexthop& path : route.nexthops) listed += path.interfaceIndex != 0 ? 1 : 0;

        const ProgramRun lookup =
            routeLookupReport(IPv4NetworkChecks::dottedQuadText(route.destination), route.destination, route, reply.routes, reply.links);
        if (lookup.status == 0) {
            require(lookup.error.empty() && !route.nexthops.empty());
            const std::optional<std::string> interface = LocalNetworkObserver::interfaceName(lookup.output);
            require(interface.has_value());
            if (plainNames) require(names.contains(*interface) || unlistedLinkName(*interface));
        } else {
            require(lookup.status == 1 && lookup.output.empty() && lookup.error == "route: route has not been found\n");
        }
    }

    const std::string table = routingTableListing(reply.routes, reply.links);
    require(table.starts_with("Routing tables\n\nInternet:\nDestination "));
    if (plainNames) {
        require(lines(table) == 4 + listed);
        for (const OperatorLocalRouteBinding& binding : LocalNetworkObserver::routeBindingCandidates(table, std::nullopt))
            require(names.contains(binding.interfaceName()) || unlistedLinkName(binding.interfaceName()));
    }

    const std::string ports = hardwarePortListing(reply.links, {});
    require(ports.starts_with("\n") && ports.ends_with("VLAN Configurations\n===================\n"));
    if (plainNames) {
        std::set<std::string> valid;
        for (const std::string& name : names)
            if (name != "lo" && OperatorHelperRequest::isInterfaceName(name)) valid.insert(name);
        require(LocalNetworkObserver::allHardwarePortInterfaces(ports) == valid);
        require(LocalNetworkObserver::iPhoneInterfacesFromHardwarePorts(ports).empty());
    }
    return 0;
}
