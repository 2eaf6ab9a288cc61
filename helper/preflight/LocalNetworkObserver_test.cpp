/*
 * Feeds the observer canned tool results and compares both the facts it reads and the exact
 * commands it ran. The static parsers get their text directly; the other methods take results
 * queued on the recorded runner, which hands them out one per call, so each test must queue them
 * in the order the observer runs its tools. The last test differs: it runs the real ifconfig on
 * interfaces it creates in a network namespace, and judges what it saw after leaving it.
 */
#include "helper/preflight/LocalNetworkObserver.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <thread>

#include "helper/testing/PreflightFixtures.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk {
namespace {

using testing::fixture;
using Call = RecordedToolRunner::Call;

// The member order matters: observer is initialised from tools and paths, so both must be declared
// before it. The runner is shared, which lets a test queue results and read the calls after the
// observer has been built.
struct Observer {
    std::shared_ptr<RecordedToolRunner> tools = std::make_shared<RecordedToolRunner>();
    PreflightToolPaths paths;
    LocalNetworkObserver observer{tools, paths};
};

TEST(LocalNetworkObserver, ReadsTheRouteInterfaceLine) {
    // The value is all that follows the first colon, so "interface: utun3:1" keeps its own colon,
    // while the colons of a gateway line match no interface key.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {fixture("route-default-en0.txt"), "en0"},
        {"   interface  :   en5  \n", "en5"},
        {"interface:\ninterface: en3\n", "en3"},  // nothing after the colon: skipped
        {"gateway: fe80::1%en0\n interface: utun3:1\n", "utun3:1"},
        {fixture("route-no-default.txt"), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(LocalNetworkObserver::interfaceName(text), expected) << text;
}

TEST(LocalNetworkObserver, ReadsIPhonePortsAndEveryHardwarePort) {
    const std::string ports = fixture("networksetup-hardwareports.txt");
    // The second iPhone port names bridge0 first: that ends its block, so en9 is no iPhone port.
    EXPECT_EQ(LocalNetworkObserver::iPhoneInterfacesFromHardwarePorts(ports), std::vector<std::string>{"en7"});
    // A port's block ending early matters to the iPhone list alone: en9 is still a hardware port
    // here. bridge0 appears in neither result.
    EXPECT_EQ(LocalNetworkObserver::allHardwarePortInterfaces(ports), (std::set<std::string>{"en0", "en1", "en7", "en9"}));
    EXPECT_TRUE(LocalNetworkObserver::iPhoneInterfacesFromHardwarePorts("Hardware Port: Wi-Fi\nDevice: en1\n").empty());
}

TEST(LocalNetworkObserver, KeepsOnlyPrivateResolversSortedAsText) {
    Observer o;
    o.tools->record({0, fixture("scutil-dns.txt")});
    // 203.0.113.8 is public, 172.32.0.1 outside 172.16/12, 10.0.0.256 no address.
    EXPECT_EQ(o.observer.privateRFC1918Resolvers(),
              (std::vector<std::string>{"10.0.0.10", "10.0.0.2", "172.31.255.1", "192.168.1.1"}));
    EXPECT_EQ(o.tools->calls(), (std::vector<Call>{{o.paths.scutil, {"--dns"}}}));

    // The same text with exit status 1 must yield nothing: the status decides, however good the
    // output looks.
    Observer failed;
    failed.tools->record({1, fixture("scutil-dns.txt")});
    EXPECT_TRUE(failed.observer.privateRFC1918Resolvers().empty());
}

// Writes each binding as "cidr@interface" in the given order, so that a comparison also checks the
// sorting and a failure prints readably.
std::vector<std::string> bindingTexts(const std::vector<OperatorLocalRouteBinding>& bindings) {
    std::vector<std::string> texts;
    for (const auto& b : bindings) texts.push_back(b.cidr() + "@" + b.interfaceName());
    return texts;
}

TEST(LocalNetworkObserver, BindsPrivateRoutesThatTheirLookupConfirms) {
    const std::string route = PreflightToolPaths{}.route;
    struct Case {
        std::string name;
        std::optional<std::string> excluding;
        std::vector<CommandResult> lookups;  // answers to the confirming lookups, in listing order
        std::vector<std::string> probes;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"confirmed where the lookup agrees",
         std::nullopt,
         {{0, fixture("route-10-en5.txt")}, {0, fixture("route-10-en5.txt")}, {0, fixture("route-10-en5.txt")},
          {0, "interface: en0\n"}, {1, ""}, {0, "interface: en5\n"}},
         {"10.0.0.1", "10.0.0.1", "172.16.0.1", "192.168.1.1", "192.168.1.2", "192.168.2.1"},
         {"10.0.0.0/8@en5", "192.168.1.0/24@en0", "192.168.2.0/24@en5"}},
        {"a lookup through another interface refuses the route",
         std::nullopt,
         {{0, fixture("route-10-en0.txt")}, {0, fixture("route-10-en0.txt")}, {0, ""}, {0, ""}, {0, ""}, {0, ""}},
         {"10.0.0.1", "10.0.0.1", "172.16.0.1", "192.168.1.1", "192.168.1.2", "192.168.2.1"},
         {}},
        {"routes through the excluded interface are not looked up",
         "en5",
         {{0, "interface: en6\n"}, {0, "interface: en0\n"}, {0, "interface: en0\n"}},
         {"172.16.0.1", "192.168.1.1", "192.168.1.2"},
         {"172.16.0.0/16@en6", "192.168.1.0/24@en0", "192.168.1.1/32@en0"}},
    };
    for (const Case& c : cases) {
        Observer o;
        // The routing table is read before any lookup, so its result has to be queued first.
        o.tools->record({0, fixture("netstat-rn.txt")});
        for (const CommandResult& lookup : c.lookups) o.tools->record(lookup);
        EXPECT_EQ(bindingTexts(o.observer.privateRFC1918RouteBindings(c.excluding)), c.expected) << c.name;
        std::vector<Call> expectedCalls{{o.paths.netstat, {"-rn", "-f", "inet", "-W"}}};
        for (const std::string& probe : c.probes) expectedCalls.push_back({route, {"-n", "get", probe}});
        // Comparing the whole call list shows that an excluded route costs no lookup, which the
        // bindings alone could not show.
        EXPECT_EQ(o.tools->calls(), expectedCalls) << c.name;
    }
}

TEST(LocalNetworkObserver, RouteDestinationsOutsidePrivateNetworksOrPrefixesGiveNoCandidate) {
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"10/8 192.168.1.1 UGSc en5", {"10.0.0.0/8@en5"}},
        {"172.16 192.168.1.1 UGSc en5", {"172.16.0.0/16@en5"}},
        {"192.168.1 link#6 UCS en0 !", {"192.168.1.0/24@en0"}},
        {"10.1/16 192.168.1.1 UGSc en5", {"10.1.0.0/16@en5"}},
        {"10.0.0.5 192.168.1.1 UGHS en5", {}},  // host route
        {"default 192.168.1.1 UGScg en0", {}},
        {"169.254 link#6 UCS en0 !", {}},
        {"192.168.1.0/33 192.168.1.1 UGSc en0", {}},
        {"10.0.0.0/4 192.168.1.1 UGSc en0", {}},
        {"10.0.0.0/ 192.168.1.1 UGSc en0", {}},
        {"172.32 192.168.1.1 UGSc en0", {}},
        {"10/8 192.168.1.1 UGSc lo0", {}},  // no binding through loopback
        {"10/8 192.168.1.1 UGSc", {}},      // no interface column
        {"Destination Gateway Flags Netif Expire", {}},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(bindingTexts(LocalNetworkObserver::routeBindingCandidates(line, std::nullopt)), expected) << line;
}

// The Internet Sharing stand-in's report as the desktop OS's preference
// reads: its status and what it printed decide.
TEST(LocalNetworkObserver, InternetSharingIsWhatItsStandInReports) {
    struct Case {
        std::string name;
        CommandResult result;
        OperatorInternetSharingState expected;
    };
    // A report that exits zero but cannot be read counts as unknown, not inactive, so a garbled
    // answer is not taken for proof that nothing shares.
    const std::vector<Case> cases = {
        {"nothing shares", {0, fixture("internet-sharing-off.txt")}, OperatorInternetSharingState::inactive},
        {"NAT and a shared connection", {0, fixture("internet-sharing-nat.txt")}, OperatorInternetSharingState::active},
        {"cannot be observed", {1, "internet-sharing: the packet filter's ruleset cannot be listed: Error\n"},
         OperatorInternetSharingState::unknown},
        {"the stand-in cannot start", {-1, "No such file or directory"}, OperatorInternetSharingState::unknown},
        {"a report it cannot read", {0, "{\n}\n"}, OperatorInternetSharingState::unknown},
    };
    for (const Case& c : cases) {
        Observer o;
        o.tools->record(c.result);
        const OperatorInternetSharingProbeObservation seen = o.observer.internetSharingObservation();
        EXPECT_EQ(seen.state, c.expected) << c.name;
        // A detail must come with unknown and with no other state, since the collector uses it as
        // the blocking reason.
        EXPECT_EQ(seen.blockerDetail.has_value(), c.expected == OperatorInternetSharingState::unknown) << c.name;
        EXPECT_EQ(o.tools->calls(), (std::vector<Call>{{o.paths.internetSharing, {}}})) << c.name;
    }
}

// Debian's ifconfig on a veth interface named like the Mac's USB ones, in a
// network namespace of the test's own thread.
TEST(LocalNetworkObserver, ReadsActivityAndLinkLocalAddressFromRealIfconfig) {
    // The defaults of the checked values are the failing ones, so a step that was not reached
    // cannot pass as a good result.
    struct Seen {
        bool ready = false;
        bool activeWhenUp = false, linkLocalWhenUp = false, activeWhenDown = true, missing = true;
    } seen;
    // unshare moves just the calling thread into the new namespace, and the processes it starts
    // inherit that, so the rest of the test program keeps its network. Failures return early and
    // are asserted on the main thread.
    std::thread inNamespace([&seen] {
        if (::unshare(CLONE_NEWNET) != 0) return;
        // Both ends must be up, because a veth has no carrier while its peer is down.
        if (std::system("ip link add en5 type veth peer name en5peer && ip addr add 169.254.1.2/16 dev en5 && "
                        "ip link set en5peer up && ip link set en5 up") != 0) return;
        // The kernel marks a veth running only once its link watch has seen
        // the peer's carrier, which a loaded machine can hold back for a while.
        if (std::system("for i in $(seq 100); do ip -o link show en5 | grep -q 'state UP' && exit 0; "
                        "sleep 0.05; done; exit 1") != 0) return;
        PreflightToolPaths paths;
        paths.ifconfig = "/usr/sbin/ifconfig";
        LocalNetworkObserver observer(std::make_shared<PosixToolRunner>(), paths);
        seen.activeWhenUp = observer.isInterfaceActive("en5");
        seen.linkLocalWhenUp = observer.hasLinkLocalIPv4Address("en5");
        // en6 does not exist in the namespace, so a true answer from either question is wrong.
        seen.missing = observer.isInterfaceActive("en6") || observer.hasLinkLocalIPv4Address("en6");
        if (std::system("ip link set en5 down") != 0) return;
        seen.activeWhenDown = observer.isInterfaceActive("en5");
        // Set last, so that every early return above leaves it false.
        seen.ready = true;
    });
    // The thread writes into seen by reference, so it must have ended before the values are read.
    inNamespace.join();
    ASSERT_TRUE(seen.ready) << "could not set up the namespace";
    EXPECT_TRUE(seen.activeWhenUp);
    EXPECT_TRUE(seen.linkLocalWhenUp);
    EXPECT_FALSE(seen.activeWhenDown);
    EXPECT_FALSE(seen.missing);
}

}  // namespace
}  // namespace vesk
