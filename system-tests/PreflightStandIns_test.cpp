// The stand-ins of the tools the helper's preflight reads, each on its own
// on the live machine of a private namespace: the command lines preflight
// issues, what they print read back by the helper's own parsers, and what
// they refuse; then the built helper daemon answering PREFLIGHT for a phone
// on USB (a fixture USB tree in sysfs's place) behind en5 from these stand-ins.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/contract/IOSUSBDeviceInventory.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskDivezerava/core/OperatorHelperXPCClient.hpp"
#include "helper/preflight/LocalNetworkObserver.hpp"
#include "helper/preflight/ReadOnlyPreflightCollector.hpp"
#include "helper/testing/HelperTestSupport.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "platform/codesign/testing/SealedTestBundle.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/mainqueue/RunLoopMainQueue.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "system-tests/testing/FixtureUsbTree.hpp"
#include "system-tests/testing/PreflightToolDirectory.hpp"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::FixtureUsbTree;
using testing::PreflightToolDirectory;
using testing::shell;
using testing::shellOutput;

// With VESK_PREFLIGHT_TEST_HELPER set to a socket path this program is the
// controller: the console's helper client sends one PREFLIGHT and the reply
// is printed as JSON ("no reply" when none came).
const int preflightClientMode = [] {
    // This lambda runs while the program's static objects are initialised, before any test is
    // started. Without the variable it returns at once and the program is an ordinary test run.
    const char* socketPath = std::getenv("VESK_PREFLIGHT_TEST_HELPER");
    if (socketPath == nullptr) return 0;
    RunLoopMainQueue timers;
    UnixHelperConnector connector(socketPath);
    OperatorHelperXPCClient client(connector, timers);
    // The reply arrives on the channel's thread and is handed to the run loop, as the console does.
    std::optional<OperatorHelperResult> result;
    client.perform(OperatorHelperRequest::make(vesk::testing::requestFields(OperatorHelperOperation::preflight)).value(),
                   [&](OperatorHelperResult reply) {
                       // The shared pointer lets the posted closure own the reply after this
                       // callback has returned. The variable result is written only by that
                       // closure, on the run loop that also polls it, so it needs no lock. Holding
                       // it by reference works because the frame is never left: the process ends
                       // in _Exit below.
                       auto delivered = std::make_shared<OperatorHelperResult>(std::move(reply));
                       timers.post([&result, delivered] { result = *delivered; });
                   });
    // Runs the posted work until the reply is in, or gives up after 30 s with result still empty.
    // That is half of the 60 s the parent gives this process, so a silent helper still leads to a
    // printed "no reply".
    timers.runUntil([&] { return result.has_value(); }, 30s);
    std::string text = "no reply";
    // A reply that reports a failure prints the same "no reply" as silence. Those words are not
    // JSON, so the parent's decode fails and its preflight() returns nothing in both cases.
    if (result && result->ok()) text = json::encode(**result).value();
    std::printf("%s\n", text.c_str());
    // Needed before _Exit, which flushes no stdio buffers: with stdout going to a pipe the text
    // would otherwise be lost.
    std::fflush(stdout);
    // Ends the process inside static initialisation, so no test is run in this mode. The status is
    // 0 with or without a reply; the printed text alone carries the result.
    std::_Exit(0);
}();

// Makes a runner with default settings for each call and hands back status and output together, so
// a test can check a refusal as closely as an answer.
CommandResult run(const std::string& tool, const std::vector<std::string>& arguments) {
    return PosixToolRunner().run(tool, arguments);
}

// Splits at runs of whitespace, so neither the width of the gaps nor the final line feed of a
// tool's output matters to a comparison.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Compares the whole output with the usage text, so a tool that did part of the work before
// refusing, and printed it, fails as well.
TEST(PreflightStandIns, EachRefusesEveryCommandLinePreflightDoesNotIssue) {
    PreflightToolDirectory tools;
    // A tool that appears in the list below needs an entry here, because at() throws for a name it
    // does not find.
    const std::map<std::string, std::string> usage{
        {"route", "usage: route -n get default | route -n get IPV4-ADDRESS\n"},
        {"netstat", "usage: netstat -rn -f inet -W\n"},
        {"scutil", "usage: scutil --dns\n"},
        {"networksetup", "usage: networksetup -listallhardwareports\n"},
        {"ioreg", "usage: ioreg -a -l -w0 -p IOService\n"},
        {"internet-sharing", "usage: internet-sharing\n"},
    };
    const std::vector<std::pair<std::string, std::vector<std::string>>> refused{
        {"route", {}},
        {"route", {"get", "default"}},
        {"route", {"-n", "get"}},
        {"route", {"-n", "get", "10.0.0.300"}},
        {"route", {"-n", "get", "10.0.0"}},
        {"route", {"-n", "get", "example.test"}},
        {"route", {"-n", "get", "default", "-x"}},
        {"route", {"-n", "add", "default", "10.0.0.1"}},
        {"netstat", {"-rn"}},
        {"netstat", {"-rn", "-f", "inet6", "-W"}},
        {"netstat", {"-rn", "-f", "inet", "-W", "-a"}},
        {"scutil", {"--proxy"}},
        {"scutil", {"--dns", "--proxy"}},
        {"scutil", {}},
        {"networksetup", {"-listallnetworkservices"}},
        {"networksetup", {"-listallhardwareports", "-x"}},
        {"networksetup", {"-setairportpower", "en0", "off"}},
        {"ioreg", {"-l"}},
        {"ioreg", {"-a", "-l", "-w0", "-p", "IOUSB"}},
        {"internet-sharing", {"--all"}},
    };
    for (const auto& [tool, arguments] : refused) {
        // This joined line only labels a failure. The tool itself gets its arguments as a list,
        // with no shell in between.
        std::string line = tool;
        for (const std::string& argument : arguments) line += " " + argument;
        SCOPED_TRACE(line);
        const CommandResult result = run(tools.tool(tool), arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, usage.at(tool));
    }
}

// Reads one routing table in several ways: the raw text of a lookup, the interface name parsed
// from it, the listing, and the private networks the observer derives. The later blocks add routes
// to those of the first and finally take the default route away, so blocks cannot be moved freely.
TEST(PreflightStandIns, RouteAndNetstatDescribeTheNamespacesRoutingTable) {
    VESK_IN_PRIVATE_NAMESPACE();
    PreflightToolDirectory tools;
    ASSERT_EQ(shell("set -e; ip link set lo up; for i in en0 en5; do ip link add $i type veth peer name $i-peer; ip link set $i-peer up; ip link set $i up; done;"
                    "ip address add 10.77.0.5/24 dev en0; ip address add 192.168.2.1/24 dev en5;"
                    "ip route add default via 10.77.0.2; ip route add 10.0.0.0/8 via 192.168.2.2;"
                    "ip route add 172.16.0.0/12 via 10.77.0.9; ip route add 10.9.9.9 via 10.77.0.2"),
              0);
    const LocalNetworkObserver observer(std::make_shared<PosixToolRunner>(), tools.paths());
    // Asks for one destination and keeps only the interface name, or nothing when the answer names
    // none.
    const auto routeInterface = [&](const std::string& destination) {
        return LocalNetworkObserver::interfaceName(observer.output(tools.tool("route"), {"-n", "get", destination}));
    };
    EXPECT_EQ(routeInterface("default"), "en0");
    EXPECT_EQ(routeInterface("10.1.2.3"), "en5");
    EXPECT_EQ(routeInterface("192.0.2.1"), "en0");
    EXPECT_TRUE(run(tools.tool("route"), {"-n", "get", "10.1.2.3"})
                    .output.starts_with("   route to: 10.1.2.3\ndestination: 10.0.0.0\n       mask: 255.0.0.0\n"
                                        "    gateway: 192.168.2.2\n  interface: en5\n      flags: <UP,GATEWAY,DONE,STATIC,PRSCOPE>\n"));

    // The host route is left out, and so is the network whose probe (its
    // first address) is this computer's own address: that lookup leaves
    // through loopback, as it does on the desktop OS.
    const auto binding = [](const char* cidr, const char* interface) { return *OperatorLocalRouteBinding::make(cidr, interface); };
    EXPECT_EQ(observer.privateRFC1918RouteBindings(std::nullopt),
              (std::vector{binding("10.0.0.0/8", "en5"), binding("10.77.0.0/24", "en0"), binding("172.16.0.0/12", "en0")}))
        << run(tools.tool("netstat"), {"-rn", "-f", "inet", "-W"}).output;
    EXPECT_EQ(observer.privateRFC1918RouteBindings("en5"),
              (std::vector{binding("10.77.0.0/24", "en0"), binding("172.16.0.0/12", "en0")}));
    const std::string table = run(tools.tool("netstat"), {"-rn", "-f", "inet", "-W"}).output;
    // A host route is written with all four octets and carries an H among its flags.
    EXPECT_NE(table.find("\n10.9.9.9           10.77.0.2          UGHS"), std::string::npos) << table;
    EXPECT_NE(table.find("\n172.16/12          10.77.0.9          UGS"), std::string::npos) << table;
    // Interface indexes start at 1, so link#0 could not name a real link.
    EXPECT_EQ(table.find("link#0"), std::string::npos) << table;

    // Lookups of routes of every kind, each line as the desktop OS's route
    // writes it: where the kernel's pick (a rule's table) is not the main
    // table's most specific route, which gives the destination and mask; a
    // link route, without a gateway; a host route; the link's MTU.
    ASSERT_EQ(shell("set -e; ip link set en5 mtu 1400; ip route add 10.128.0.0/9 via 10.77.0.9 table 100;"
                    "ip rule add to 10.128.0.0/9 lookup 100; ip route add unreachable 10.66.0.0/16;"
                    "ip route add 10.5.0.0/16 nexthop via 10.77.0.3 dev en0 nexthop via 192.168.2.3 dev en5"),
              0);
    // Builds the fixed tail of a lookup, in which only the MTU differs. The caller passes the MTU
    // already padded to nine characters, because the text is compared to the letter.
    const auto metrics = [](const char* mtu) {
        return std::string(" recvpipe  sendpipe  ssthresh  rtt,msec    rttvar  hopcount      mtu     expire\n"
                           "        0         0         0         0         0         0 ") +
               mtu + "         0\n";
    };
    const std::vector<std::pair<std::string, std::string>> lookups{
        {"10.200.0.1", "destination: 10.0.0.0\n       mask: 255.0.0.0\n    gateway: 10.77.0.9\n  interface: en0\n"
                       "      flags: <UP,GATEWAY,DONE,STATIC,PRSCOPE>\n" + metrics("     1500")},
        {"10.1.2.3", "destination: 10.0.0.0\n       mask: 255.0.0.0\n    gateway: 192.168.2.2\n  interface: en5\n"
                     "      flags: <UP,GATEWAY,DONE,STATIC,PRSCOPE>\n" + metrics("     1400")},
        {"10.77.0.9", "destination: 10.77.0.0\n       mask: 255.255.255.0\n  interface: en0\n"
                      "      flags: <UP,DONE,STATIC,PRSCOPE>\n" + metrics("     1500")},
        {"10.9.9.9", "destination: 10.9.9.9\n       mask: 255.255.255.255\n    gateway: 10.77.0.2\n  interface: en0\n"
                     "      flags: <UP,GATEWAY,HOST,DONE,STATIC,PRSCOPE>\n" + metrics("     1500")},
    };
    for (const auto& [target, lines] : lookups) {
        const CommandResult lookup = run(tools.tool("route"), {"-n", "get", target});
        EXPECT_EQ(lookup.status, 0) << target;
        EXPECT_EQ(lookup.output, "   route to: " + target + "\n" + lines);
    }
    // A multipath route: the lookup takes the path the kernel takes, the
    // listing shows each path.
    const CommandResult multipath = run(tools.tool("route"), {"-n", "get", "10.5.0.1"});
    EXPECT_EQ(multipath.status, 0);
    EXPECT_NE(multipath.output.find("destination: 10.5.0.0\n       mask: 255.255.0.0\n"), std::string::npos) << multipath.output;
    // Either interface is right: the kernel chooses between the two next hops by a hash, and the
    // test does not fix which one it takes.
    EXPECT_TRUE(routeInterface("10.5.0.1") == "en0" || routeInterface("10.5.0.1") == "en5") << multipath.output;
    const std::string paths = run(tools.tool("netstat"), {"-rn", "-f", "inet", "-W"}).output;
    // Each next hop has a line of its own, with the same destination 10.5 but its own gateway and
    // interface.
    EXPECT_NE(paths.find("\n10.5               10.77.0.3          UGS               en0       \n"), std::string::npos) << paths;
    EXPECT_NE(paths.find("\n10.5               192.168.2.3        UGS               en5       \n"), std::string::npos) << paths;
    // A link route shows link# and an index where others show a gateway. The number is left open
    // here, as it depends on how the links were created.
    EXPECT_NE(paths.find("\n10.77.0            link#"), std::string::npos) << paths;
    EXPECT_EQ(paths.find("10.66"), std::string::npos) << paths;   // ends nowhere
    EXPECT_EQ(paths.find("10.128"), std::string::npos) << paths;  // another table's
    const CommandResult unreachable = run(tools.tool("route"), {"-n", "get", "10.66.1.1"});
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_EQ(unreachable.output, "route: route has not been found\n");

    // No default route: route says so and fails, and preflight sees none.
    ASSERT_EQ(shell("ip route del default"), 0);
    const CommandResult none = run(tools.tool("route"), {"-n", "get", "default"});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.output, "route: route has not been found\n");
    EXPECT_EQ(routeInterface("default"), std::nullopt);
}

TEST(PreflightStandIns, ScutilListsTheResolversOfTheResolverFile) {
    VESK_IN_PRIVATE_NAMESPACE();  // its own mount namespace: the resolver file is replaced only there
    PreflightToolDirectory tools;
    const testing::PrivateResolverFile resolv("");
    // The rest of the test writes and even unlinks /etc/resolv.conf, so it must not go on unless
    // the private file is in place.
    ASSERT_TRUE(resolv.ready());
    // One resolver file and the private IPv4 servers expected from it, in sorted order and not in
    // that of the file.
    struct Case {
        const char* file;
        std::vector<std::string> privateResolvers;
    };
    const std::vector<Case> cases{
        {"search lan\nnameserver 192.168.2.1\nnameserver 203.0.113.8\nnameserver 10.0.0.2\nnameserver fe80::1\n",
         {"10.0.0.2", "192.168.2.1"}},
        {"# no servers\noptions ndots:1\n", {}},
        // Every server counts, beyond the three a resolver uses too.
        {"nameserver 203.0.113.8\nnameserver 8.8.8.8\nnameserver 1.1.1.1\nnameserver 172.16.0.53\nnameserver 10.0.0.4\n",
         {"10.0.0.4", "172.16.0.53"}},
        {"# a comment\nnameserver 10.0.0.9", {"10.0.0.9"}},  // the last line without its line feed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        resolv.write(c.file);
        // A new observer for each file, so nothing read from the one before can show up here.
        const LocalNetworkObserver observer(std::make_shared<PosixToolRunner>(), tools.paths());
        EXPECT_EQ(observer.privateRFC1918Resolvers(), c.privateResolvers);
    }
    resolv.write("search lan\nnameserver 192.168.2.1\n");
    EXPECT_EQ(run(tools.tool("scutil"), {"--dns"}).output,
              "DNS configuration\n\nresolver #1\n  search domain[0] : lan\n  nameserver[0] : 192.168.2.1\n"
              "  flags    : Request A records\n  reach    : 0x00000002 (Reachable)\n");
    resolv.write("# Generated by NetworkManager\ndomain example.test\nsearch lan corp.test\noptions ndots:2\n"
                 "nameserver 10.0.0.1\nnameserver 10.0.0.2 # second\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n");
    EXPECT_EQ(run(tools.tool("scutil"), {"--dns"}).output,
              "DNS configuration\n\nresolver #1\n  search domain[0] : lan\n  search domain[1] : corp.test\n"
              "  nameserver[0] : 10.0.0.1\n  nameserver[1] : 10.0.0.2\n  nameserver[2] : 10.0.0.3\n  nameserver[3] : 10.0.0.4\n"
              "  flags    : Request A records\n  reach    : 0x00000002 (Reachable)\n");
    // A search domain without a server counts as no configuration. The status is still 0, since
    // having no resolver is an answer and not a failure.
    resolv.write("search lan\n");
    const CommandResult none = run(tools.tool("scutil"), {"--dns"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.output, "No DNS configuration available\n");

    // A resolver service's file, where the resolver file is a link to it.
    vesk::testing::TemporaryDirectory service;
    // The unnamed stream is destroyed at the end of this statement, which writes the text out and
    // closes the file before anything reads it.
    std::ofstream(service.file("stub-resolv.conf")) << "nameserver 10.0.0.53\n";
    ::unlink("/etc/resolv.conf");
    // symlink fails when the name already exists, so this also proves that the unlink before it
    // took effect.
    ASSERT_EQ(::symlink(service.file("stub-resolv.conf").c_str(), "/etc/resolv.conf"), 0);
    EXPECT_EQ(LocalNetworkObserver(std::make_shared<PosixToolRunner>(), tools.paths()).privateRFC1918Resolvers(),
              std::vector<std::string>{"10.0.0.53"});
}

// ioreg and networksetup read the USB bus of sysfs, here a fixture tree in
// its place: the phone is an Apple device whose tethering function names its
// network interface; networksetup lists that interface, where it is a link of
// the namespace, as the phone's port.
TEST(PreflightStandIns, IoregAndNetworksetupFindThePhoneOnTheUsbBus) {
    VESK_IN_PRIVATE_NAMESPACE();
    PreflightToolDirectory tools;
    const FixtureUsbTree usb;
    ASSERT_TRUE(usb.mounted());
    ASSERT_EQ(shell("set -e; for i in en0 en5; do ip link add $i type veth peer name $i-peer; ip link set $i-peer up; ip link set $i up; done"), 0);
    // Both tools are run anew at each call, because the USB tree changes from case to case.
    const auto registry = [&] { return run(tools.tool("ioreg"), {"-a", "-l", "-w0", "-p", "IOService"}); };
    const auto ports = [&] { return run(tools.tool("networksetup"), {"-listallhardwareports"}); };
    // The function plug changes the one tree that the cases share, so each case starts from what
    // the one before left: the last unplugs the device the third put in.
    struct Case {
        const char* name;
        std::function<bool()> plug;
        std::optional<std::string> productName;  // absent: no phone
        std::vector<std::string> interfaces;      // the device's and the tethering ones
        std::vector<std::string> iPhonePorts;
    };
    // The iPad's name holds characters that XML must escape. It comes back whole only if ioreg
    // writes them as entities and the parser turns them back.
    const std::vector<Case> cases{
        {"a phone on en5", [&] { return usb.plugPhone(); }, "iPhone", {"en5"}, {"en5"}},
        // The registry names what sysfs names; only a link of the namespace is a port.
        {"a phone whose interface is not here", [&] { return usb.plugPhone("en7"); }, "iPhone", {"en7"}, {}},
        {"an iPad, its port named so", [&] { return usb.plugPhone("en5", FixtureUsbTree::phoneSerial, "iPad <Lab> & Co"); },
         "iPad <Lab> & Co", {"en5"}, {}},
        {"no phone", [&] { return usb.unplugPhone(); }, std::nullopt, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.plug());
        const CommandResult dump = registry();
        ASSERT_EQ(dump.status, 0) << dump.output;
        const auto devices = IOSUSBDeviceInventory::parseIORegistryXML(byteSpan(dump.output));
        // This has to be an ASSERT: devices[0] is read next, and an empty list has no first
        // element.
        ASSERT_EQ(devices.size(), c.productName ? 1u : 0u) << dump.output;
        if (c.productName) {
            EXPECT_EQ(devices[0].udid(), FixtureUsbTree::phoneUDID);
            EXPECT_EQ(devices[0].productName(), c.productName);
            EXPECT_EQ(devices[0].vendorID(), "0x05ac");
            EXPECT_EQ(devices[0].networkInterfaces(), c.interfaces);
        }
        // With no phone c.interfaces is empty, so this also shows that an unplugged bus yields no
        // tethering interface.
        EXPECT_EQ(IOSUSBDeviceInventory::publicTetheringInterfaces(byteSpan(dump.output)), c.interfaces);
        const CommandResult listing = ports();
        ASSERT_EQ(listing.status, 0) << listing.output;
        EXPECT_EQ(LocalNetworkObserver::iPhoneInterfacesFromHardwarePorts(listing.output), c.iPhonePorts) << listing.output;
        // The two links are ports whatever is plugged in. en7, which only the USB tree names, is
        // not among them, and neither are lo and the -peer ends.
        EXPECT_EQ(LocalNetworkObserver::allHardwarePortInterfaces(listing.output), (std::set<std::string>{"en0", "en5"}));
        // This name for en5's port is what keeps it out of the iPhone ports in this case, although
        // the device does name en5 as its interface.
        if (std::string_view(c.name).starts_with("an iPad")) {
            EXPECT_NE(listing.output.find("Hardware Port: iPad USB\nDevice: en5\n"), std::string::npos) << listing.output;
        }
    }
    // ifconfig lists every link for the candidate rule.
    EXPECT_EQ(words(run(tools.tool("ifconfig"), {"-l"}).output), (std::vector<std::string>{"lo", "en0-peer", "en0", "en5-peer", "en5"}));
}

// Internet Sharing's counterpart reads the namespace's ruleset: the
// session's own NAT is no sharing, another table's is.
// Another program's NAT counts as sharing only where it could translate the
// session's subnet, in nftables and in the legacy iptables backend alike.
TEST(PreflightStandIns, InternetSharingIsAnotherProgramsNatOfTheSessionsSubnet) {
    VESK_IN_PRIVATE_NAMESPACE();
    PreflightToolDirectory tools;
    const LocalNetworkObserver observer(std::make_shared<PosixToolRunner>(), tools.paths());
    using State = OperatorInternetSharingState;
    // Both backends are required together, because the first iptables step uses both in a single
    // command.
    const bool iptables = shell("command -v iptables-nft >/dev/null && command -v iptables-legacy >/dev/null") == 0;
    // The commands work on one ruleset in turn; state and sharedBy describe the whole ruleset
    // after the command, not just what it added.
    struct Step {
        std::string command;
        State state;
        std::vector<std::string> sharedBy;
    };
    std::vector<Step> steps{
        {"true", State::inactive, {}},
        {"nft add table inet vesk && nft add chain inet vesk postrouting '{ type nat hook postrouting priority 100; }' && "
         "nft add rule inet vesk postrouting oifname en0 masquerade",
         State::inactive, {}},
        {"nft add table ip nat && nft add chain ip nat POSTROUTING '{ type nat hook postrouting priority 100; }' && "
         "nft add rule ip nat POSTROUTING oifname en0 masquerade",
         State::active, {"nftables table ip nat, chain POSTROUTING, rule handle 2: masquerade"}},
        // libvirt's and a container engine's masquerade of their own subnets.
        {"nft flush chain ip nat POSTROUTING && nft add rule ip nat POSTROUTING ip saddr 192.168.122.0/24 ip daddr != "
         "192.168.122.0/24 masquerade && nft add rule ip nat POSTROUTING oifname != docker0 ip saddr 172.17.0.0/16 masquerade",
         State::inactive, {}},
        {"nft add rule ip nat POSTROUTING ip saddr 192.168.0.0/16 snat to 10.77.0.1", State::active,
         {"nftables table ip nat, chain POSTROUTING, rule handle 5: snat"}},
        {"nft flush chain ip nat POSTROUTING && nft add rule ip nat POSTROUTING iifname en5 masquerade", State::active,
         {"nftables table ip nat, chain POSTROUTING, rule handle 6: masquerade"}},
        {"nft delete table ip nat", State::inactive, {}},
    };
    if (iptables) {
        steps.push_back({"iptables-nft -t nat -A POSTROUTING -s 172.17.0.0/16 ! -o docker0 -j MASQUERADE && "
                         "iptables-legacy -t nat -A POSTROUTING -s 192.168.122.0/24 ! -d 192.168.122.0/24 -j MASQUERADE",
                         State::inactive, {}});
        // Without a source match this rule could translate the session's subnet too. Rules of the
        // legacy backend have no handle, so the reading quotes the rule itself.
        steps.push_back({"iptables-legacy -t nat -A POSTROUTING -o en0 -j MASQUERADE", State::active,
                         {"iptables-legacy table nat, chain POSTROUTING, -A POSTROUTING -o en0 -j MASQUERADE: masquerade"}});
    }
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        // A failed command ends the test here, since the steps after it would be judged against
        // the wrong ruleset.
        ASSERT_EQ(shell(step.command), 0);
        const LocalNetworkObserver::InternetSharingReading reading = observer.internetSharingReading();
        EXPECT_EQ(reading.observation.state, step.state) << run(tools.tool("internet-sharing"), {}).output;
        EXPECT_EQ(reading.sharedBy, step.sharedBy);
    }
    // Comes last so that the nftables steps are checked in any case. A failure among them still
    // counts, as googletest ranks a failure above a skip.
    if (!iptables) GTEST_SKIP() << "iptables is not installed: the legacy backend's NAT was not tried";
}

// The built helper daemon, observing this namespace through the stand-ins.
class DaemonOnLinux {
public:
    // Starts the daemon and waits up to 5 s, 500 times 10 ms, for its socket to appear. It reports
    // no failure itself; the test asks listening() afterwards.
    DaemonOnLinux(const std::string& toolDirectory) {
        const std::string daemon = std::string(std::getenv("VESK_BINARY_DIR")) + "/helper/com.tessaline.nodus.helper";
        std::vector<std::string> arguments{daemon, "--socket=" + socket_,
                                           "--tool-directory=" + toolDirectory, "--session-root=" + state_.file("sessions")};
        // posix_spawn wants a list of pointers ended by a null. They point into the strings of
        // arguments, which must therefore stay unchanged until the spawn.
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The value -1 records that nothing was started. The wait below, listening() and the
        // destructor all test for it.
        if (::posix_spawn(&pid_, daemon.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        for (int i = 0; i < 500 && pid_ > 0 && !std::filesystem::exists(socket_); ++i) std::this_thread::sleep_for(10ms);
    }
    ~DaemonOnLinux() {
        // Without this test a pid_ of -1 would reach kill, where it means every process that may
        // be signalled. Waiting for the daemon's end also means that it is gone before the
        // members, and with them its state directory, are destroyed.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // The socket's file stands for readiness; no connection is tried here.
    bool listening() const { return pid_ > 0 && std::filesystem::exists(socket_); }

    // One PREFLIGHT from a copy of this program in a root-owned controller bundle.
    std::optional<OperatorHelperResponse> preflight() const {
        ::setenv("VESK_PREFLIGHT_TEST_HELPER", socket_.c_str(), 1);
        // The child takes the variable from this process's environment, so it is set before the
        // call and removed after it. With it set, the copy turns into the client during its static
        // initialisation and never comes to running tests.
        const CommandResult result = PosixToolRunner(60s).run(bundle_.executable(), {});
        ::unsetenv("VESK_PREFLIGHT_TEST_HELPER");
        // An empty output, the words "no reply" and broken JSON all fail to decode, and each of
        // them becomes an empty result.
        auto response = json::decode<OperatorHelperResponse>(result.output);
        if (!response) return std::nullopt;
        return std::move(response).value();
    }

private:
    vesk::testing::TemporaryDirectory state_;
    // Initialised from state_, so it has to be declared after it.
    std::string socket_ = state_.file("helper.sock");
    // The link is resolved here because /proc/self/exe means a different file in each process;
    // this way the bundle gets the test program now running.
    vesk::testing::SealedTestBundle bundle_{"VeskDivezerava", "com.tessaline.nodus.divezerava",
                                            std::filesystem::read_symlink("/proc/self/exe")};
    pid_t pid_ = -1;
};

TEST(PreflightOnLinux, TheHelperFindsThePhoneOnUsbReadyBehindEn5) {
    for (const char* tool : {"busybox", "dnsmasq", "nsenter"})
        if (shell(std::string("command -v ") + tool + " >/dev/null") != 0) GTEST_SKIP() << tool << " is not installed";
    VESK_IN_PRIVATE_NAMESPACE();
    vesk::testing::TemporaryDirectory scratch;
    vesk::testing::SessionNetwork network(scratch.path());
    ASSERT_TRUE(network.build());
    PreflightToolDirectory tools;
    const FixtureUsbTree usb;
    ASSERT_TRUE(usb.mounted());
    ASSERT_TRUE(usb.plugPhone());
    // Started only after the private namespace has been entered: a child inherits its parent's
    // namespaces at the spawn, so one started sooner would read the host's links and USB bus.
    DaemonOnLinux daemon(tools.path());
    ASSERT_TRUE(daemon.listening());

    using State = OperatorInternetSharingState;
    // The last two fields default to the usual case, no sharing and a phone present, so only the
    // readings that differ name them.
    struct Reading {
        const char* name;
        std::function<void()> change;  // from the reading before
        std::vector<std::string> blockingReasons;
        std::vector<std::string> candidates;
        State sharing = State::inactive;
        bool device = true;
    };
    // Turns a command into a step that runs later. An ASSERT inside ends only that step's lambda,
    // so the command is added to the message to tell which one failed.
    const auto in = [](const std::string& command) { return [command] { ASSERT_EQ(shell(command), 0) << command; }; };
    // A link that is up needs no address to be a candidate. With en5 down the phone is still found
    // on USB, so the reason names the interface and not the device. Sharing blocks but leaves the
    // candidate, while unplugging removes it although en5 is still up, since only the USB tree
    // ties en5 to a phone.
    const std::vector<Reading> readings{
        {"before a session: en5 up without an address", [] {}, {}, {"en5"}},
        {"with the gateway address a session gives en5", in("ip address add 192.168.2.1/24 dev en5"), {}, {"en5"}},
        {"en5 down", in("ip link set en5 down"), {"No usable iPhone USB network interface was detected."}, {}},
        {"Internet Sharing on: another table masquerades", [&] {
             in("ip link set en5 up")();
             in("nft add table ip nat && nft add chain ip nat post '{ type nat hook postrouting priority 100; }' && "
                "nft add rule ip nat post oifname en0 masquerade")();
         },
         {"macOS Internet Sharing is active. Shared by: nftables table ip nat, chain post, rule handle 2: masquerade."}, {"en5"},
         State::active},
        {"the phone unplugged", [&] {
             in("nft delete table ip nat")();
             ASSERT_TRUE(usb.unplugPhone());
         },
         {"No iPhone USB device was detected."}, {}, State::inactive, false},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE(reading.name);
        reading.change();
        // One daemon answers all the readings, so a result it kept from an earlier request would
        // show up here as a mismatch.
        const std::optional<OperatorHelperResponse> response = daemon.preflight();
        ASSERT_TRUE(response);
        // Holds for blocked readings too: finding a blocking condition is a completed preflight,
        // and only the message and the snapshot tell the two apart.
        EXPECT_EQ(response->outcome, OperatorHelperOutcome::completed);
        ASSERT_TRUE(response->preflight);
        const OperatorPreflightSnapshot& snapshot = *response->preflight;
        // Readiness is derived and not listed: a reading without a blocking reason must be ready,
        // and one with a reason must not be.
        const bool ready = reading.blockingReasons.empty();
        EXPECT_EQ(response->message, ready ? "Read-only preflight completed." : "Read-only preflight found blocking conditions.");
        EXPECT_EQ(snapshot.macReady(), ready);
        EXPECT_EQ(snapshot.blockingReasons(), reading.blockingReasons);
        // None of the changes touches en0, so the default route has to stay there through all the
        // readings.
        EXPECT_EQ(snapshot.defaultRouteInterface(), "en0");
        EXPECT_EQ(snapshot.phoneInterfaceCandidates(), reading.candidates);
        EXPECT_EQ(snapshot.internetSharingState(), reading.sharing);
        EXPECT_EQ(snapshot.connectedIPhoneDetected(), reading.device);
        if (reading.device) {
            // Ends the test when no device is reported, because the checks below read through it.
            ASSERT_TRUE(snapshot.connectedDevice());
            EXPECT_EQ(snapshot.connectedDevice()->udid(), FixtureUsbTree::phoneUDID);
            EXPECT_EQ(snapshot.connectedDevice()->productName(), "iPhone");
            EXPECT_EQ(snapshot.connectedDevice()->networkInterfaces(), std::vector<std::string>{"en5"});
        } else {
            EXPECT_FALSE(snapshot.connectedDevice());
        }
    }
}

}  // namespace
}  // namespace vesk
