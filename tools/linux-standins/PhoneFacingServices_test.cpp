// The services that face the phone, in a live session through the built
// helper daemon and the Linux session runtime, in namespaces of their own:
// the DNS gate serves the phone alone (a local user's query gets no answer
// and publishes nothing; a forged source gets no datagram), every kind of
// its log lines is bounded per client while every decision is recorded, and
// a gate whose log is full ends, which the helper's status reports; neither
// the gate nor the DHCP server holds a right over this computer's packet
// filter or links, nor the gate a descriptor of the runtime log or the DNS
// log as its own file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "tools/linux-standins/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::SessionNetwork;
using testing::shell;
using testing::shellOutput;
using Lifecycle = OperatorSessionLifecycle;

// What the phone sends with a small program of its own: `count` datagrams of
// `payload` (Python bytes) to the gateway's port 53, from `source` when given.
std::string phoneSends(const SessionNetwork& network, const std::string& payload, int count, const std::string& source = "") {
    const std::string bind = source.empty() ? "" : "s.bind((\"" + source + "\", 9999)); ";
    return shellOutput(network.inPhone(
        "/usr/bin/python3 -c \"import socket, struct; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); " + bind +
        "[s.sendto(" + payload + ", (\\\"192.168.2.1\\\", 53)) for i in range(" + std::to_string(count) + ")]\""));
}

// A query packet in Python: id 0x4142, RD, one question of `name` and `type`.
std::string queryBytes(const std::string& name, int type) {
    std::string labels;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        labels += "bytes([" + std::to_string(dot - start) + "]) + b\\\"" + name.substr(start, dot - start) + "\\\" + ";
        start = dot + 1;
    }
    return "struct.pack(\\\"!HHHHHH\\\", 0x4142, 0x0100, 1, 0, 0, 0) + " + labels + "b\\\"\\\\0\\\" + struct.pack(\\\"!HH\\\", " +
           std::to_string(type) + ", 1)";
}

std::size_t countLines(const std::string& text, const std::regex& pattern) {
    std::size_t n = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, pattern)) ++n;
    return n;
}

// A session of the local network profile through the built helper daemon on
// a live session's machine.
struct LiveSession {
    DriverRun run(std::vector<std::string> arguments) const { return drive(machine.bundle, machine.daemon, std::move(arguments)); }
    std::optional<OperatorSessionSnapshot> status() const {
        const DriverRun reply = run({"status"});
        return reply.response && reply.response->session ? reply.response->session : std::nullopt;
    }
    // Starts it and waits until its gate runs, the phone has its lease and it
    // is active; empty then, else what went wrong.
    std::string start() {
        const DriverRun started = run({"start", "local-network-rfc1918", "en5"});
        if (!started.response || started.response->outcome != OperatorHelperOutcome::accepted) return started.output;
        id = *started.response->sessionID;
        if (!waitFor([&] { auto st = status(); return st && st->dnsGateRunning(); }, 15s) || !machine.network.takeLease(15) ||
            !waitFor([&] { auto st = status(); return st && st->lifecycle() == Lifecycle::active; }))
            return machine.runtimeLog(id);
        return {};
    }

    const LiveSessionMachine machine;
    std::string id;
};

TEST(PhoneFacingServices, TheGateServesThePhoneAloneRecordsEveryDecisionAndNoServiceHoldsTheFilter) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    LiveSession session;
    const LiveSessionMachine& machine = session.machine;
    ASSERT_TRUE(machine.ready());
    const SessionNetwork& network = machine.network;
    const auto run = [&](std::vector<std::string> arguments) { return session.run(std::move(arguments)); };
    // What reaches the upstream's link from the gateway's DNS port.
    shell(network.inUpstream("nft add table ip seen && nft add chain ip seen arriving "
                             "\"{ type filter hook prerouting priority -300; }\" && "
                             "nft add rule ip seen arriving udp sport 53 ip daddr 10.77.1.20 counter"));

    ASSERT_EQ(session.start(), "");
    const std::string& id = session.id;
    const std::string directory = machine.sessionRoot + "/" + id;
    const std::string gate = statusValue(machine, id, "dns_gate_pid");
    const std::string tables = statusValue(machine, id, "table_channel_pid");
    const std::string dhcp = statusValue(machine, id, "dhcp_pid");
    const auto published = [] { return shellOutput("nft list set inet vesk vesk_downstream_allowed_v4 | grep -c elements"); };

    {
        SCOPED_TRACE("a local user asks the gate");
        // dig prints its failure on standard output: only an address line would be an answer.
        const std::string asUser = "setpriv --reuid=nobody --regid=nogroup --clear-groups dig +short +time=2 +tries=1 ";
        EXPECT_EQ(shellOutput(asUser + "@192.168.2.1 ppq.apple.com | grep -E '^[0-9.]+$'"), "");
        EXPECT_EQ(shellOutput(asUser + "+tcp @192.168.2.1 ppq.apple.com | grep -E '^[0-9.]+$'"), "");
        EXPECT_EQ(published(), "0\n");
        EXPECT_EQ(machine.dnsLog(id).find("ppq.apple.com"), std::string::npos) << machine.dnsLog(id);
    }
    {
        SCOPED_TRACE("the phone asks from a forged source");
        ASSERT_EQ(shell(network.inPhone("ip address add 10.77.1.20/32 dev phone0")), 0);
        phoneSends(network, queryBytes("ppq.apple.com", 1), 3, SessionNetwork::otherServer);
        phoneSends(network, queryBytes("payload-chosen-by-the-phone.example", 1), 3, SessionNetwork::otherServer);
        ASSERT_EQ(shell(network.inPhone("ip address del 10.77.1.20/32 dev phone0")), 0);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(shellOutput(network.inUpstream("nft list chain ip seen arriving | sed -n \"s/.*packets \\([0-9]*\\) .*/\\1/p\"")),
                  "0\n");
        EXPECT_EQ(published(), "0\n");
    }
    {
        SCOPED_TRACE("the phone floods the gate with one-byte datagrams and NODATA queries");
        for (int second = 0; second < 3; ++second) {
            phoneSends(network, "b\\\"x\\\"", 2000);
            phoneSends(network, queryBytes("ppq.apple.com", 28), 1000);
            std::this_thread::sleep_for(700ms);
        }
        // Then a permitted lookup: answered, and in the log.
        EXPECT_EQ(network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");
        const std::string log = machine.dnsLog(id);
        EXPECT_NE(log.find("qname=ppq.apple.com qtype=A action=allowed addresses=10.77.1.10"), std::string::npos) << log;
        const std::size_t malformed = countLines(log, std::regex("action=servfail error=malformedPacket"));
        const std::size_t nodata = countLines(log, std::regex("qtype=28 action=nodata"));
        // The phone's share is 20 lines a second, of every kind together.
        EXPECT_GT(malformed + nodata, 0u);
        EXPECT_LT(malformed + nodata, 200u) << malformed << " malformed and " << nodata << " no-data lines";
        EXPECT_GT(countLines(log, std::regex("event=summary action=suppressed source=192\\.168\\.2\\.")), 0u);
        EXPECT_LT(log.size(), 256u << 10);
    }
    {
        SCOPED_TRACE("the gate's and the DHCP server's rights");
        // The gate: its port alone; its table updates go to a root side that keeps CAP_NET_ADMIN only.
        for (const char* set : {"CapPrm", "CapEff", "CapBnd"}) EXPECT_EQ(procStatusField(gate, set), "0000000000000400") << set;
        for (const char* set : {"CapPrm", "CapEff", "CapBnd"}) EXPECT_EQ(procStatusField(tables, set), "0000000000001000") << set;
        EXPECT_NE(procStatusField(tables, "Uid").substr(0, 1), "0");
        // No descriptor of the gate names the runtime log; the DNS log is root's, under one name.
        const std::string descriptors = shellOutput("for f in /proc/" + gate + "/fd/*; do readlink $f; done");
        EXPECT_EQ(descriptors.find("runtime.log"), std::string::npos) << descriptors;
        EXPECT_NE(descriptors.find(directory + "/dns.log"), std::string::npos) << descriptors;
        // Nor does its root side keep the gate's decision log.
        const std::string tableDescriptors = shellOutput("for f in /proc/" + tables + "/fd/*; do readlink $f; done");
        EXPECT_EQ(tableDescriptors.find("dns.log"), std::string::npos) << tableDescriptors;
        struct stat log {};
        ASSERT_EQ(::stat((directory + "/dns.log").c_str(), &log), 0);
        EXPECT_EQ(log.st_uid, 0u);
        EXPECT_EQ(log.st_nlink, 1u);
        EXPECT_EQ(log.st_mode & 0777, 0600u);
        // The DHCP server: CAP_NET_ADMIN and CAP_NET_RAW over a network namespace of its own, where this
        // computer's filter is not, and as capabilities of a user namespace of its own, which owns that
        // network namespace alone. A process as it runs (its namespaces, account and capabilities):
        EXPECT_NE(shellOutput("readlink /proc/" + dhcp + "/ns/net"), shellOutput("readlink /proc/self/ns/net"));
        const bool ownUsers = shellOutput("readlink /proc/" + dhcp + "/ns/user") != shellOutput("readlink /proc/self/ns/user");
        EXPECT_TRUE(ownUsers);
        const std::string uid = procStatusField(dhcp, "Uid").substr(0, procStatusField(dhcp, "Uid").find('\t'));
        const std::string asDHCP = "nsenter -t " + dhcp + (ownUsers ? " -U" : "") + " -n setpriv --reuid=" + uid +
                                   " --regid=nogroup --clear-groups --inh-caps=-all,+net_admin,+net_raw "
                                   "--ambient-caps=-all,+net_admin,+net_raw -- ";
        EXPECT_NE(shell(asDHCP + "nft insert rule inet vesk forward iifname en5 accept 2>/dev/null"), 0);
        EXPECT_EQ(shell(asDHCP + "nft add table ip shadow"), 0);
        EXPECT_EQ(shellOutput("nft list tables"), "table inet vesk\n");
        EXPECT_EQ(network.fetch(SessionNetwork::otherServer), "");
        // rtnetlink takes a request aimed at another namespace by its id in the server's (its MAC VLAN's
        // lower link, the phone's interface, gives this computer's one); a capability of the server's own
        // user namespace does not reach this computer's links through it.
        const std::string hostID = shellOutput("nsenter -t " + dhcp + " -n ip -o -d link show vesk-dhcp0 | "
                                               "sed -n 's/.* link-netnsid \\([0-9]*\\) .*/\\1/p' | tr -d '\\n'");
        ASSERT_FALSE(hostID.empty()) << shellOutput("nsenter -t " + dhcp + " -n ip -o -d link show");
        const std::string phoneIndex = shellOutput("ip -o link show en5 | cut -d: -f1 | tr -d '\\n'");
        const std::string deleteLink = machine.bundle.base() + "/delete-link.py";
        writeFile(deleteLink,
                  "import socket, struct, sys\n"
                  "nsid, index = int(sys.argv[1]), int(sys.argv[2])\n"
                  "RTM_DELLINK, NLM_F_REQUEST, NLM_F_ACK, IFLA_TARGET_NETNSID = 17, 1, 4, 46\n"
                  "s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)\n"
                  "body = struct.pack('=BxHiII', socket.AF_UNSPEC, 0, index, 0, 0) + struct.pack('=HHi', 8, IFLA_TARGET_NETNSID, nsid)\n"
                  "s.send(struct.pack('=IHHII', 16 + len(body), RTM_DELLINK, NLM_F_REQUEST | NLM_F_ACK, 1, 0) + body)\n"
                  "sys.exit(0 if struct.unpack('=i', s.recv(4096)[16:20])[0] == 0 else 1)\n",
                  0644);
        EXPECT_NE(shell(asDHCP + "/usr/bin/python3 " + deleteLink + " " + hostID + " " + phoneIndex), 0);
        EXPECT_EQ(shell("ip link show en5 >/dev/null 2>&1"), 0) << "the phone's interface is gone";
    }

    const DriverRun stopped = run({"stop", id});
    ASSERT_TRUE(stopped.response) << stopped.output;
    EXPECT_EQ(stopped.response->outcome, OperatorHelperOutcome::completed) << stopped.response->message << machine.runtimeLog(id);
    const std::string archive = machine.bundle.base() + "/evidence.tar.gz";
    const DriverRun exported = run({"export", id, archive});
    EXPECT_EQ(exported.value("verified"), "yes") << exported.output;
}

// A gate whose decision log is full refuses what it would admit, publishes
// nothing more and ends; the runtime tears the session down, and the
// helper's status says why. (The log is grown to the end of its cap beside
// the gate, as a long session would have filled it.)
TEST(PhoneFacingServices, AGateThatEndsOnAFullDecisionLogIsReportedInTheHelpersStatus) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    LiveSession session;
    ASSERT_TRUE(session.machine.ready());
    ASSERT_EQ(session.start(), "");
    const SessionNetwork& network = session.machine.network;
    EXPECT_EQ(network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");

    const std::string log = session.machine.sessionRoot + "/" + session.id + "/dns.log";
    ASSERT_EQ(::truncate(log.c_str(), (std::int64_t{64} << 20) - 200), 0);
    // The answer the log has no room for is refused; then the gate is gone.
    EXPECT_EQ(network.responseCode("ppq.apple.com"), "REFUSED");
    const std::string detail =
        "The DNS gate's decision log is full, so the gate admitted nothing more; the controlled path was torn down.";
    EXPECT_TRUE(waitFor([&] { auto st = session.status(); return st && st->detail() == detail; }, 20s))
        << session.machine.runtimeLog(session.id);
    const auto ended = session.status();
    ASSERT_TRUE(ended);
    // Torn down and verified, with the reason as its detail.
    EXPECT_EQ(ended->lifecycle(), Lifecycle::stopped);
    EXPECT_FALSE(ended->dnsGateRunning());
    const std::string tail = shellOutput("tail -c 400 " + log + " | tr -d '\\0'");
    EXPECT_EQ(tail.find("action=allowed"), std::string::npos) << tail;
    EXPECT_NE(tail.find("event=log action=truncated"), std::string::npos) << tail << session.machine.runtimeLog(session.id);
    EXPECT_EQ(network.fetch(SessionNetwork::permittedServer), "");
}

}  // namespace
}  // namespace vesk
