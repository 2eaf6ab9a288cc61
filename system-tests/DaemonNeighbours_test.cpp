// A session beside the programs of a Debian workstation that own rules of
// their own, through the built helper daemon, the Linux session runtime and
// the DNS gate in namespaces of their own, each program's rules loaded with
// the machine's own tools as that program loads them: a host firewall whose
// chains would drop the phone's traffic is named before Start, with what to
// allow, and once allowed the session works; Docker's forward drop is
// passed through the session's own rules in DOCKER-USER, which the teardown
// removes, and its masquerade of its own subnet is no Internet Sharing; and
// during a session, another program's rules elsewhere (a ban list, a
// container's) neither stop it nor fail its teardown, while a rule for the
// session's subnet still does; a NetworkManager that cannot be told to leave
// the phone's interface alone ends the start, naming itself.

#include <gtest/gtest.h>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::SessionNetwork;
using testing::shell;
using testing::shellOutput;
using Lifecycle = OperatorSessionLifecycle;

std::string fixture(const std::string& name) { return sourceFile("VeskRuntime/packet-filter/testing/firewalls/" + name); }

std::string neighboursUnavailable() {
    if (std::string missing = liveSessionUnavailable(); !missing.empty()) return missing;
    for (const char* tool : {"iptables-nft-restore", "iptables-legacy-restore", "iptables-nft", "iptables-legacy"})
        if (shell(std::string("command -v ") + tool + " >/dev/null") != 0) return std::string(tool) + " is not installed";
    return {};
}

std::vector<std::string> blockingReasons(const LiveSessions& sessions) {
    const DriverRun preflight = sessions.run({"preflight"});
    EXPECT_TRUE(preflight.response && preflight.response->preflight) << preflight.output;
    if (!preflight.response || !preflight.response->preflight) return {"no preflight"};
    return preflight.response->preflight->blockingReasons();
}

// The phone resolves the permitted name and reaches its server, and no other.
void expectThePath(const LiveSessionMachine& machine) {
    EXPECT_EQ(machine.network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");
    EXPECT_EQ(machine.network.fetch(SessionNetwork::permittedServer), "permitted\n");
    EXPECT_EQ(machine.network.fetch(SessionNetwork::otherServer), "");
}

void stopVerified(const LiveSessions& sessions, const std::string& id) {
    const DriverRun stopped = sessions.run({"stop", id});
    ASSERT_TRUE(stopped.response) << stopped.output;
    EXPECT_EQ(stopped.response->message, "Controlled session stopped and teardown was verified.") << sessions.runtimeLog(id);
    ASSERT_TRUE(stopped.response->session);
    EXPECT_EQ(stopped.response->session->lifecycle(), Lifecycle::stopped);
}

TEST(DaemonNeighbours, AFirewallInTheWayIsNamedBeforeStartAndOnceAllowedTheSessionWorks) {
    if (const std::string missing = neighboursUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    const std::string trust = "Put en5 into a zone that lets it through, for this runtime only: firewall-cmd --zone=trusted "
                              "--change-interface=en5.";
    struct Firewall {
        const char* name;
        std::string load;
        std::vector<std::string> reasons;
        std::string allow;  // what the operator runs, as the reasons say
        std::string unload;
    };
    const Firewall firewalls[] = {
        {"ufw's defaults: deny incoming, deny routed", "iptables-nft-restore < " + fixture("ufw.rules"),
         {"The host firewall (ufw) drops the phone's DNS queries to 192.168.2.1 on en5: nftables table ip filter, chain INPUT, its "
          "policy drop. Allow it: ufw allow in on en5 from 192.168.2.0/24 to 192.168.2.1 port 53.",
          "The host firewall (ufw) may drop the phone's traffic forwarded between en5 and en0: nftables table ip filter, chain "
          "FORWARD, its policy drop. Allow it: ufw route allow in on en5 out on en0 from 192.168.2.0/24."},
         "grep '^-A' " + fixture("ufw-allow-phone.rules") + " | while read -r line; do iptables-nft $line || exit 1; done",
         "nft delete table ip filter"},
        {"firewalld's defaults", "nft -f " + fixture("firewalld.nft"),
         {"The host firewall (firewalld) drops the phone's DNS queries to 192.168.2.1 on en5: nftables table inet firewalld, chain "
          "filter_INPUT, rule handle 18 rejects it. " + trust,
          "The host firewall (firewalld) drops the phone's traffic forwarded between en5 and en0: nftables table inet firewalld, "
          "chain filter_FORWARD, rule handle 27 rejects it. " + trust},
         // What "firewall-cmd --zone=trusted --change-interface=en5" binds.
         "nft insert rule inet firewalld filter_INPUT_ZONES iifname en5 goto filter_IN_trusted && "
         "nft insert rule inet firewalld filter_FORWARD_ZONES iifname en5 goto filter_FWD_trusted",
         "nft delete table inet firewalld"},
    };
    for (const Firewall& firewall : firewalls) {
        SCOPED_TRACE(firewall.name);
        ASSERT_EQ(shell(firewall.load), 0);
        EXPECT_EQ(blockingReasons(sessions), firewall.reasons);
        const DriverRun refused = sessions.run({"start", "local-network-rfc1918", "en5"});
        ASSERT_TRUE(refused.response) << refused.output;
        EXPECT_EQ(refused.response->outcome, OperatorHelperOutcome::blocked) << refused.output;
        const auto none = sessions.status();
        EXPECT_TRUE(!none || none->lifecycle() == Lifecycle::stopped) << "a session runs";

        ASSERT_EQ(shell(firewall.allow), 0);
        EXPECT_EQ(blockingReasons(sessions), std::vector<std::string>{});
        const std::string id = sessions.startActive("local-network-rfc1918");
        ASSERT_FALSE(id.empty());
        expectThePath(machine);
        stopVerified(sessions, id);
        ASSERT_EQ(shell(firewall.unload), 0);
        if (HasFailure()) return;
    }
}

// The rules of DOCKER-USER, as iptables-nft lists them.
const std::string dockerUser = "iptables-nft-save -t filter | grep '^-A DOCKER-USER'";

// Docker, running before the session with its defaults (the legacy
// backend's DOCKER-USER takes the same rules: HostFirewall_test.cpp).
TEST(DaemonNeighbours, DockersForwardDropIsPassedThroughDockerUserAndItsMasqueradeIsNoSharing) {
    if (const std::string missing = neighboursUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    ASSERT_EQ(shell("iptables-nft-restore < " + fixture("docker.rules")), 0);
    EXPECT_EQ(blockingReasons(sessions), std::vector<std::string>{});
    const std::string id = sessions.startActive("local-network-rfc1918");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(shellOutput(dockerUser),
              "-A DOCKER-USER -s 192.168.2.0/24 -i en5 -m comment --comment \"vesk-session " + id + "\" -j ACCEPT\n"
              "-A DOCKER-USER -d 192.168.2.0/24 -o en5 -m comment --comment \"vesk-session " + id + "\" -j ACCEPT\n"
              "-A DOCKER-USER -j RETURN\n");
    expectThePath(machine);
    stopVerified(sessions, id);
    EXPECT_EQ(shellOutput(dockerUser), "-A DOCKER-USER -j RETURN\n");
}

// Rules in DOCKER-USER that carry the session's mark and are not the
// session's: a crashed session's for another interface, an administrator's
// with the text the session's rules once had, another program's broader
// ones. The session's own go in and come out beside them; where the others
// already let the phone through, the session runs on them and adds nothing;
// no stop, recovery or next start takes them for the session's, or is held
// up by them.
TEST(DaemonNeighbours, OtherRulesWithTheSessionsMarkInDockerUserStayAndHoldNothingUp) {
    if (const std::string missing = neighboursUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    ASSERT_EQ(shell("iptables-nft-restore < " + fixture("docker.rules")), 0);
    ASSERT_EQ(shell("iptables-nft -I DOCKER-USER -i en6 -s 192.168.2.0/24 -m comment --comment 'vesk-session vesk-crashed' -j ACCEPT && "
                    "iptables-nft -I DOCKER-USER -o en6 -d 192.168.2.0/24 -m comment --comment vesk-session -j ACCEPT"),
              0);
    for (const char* others : {"a crashed session's, for another interface", "an administrator's and another program's too"}) {
        SCOPED_TRACE(others);
        const std::string before = shellOutput(dockerUser);
        const std::string id = sessions.startActive("local-network-rfc1918");
        ASSERT_FALSE(id.empty());
        expectThePath(machine);
        stopVerified(sessions, id);
        EXPECT_EQ(shellOutput(dockerUser), before);
        const DriverRun recovered = sessions.run({"recover", id});
        ASSERT_TRUE(recovered.response) << recovered.output;
        EXPECT_EQ(recovered.response->message, "Controlled-path recovery completed and was independently verified.") << sessions.runtimeLog(id);
        EXPECT_EQ(shellOutput(dockerUser), before);
        sessions.expectClear(id);
        if (HasFailure()) return;
        ASSERT_EQ(shell("iptables-nft -I DOCKER-USER -i en5 -s 192.168.2.0/24 -m comment --comment vesk-session -j ACCEPT && "
                        "iptables-nft -I DOCKER-USER -o en5 -d 192.168.2.0/24 -m comment --comment vesk-session -j ACCEPT && "
                        "iptables-nft -I DOCKER-USER -i en5 -m comment --comment vesk-session -j ACCEPT && "
                        "iptables-nft -I DOCKER-USER -o en5 -m comment --comment vesk-session -j ACCEPT"),
                  0);
    }
}

// A process of NetworkManager's name that is not NetworkManager on the
// system bus (here no system bus runs at all, so no NetworkManager can):
// nothing of NetworkManager is asked, and the session runs and ends as on a
// machine without it. (A NetworkManager that cannot be told is a preflight
// reason: ReadOnlyPreflightCollector_test.cpp; beside one that can be told:
// SystemdNeighbours_test.sh.)
TEST(DaemonNeighbours, AProcessNamedNetworkManagerIsNoNetworkManagerAndHoldsUpNoSession) {
    if (const std::string missing = neighboursUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    const std::string networkManager = machine.bundle.base() + "/NetworkManager";
    ASSERT_EQ(shell("cp /bin/sleep " + networkManager + " && { " + networkManager + " 600 & echo $! > " + networkManager + ".pid; }"), 0);
    const std::string id = sessions.startActive("local-network-rfc1918");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(sessions.runtimeLog(id).find("NetworkManager runs"), std::string::npos) << sessions.runtimeLog(id);
    expectThePath(machine);
    stopVerified(sessions, id);
    shell("kill $(cat " + networkManager + ".pid)");
    sessions.expectClear(id);
}

TEST(DaemonNeighbours, OtherProgramsRulesElsewhereDuringASessionNeitherStopItNorFailItsTeardown) {
    if (const std::string missing = neighboursUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    {
        SCOPED_TRACE("a ban list");
        const std::string id = sessions.startActive("local-network-rfc1918");
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(shell("nft -f " + fixture("ban-list.nft")), 0);
        // The status runs the safety check the helper's own watch runs.
        const auto after = sessions.status();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->lifecycle(), Lifecycle::active) << after->detail();
        EXPECT_EQ(machine.network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");
        EXPECT_EQ(machine.network.fetch(SessionNetwork::permittedServer), "permitted\n");
        stopVerified(sessions, id);
        const auto stopped = sessions.status();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->lifecycle(), Lifecycle::stopped) << stopped->detail();
        EXPECT_TRUE(stopped->teardownVerified());
        if (HasFailure()) return;
    }
    {
        SCOPED_TRACE("Docker: a container's rules, then DOCKER-USER emptied under the session");
        ASSERT_EQ(shell("iptables-nft-restore < " + fixture("docker.rules")), 0);
        const std::string id = sessions.startActive("local-network-rfc1918");
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(shell("iptables-nft -A DOCKER -d 172.17.0.2/32 ! -i docker0 -o docker0 -p tcp -m tcp --dport 80 -j ACCEPT"
                        " && iptables-nft -t nat -A DOCKER ! -i docker0 -p tcp -m tcp --dport 8080 -j DNAT --to-destination "
                        "172.17.0.2:80 && iptables-nft -t nat -A POSTROUTING -s 172.17.0.2/32 -d 172.17.0.2/32 -p tcp -m tcp "
                        "--dport 80 -j MASQUERADE"),
                  0);
        const auto after = sessions.status();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->lifecycle(), Lifecycle::active) << after->detail();
        // Its traffic no longer passes: the session ends, and its teardown
        // verifies with the container's rules in place.
        ASSERT_EQ(shell("iptables-nft -F DOCKER-USER && iptables-nft -A DOCKER-USER -j RETURN"), 0);
        const std::string stop =
            "] VESK Helper: terminating the runtime for a safety violation: The host firewall no longer lets the phone's traffic "
            "through; emergency isolation and teardown were requested. The host firewall (Docker) drops the phone's forwarded "
            "traffic: iptables table filter, chain DOCKER-USER no longer holds the session's rules.\n";
        EXPECT_TRUE(waitFor([&] { return sessions.runtimeLog(id).find(stop) != std::string::npos; }, 15s)) << sessions.runtimeLog(id);
        // A teardown after a safety stop may take its time on a loaded machine.
        EXPECT_TRUE(waitFor([&] { return sessions.runtimeLog(id).find("VESK runtime: teardown finished") != std::string::npos; }, 60s))
            << sessions.runtimeLog(id);
        sessions.expectClear(id);
        if (HasFailure()) return;
    }
    {
        SCOPED_TRACE("a rule accepting the session's subnet");
        const std::string id = sessions.startActive("local-network-rfc1918");
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(shell("nft add table inet other && nft add chain inet other forward '{ type filter hook forward priority 0; }' "
                        "&& nft add rule inet other forward ip saddr 192.168.2.0/24 accept"),
                  0);
        const DriverRun stopped = sessions.run({"stop", id});
        ASSERT_TRUE(stopped.response && stopped.response->session) << stopped.output;
        EXPECT_EQ(stopped.response->message, "The runtime stopped but teardown was not verified.");
        EXPECT_EQ(stopped.response->session->detail(),
                  "The packet filter outside the VESK anchor holds a rule for the VESK interface, subnet or gateway, or a NAT of the "
                  "subnet, that it did not hold before the session: nftables table inet other, chain forward.");
        ASSERT_EQ(shell("nft delete table inet other"), 0);
        const DriverRun verified = sessions.run({"verify-recovery", id});
        ASSERT_TRUE(verified.response) << verified.output;
        EXPECT_EQ(verified.response->message, "Recovery verification passed. The VESK controlled path is clear.");
    }
}

}  // namespace
}  // namespace vesk
