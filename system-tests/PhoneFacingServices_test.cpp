// The services that face the phone, in a live session through the built
// helper daemon and the Linux session runtime, in namespaces of their own:
// the DNS gate serves the phone alone (a local user's query gets no answer
// and publishes nothing; a forged source gets no datagram), every kind of
// its log lines is bounded per client while every decision is recorded, and
// a gate whose log is full ends, which the helper's status reports; neither
// the gate nor the DHCP server holds a right over this computer's packet
// filter or links, nor the gate a descriptor of the runtime log or the DNS
// log, which nothing of the gate can shorten, and an export flags a log
// shortened afterwards. Nothing in the DHCP server's namespace is this
// computer's root, and nothing of that namespace outlives the session. A
// phone whose lookups are answered with many addresses fills the session's
// set to its bound and no further, while the operator's status and stop
// answer at once; and a gate that asks its root side for more than the set
// holds, for an address outside the profile's networks, or to log a line
// beyond a line's bounds, is refused and the session torn down. A phone's
// flood of datagrams that are no DNS message takes the gate no more
// processor time than its session's control group allows, where the machine
// offers the cpu controller (elsewhere the test skips: a capability the
// machine lacks, which scripts/test.sh lists without counting it as failed).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "helper/testing/LocalUser.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/process/ControlGroup.hpp"
#include "system-tests/testing/DaemonSession.hpp"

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
        SCOPED_TRACE("the session's bound on processor time");
        // One processor's time where the machine offers the session's group
        // the cpu controller; where it offers none, the session runs
        // unbounded and its log says so.
        const std::string group = statusValue(machine, id, "control_group");
        ASSERT_FALSE(group.empty());
        const auto parent = ControlGroup::open(group.substr(0, group.rfind('/')));
        ASSERT_TRUE(parent.ok());
        const std::string log = machine.runtimeLog(id);
        if (parent->offers("cpu")) {
            EXPECT_EQ(readFile(group + "/cpu.max"), "100000 100000\n");
            EXPECT_NE(log.find("The session's processes share at most one processor's time (cpu.max 100000 100000)."),
                      std::string::npos) << log;
        } else {
            EXPECT_FALSE(exists(group + "/cpu.max"));
            EXPECT_NE(log.find("The session's processes run without a bound on their processor time"), std::string::npos) << log;
        }
    }
    {
        SCOPED_TRACE("the gate's and the DHCP server's rights");
        // The gate: its port alone; its table updates go to a root side that keeps CAP_NET_ADMIN only.
        for (const char* set : {"CapPrm", "CapEff", "CapBnd"}) EXPECT_EQ(procStatusField(gate, set), "0000000000000400") << set;
        for (const char* set : {"CapPrm", "CapEff", "CapBnd"}) EXPECT_EQ(procStatusField(tables, set), "0000000000001020") << set;
        EXPECT_NE(procStatusField(tables, "Uid").substr(0, 1), "0");
        // Each runs under an account of the session's own: no other process, the gate's included, can stop,
        // end or limit the root side, nor any other account's the gate.
        const auto uid = [](const std::string& account) { return shellOutput("id -u " + account + " | tr -d '\\n'"); };
        EXPECT_EQ(procStatusField(gate, "Uid").substr(0, uid("vesk-dns-gate").size() + 1), uid("vesk-dns-gate") + "\t");
        EXPECT_EQ(procStatusField(tables, "Uid").substr(0, uid("vesk-gate-tables").size() + 1), uid("vesk-gate-tables") + "\t");
        const auto as = [](const std::string& account, const std::string& group) {
            return "/usr/bin/setpriv --reuid=" + account + " --regid=" + group + " --clear-groups -- ";
        };
        for (const auto& [account, group] : {std::pair<std::string, std::string>{"nobody", "nogroup"}, {"vesk-dns-gate", "vesk-dns-gate"}}) {
            SCOPED_TRACE(account);
            EXPECT_NE(shell(as(account, group) + "/bin/kill -s STOP " + tables + " 2>/dev/null"), 0);
            EXPECT_NE(shell(as(account, group) + "/bin/kill -s TERM " + tables + " 2>/dev/null"), 0);
            EXPECT_NE(shell(as(account, group) + "/usr/bin/prlimit --pid " + tables + " --fsize=0 2>/dev/null"), 0);
        }
        EXPECT_NE(shell(as("nobody", "nogroup") + "/bin/kill -s STOP " + gate + " 2>/dev/null"), 0);
        EXPECT_NE(shell(as("nobody", "nogroup") + "/usr/bin/prlimit --pid " + gate + " --fsize=0 2>/dev/null"), 0);
        EXPECT_EQ(shellOutput("awk '/^Max file size/ { print $4 }' /proc/" + tables + "/limits | tr -d '\\n'"), "unlimited");
        EXPECT_EQ(procStatusField(tables, "State").substr(0, 1), "S");
        // No descriptor of the gate names the runtime log or the DNS log: its root side holds the DNS
        // log, and the record of how far it grew; the log is root's, under one name.
        const std::string descriptors = shellOutput("for f in /proc/" + gate + "/fd/*; do readlink $f; done");
        EXPECT_EQ(descriptors.find("runtime.log"), std::string::npos) << descriptors;
        EXPECT_EQ(descriptors.find("dns.log"), std::string::npos) << descriptors;
        const std::string tableDescriptors = shellOutput("for f in /proc/" + tables + "/fd/*; do readlink $f; done");
        EXPECT_NE(tableDescriptors.find(directory + "/dns.log\n"), std::string::npos) << tableDescriptors;
        EXPECT_NE(tableDescriptors.find(directory + "/dns.log.size\n"), std::string::npos) << tableDescriptors;
        struct stat log {};
        ASSERT_EQ(::stat((directory + "/dns.log").c_str(), &log), 0);
        EXPECT_EQ(log.st_uid, 0u);
        EXPECT_EQ(log.st_nlink, 1u);
        EXPECT_EQ(log.st_mode & 0777, 0600u);
        // The DHCP server: CAP_NET_ADMIN and CAP_NET_RAW over a network namespace of its own, where this
        // computer's filter is not, and as capabilities of a user namespace of its own, which owns that
        // network namespace alone. A process as it runs (its namespaces, account and capabilities):
        EXPECT_NE(shellOutput("readlink /proc/" + dhcp + "/ns/net"), shellOutput("readlink /proc/self/ns/net"));
        EXPECT_NE(shellOutput("readlink /proc/" + dhcp + "/ns/user"), shellOutput("readlink /proc/self/ns/user"));
        const std::string asDHCP = asDHCPServer(dhcp);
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
    // The gate and its root side ended as at any stop: neither says it failed.
    EXPECT_EQ(machine.runtimeLog(id).find("VESK gate tables:"), std::string::npos) << machine.runtimeLog(id);
    const std::string archive = machine.bundle.base() + "/evidence.tar.gz";
    const DriverRun exported = run({"export", id, archive});
    EXPECT_EQ(exported.value("verified"), "yes") << exported.output;
}

// A gate whose decision log is full refuses what it would admit, publishes
// nothing more and ends; the runtime tears the session down, and the
// helper's status says why. (The log is grown to the end of its cap beside
// the gate, as a long session would have filled it. The gate counts the log
// by the lines it sent, each ahead of its answer, so the first answer after
// the growth still goes out, its address published already; its line is
// refused for want of room, after which the root side adds no address, and
// that answer tells the gate where the log stands.)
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
    EXPECT_EQ(network.responseCode("ppq.apple.com"), "NOERROR");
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

// What code in the gate could do to its decision log: with every descriptor
// the gate holds (taken from it by root), as the gate's account, shorten
// each; then take, or open through /proc, any descriptor of its root side;
// then reach the log by its path. Prints what it shortened or took, one line
// each, after the count of the gate's descriptors.
constexpr const char* shortenAsTheGate = R"(import ctypes, os, pwd, sys
gate, tables, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
libc = ctypes.CDLL(None, use_errno=True)
def take(pid, n):
    pidfd = os.pidfd_open(pid)
    try:
        return libc.syscall(438, pidfd, n, 0)
    finally:
        os.close(pidfd)
held = {int(n): take(gate, int(n)) for n in os.listdir("/proc/%d/fd" % gate)}
print(len([fd for fd in held.values() if fd >= 0]), "descriptors")
nobody = pwd.getpwnam("nobody")
os.setgroups([])
os.setresgid(nobody.pw_gid, nobody.pw_gid, nobody.pw_gid)
os.setresuid(nobody.pw_uid, nobody.pw_uid, nobody.pw_uid)
def shorten(fd, what):
    try:
        os.ftruncate(fd, 0)
        print("shortened", what)
    except OSError:
        pass
for n, fd in held.items():
    if fd >= 0:
        shorten(fd, "the gate's descriptor %d" % n)
for n in range(64):
    fd = take(tables, n)
    if fd >= 0:
        print("took the root side's descriptor", n)
        shorten(fd, "the root side's descriptor %d" % n)
    try:
        shorten(os.open("/proc/%d/fd/%d" % (tables, n), os.O_WRONLY), "the root side's /proc/%d/fd/%d" % (tables, n))
    except OSError:
        pass
try:
    os.truncate(log, 0)
    print("shortened the log by its path")
except OSError:
    pass
)";

// Nothing of the gate can shorten its decision log: not one descriptor it
// holds, none of its root side's (which holds the log), nor the log's path;
// and the gate goes on recording through its root side. A log shortened
// afterwards by root's hand is flagged by the export, in its message and its
// report, against the record the root side kept of how far it grew.
TEST(PhoneFacingServices, NothingOfTheGateShortensItsDecisionLogAndAnExportFlagsALogShortenedLater) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    LiveSession session;
    const LiveSessionMachine& machine = session.machine;
    ASSERT_TRUE(machine.ready());
    ASSERT_EQ(session.start(), "");
    const std::string& id = session.id;
    const std::string log = machine.sessionRoot + "/" + id + "/dns.log";
    EXPECT_EQ(machine.network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");
    const std::string before = machine.dnsLog(id);
    ASSERT_NE(before.find("qname=ppq.apple.com qtype=A action=allowed"), std::string::npos) << before;

    const std::string program = machine.bundle.base() + "/shorten-as-the-gate.py";
    writeFile(program, shortenAsTheGate, 0644);
    const std::string attempts = shellOutput("python3 " + program + " " + statusValue(machine, id, "dns_gate_pid") + " " +
                                             statusValue(machine, id, "table_channel_pid") + " " + log + " 2>&1");
    EXPECT_TRUE(std::regex_match(attempts, std::regex("([5-9]|[1-9][0-9]+) descriptors\n"))) << attempts;
    EXPECT_TRUE(machine.dnsLog(id).starts_with(before)) << machine.dnsLog(id);
    // The gate goes on: the next decision is in the log, after all the earlier ones.
    EXPECT_EQ(machine.network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");
    const std::string after = machine.dnsLog(id);
    ASSERT_TRUE(after.starts_with(before)) << after;
    EXPECT_NE(after.find("action=allowed", before.size()), std::string::npos) << after;

    const DriverRun stopped = session.run({"stop", id});
    ASSERT_TRUE(stopped.response) << stopped.output;
    EXPECT_EQ(stopped.response->outcome, OperatorHelperOutcome::completed) << stopped.response->message;
    const std::size_t grown = machine.dnsLog(id).size();
    EXPECT_EQ(readFile(log + ".size"), std::to_string(grown) + "\n");
    const std::string seed = "# VESK DNS decision log: no DNS activity recorded before runtime launch.\n";
    ASSERT_EQ(::truncate(log.c_str(), static_cast<off_t>(seed.size())), 0);
    const std::string archive = machine.bundle.base() + "/evidence.tar.gz";
    const DriverRun exported = session.run({"export", id, archive});
    ASSERT_TRUE(exported.response) << exported.output;
    const std::string flag = "was shortened after it was written: it holds " + std::to_string(seed.size()) + " bytes, where it held " +
                             std::to_string(grown) + " after its last line.";
    EXPECT_NE(exported.response->message.find(" dns.log " + flag), std::string::npos) << exported.response->message;
    EXPECT_EQ(exported.value("verified"), "yes") << exported.output;
    EXPECT_NE(shellOutput("tar -xzOf " + archive + " forensic-report.md").find("- DNS decision log " + flag + "\n"), std::string::npos);
}

// A resolver that answers every A query with COUNT addresses of 10/8 chosen
// at random, for five minutes, and every other query with none.
constexpr const char* manyAddresses = R"(import random, socket, struct, sys, time
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
for attempt in range(100):
    try:
        server.bind((sys.argv[1], 53))
        break
    except OSError:
        time.sleep(0.1)
count = int(sys.argv[2])
while True:
    query, peer = server.recvfrom(4096)
    end = 12
    while end < len(query) and query[end] != 0:
        end += query[end] + 1
    end += 5
    if len(query) < 12 or end > len(query):
        continue
    answers = count if struct.unpack("!H", query[end - 4:end - 2])[0] == 1 else 0
    reply = query[:2] + struct.pack("!HHHHH", 0x8180, 1, answers, 0, 0) + query[12:end]
    for _ in range(answers):
        reply += struct.pack("!HHHIH", 0xC00C, 1, 1, 300, 4) + bytes([10] + [random.randrange(256) for _ in range(2)] + [random.randrange(1, 255)])
    server.sendto(reply, peer)
)";

// The phone's flood of fresh names: from COUNT addresses of its subnet
// from 192.168.2.FIRST on, each RATE A queries a second of a name never
// asked before, for SECONDS, the replies drained.
constexpr const char* freshNames = R"(import random, socket, struct, sys, time
first, count, seconds, rate = map(int, sys.argv[1:5])
sockets = []
for i in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("192.168.2.%d" % (first + i), 0))
    s.setblocking(False)
    sockets.append(s)
def query():
    packet = struct.pack("!HHHHHH", random.getrandbits(16), 0x0100, 1, 0, 0, 0)
    for label in ("r%010x" % random.getrandbits(40), "example"):
        packet += bytes([len(label)]) + label.encode()
    return packet + b"\0" + struct.pack("!HH", 1, 1)
end = time.monotonic() + seconds
due = time.monotonic()
while time.monotonic() < end:
    for s in sockets:
        try:
            s.sendto(query(), ("192.168.2.1", 53))
            while True:
                s.recv(4096)
        except BlockingIOError:
            pass
    due += 1 / rate
    time.sleep(max(0, due - time.monotonic()))
)";

// How many addresses the session's main set holds.
std::size_t setSize() {
    return static_cast<std::size_t>(std::stoul(shellOutput(
        "nft list set inet vesk vesk_downstream_allowed_v4 2>/dev/null | grep -oE '[0-9]+[.][0-9]+[.][0-9]+[.][0-9]+' | wc -l")));
}

// A resolver that answers every name with 28 private addresses, and the
// phone asking fresh names from forty addresses of its subnet: the set fills
// to its bound and stays there, the answers beyond it fail closed with their
// lines, and the operator's statuses, and a stop sent while one runs, each
// answer within a few seconds, the stop verified. A status that meets the
// stop waits for it, as the stop holds the session until it is torn down,
// and then no longer than any other. (Through the flood, on two cores
// shared with another live test, with the sanitizers' checks at every
// program's end, a status took up to 8 s and the stop 4 s; before each table
// was read once, and before the teardown stopped waiting for the root side
// of the table updates to end by itself and reading back what its flush had
// removed, 8 to 20 s and 11 to 17 s, on a busier machine.)
TEST(PhoneFacingServices, APhoneAnsweredWithManyAddressesFillsTheSetToItsBoundAndStatusAndStopAnswer) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    LiveSession session;
    const LiveSessionMachine& machine = session.machine;
    ASSERT_TRUE(machine.ready());
    const SessionNetwork& network = machine.network;
    const std::string scripts = machine.bundle.base();
    writeFile(scripts + "/many-addresses.py", manyAddresses, 0644);
    writeFile(scripts + "/fresh-names.py", freshNames, 0644);
    // The private resolver the profile will find is the one of many addresses.
    ASSERT_EQ(shell("kill $(cat " + scripts + "/dnsmasq.pid)"), 0);
    const std::string resolver =
        shellOutput(network.inUpstream("python3 " + scripts + "/many-addresses.py 10.77.0.2 28 >/dev/null 2>&1 & echo $!"));
    ASSERT_EQ(session.start(), "");
    const std::string& id = session.id;
    ASSERT_TRUE(waitFor([&] { return network.resolve("first.example").size() > 28 * 8; }, 30s)) << machine.dnsLog(id);
    shell(network.inPhone("for i in $(seq 100 139); do ip address add 192.168.2.$i/24 dev phone0 2>/dev/null; done; true"));
    const std::string flood = shellOutput(
        network.inPhone("python3 " + scripts + "/fresh-names.py 100 40 600 10 >/dev/null 2>&1 & echo $!"));

    // The set fills to within one answer of its bound, and stays there while the flood goes on.
    constexpr std::size_t bound = 4096;
    EXPECT_TRUE(waitFor([&] { return setSize() > bound - 28; }, 60s)) << setSize();
    EXPECT_NE(shellOutput("nft list set inet vesk vesk_downstream_allowed_v4").find("size 4096"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return machine.dnsLog(id).find("action=servfail error=tableFull") != std::string::npos; }, 30s));

    // Statuses as a console and its subscription ask them, all through the stop.
    using Clock = std::chrono::steady_clock;
    // Some 3 to 4 s on an idle machine, 8 on two cores with another live test beside it, 21 on
    // eight cores running every live test at once; the bound holds there, and is far below the
    // 75 s after which a console gives up on a reply.
    constexpr auto fewSeconds = 40s;
    struct Asked {
        Clock::time_point began, ended;
        std::string failure;
    };
    std::atomic<bool> stopped = false;
    std::atomic<int> inFlight = 0;
    std::vector<Asked> statuses;
    std::mutex statusesMutex;
    std::vector<std::thread> askers;
    for (int i = 0; i < 2; ++i) {
        askers.emplace_back([&] {
            while (!stopped) {
                Asked asked{Clock::now(), {}, {}};
                ++inFlight;
                const DriverRun reply = session.run({"status"});
                --inFlight;
                asked.ended = Clock::now();
                if (!reply.response || reply.response->outcome != OperatorHelperOutcome::completed)
                    asked.failure = "a status failed: " + reply.output;
                std::lock_guard lock(statusesMutex);
                statuses.push_back(std::move(asked));
            }
        });
    }
    const auto answered = [&](Clock::time_point after) {
        std::lock_guard lock(statusesMutex);
        return std::count_if(statuses.begin(), statuses.end(), [&](const Asked& a) { return a.began >= after; });
    };
    EXPECT_TRUE(waitFor([&] { return answered({}) >= 2; }, 120s));
    EXPECT_LE(setSize(), bound);
    // Sent while a status runs.
    EXPECT_TRUE(waitFor([&] { return inFlight > 0; }, 30s));
    const auto stopSent = Clock::now();
    const DriverRun stop = session.run({"stop", id});
    const auto stopAnswered = Clock::now();
    // And a status after it, of the stopped session.
    EXPECT_TRUE(waitFor([&] { return answered(stopAnswered) >= 1; }, 60s));
    stopped = true;
    for (std::thread& asker : askers) asker.join();
    shell("kill " + flood + " " + resolver);
    ASSERT_TRUE(stop.response) << stop.output;
    EXPECT_EQ(stop.response->outcome, OperatorHelperOutcome::completed) << stop.response->message << machine.runtimeLog(id);
    EXPECT_EQ(stop.response->message, "Controlled session stopped and teardown was verified.");
    const auto seconds = [](Clock::duration d) { return std::to_string(std::chrono::duration<double>(d).count()) + " s"; };
    EXPECT_LT(stopAnswered - stopSent, fewSeconds) << "the stop took " << seconds(stopAnswered - stopSent);
    for (const Asked& asked : statuses) {
        if (!asked.failure.empty()) ADD_FAILURE() << asked.failure;
        // One that met the stop is held to the time it took once the stop had answered.
        const bool metTheStop = asked.began < stopAnswered && asked.ended > stopSent;
        const Clock::duration took = asked.ended - (metTheStop ? std::max(asked.began, stopAnswered) : asked.began);
        EXPECT_LT(took, fewSeconds) << (metTheStop ? "a status took, after the stop answered, " : "a status took ") << seconds(took);
    }
    EXPECT_EQ(sessionAnchor(), "");
}

// What a compromised gate asks its root side for, as the gate's own channel
// (taken from it, the gate held still; the answers to lines it sent ahead
// are passed over): a set's size over, an address no answer of the
// profile's networks gave, or a log line that holds another.
// The root side refuses, applies and writes nothing and ends the gate, and
// the session is torn down with the reason.
constexpr const char* asTheGate = R"(import ctypes, os, socket, struct, sys
gate, text = int(sys.argv[1]), open(sys.argv[2]).read()
libc = ctypes.CDLL(None, use_errno=True)
channel = libc.syscall(438, os.pidfd_open(gate), 3, 0)
if channel < 0:
    sys.exit("pidfd_getfd: %d" % ctypes.get_errno())
s = socket.socket(fileno=channel)
s.settimeout(60)
s.sendall(struct.pack("!I", len(text)) + text.encode())
def read(n):
    data = b""
    while len(data) < n:
        piece = s.recv(n - len(data))
        if not piece:
            break
        data += piece
    return data
# The answers to lines the gate sent ahead may be waiting first: its own.
ident = text.split("\n", 1)[0].split(" ")[1] + " "
while True:
    head = read(4)
    if len(head) < 4:
        print("no reply")
        break
    reply = read(struct.unpack("!I", head)[0]).decode()
    if reply.startswith(ident):
        print(reply)
        break
)";

TEST(PhoneFacingServices, AGateAskingPastItsSetsSizeOrOutsideTheProfilesNetworksIsRefused) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    // A million distinct addresses of the profile's 10/8, the other server's among them.
    std::string many = "batch 8001\nadd vesk_downstream_allowed_v4 10.77.1.20";
    for (int i = 1; i <= 1000000; ++i)
        many += " 10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255);
    const std::string tableDetail =
        "The DNS gate asked for a table change beyond the session's sets, their size or the profile's networks, so the gate "
        "was ended; the controlled path was torn down.";
    const std::string tableLine = "VESK gate tables: refused a request of the DNS gate (";
    const struct {
        const char* asked;
        std::string request;
        std::string reply;
        std::string detail;
        std::string line;  // of the root side's in the runtime log, before the reason
    } cases[] = {
        {"public addresses beside the other server", "batch 7001\nadd vesk_downstream_allowed_v4 10.77.1.20 8.8.8.8 1.1.1.1\n",
         "7001 refused a change holds an address outside the session's networks", tableDetail, tableLine},
        {"a million addresses", many + "\n", "8001 refused a request names more addresses of a table than it may hold", tableDetail,
         tableLine},
        {"an addition that no decision line names", "batch 7002\nadd vesk_downstream_allowed_v4 10.77.1.20\n",
         "7002 refused a table request adds addresses that no decision line names", tableDetail, tableLine},
        {"a log line with control bytes", "log 9001 100000\n2026-12-17T10:58:49Z event=query qname=\x1b[2J\x07forged\n",
         "9001 refused a log line holds a byte that is not printable ASCII",
         "The DNS gate sent a decision log line beyond a line's bounds, so the gate was ended; the controlled path was torn down.",
         "VESK gate tables: refused a decision log line of the DNS gate ("},
    };
    LiveSession session;
    const LiveSessionMachine& machine = session.machine;
    ASSERT_TRUE(machine.ready());
    for (const auto& asked : cases) {
        SCOPED_TRACE(asked.asked);
        ASSERT_EQ(session.start(), "");
        const std::string& id = session.id;
        const std::string gate = statusValue(machine, id, "dns_gate_pid");
        writeFile(machine.bundle.base() + "/as-the-gate.py", asTheGate, 0644);
        writeFile(machine.bundle.base() + "/request", asked.request, 0600);
        // The gate is stopped so that the program speaks on its channel
        // alone; the runtime, which ends a session whose gate is stopped, is
        // held meanwhile, until the root side has ended on the refusal.
        const std::string runtime = statusValue(machine, id, "runtime_pid");
        const std::string tables = statusValue(machine, id, "table_channel_pid");
        ASSERT_EQ(shell("kill -STOP " + runtime + " " + gate), 0);
        EXPECT_EQ(shellOutput("python3 " + machine.bundle.base() + "/as-the-gate.py " + gate + " " + machine.bundle.base() +
                              "/request"),
                  asked.reply + "\n");
        EXPECT_TRUE(waitFor([&] { return !processAlive(tables); }, 30s));
        ASSERT_EQ(shell("kill -CONT " + runtime), 0);
        EXPECT_EQ(machine.network.fetch(SessionNetwork::otherServer), "");
        EXPECT_TRUE(waitFor([&] { auto st = session.status(); return st && st->detail() == asked.detail; }, 30s))
            << machine.runtimeLog(id);
        EXPECT_NE(machine.runtimeLog(id).find(asked.line + asked.reply.substr(asked.reply.find("refused ") + 8) + ")"),
                  std::string::npos)
            << machine.runtimeLog(id);
        EXPECT_EQ(machine.dnsLog(id).find("forged"), std::string::npos);
        const auto ended = session.status();
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->lifecycle(), Lifecycle::stopped);
        EXPECT_TRUE(ended->teardownVerified());
        EXPECT_EQ(sessionAnchor(), "");
    }
}

// A local user's end of a raw socket of the DHCP server's link: it takes the
// descriptor over "<directory>/grab.sock", then, each time the test asks
// ("send-1", "send-2"), sends one broadcast frame through it and says how
// that went ("result-N": "sent" or the error's name); it holds the socket
// until "release".
constexpr const char* heldSocket = R"(import errno, os, socket, sys, time
d = sys.argv[1]
def wait(name):
    deadline = time.monotonic() + 120
    while not os.path.exists(d + "/" + name):
        if time.monotonic() > deadline: sys.exit(1)
        time.sleep(0.05)
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(d + "/grab.sock")
os.chmod(d + "/grab.sock", 0o777)
listener.listen(1)
connection, _ = listener.accept()
_, descriptors, _, _ = socket.recv_fds(connection, 16, 1)
held = socket.socket(fileno=descriptors[0])
open(d + "/held", "w").close()
frame = b"\xff" * 6 + b"\x02\xaa\xbb\xcc\xdd\xee" + b"\x88\xb5" + b"sent-by-a-local-user-after-the-session"
for n in (1, 2):
    wait("send-%d" % n)
    try:
        held.send(frame)
        result = "sent"
    except OSError as error:
        result = errno.errorcode.get(error.errno, str(error.errno))
    with open("%s/result-%d" % (d, n), "w") as out:
        out.write(result)
wait("release")
)";

// What code inside the DHCP server could do: make a raw socket of its link
// and hand it to whoever listens on the path given.
constexpr const char* handOver = R"(import socket, sys
link = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
link.bind((sys.argv[2], 0))
path = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
path.connect(sys.argv[1])
socket.send_fds(path, [b"x"], [link.fileno()])
)";

TEST(PhoneFacingServices, NothingInTheDHCPServersNamespaceIsRootOrOutlivesTheSession) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    LiveSession session;
    const LiveSessionMachine& machine = session.machine;
    ASSERT_TRUE(machine.ready());
    ASSERT_EQ(session.start(), "");
    const std::string& id = session.id;
    const std::string dhcp = statusValue(machine, id, "dhcp_pid");
    const std::string shared = machine.bundle.base() + "/shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);

    {
        SCOPED_TRACE("root in the server's namespace");
        for (const char* map : {"uid_map", "gid_map"})
            EXPECT_EQ(shellOutput("awk '$2 == 0' /proc/" + dhcp + "/" + map), "") << readFile("/proc/" + dhcp + "/" + map);
        // Whatever would run there as root: it appends to a file of this computer's root, and reads a root-only one.
        const std::string file = shared + "/roots-file";
        writeFile(file, "host-file\n", 0644);
        const std::string asRoot = shellOutput(
            "nsenter -t " + dhcp + " -U -n -- /bin/sh -c 'echo written-from-the-namespace >> " + file +
            " && echo appended; cat " + machine.sessionRoot + "/" + id + "/status >/dev/null && echo the-status-was-read' 2>&1");
        EXPECT_EQ(readFile(file), "host-file\n") << asRoot;
        EXPECT_EQ(asRoot.find("the-status-was-read"), std::string::npos) << asRoot;
        // Nor can the server make a user namespace, where it would have every capability, and a
        // network namespace there to take a link of the phone's out of the runtime's reach.
        EXPECT_NE(testing::shell(asDHCPServer(dhcp) + "/usr/bin/unshare --user --net /bin/true 2>/dev/null"), 0);
    }

    SCOPED_TRACE("a raw socket of the server's link, handed to a local user");
    const testing::LocalUser user;
    ASSERT_TRUE(user.made());
    writeFile(shared + "/held-socket.py", heldSocket, 0644);
    writeFile(shared + "/hand-over.py", handOver, 0644);
    const pid_t holder = user.spawn("/usr/bin/python3", {shared + "/held-socket.py", shared});
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(waitFor([&] { return exists(shared + "/grab.sock"); }));
    ASSERT_EQ(testing::shell(asDHCPServer(dhcp) + "/usr/bin/python3 " + shared + "/hand-over.py " + shared + "/grab.sock vesk-dhcp0"),
              0);
    ASSERT_TRUE(waitFor([&] { return exists(shared + "/held"); }));
    const auto sent = [&](int n) {
        writeFile(shared + "/send-" + std::to_string(n), "");
        const std::string result = shared + "/result-" + std::to_string(n);
        return waitFor([&] { return exists(result) && !readFile(result).empty(); }) ? readFile(result) : "no answer";
    };
    EXPECT_EQ(sent(1), "sent") << "the socket reaches the phone's link during the session";
    // And a MAC VLAN more, which the kernel puts over the phone's interface too.
    ASSERT_EQ(testing::shell(asDHCPServer(dhcp) + "/usr/sbin/ip link add link vesk-dhcp0 name vesk-dhcp1 type macvlan mode private"),
              0);

    // The stop deletes the server's links: the held socket reaches the phone no more. Its namespace is
    // still held, by that socket: neither the stop nor a recovery is verified.
    const DriverRun stopped = session.run({"stop", id});
    ASSERT_TRUE(stopped.response && stopped.response->session) << stopped.output;
    EXPECT_EQ(stopped.response->message, "The runtime stopped but teardown was not verified.") << machine.runtimeLog(id);
    EXPECT_EQ(stopped.response->session->detail(),
              "Runtime teardown could not remove: the DHCP service's network namespace, which something still holds.");
    const std::string afterTheStop = sent(2);
    EXPECT_TRUE(afterTheStop == "ENXIO" || afterTheStop == "ENETDOWN") << afterTheStop;
    const std::string held =
        "Recovery verification did not pass: The network namespace of the VESK DHCP service, with its link to the iPhone, is "
        "still held after teardown.";
    const DriverRun unverified = session.run({"verify-recovery", id});
    ASSERT_TRUE(unverified.response) << unverified.output;
    EXPECT_EQ(unverified.response->message, held);

    // Once the user lets the socket go, the namespace ends (the kernel's work, a moment later), and the
    // recovery is verified.
    writeFile(shared + "/release", "");
    EXPECT_EQ(::waitpid(holder, nullptr, 0), holder);
    DriverRun verified;
    EXPECT_TRUE(waitFor([&] {
        verified = session.run({"verify-recovery", id});
        return verified.response && verified.response->message != held;
    }, 40s));
    ASSERT_TRUE(verified.response) << verified.output;
    EXPECT_EQ(verified.response->message, "Recovery verification passed. The VESK controlled path is clear.");
}

// What code in the DHCP server could write into its lease file, before the
// phone asks for a lease: a first line whose address is not UTF-8, one with
// no address, and one whose address is outside the session's range. None
// enters the session's record: the start fails with a sentence that says
// why, and the teardown is verified. A session that took its lease keeps
// what it read: a line written into the lease file afterwards changes
// nothing of the record, and a different device on the phone's interface
// still ends the session.
TEST(PhoneFacingServices, ALeaseTheDHCPServerRecordsOutsideTheSessionsSubnetEndsTheStart) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    LiveSession session;
    const LiveSessionMachine& machine = session.machine;
    ASSERT_TRUE(machine.ready());
    const std::string refused =
        "The DHCP service recorded a lease that is not an address of the session's subnet; the controlled path was torn down.";
    const auto leaseFile = [&](const std::string& id) { return machine.sessionRoot + "/" + id + "/dhcp/dhcp.leases"; };
    const struct {
        const char* name;
        std::string line;
    } leases[] = {
        {"an address that is not UTF-8", "9999999999 02:00:00:00:00:09 \xff\xfe host *\n"},
        {"no address", "9999999999 02:00:00:00:00:09\n"},
        {"an address outside the subnet", "9999999999 02:00:00:00:00:09 10.77.1.20 host *\n"},
        {"the DHCP server's own address", "9999999999 02:00:00:00:00:09 192.168.2.254 host *\n"},
    };
    for (const auto& lease : leases) {
        SCOPED_TRACE(lease.name);
        const DriverRun started = session.run({"start", "local-network-rfc1918", "en5"});
        ASSERT_TRUE(started.response && started.response->sessionID) << started.output;
        const std::string id = *started.response->sessionID;
        ASSERT_TRUE(waitFor([&] { return !statusValue(machine, id, "dhcp_pid").empty() && exists(leaseFile(id)); }, 20s))
            << machine.runtimeLog(id);
        writeFile(leaseFile(id), lease.line);
        EXPECT_TRUE(waitFor([&] { auto st = session.status(); return st && st->detail() == refused; }, 20s)) << machine.runtimeLog(id);
        const auto ended = session.status();
        ASSERT_TRUE(ended);
        // Torn down and verified, with the reason as its detail.
        EXPECT_EQ(ended->lifecycle(), Lifecycle::stopped);
        EXPECT_EQ(ended->phoneAddress(), std::nullopt);
        EXPECT_EQ(shellOutput("grep -c '^phone_address=.' " + machine.sessionRoot + "/" + id + "/status"), "0\n");
        EXPECT_NE(machine.runtimeLog(id).find("VESK runtime: teardown finished"), std::string::npos) << machine.runtimeLog(id);
        EXPECT_EQ(sessionAnchor(), "");
    }

    ASSERT_EQ(session.start(), "");
    const std::string& id = session.id;
    const std::string address = machine.network.lease("ip");
    writeFile(leaseFile(session.id), leases[0].line);
    const auto active = session.status();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->lifecycle(), Lifecycle::active) << active->detail();
    EXPECT_EQ(active->phoneAddress(), std::optional<std::string>(address));
    ASSERT_EQ(shell("ip link set en5 address 02:00:00:00:00:77"), 0);
    const std::string stop =
        "Selected iPhone USB binding is no longer intact (interface en5 MAC changed (expected 02:00:00:00:00:05, observed "
        "02:00:00:00:00:77)); emergency isolation and teardown were requested.";
    EXPECT_TRUE(waitFor([&] {
        session.status();
        return machine.runtimeLog(id).find("terminating the runtime for a safety violation: " + stop) != std::string::npos;
    }, 20s)) << machine.runtimeLog(id);
    EXPECT_TRUE(waitFor([&] { return machine.runtimeLog(id).find("VESK runtime: teardown finished") != std::string::npos; }, 20s))
        << machine.runtimeLog(id);
}

// The phone's flood of datagrams that are no DNS message: the one byte "x"
// from COUNT addresses of its subnet from 192.168.2.FIRST on, in turn, as
// fast as it can for SECONDS; prints how many it sent.
constexpr const char* malformedFlood = R"(import socket, sys, time
first, count, seconds = map(int, sys.argv[1:4])
sockets = []
for i in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("192.168.2.%d" % (first + i), 0))
    s.setblocking(False)
    sockets.append(s)
sent = 0
end = time.monotonic() + seconds
while time.monotonic() < end:
    for s in sockets:
        try:
            s.sendto(b"x", ("192.168.2.1", 53))
            sent += 1
        except OSError:
            pass
print(sent)
)";

// A process's processor time so far (user and system), in seconds.
double processorSeconds(const std::string& pid) {
    const std::string stat = readFile("/proc/" + pid + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 14; ++i) fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Why this machine cannot bound a session's processor time, or empty when
// it can: the bound needs the cpu controller in the unified hierarchy,
// which a machine of the hybrid layout keeps in its older hierarchies. The
// reason's first words are those by which scripts/test.sh tells a machine's
// missing capability from a test that could not run.
std::string cpuControllerMissing() {
    constexpr const char* lacks = "the machine lacks a capability: ";
    const std::optional<std::string> root = ControlGroup::hierarchyRoot();
    if (!root) return std::string(lacks) + "no unified control-group hierarchy is mounted, so a session's bound on processor time is not measured";
    const auto top = ControlGroup::open(*root);
    if (!top || !top->offers("cpu"))
        return std::string(lacks) + "its unified control-group hierarchy offers no cpu controller, so a session's bound on processor time is not measured";
    return {};
}

// A phone's flood of one-byte datagrams from forty addresses of its subnet
// takes the gate no more processor time than its session's group allows,
// and the phone is answered afterwards. The helper bounds the group to one
// processor; the test lowers that to a fifth, so that the flood is more than
// the bound on a loaded two-processor machine too (unbounded, such a flood
// kept the gate at more than two processors). A machine that offers no cpu
// controller has nothing to measure, and the test skips before it starts a
// session (TheGateServesThePhoneAlone... checks that such a session says in
// its log that it runs unbounded).
TEST(PhoneFacingServices, APhonesFloodOfMalformedDatagramsCostsTheGateNoMoreThanItsSessionsBound) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    if (const std::string missing = cpuControllerMissing(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    // The groups at the top of the hierarchy, the tests' among them, are offered the controller.
    ASSERT_TRUE(ControlGroup::open(*ControlGroup::hierarchyRoot())->enableBelow("cpu").ok());
    LiveSession session;
    const LiveSessionMachine& machine = session.machine;
    ASSERT_TRUE(machine.ready());
    const SessionNetwork& network = machine.network;
    ASSERT_EQ(session.start(), "");
    const std::string& id = session.id;
    const std::string gate = statusValue(machine, id, "dns_gate_pid");
    const std::string group = statusValue(machine, id, "control_group");
    ASSERT_FALSE(group.empty());
    const std::string log = machine.runtimeLog(id);
    ASSERT_TRUE(exists(group + "/cpu.max")) << "the machine offers the cpu controller, and the session has no bound\n" << log;
    EXPECT_EQ(readFile(group + "/cpu.max"), "100000 100000\n");
    EXPECT_NE(log.find("The session's processes share at most one processor's time (cpu.max 100000 100000)."),
              std::string::npos) << log;
    writeFile(group + "/cpu.max", "20000 100000");
    ASSERT_EQ(readFile(group + "/cpu.max"), "20000 100000\n");

    const std::string scripts = machine.bundle.base();
    writeFile(scripts + "/malformed-flood.py", malformedFlood, 0644);
    shell(network.inPhone("for i in $(seq 100 139); do ip address add 192.168.2.$i/24 dev phone0 2>/dev/null; done; true"));
    const std::string flood = "/usr/bin/python3 " + scripts + "/malformed-flood.py ";
    const double before = processorSeconds(gate);
    const auto began = std::chrono::steady_clock::now();
    // Two senders, each from twenty of the addresses, for ten seconds.
    shell(network.inPhone(flood + "100 20 10 >" + scripts + "/sent-1 & " + flood + "120 20 10 >" + scripts + "/sent-2; wait"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double used = processorSeconds(gate) - before;
    const std::string sent = readFile(scripts + "/sent-1") + " and " + readFile(scripts + "/sent-2");
    EXPECT_LT(used, seconds * 0.2 * 1.5 + 0.5) << sent << " datagrams in " << seconds << " s";

    EXPECT_EQ(network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");
    const std::string dns = machine.dnsLog(id);
    EXPECT_NE(dns.find("qname=ppq.apple.com qtype=A action=allowed"), std::string::npos);
    EXPECT_NE(dns.find("action=servfail error=malformedPacket"), std::string::npos);
    const DriverRun stopped = session.run({"stop", id});
    ASSERT_TRUE(stopped.response) << stopped.output;
    EXPECT_EQ(stopped.response->outcome, OperatorHelperOutcome::completed) << stopped.response->message;
}

}  // namespace
}  // namespace vesk
