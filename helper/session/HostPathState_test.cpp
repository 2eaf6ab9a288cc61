/*
 * Checks the comparison of two path states on hand-built data, the decoding of an older text, and
 * the reading of a real state from the kernel and nftables. The comparison tests start from one
 * shared state and change copies of it. The reader test builds up one network namespace in stages,
 * so later readings still contain what earlier stages left there.
 */
#include "helper/session/HostPathState.hpp"

#include <gtest/gtest.h>

#include "helper/session/LinuxHostPathReader.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {
namespace {

using testing::shell;

// The common starting point: en5 is the phone's interface, it exists and forwards nothing, while
// en0 already forwards IPv6. The empty IPv4 list also lacks "default".
HostPathState before() {
    HostPathState state;
    state.packetFilterPath = {"nftables table inet filter, chain input: a rule for en5"};
    state.interfaces = {"en0", "en5", "lo"};
    state.ipv4Forwarding = {};
    state.ipv6Forwarding = {"en0"};
    state.sessionSubnetAddresses = {};
    return state;
}

// Each change that could carry the phone's traffic (on en5), and those that
// cannot: another interface's forwarding, another program's rules elsewhere.
TEST(HostPathBaseline, OnlyWhatOpensThePhonesPathCounts) {
    const std::string address = "An address of the VESK subnet is on an interface that did not hold it before the session.";
    const std::string forwarding = "An interface forwards traffic that it did not forward before the session.";
    const std::string filter =
        "The packet filter outside the VESK anchor holds a rule for the VESK interface, subnet or gateway, or a NAT of the subnet, "
        "that it did not hold before the session: nftables table ip shadow, chain post.";
    struct Case {
        const char* name;
        void (*change)(HostPathState&);
        std::optional<std::string> opened;
    };
    // The case where every interface forwards is reported because en5 itself is in the list, not
    // because of "all": the comparison looks up the phone's interface by name.
    const Case cases[] = {
        {"nothing changed", [](HostPathState&) {}, std::nullopt},
        {"the gateway on the loopback", [](HostPathState& s) { s.sessionSubnetAddresses = {"lo 192.168.2.1"}; }, address},
        {"the phone interface forwards", [](HostPathState& s) { s.ipv4Forwarding = {"en5"}; }, forwarding},
        {"every interface forwards", [](HostPathState& s) { s.ipv4Forwarding = {"all", "default", "en0", "en5", "lo"}; }, forwarding},
        {"IPv6 on the phone's interface too", [](HostPathState& s) { s.ipv6Forwarding = {"en0", "en5"}; }, forwarding},
        {"another interface forwards (a container's bridge)", [](HostPathState& s) {
             s.interfaces.push_back("docker0");
             s.ipv4Forwarding = {"docker0", "en0"};
         }, std::nullopt},
        {"an interface stopped forwarding", [](HostPathState& s) { s.ipv6Forwarding = {}; }, std::nullopt},
        {"an interface went away", [](HostPathState& s) { s.interfaces = {"en0", "lo"}; }, std::nullopt},
        {"a rule for the phone's path", [](HostPathState& s) {
             s.packetFilterPath.push_back("nftables table ip shadow, chain post: [{\"masquerade\":null}]");
         }, filter},
        {"a rule for the phone's path went away", [](HostPathState& s) { s.packetFilterPath.clear(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        HostPathState now = before();
        c.change(now);
        EXPECT_EQ(HostPathBaseline::opened(before(), now, "en5"), c.opened) << c.name;
    }
    // The phone's interface made anew forwards as new ones did then: it opens nothing.
    HostPathState unplugged = before();
    unplugged.interfaces = {"en0", "lo"};
    // Here en5 is missing from the earlier interfaces while "default" was on, so its forwarding is
    // put down to the setting it was created with. Without "default" in this list the same change
    // would be reported.
    unplugged.ipv4Forwarding = {"default"};
    HostPathState now = unplugged;
    now.interfaces.push_back("en5");
    now.ipv4Forwarding = {"default", "en5"};
    EXPECT_FALSE(HostPathBaseline::opened(unplugged, now, "en5"));
}

// firewalld's zone of the phone's interface: another binding opens a path,
// but not once the interface was handed back to NetworkManager, which binds
// it to its connection's zone; any other rule still does then.
TEST(HostPathBaseline, AZoneBindingIsNetworkManagersOnceItHasTheInterfaceAgain) {
    HostPathState trusted = before();
    trusted.zoneBindings = {"nftables table inet firewalld, chain filter_INPUT_ZONES: goto filter_IN_trusted"};
    HostPathState publicZone = before();
    publicZone.zoneBindings = {"nftables table inet firewalld, chain filter_INPUT_ZONES: goto filter_IN_public"};
    // Both states hold one binding in the same chain and differ only in the goto target. The full
    // text makes the second one new, while the message names just the chain.
    EXPECT_EQ(HostPathBaseline::opened(trusted, publicZone, "en5"),
              "The packet filter outside the VESK anchor holds a rule for the VESK interface, subnet or gateway, or a NAT of the "
              "subnet, that it did not hold before the session: nftables table inet firewalld, chain filter_INPUT_ZONES.");
    EXPECT_FALSE(HostPathBaseline::opened(trusted, publicZone, "en5", true));
    EXPECT_FALSE(HostPathBaseline::opened(trusted, before(), "en5"));
    // The accept rule sits in packetFilterPath, which is compared before the handover is
    // considered, so it is reported although the flag is true and the changed binding stays
    // silent.
    publicZone.packetFilterPath.push_back("nftables table inet firewalld, chain filter_IN_public: accept");
    EXPECT_EQ(HostPathBaseline::opened(trusted, publicZone, "en5", true),
              "The packet filter outside the VESK anchor holds a rule for the VESK interface, subnet or gateway, or a NAT of the "
              "subnet, that it did not hold before the session: nftables table inet firewalld, chain filter_IN_public.");
}

// The baseline of a helper that digested the whole ruleset still reads, as
// one whose packet filter held nothing of the phone's path.
TEST(HostPathBaseline, ABaselineOfAnEarlierHelperReads) {
    // The text has a field the struct lacks, packetFilterSHA256, and has neither packetFilterPath
    // nor zoneBindings. Decoding must tolerate the first and fill the other two from their empty
    // defaults.
    const auto decoded = json::decode<HostPathState>(
        R"({"interfaces":["en0","en5"],"ipv4Forwarding":[],"ipv6Forwarding":[],"packetFilterSHA256":"aa","sessionSubnetAddresses":[]})",
        json::stableForm);
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE(decoded->packetFilterPath.empty());
    EXPECT_EQ(decoded->interfaces, (std::vector<std::string>{"en0", "en5"}));
}

// The reader of the machine in a network namespace of the test's own, with
// the built host firewall stand-in.
TEST(LinuxHostPathReader, ReadsThePhonesPathForwardingAndSubnetAddressesOfItsNamespace) {
    if (shell("command -v nft >/dev/null") != 0) GTEST_SKIP() << "nft is not installed";
    const std::string hostFirewall = std::string(std::getenv("VESK_BINARY_DIR")) + "/VeskRuntime/bin/host-firewall";
    VESK_IN_PRIVATE_NAMESPACE();
    // A veth pair gives en5 without hardware. Its other end is an interface too, which is why
    // en5-peer appears in the expected list; the reader drops "all" and "default" from it.
    ASSERT_EQ(shell("ip link set lo up && ip link add en5 type veth peer name en5-peer"), 0);
    LinuxHostPathReader reader(std::make_shared<PosixToolRunner>(), hostFirewall);
    const std::optional<HostPathState> first = reader.read("en5");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->interfaces, (std::vector<std::string>{"en5", "en5-peer", "lo"}));
    EXPECT_TRUE(first->sessionSubnetAddresses.empty());
    EXPECT_TRUE(first->packetFilterPath.empty());

    // The session's own table and another program's elsewhere are no part of the phone's path.
    ASSERT_EQ(shell("nft add table inet vesk && nft add chain inet vesk forward '{ type filter hook forward priority 0; }' && "
                    "nft add rule inet vesk forward iifname en5 accept && nft add table ip other && "
                    "nft add chain ip other input '{ type filter hook input priority 0; }' && nft add rule ip other input tcp dport 22 drop"),
              0);
    EXPECT_TRUE(reader.read("en5")->packetFilterPath.empty());
    // One change for each part of the state: a NAT rule, an address of the subnet and a forwarding
    // switch. The rule names en0 and not en5, and counts because masquerading could translate the
    // subnet.
    ASSERT_EQ(shell("nft add table ip shadow && nft add chain ip shadow post '{ type nat hook postrouting priority 100; }' && "
                    "nft add rule ip shadow post oifname en0 masquerade && ip address add 192.168.2.1/32 dev lo && "
                    "echo 1 > /proc/sys/net/ipv4/conf/en5/forwarding"),
              0);
    const std::optional<HostPathState> changed = reader.read("en5");
    ASSERT_TRUE(changed);
    ASSERT_EQ(changed->packetFilterPath.size(), 1u);
    EXPECT_TRUE(changed->packetFilterPath[0].starts_with("nftables table ip shadow, chain post: ")) << changed->packetFilterPath[0];
    EXPECT_EQ(changed->sessionSubnetAddresses, std::vector<std::string>{"lo 192.168.2.1"});
    EXPECT_EQ(changed->ipv4Forwarding, std::vector<std::string>{"en5"});

    // firewalld's binding of en5 to a zone, apart from the zone's own rules for it.
    ASSERT_EQ(shell("nft add table inet firewalld && nft add chain inet firewalld filter_IN_trusted && "
                    "nft add chain inet firewalld filter_INPUT_ZONES && "
                    "nft add rule inet firewalld filter_INPUT_ZONES iifname en5 goto filter_IN_trusted && "
                    "nft add rule inet firewalld filter_IN_trusted iifname en5 tcp dport 53 accept && "
                    "nft add chain inet firewalld filter_FWD_trusted_allow && "
                    "nft add rule inet firewalld filter_FWD_trusted_allow oifname en5 accept"),
              0);
    const std::optional<HostPathState> bound = reader.read("en5");
    ASSERT_TRUE(bound);
    // Two of the three rules naming en5 are bindings: the goto in filter_INPUT_ZONES and the
    // accept in filter_FWD_trusted_allow. The tcp rule inside filter_IN_trusted is not one and
    // goes to packetFilterPath.
    ASSERT_EQ(bound->zoneBindings.size(), 2u);
    EXPECT_TRUE(bound->zoneBindings[0].starts_with("nftables table inet firewalld, chain filter_FWD_trusted_allow: ")) << bound->zoneBindings[0];
    EXPECT_TRUE(bound->zoneBindings[1].starts_with("nftables table inet firewalld, chain filter_INPUT_ZONES: ")) << bound->zoneBindings[1];
    // The second entry is the masquerade rule of the ip shadow table, still there from the stage
    // before. "inet firewalld" sorts ahead of "ip shadow", so the zone's own rule is at index 0.
    ASSERT_EQ(bound->packetFilterPath.size(), 2u);
    EXPECT_TRUE(bound->packetFilterPath[0].starts_with("nftables table inet firewalld, chain filter_IN_trusted: "));

    // A host firewall program that cannot be run must give no state at all. An empty state would
    // look like a machine with nothing on the phone's path, and comparing it with a baseline would
    // find nothing opened.
    EXPECT_FALSE(LinuxHostPathReader(std::make_shared<PosixToolRunner>(), "/nonexistent/host-firewall").read("en5"));
}

}  // namespace
}  // namespace vesk
