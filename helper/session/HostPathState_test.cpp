#include "helper/session/HostPathState.hpp"

#include <gtest/gtest.h>

#include "helper/session/LinuxHostPathReader.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {
namespace {

using testing::shell;

HostPathState before() {
    HostPathState state;
    state.packetFilterSHA256 = "aa";
    state.interfaces = {"en0", "en5", "lo"};
    state.ipv4Forwarding = {};
    state.ipv6Forwarding = {"en0"};
    state.sessionSubnetAddresses = {};
    return state;
}

// Each change that could carry the phone's traffic, and those that cannot.
TEST(HostPathBaseline, OnlyWhatOpensAPathCounts) {
    const std::string address = "An address of the VESK subnet is on an interface that did not hold it before the session.";
    const std::string forwarding = "An interface forwards traffic that it did not forward before the session.";
    const std::string filter = "The packet filter outside the VESK anchor is not as it was before the session.";
    struct Case {
        const char* name;
        void (*change)(HostPathState&);
        std::optional<std::string> opened;
    };
    const Case cases[] = {
        {"nothing changed", [](HostPathState&) {}, std::nullopt},
        {"the gateway on the loopback", [](HostPathState& s) { s.sessionSubnetAddresses = {"lo 192.168.2.1"}; }, address},
        {"the phone interface forwards", [](HostPathState& s) { s.ipv4Forwarding = {"en5"}; }, forwarding},
        {"every interface forwards", [](HostPathState& s) { s.ipv4Forwarding = {"all", "default", "en0", "en5", "lo"}; }, forwarding},
        {"IPv6 on another interface", [](HostPathState& s) { s.ipv6Forwarding = {"en0", "en5"}; }, forwarding},
        {"a new interface, forwarding while new ones did not", [](HostPathState& s) {
             s.interfaces.push_back("veth9");
             s.ipv4Forwarding = {"veth9"};
         }, forwarding},
        {"an interface stopped forwarding", [](HostPathState& s) { s.ipv6Forwarding = {}; }, std::nullopt},
        {"an interface went away", [](HostPathState& s) { s.interfaces = {"en0", "lo"}; }, std::nullopt},
        {"another ruleset", [](HostPathState& s) { s.packetFilterSHA256 = "bb"; }, filter},
    };
    for (const Case& c : cases) {
        HostPathState now = before();
        c.change(now);
        const auto opened = HostPathBaseline::opened(before(), now);
        EXPECT_EQ(opened ? std::optional<std::string>(*opened) : std::nullopt, c.opened) << c.name;
    }
    // A new interface that forwards as new ones did then opens nothing.
    HostPathState forwardingByDefault = before();
    forwardingByDefault.ipv4Forwarding = {"default"};
    HostPathState now = forwardingByDefault;
    now.interfaces.push_back("veth9");
    now.ipv4Forwarding = {"default", "veth9"};
    EXPECT_FALSE(HostPathBaseline::opened(forwardingByDefault, now));
}

TEST(HostPathBaseline, TheRulesetDigestLeavesOutTheSessionsTableAndTheOrderOfTables) {
    const std::string shadow = "table ip shadow {\n\tchain post {\n\t\toifname \"en0\" masquerade\n\t}\n}\n";
    const std::string filter = "table inet filter {\n\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n\t}\n}\n";
    const std::string session = "table inet vesk {\n\tchain forward {\n\t\tiifname \"en5\" accept\n\t}\n}\n";
    const auto digest = [](const std::string& listing) { return LinuxHostPathReader::rulesetDigest(listing, "inet vesk"); };
    EXPECT_EQ(digest(filter), digest(filter + session));
    EXPECT_EQ(digest(filter + shadow), digest(shadow + filter));
    EXPECT_NE(digest(filter), digest(filter + shadow));
    EXPECT_NE(digest(filter), digest(""));
}

// The reader of the machine in a network namespace of the test's own.
TEST(LinuxHostPathReader, ReadsTheRulesetForwardingAndSubnetAddressesOfItsNamespace) {
    if (shell("command -v nft >/dev/null") != 0) GTEST_SKIP() << "nft is not installed";
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(shell("ip link set lo up && ip link add en5 type veth peer name en5-peer"), 0);
    LinuxHostPathReader reader(std::make_shared<PosixToolRunner>());
    const std::optional<HostPathState> first = reader.read();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->interfaces, (std::vector<std::string>{"en5", "en5-peer", "lo"}));
    EXPECT_TRUE(first->sessionSubnetAddresses.empty());

    ASSERT_EQ(shell("nft add table inet vesk && nft add chain inet vesk forward '{ type filter hook forward priority 0; }'"), 0);
    EXPECT_EQ(reader.read()->packetFilterSHA256, first->packetFilterSHA256);
    ASSERT_EQ(shell("nft add table ip shadow && ip address add 192.168.2.1/32 dev lo && "
                    "echo 1 > /proc/sys/net/ipv4/conf/en5/forwarding"),
              0);
    const std::optional<HostPathState> changed = reader.read();
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->packetFilterSHA256, first->packetFilterSHA256);
    EXPECT_EQ(changed->sessionSubnetAddresses, std::vector<std::string>{"lo 192.168.2.1"});
    EXPECT_EQ(changed->ipv4Forwarding, std::vector<std::string>{"en5"});

    EXPECT_FALSE(LinuxHostPathReader(std::make_shared<PosixToolRunner>(), "/nonexistent/nft").read());
}

}  // namespace
}  // namespace vesk
