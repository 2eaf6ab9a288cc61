// The built host firewall stand-in on the rules of a network namespace of
// the test's own, loaded with the machine's own tools as the firewalls of a
// Debian workstation load them: ufw's defaults through iptables-nft,
// Docker's through either backend, firewalld's table with nft. What it finds
// in the way, the session's rules it puts into DOCKER-USER and takes out
// again, and what of the ruleset it lists for the teardown to be held to.

#include "VeskRuntime/packet-filter/HostFirewall.hpp"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk::linux_runtime {
namespace {

using testing::shell;
using testing::shellOutput;

std::string fixture(const std::string& name) { return testing::session::sourceFile("VeskRuntime/packet-filter/testing/firewalls/" + name); }

CommandResult hostFirewall(std::vector<std::string> arguments) {
    return PosixToolRunner().run(std::string(std::getenv("VESK_BINARY_DIR")) + "/VeskRuntime/bin/host-firewall", arguments);
}

CommandResult check() { return hostFirewall({"check", "--phone-interface", "en5", "--upstream-interface", "en0"}); }
CommandResult pass(const std::string& session) {
    return hostFirewall({"pass", "--phone-interface", "en5", "--upstream-interface", "en0", "--session-directory", session});
}
CommandResult close(const std::string& session) { return hostFirewall({"close", "--phone-interface", "en5", "--session-directory", session}); }

std::string iptablesMissing() {
    for (const char* tool : {"nft", "iptables-nft-restore", "iptables-legacy-restore", "iptables-nft", "iptables-legacy"})
        if (shell(std::string("command -v ") + tool + " >/dev/null") != 0) return std::string(tool) + " is not installed";
    return {};
}

TEST(HostFirewall, UfwsDefaultsAreInTheWayUntilThePhoneIsAllowed) {
    if (const std::string missing = iptablesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(shell("iptables-nft-restore < " + fixture("ufw.rules")), 0);
    const CommandResult denied = check();
    EXPECT_EQ(denied.status, 0);
    EXPECT_EQ(denied.output,
              "blocked: The host firewall (ufw) drops the phone's DNS queries to 192.168.2.1 on en5: nftables table ip filter, chain "
              "INPUT, its policy drop. Allow it: ufw allow in on en5 from 192.168.2.0/24 to 192.168.2.1 port 53.\n"
              "blocked: The host firewall (ufw) may drop the phone's traffic forwarded between en5 and en0: nftables table ip filter, "
              "chain FORWARD, its policy drop. Allow it: ufw route allow in on en5 out on en0 from 192.168.2.0/24.\n");
    // pass refuses, and changes nothing.
    const std::string before = shellOutput("nft list ruleset");
    const testing::TemporaryDirectory session;
    EXPECT_EQ(pass(session.path()).status, 1);
    EXPECT_EQ(shellOutput("nft list ruleset"), before);
    ASSERT_EQ(shell("grep '^-A' " + fixture("ufw-allow-phone.rules") + " | while read -r line; do iptables-nft $line || exit 1; done"), 0);
    EXPECT_EQ(check().output, "");
    // Nothing of ufw's own names the phone's path; the rules allowing the phone do.
    const CommandResult path = hostFirewall({"path", "--phone-interface", "en5"});
    EXPECT_EQ(path.status, 0);
    EXPECT_EQ(std::count(path.output.begin(), path.output.end(), '\n'), 3) << path.output;
}

TEST(HostFirewall, FirewalldsTableIsInTheWayUntilThePhonesInterfaceIsTrusted) {
    if (shell("command -v nft >/dev/null") != 0) GTEST_SKIP() << "nft is not installed";
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(shell("nft -f " + fixture("firewalld.nft")), 0);
    EXPECT_EQ(check().output,
              "blocked: The host firewall (firewalld) drops the phone's DNS queries to 192.168.2.1 on en5: nftables table inet "
              "firewalld, chain filter_INPUT, rule handle 18 rejects it. Put en5 into a zone that lets it through, for this runtime "
              "only: firewall-cmd --zone=trusted --change-interface=en5.\n"
              "blocked: The host firewall (firewalld) drops the phone's traffic forwarded between en5 and en0: nftables table inet "
              "firewalld, chain filter_FORWARD, rule handle 27 rejects it. Put en5 into a zone that lets it through, for this "
              "runtime only: firewall-cmd --zone=trusted --change-interface=en5.\n");
    // What "firewall-cmd --zone=trusted --change-interface=en5" binds.
    ASSERT_EQ(shell("nft insert rule inet firewalld filter_INPUT_ZONES iifname en5 goto filter_IN_trusted && "
                    "nft insert rule inet firewalld filter_FORWARD_ZONES iifname en5 goto filter_FWD_trusted"),
              0);
    EXPECT_EQ(check().output, "");
}

// Docker's forward drop, in either backend: the session's rules go to the
// top of DOCKER-USER and come out again, and only they.
TEST(HostFirewall, DockersForwardDropPassesThroughTheSessionsRulesInDockerUser) {
    if (const std::string missing = iptablesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    for (const char* backend : {"nft", "legacy"}) {
        SCOPED_TRACE(backend);
        const std::string iptables = std::string("iptables-") + backend;
        ASSERT_EQ(shell(iptables + "-restore < " + fixture("docker.rules")), 0);
        const std::string table = backend == std::string("nft") ? "iptables" : "iptables-legacy";
        EXPECT_EQ(check().output, "passage: " + table + " table filter, chain DOCKER-USER\n");
        const std::string before = shellOutput(iptables + "-save -t filter | grep '^-A'");
        const testing::TemporaryDirectory session;
        const std::string id = std::filesystem::path(session.path()).filename();
        const CommandResult passed = pass(session.path());
        EXPECT_EQ(passed.status, 0) << passed.output;
        EXPECT_EQ(shellOutput(iptables + "-save -t filter | grep '^-A DOCKER-USER'"),
                  "-A DOCKER-USER -s 192.168.2.0/24 -i en5 -m comment --comment \"vesk-session " + id + "\" -j ACCEPT\n"
                  "-A DOCKER-USER -d 192.168.2.0/24 -o en5 -m comment --comment \"vesk-session " + id + "\" -j ACCEPT\n"
                  "-A DOCKER-USER -j RETURN\n");
        EXPECT_EQ(check().output, "");
        // The teardown is held to them.
        EXPECT_NE(hostFirewall({"path", "--phone-interface", "en5"}).output, "");
        EXPECT_EQ(close(session.path()).status, 0);
        EXPECT_EQ(shellOutput(iptables + "-save -t filter | grep '^-A'"), before);
        EXPECT_EQ(hostFirewall({"path", "--phone-interface", "en5"}).output, "");
        // Docker's masquerade of its own subnet is no sharing, nor anything of the phone's.
        ASSERT_EQ(shell(iptables + " -t filter -F && " + iptables + " -t filter -X && " + iptables + " -t nat -F && " + iptables +
                        " -t nat -X && " + iptables + " -P FORWARD ACCEPT"),
                  0);
    }
}

// What `check` says blocks, each line to the end of its cause (without what
// to allow), a rule's handle as N: iptables-nft makes chains of its own first.
std::vector<std::string> blockedCauses(const std::string& output) {
    std::vector<std::string> causes;
    std::size_t at = 0;
    while (at < output.size()) {
        const std::size_t end = output.find('\n', at);
        std::string line = output.substr(at, end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        const std::string prefix = "blocked: The host firewall ";
        if (!line.starts_with(prefix)) {
            causes.push_back("not blocked: " + line);
            continue;
        }
        std::string cause = line.substr(prefix.size(), line.find(". ") - prefix.size());
        for (std::size_t handle = cause.find("rule handle "); handle != std::string::npos; handle = cause.find("rule handle ", handle + 1)) {
            const std::size_t digits = handle + 12;
            std::size_t after = digits;
            while (after < cause.size() && std::isdigit(static_cast<unsigned char>(cause[after]))) ++after;
            cause.replace(digits, after - digits, "N");
        }
        causes.push_back(std::move(cause));
    }
    return causes;
}

// Each hook the phone's traffic crosses, loaded with nft and iptables-nft
// as another program loads it: each drop is named where it stands.
TEST(HostFirewall, EachHooksDropIsNamedWhereItStands) {
    if (const std::string missing = iptablesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(shell("ip link add en5 type veth peer name vesk-phone0"), 0);
    const std::string queries = "the phone's DNS queries to 192.168.2.1 on en5: ";
    const std::string replies = "the DNS gate's replies to the phone on en5: ";
    const std::string forwarded = "the phone's traffic forwarded between en5 and en0: ";
    struct Case {
        const char* load;
        std::vector<std::string> blocked;
    };
    const Case cases[] = {
        {"nft add table inet t && nft add chain inet t pre '{ type filter hook prerouting priority -150; }' && "
         "nft add rule inet t pre iifname en5 drop",
         {"drops " + queries + "nftables table inet t, chain pre, rule handle N drops it",
          "drops " + forwarded + "nftables table inet t, chain pre, rule handle N drops it"}},
        {"iptables-nft -t mangle -A PREROUTING -i en5 -j DROP",
         {"drops " + queries + "nftables table ip mangle, chain PREROUTING, rule handle N drops it",
          "drops " + forwarded + "nftables table ip mangle, chain PREROUTING, rule handle N drops it"}},
        {"iptables-nft -t raw -A PREROUTING -i en5 -j DROP",
         {"drops " + queries + "nftables table ip raw, chain PREROUTING, rule handle N drops it",
          "drops " + forwarded + "nftables table ip raw, chain PREROUTING, rule handle N drops it"}},
        {"nft add table inet t && nft add chain inet t out '{ type filter hook output priority 0; }' && "
         "nft add rule inet t out oifname en5 drop",
         {"drops " + replies + "nftables table inet t, chain out, rule handle N drops it"}},
        {"iptables-nft -t mangle -A POSTROUTING -o en5 -j DROP",
         {"drops " + replies + "nftables table ip mangle, chain POSTROUTING, rule handle N drops it",
          "drops " + forwarded + "nftables table ip mangle, chain POSTROUTING, rule handle N drops it"}},
        {"nft add table netdev t && nft add chain netdev t in '{ type filter hook ingress device en5 priority 0; }' && "
         "nft add rule netdev t in drop",
         // This nft does not list a netdev chain's devices: the chain may be on the phone's interface.
         {"may drop " + queries + "nftables table netdev t, chain in, rule handle N drops it",
          "may drop " + forwarded + "nftables table netdev t, chain in, rule handle N drops it"}},
        {"iptables-nft -A FORWARD -i en5 -j NFQUEUE --queue-num 3",
         {"may drop " + forwarded + "nftables table ip filter, chain FORWARD, rule handle N (-A FORWARD -i en5 -j NFQUEUE --queue-num 3) "
                                    "hands it to a queue, which cannot be judged"}},
        {"iptables-nft -A FORWARD -i en5 -j TEE --gateway 10.0.0.1",
         {"may drop " + forwarded + "nftables table ip filter, chain FORWARD, rule handle N hands it to TEE, which cannot be judged"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.load);
        ASSERT_EQ(shell(c.load), 0);
        const CommandResult checked = check();
        EXPECT_EQ(checked.status, 0) << checked.output;
        EXPECT_EQ(blockedCauses(checked.output), c.blocked) << checked.output;
        ASSERT_EQ(shell("nft flush ruleset"), 0);
    }
}

// Another program's chains that jump to each other, a tree of 12 below its
// forward chain, each with 4 jumps to the next (the kernel loads 15): check
// answers at once, and nothing is in the way.
TEST(HostFirewall, AChainTreeIsAnsweredAtOnce) {
    if (shell("command -v nft >/dev/null") != 0) GTEST_SKIP() << "nft is not installed";
    VESK_IN_PRIVATE_NAMESPACE();
    std::string tree = "add table inet tree\nadd chain inet tree fchain { type filter hook forward priority 10; policy accept; }\n";
    for (int level = 1; level <= 12; ++level) tree += "add chain inet tree c" + std::to_string(level) + "\n";
    for (int level = 0; level < 12; ++level)
        for (int i = 0; i < 4; ++i)
            tree += "add rule inet tree " + (level == 0 ? std::string("fchain") : "c" + std::to_string(level)) + " jump c" +
                    std::to_string(level + 1) + "\n";
    tree += "add rule inet tree c12 counter\n";
    testing::TemporaryDirectory directory;
    ASSERT_EQ(shell("nft -f " + directory.write("tree.nft", tree)), 0);
    // Generous: the judge follows 147 rules; walking every path took minutes.
    const auto started = std::chrono::steady_clock::now();
    const CommandResult checked =
        PosixToolRunner(std::chrono::seconds(30))
            .run(std::string(std::getenv("VESK_BINARY_DIR")) + "/VeskRuntime/bin/host-firewall",
                 {"check", "--phone-interface", "en5", "--upstream-interface", "en0"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_EQ(checked.output, "");
}

// Rules in DOCKER-USER that carry the session's mark but are not this
// session's, in either backend: an administrator's with the text the
// session's rules once had, another program's broader ones, and a crashed
// session's for another interface. None is taken for the session's: pass
// puts the session's own in where the traffic needs them, close takes out
// those and only those, and each of the others is named and stays.
TEST(HostFirewall, TheSessionsRulesInDockerUserAreKnownByItsRecordAlone) {
    if (const std::string missing = iptablesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    struct Case {
        const char* name;
        std::vector<std::string> others;  // iptables rule specifications, inserted in this order
        bool passageNeeded;
    };
    const Case cases[] = {
        {"an administrator's rules with the text of the session's, from before any session",
         {"-i en5 -s 192.168.2.0/24 -m comment --comment vesk-session -j ACCEPT", "-o en5 -d 192.168.2.0/24 -m comment --comment vesk-session -j ACCEPT"},
         false},
        {"another program's broader rules with the mark",
         {"-i en5 -m comment --comment vesk-session -j ACCEPT", "-o en5 -m comment --comment vesk-session -j ACCEPT"}, false},
        {"a crashed session's rules for another interface",
         {"-i en6 -s 192.168.2.0/24 -m comment --comment 'vesk-session vesk-crashed' -j ACCEPT",
          "-o en6 -d 192.168.2.0/24 -m comment --comment 'vesk-session vesk-crashed' -j ACCEPT"},
         true},
        {"the same of a session that marked its rules with the mark alone",
         {"-i en6 -s 192.168.2.0/24 -m comment --comment vesk-session -j ACCEPT",
          "-o en6 -d 192.168.2.0/24 -m comment --comment vesk-session -j ACCEPT"},
         true},
    };
    for (const char* backend : {"nft", "legacy"}) {
        const std::string iptables = std::string("iptables-") + backend;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(backend) + ": " + c.name);
            ASSERT_EQ(shell(iptables + "-restore < " + fixture("docker.rules")), 0);
            for (const std::string& rule : c.others) ASSERT_EQ(shell(iptables + " -I DOCKER-USER " + rule), 0);
            const std::string dockerUser = iptables + "-save -t filter | grep '^-A DOCKER-USER'";
            const std::string before = shellOutput(dockerUser);
            const testing::TemporaryDirectory session;
            const CommandResult passed = pass(session.path());
            EXPECT_EQ(passed.status, 0) << passed.output;
            // Each of the others named, as another's.
            std::size_t passages = 0, named = 0;
            for (std::size_t at = 0; at < passed.output.size(); at = passed.output.find('\n', at) + 1) {
                const std::string_view line = std::string_view(passed.output).substr(at, passed.output.find('\n', at) - at);
                if (line.starts_with("passage: ")) ++passages;
                if (line.starts_with("other: ") && line.ends_with(" carries the session's mark but is not this session's; it stays")) ++named;
            }
            EXPECT_EQ(passages, c.passageNeeded ? 1u : 0u) << passed.output;
            EXPECT_EQ(named, c.others.size()) << passed.output;
            const std::string during = shellOutput(dockerUser);
            EXPECT_EQ(during.find("vesk-session " + std::filesystem::path(session.path()).filename().string()) != std::string::npos,
                      c.passageNeeded)
                << during;
            EXPECT_EQ(check().output, "");
            const CommandResult closed = close(session.path());
            EXPECT_EQ(closed.status, 0) << closed.output;
            // The others stay as they were; nothing of the session's is left.
            EXPECT_EQ(shellOutput(dockerUser), before);
            // Recovery closes again: the same.
            EXPECT_EQ(close(session.path()).status, 0);
            EXPECT_EQ(shellOutput(dockerUser), before);
            ASSERT_EQ(shell(iptables + " -t filter -F && " + iptables + " -t filter -X && " + iptables + " -t nat -F && " + iptables +
                            " -t nat -X && " + iptables + " -P FORWARD ACCEPT"),
                      0);
        }
    }
}

// What the session put in is known from its record: close without one
// changes nothing, even where the packet filter cannot be read; a record
// that is not the session's own is refused.
TEST(HostFirewall, CloseKnowsTheSessionsRulesFromItsRecord) {
    VESK_IN_PRIVATE_NAMESPACE();
    PacketFilterTools tools;
    tools.nft = "/nonexistent/nft";
    PosixToolRunner runner;
    const testing::TemporaryDirectory session;
    const std::vector<std::string> closing = {"close", "--phone-interface", "en5", "--session-directory", session.path()};
    const ProgramRun nothing = hostFirewall(closing, runner, tools);
    EXPECT_EQ(nothing.status, 0) << nothing.error;
    // A record of another session's comment, and one that is no record.
    for (const std::string& record : {std::string(R"({"backends":["iptables"],"comment":"vesk-session vesk-other","phoneInterface":"en5"})"),
                                      std::string(R"({"backends":["nft"],"comment":"vesk-session","phoneInterface":"en5"})")}) {
        SCOPED_TRACE(record);
        session.write(sessionFirewallRecordName, record);
        ASSERT_EQ(::chmod(session.file(sessionFirewallRecordName).c_str(), 0600), 0);
        const ProgramRun refused = hostFirewall(closing, runner, tools);
        EXPECT_EQ(refused.status, 1);
        EXPECT_TRUE(refused.error.starts_with("host-firewall: the record of the session's rules in " + session.path())) << refused.error;
    }
    // A directory open to others is no session's.
    ASSERT_EQ(::chmod(session.path().c_str(), 0755), 0);
    EXPECT_EQ(hostFirewall(closing, runner, tools).status, 1);
}

TEST(HostFirewall, ARuleAddedBetweenTheTwoListingsCountsForNothing) {
    if (const std::string missing = iptablesMissing(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(shell("iptables-nft-restore < " + fixture("docker.rules")), 0);
    // Docker starts a container while the ruleset is read: its rule comes
    // between nftables' listing and iptables' own, once.
    testing::TemporaryDirectory directory;
    const std::string added = directory.file("added");
    PacketFilterTools tools;
    tools.iptablesNftSave = directory.write(
        "iptables-nft-save",
        "#!/bin/sh\n"
        "[ -e " + added + " ] || { : > " + added +
            "; iptables-nft -A FORWARD -o br-1 -m conntrack --ctstate RELATED,ESTABLISHED -j ACCEPT || exit 1; }\n"
        "exec iptables-nft-save \"$@\"\n");
    ASSERT_EQ(::chmod(tools.iptablesNftSave.c_str(), 0755), 0);
    PosixToolRunner runner;
    const ProgramRun path = hostFirewall({"path", "--phone-interface", "en5"}, runner, tools);
    EXPECT_EQ(path.status, 0) << path.error;
    EXPECT_EQ(path.output, "");
    EXPECT_TRUE(std::filesystem::exists(added));
}

TEST(HostFirewall, WhatCannotBeReadIsSaid) {
    VESK_IN_PRIVATE_NAMESPACE();
    PacketFilterTools tools;
    tools.nft = "/nonexistent/nft";
    PosixToolRunner runner;
    const ProgramRun missing = hostFirewall({"check", "--phone-interface", "en5", "--upstream-interface", "en0"}, runner, tools);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.error.starts_with("host-firewall: the packet filter's ruleset cannot be listed: ")) << missing.error;
    // Legacy tables loaded, but nothing to read them with.
    testing::TemporaryDirectory directory;
    tools = PacketFilterTools{};
    tools.legacyTableNames = directory.write("ip_tables_names", "filter\n");
    tools.iptablesLegacySave = directory.file("absent");
    const ProgramRun legacy = hostFirewall({"path", "--phone-interface", "en5"}, runner, tools);
    EXPECT_EQ(legacy.status, 1);
    EXPECT_EQ(legacy.error, "host-firewall: legacy iptables tables are loaded, but " + tools.iptablesLegacySave +
                                " is not installed to read them\n");
    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {}, {"check", "--phone-interface", "en5"}, {"path", "--phone-interface", "en5", "--upstream-interface", "en0"},
             {"close", "--phone-interface", "a b", "--session-directory", "/run/vesk-1"}, {"close", "--phone-interface", "en5"},
             {"pass", "--phone-interface", "en5", "--upstream-interface", "en0"},
             {"close", "--phone-interface", "en5", "--session-directory", "relative/vesk-1"},
             {"close", "--phone-interface", "en5", "--session-directory", "/run/a b"},
             {"check", "--phone-interface", "en5", "--upstream-interface", "en0", "--session-directory", "/run/vesk-1"},
             {"open", "--phone-interface", "en5"}, {"path", "--phone-interface"}})
        EXPECT_EQ(hostFirewall(wrong, runner, tools).status, 2);
}

}  // namespace
}  // namespace vesk::linux_runtime
