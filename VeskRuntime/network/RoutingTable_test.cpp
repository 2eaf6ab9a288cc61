// route's lookups and netstat's listing written from the kernel's records,
// byte for byte where the helper's parsers read them, and read back by
// those parsers.

#include "VeskRuntime/network/RoutingTable.hpp"

#include <gtest/gtest.h>

#include <linux/rtnetlink.h>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "helper/preflight/LocalNetworkObserver.hpp"

namespace vesk::linux_runtime {
namespace {

// Each octet is widened to unsigned before the shift: 192 shifted left by 24 does not fit in a
// signed int. Octets are not range-checked, so callers must pass 0 to 255.
constexpr std::uint32_t address(int a, int b, int c, int d) {
    return static_cast<std::uint32_t>(a) << 24 | static_cast<std::uint32_t>(b) << 16 | static_cast<std::uint32_t>(c) << 8 |
           static_cast<std::uint32_t>(d);
}

KernelNexthop via(std::uint32_t gateway, int interfaceIndex, bool linkDown = false) { return {gateway, interfaceIndex, linkDown}; }
KernelNexthop onLink(int interfaceIndex) { return {std::nullopt, interfaceIndex, false}; }

// Unicast only by default: the last argument sets another type for the routes that must be refused
// or left out. The default protocol is boot, so a route built without one gets the flag S in the
// listing.
KernelRoute unicast(std::uint32_t destination, std::uint8_t prefixLength, std::vector<KernelNexthop> nexthops,
                    std::uint8_t protocol = RTPROT_BOOT, std::uint32_t table = RT_TABLE_MAIN, std::uint8_t type = RTN_UNICAST) {
    return {table, type, protocol, destination, prefixLength, std::move(nexthops)};
}

// The two en links have different MTUs, so a metrics line shows which link was looked up. Index 9
// is left out on purpose: the cases below use it for an interface the list does not know.
const std::vector<KernelLink> links{
    {1, "lo", 65536, 772, {}},
    {2, "en0", 1500, 1, {}},
    {3, "en5", 1400, 1, {}},
};

// The texts route takes for an address: the tree's one dotted-quad reading.
TEST(RoutingTable, AddressTexts) {
    EXPECT_EQ(IPv4NetworkChecks::dottedQuadAddress("10.1.2.3"), address(10, 1, 2, 3));
    EXPECT_EQ(IPv4NetworkChecks::dottedQuadAddress("255.255.255.255"), address(255, 255, 255, 255));
    // Zero has to come back as a value, not as "no address", so the result must be tested for
    // presence and not for being nonzero.
    EXPECT_EQ(IPv4NetworkChecks::dottedQuadAddress("0.0.0.0"), 0u);
    EXPECT_EQ(IPv4NetworkChecks::dottedQuadAddress("010.001.0.9"), address(10, 1, 0, 9));  // decimal, leading zeros and all
    // The list covers an octet over 255, too few and too many parts, an empty part, a sign, and
    // stray characters at either end. "default" is refused as well, which is why route compares
    // the target with that word before reading it as an address.
    for (const char* refused : {"10.0.0.300", "10.0.0", "10.0.0.1.", "10.0.0.1.2", "1000.0.0.1", "10..0.1", "-1.0.0.1",
                                " 10.0.0.1", "10.0.0.1\n", "example.test", "default", ""})
        EXPECT_EQ(IPv4NetworkChecks::dottedQuadAddress(refused), std::nullopt) << refused;
    EXPECT_EQ(IPv4NetworkChecks::dottedQuadText(address(192, 168, 2, 1)), "192.168.2.1");
}

TEST(RoutingTable, RouteLookups) {
    // The cases refer to these routes by index, so a new one belongs at the end.
    const std::vector<KernelRoute> table{
        unicast(0, 0, {via(address(10, 77, 0, 2), 2)}),
        unicast(address(10, 0, 0, 0), 8, {via(address(192, 168, 2, 2), 3)}),
        unicast(address(10, 77, 0, 0), 24, {onLink(2)}, RTPROT_KERNEL),
        unicast(address(10, 9, 9, 9), 32, {via(address(10, 77, 0, 2), 2)}),
        // Another table's more specific route is not the main table's.
        unicast(address(10, 128, 0, 0), 9, {via(address(10, 77, 0, 2), 2)}, RTPROT_BOOT, 100),
    };
    // The test plays the kernel's part: `taken` is handed in rather than looked up, so it can
    // disagree with what the table would give for the target.
    const auto lookup = [&](const char* target, const std::optional<KernelRoute>& taken) {
        return routeLookupReport(target, IPv4NetworkChecks::dottedQuadAddress(target), taken, table, links);
    };
    const auto metrics = [](const char* mtu) {
        // The MTU text must come already padded to nine characters, as in five spaces and "1500";
        // the six zeros before it and the one after are fixed.
        return std::string(" recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
                           "        0         0         0         0         0         0 ") +
               mtu + "         0\n";
    };
    struct Case {
        const char* name;
        ProgramRun run;
        std::string output;
    };
    const std::vector<Case> cases{
        {"the default route", routeLookupReport("default", std::nullopt, firstDefaultRoute(table), table, links),
         "   route to: default\ndestination: default\n       mask: default\n    gateway: 10.77.0.2\n  interface: en0\n"
         "      flags: <UP,GATEWAY,DONE,STATIC,PRSCOPE>\n" + metrics("     1500")},
        {"a network through a gateway", lookup("10.1.2.3", table[1]),
         "   route to: 10.1.2.3\ndestination: 10.0.0.0\n       mask: 255.0.0.0\n    gateway: 192.168.2.2\n  interface: en5\n"
         "      flags: <UP,GATEWAY,DONE,STATIC,PRSCOPE>\n" + metrics("     1400")},
        {"a link route: no gateway", lookup("10.77.0.9", table[2]),
         "   route to: 10.77.0.9\ndestination: 10.77.0.0\n       mask: 255.255.255.0\n  interface: en0\n"
         "      flags: <UP,DONE,STATIC,PRSCOPE>\n" + metrics("     1500")},
        {"a host route", lookup("10.9.9.9", table[3]),
         "   route to: 10.9.9.9\ndestination: 10.9.9.9\n       mask: 255.255.255.255\n    gateway: 10.77.0.2\n  interface: en0\n"
         "      flags: <UP,GATEWAY,HOST,DONE,STATIC,PRSCOPE>\n" + metrics("     1500")},
        // The kernel's pick (a rule's table) goes out en0; the destination
        // and mask are the main table's most specific route's.
        {"the kernel's pick is not the main table's most specific route", lookup("10.200.0.1", table[4]),
         "   route to: 10.200.0.1\ndestination: 10.0.0.0\n       mask: 255.0.0.0\n    gateway: 10.77.0.2\n  interface: en0\n"
         "      flags: <UP,GATEWAY,DONE,STATIC,PRSCOPE>\n" + metrics("     1500")},
        {"only the default route holds it", lookup("192.0.2.1", table[4]),
         "   route to: 192.0.2.1\ndestination: default\n       mask: default\n    gateway: 10.77.0.2\n  interface: en0\n"
         "      flags: <UP,GATEWAY,DONE,STATIC,PRSCOPE>\n" + metrics("     1500")},
        {"a multipath default route, by its first path",
         routeLookupReport("default", std::nullopt, unicast(0, 0, {via(address(192, 168, 2, 3), 3), via(address(10, 77, 0, 3), 2)}),
                           table, links),
         "   route to: default\ndestination: default\n       mask: default\n    gateway: 192.168.2.3\n  interface: en5\n"
         "      flags: <UP,GATEWAY,DONE,STATIC,PRSCOPE>\n" + metrics("     1400")},
        {"a link this namespace does not list", lookup("10.1.2.3", unicast(0, 0, {onLink(9)})),
         "   route to: 10.1.2.3\ndestination: 10.0.0.0\n       mask: 255.0.0.0\n  interface: if9\n"
         "      flags: <UP,DONE,STATIC,PRSCOPE>\n" + metrics("        0")},
    };
    for (const Case& c : cases) {
        // The runs were made while the list was built, so the trace is what ties a failed check to
        // its case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.run.status, 0);
        EXPECT_EQ(c.run.error, "");
        EXPECT_EQ(c.run.output, c.output);
        // The helper reads the interface line back.
        const auto interface = c.output.substr(c.output.find("interface: ") + 11);
        // The expected name is cut from the expected text, not from the run: 11 is the length of
        // "interface: ", and the name ends at the newline.
        EXPECT_EQ(LocalNetworkObserver::interfaceName(c.run.output), interface.substr(0, interface.find('\n')));
    }

    // One entry for each way to have no usable path: no route, the four types that end nowhere,
    // interface index 0, and an empty path list. The last also checks that the report tests for
    // emptiness before it reads the first path.
    for (const std::optional<KernelRoute>& nowhere : std::vector<std::optional<KernelRoute>>{
             std::nullopt,
             unicast(0, 0, {onLink(2)}, RTPROT_BOOT, RT_TABLE_MAIN, RTN_UNREACHABLE),
             unicast(0, 0, {onLink(2)}, RTPROT_BOOT, RT_TABLE_MAIN, RTN_BLACKHOLE),
             unicast(0, 0, {onLink(2)}, RTPROT_BOOT, RT_TABLE_MAIN, RTN_PROHIBIT),
             unicast(0, 0, {onLink(2)}, RTPROT_BOOT, RT_TABLE_MAIN, RTN_THROW),
             unicast(0, 0, {onLink(0)}),
             unicast(0, 0, {}),
         }) {
        const ProgramRun run = lookup("10.1.2.3", nowhere);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.error, "route: route has not been found\n");
    }
    // The first default route of the main table, of whatever type.
    EXPECT_EQ(firstDefaultRoute({table[4], unicast(0, 0, {}, RTPROT_BOOT, RT_TABLE_MAIN, RTN_UNREACHABLE), table[0]})->type,
              RTN_UNREACHABLE);
    // Neither route qualifies: the first is in the main table but has prefix 8, the second has
    // prefix 0 but belongs to table 100.
    EXPECT_EQ(firstDefaultRoute({table[1], unicast(0, 0, {onLink(2)}, RTPROT_BOOT, 100)}), std::nullopt);
}

TEST(RoutingTable, TheListingOfTheMainTable) {
    const std::vector<KernelRoute> table{
        unicast(0, 0, {via(address(10, 77, 0, 2), 2)}),
        unicast(address(10, 0, 0, 0), 8, {via(address(192, 168, 2, 2), 3)}, RTPROT_STATIC),
        unicast(address(10, 77, 0, 0), 24, {onLink(2)}, RTPROT_KERNEL),
        unicast(address(172, 16, 0, 0), 12, {via(address(10, 77, 0, 9), 2, true)}),
        unicast(address(10, 9, 9, 9), 32, {via(address(10, 77, 0, 2), 2)}),
        unicast(address(10, 5, 0, 0), 16, {via(address(10, 77, 0, 3), 2), via(address(192, 168, 2, 3), 3)}, 16),
        unicast(address(128, 0, 0, 0), 1, {onLink(9)}),
        // Left out: another table's, those that end nowhere, a local or
        // broadcast route, one without an interface.
        unicast(address(10, 128, 0, 0), 9, {onLink(2)}, RTPROT_BOOT, 100),
        unicast(address(10, 66, 0, 0), 16, {onLink(0)}, RTPROT_BOOT, RT_TABLE_MAIN, RTN_UNREACHABLE),
        unicast(address(10, 77, 0, 255), 32, {onLink(2)}, RTPROT_KERNEL, RT_TABLE_MAIN, RTN_BROADCAST),
        unicast(address(10, 68, 0, 0), 16, {onLink(0)}),
    };
    const std::string listing = routingTableListing(table, links);
    // Rows keep the order of the records; nothing is sorted. The seven spaces after each interface
    // are the separator and the empty six-wide Expire column, so they must stay in the expected
    // text.
    EXPECT_EQ(listing,
              "Routing tables\n\nInternet:\n"
              "Destination        Gateway            Flags           Netif Expire\n"
              "default            10.77.0.2          UGS               en0       \n"
              "10                 192.168.2.2        UGS               en5       \n"
              "10.77.0            link#2             UC                en0       \n"
              "172.16/12          10.77.0.9          GS                en0       \n"
              "10.9.9.9           10.77.0.2          UGHS              en0       \n"
              "10.5               10.77.0.3          UG                en0       \n"
              "10.5               192.168.2.3        UG                en5       \n"
              "128/1              link#9             USC               if9       \n");
    // As the helper reads it: the networks and the interfaces, host routes left out.
    const auto binding = [](const char* cidr, const char* interface) { return *OperatorLocalRouteBinding::make(cidr, interface); };
    EXPECT_EQ(LocalNetworkObserver::routeBindingCandidates(listing, std::nullopt),
              (std::vector{binding("10.0.0.0/8", "en5"), binding("10.77.0.0/24", "en0"), binding("172.16.0.0/12", "en0"),
                           binding("10.5.0.0/16", "en0"), binding("10.5.0.0/16", "en5")}));
}

}  // namespace
}  // namespace vesk::linux_runtime
