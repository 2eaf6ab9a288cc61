// The DNS gate with the packet filter's real table path, in a private
// namespace: through the bundle's pfctl, and through the root side that the
// session runtime starts beside it (vesk-gate-tables). A burst of a thousand
// addresses falling due at once leaves the table right within the gate's run
// limit while every answer around it is given; and the gate on its own serves
// only the link its address is on.

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "dns-gate/testing/FakeUpstream.hpp"
#include "dns-gate/testing/TemporaryDirectory.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"
#include "dns-gate/testing/TestNetwork.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::shell;
using testing::shellOutput;
namespace dns = dnsgate::testing;

std::string built(const std::string& tool) { return std::string(std::getenv("VESK_BINARY_DIR")) + "/VeskRuntime/bin/" + tool; }

// The session's anchor with its main table, as the runtime loads it.
void loadAnchor(const std::string& directory) {
    writeFile(directory + "/rules", "add table inet vesk\nadd set inet vesk vesk_downstream_allowed_v4 { type ipv4_addr; }\n");
    ASSERT_EQ(shell(built("pfctl") + " -a com.apple/vesk -f " + directory + "/rules"), 0);
}

// The shell words that start `gate` (its command up to its table and log
// options) beside its root side as the session runtime does, the root side
// keeping `log`.
std::string throughRootSide(const std::string& log, const std::string& gate) {
    return built("vesk-gate-tables") + " --account nobody --table vesk_downstream_allowed_v4 --table-size 4096 --decision-log " + log +
           " -- /usr/bin/setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all --no-new-privs -- " +
           gate + " --table-channel 3 --log-to-table-channel";
}

std::size_t published() {
    const std::string text = shellOutput(built("pfctl") + " -a com.apple/vesk -t vesk_downstream_allowed_v4 -T show");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Queries `name` over UDP from 127.0.0.1; the reply's code, or -1 without a reply.
int ask(const std::string& address, std::uint16_t port, const std::string& name, std::uint16_t id,
        std::chrono::milliseconds wait = 3s) {
    const auto reply = dns::udpExchange(address, port, dns::query(name, 1, id), wait);
    if (!reply) return -1;
    const auto decoded = dns::decode(*reply);
    return decoded ? decoded->rcode() : -1;
}

TEST(GateTablePath, ABurstOfAThousandExpiriesLeavesTheTableRightAndFailsNoAnswer) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(shell("ip link set lo up"), 0);
    // One name answers with a thousand addresses of two seconds (over TCP, whole), another with one of five
    // minutes, and every f<N>.fresh.test with an address of its own of five minutes.
    constexpr auto burstLife = 2s;
    dns::FakeUpstream upstream([](const dns::Message& q, bool overTCP) -> std::optional<dns::Message> {
        const auto asked = dns::decode(q);
        if (!asked || asked->questions.empty()) return std::nullopt;
        const std::string& name = asked->questions[0].name;
        if (name == "steady.test") return dns::encode(dns::replyTo(q, {dns::TestRecord::a("steady.test", "10.9.0.1", 300)}));
        if (name.ends_with(".fresh.test")) {
            const int n = std::atoi(name.c_str() + 1);
            return dns::encode(dns::replyTo(
                q, {dns::TestRecord::a(name, "10.7." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1), 300)}));
        }
        dns::TestMessage reply = dns::replyTo(q, {});
        if (!overTCP) {
            reply.flags |= 0x0200;  // truncated: asked again over TCP
            return dns::encode(reply);
        }
        for (int i = 0; i < 1000; ++i)
            reply.answers.push_back(dns::TestRecord::a("burst.test", "10.8." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), 2));
        return dns::encode(reply);
    }, "127.0.0.1");

    const struct {
        const char* name;
        bool channel;  // through the root side, which keeps the log, or the gate alone with its log and pfctl
    } paths[] = {
        {"the bundle's pfctl, run by the gate", false},
        {"the root side beside the gate", true},
    };
    std::uint16_t port = 5300;
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        // Of this run alone: the test's process id is 1 in every private namespace, another run's too.
        std::string made = "/run/vesk-gate-tables-test-XXXXXX";
        ASSERT_NE(::mkdtemp(made.data()), nullptr);
        const std::string directory = made;
        ::chmod(directory.c_str(), 0755);
        loadAnchor(directory);
        const std::string log = directory + "/dns.log";
        writeFile(log, "", 0600);
        const std::string gate = buildTree() + "/dns-gate/vesk-restricted-dns-gate --listen-address 127.0.0.1 --listen-port " +
                                 std::to_string(++port) + " --upstream-address 127.0.0.1 --upstream-port " +
                                 std::to_string(upstream.port()) + " --allow-query-suffix fresh.test --allow burst.test " +
                                 "--allow steady.test --pf-anchor com.apple/vesk ";
        const std::string pid = shellOutput((path.channel ? throughRootSide(log, gate) : gate + "--pfctl " + built("pfctl") + " --log /dev/fd/5 5>>" + log) +
                                            " >" + directory + "/out 2>&1 & echo $!");
        ASSERT_TRUE(waitFor([&] { return readFile(log).find("event=start") != std::string::npos; })) << readFile(directory + "/out");

        // The burst: published in one update, then due together no later than its life after its answer
        // (and no earlier than its life after it was asked).
        // (Each answer waited for as long as a loaded machine takes: the burst is asked again over
        // TCP and published whole, and a reply given up on would leave its fall due unknown.)
        const auto asked = std::chrono::steady_clock::now();
        EXPECT_EQ(ask("127.0.0.1", port, "burst.test", 1, 30s), 0);
        const auto due = std::chrono::steady_clock::now() + burstLife;
        EXPECT_EQ(ask("127.0.0.1", port, "steady.test", 2, 30s), 0);
        // On a loaded machine the two answers and the listing may outlast the burst's life: a listing
        // that ends after it may rightly miss the burst.
        const std::size_t both = published();
        if (std::chrono::steady_clock::now() < asked + burstLife) {
            EXPECT_EQ(both, 1001u);
        }
        EXPECT_NE(readFile(log).find("qname=burst.test qtype=A action=allowed"), std::string::npos) << readFile(log);
        // Answers all through the expiry, a repeated name's and fresh names' alike, none of them
        // SERVFAIL; the table is watched for the moment only the burst has left it.
        std::vector<int> codes;
        std::set<std::string> kept = {"10.9.0.1"};
        std::optional<std::chrono::steady_clock::time_point> right;
        const auto until = std::chrono::steady_clock::now() + 4s;
        for (std::uint16_t id = 10; std::chrono::steady_clock::now() < until; id += 2) {
            codes.push_back(ask("127.0.0.1", port, "steady.test", id));
            const int fresh = id / 2;
            codes.push_back(ask("127.0.0.1", port, "f" + std::to_string(fresh) + ".fresh.test", id + 1));
            kept.insert("10.7." + std::to_string(fresh / 250) + "." + std::to_string(fresh % 250 + 1));
            if (!right && published() == kept.size()) right = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), static_cast<std::ptrdiff_t>(codes.size()));
        if (!right && waitFor([&] { return published() == kept.size(); }, 10s)) right = std::chrono::steady_clock::now();
        // The deletions of the burst are one run, which the gate ends at its run limit (5 s) and
        // logs as failed: the table is right within that limit of the burst falling due.
        EXPECT_TRUE(right) << published();
        if (right) {
            EXPECT_LT(*right - due, 5s) << std::chrono::duration<double>(*right - due).count() << " s after the burst fell due";
        }
        std::set<std::string> shown;
        std::istringstream listing(shellOutput(built("pfctl") + " -a com.apple/vesk -t vesk_downstream_allowed_v4 -T show"));
        for (std::string address; listing >> address;) shown.insert(address);
        EXPECT_EQ(shown, kept);
        const std::string lines = readFile(log);
        EXPECT_EQ(lines.find("event=expire"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("action=servfail"), std::string::npos) << lines;

        shell("for child in $(pgrep -P " + pid + "); do kill $child; done; kill " + pid + " 2>/dev/null");
        ASSERT_EQ(shell(built("pfctl") + " -a com.apple/vesk -F all >/dev/null 2>&1"), 0);
        fs::remove_all(directory);
    }
}

TEST(GateTablePath, TheGateAloneServesOnlyTheLinkItsAddressIsOn) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const dns::TemporaryDirectory scratch;
    const std::string& directory = scratch.path();
    testing::SessionNetwork network(directory);
    ASSERT_TRUE(network.build());
    // No packet filter at all: the gate's own check is all there is.
    ASSERT_EQ(shell("ip address add 192.168.2.1/24 dev en5"), 0);
    ASSERT_EQ(shell(network.inPhone("ip address add 192.168.2.60/24 dev phone0 && ip address add 10.77.1.20/32 dev phone0")), 0);
    const std::string log = directory + "/dns.log";
    const std::string pid = shellOutput(buildTree() + "/dns-gate/vesk-restricted-dns-gate --listen-address 192.168.2.1 "
                                        "--upstream-address " + std::string(testing::SessionNetwork::privateResolver) +
                                        " --allow ppq.apple.com --pfctl /bin/true --log " + log + " >" + directory +
                                        "/out 2>&1 & echo $!");
    ASSERT_TRUE(waitFor([&] { return readFile(log).find("event=start") != std::string::npos; })) << readFile(directory + "/out");

    // dig prints its failure on standard output: only an address line is an answer.
    const std::string dig = "dig +short +time=2 +tries=1 @192.168.2.1 ppq.apple.com";
    const std::string answer = " | grep -E \"^[0-9.]+$\"";
    EXPECT_EQ(shellOutput(network.inPhone(dig + answer)), "10.77.1.10\n");
    // This computer's own user, over UDP and TCP; the phone from an address outside its subnet.
    EXPECT_EQ(shellOutput(dig + answer), "");
    EXPECT_EQ(shellOutput(dig + " +tcp" + answer), "");
    EXPECT_EQ(shellOutput(network.inPhone(dig + " -b 10.77.1.20" + answer)), "");
    const std::string lines = readFile(log);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5) << lines;
    EXPECT_EQ(std::regex_search(lines, std::regex("source=192\\.168\\.2\\.1 action=dropped reason=not_on_served_link")), true) << lines;
    EXPECT_EQ(std::regex_search(lines, std::regex("transport=tcp source=192\\.168\\.2\\.1 action=dropped")), true) << lines;
    EXPECT_EQ(std::regex_search(lines, std::regex("source=10\\.77\\.1\\.20 action=dropped")), true) << lines;
    EXPECT_EQ(std::regex_search(lines, std::regex("transport=udp source=192\\.168\\.2\\.60 policy_id=[^ ]+ root_name=ppq\\.apple\\.com "
                                                  "qname=ppq\\.apple\\.com qtype=A action=allowed addresses=10\\.77\\.1\\.10 ")),
              true) << lines;
    shell("kill " + pid);
}

// An upstream that answers each name with the one address `addressOf` gives it.
std::function<std::optional<dns::Message>(const dns::Message&, bool)> answering(std::function<std::string(const std::string&)> addressOf) {
    return [addressOf = std::move(addressOf)](const dns::Message& q, bool) -> std::optional<dns::Message> {
        const auto asked = dns::decode(q);
        if (!asked || asked->questions.empty()) return std::nullopt;
        const std::string& name = asked->questions[0].name;
        return dns::encode(dns::replyTo(q, {dns::TestRecord::a(name, addressOf(name), 300)}));
    };
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A table update that the root side holds (here the root side is held
// still while the update of a fresh name is on its way) holds up neither the
// refusals and empty answers of other queries nor the decision of a name
// whose address the table holds already: their lines go ahead to the root
// side, and no lock of theirs waits for the update. (Each is given less time
// than the update's run limit, after which a held update gives up.)
TEST(GateTablePath, AnUpdateHeldAtTheRootSideDelaysNoRefusalEmptyAnswerOrDecisionOfAnotherName) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(shell("ip link set lo up"), 0);
    dns::FakeUpstream upstream(answering([](const std::string& name) { return name == "steady.test" ? "10.9.0.1" : "10.9.0.2"; }),
                               "127.0.0.1");
    const dns::TemporaryDirectory scratch;
    const std::string& directory = scratch.path();
    loadAnchor(directory);
    const std::string log = directory + "/dns.log";
    writeFile(log, "", 0600);
    const std::uint16_t port = 5397;
    const std::string gate = buildTree() + "/dns-gate/vesk-restricted-dns-gate --listen-address 127.0.0.1 --listen-port " +
                             std::to_string(port) + " --upstream-address 127.0.0.1 --upstream-port " + std::to_string(upstream.port()) +
                             " --allow steady.test --allow fresh.test --pf-anchor com.apple/vesk ";
    const pid_t root = std::stoi(shellOutput(throughRootSide(log, gate) + " >" + directory + "/out 2>&1 & echo $!"));
    ASSERT_TRUE(waitFor([&] { return readFile(log).find("event=start") != std::string::npos; })) << readFile(directory + "/out");
    ASSERT_EQ(ask("127.0.0.1", port, "steady.test", 1), 0);
    ASSERT_EQ(published(), 1u);

    ASSERT_EQ(::kill(root, SIGSTOP), 0);
    const int before = upstream.udpQueries();
    std::thread fresh([&] { (void)ask("127.0.0.1", port, "fresh.test", 2, 20s); });
    // Its answer is in: the gate is on its way to the update (or in it).
    EXPECT_TRUE(waitFor([&] { return upstream.udpQueries() > before; }));
    std::this_thread::sleep_for(200ms);
    const auto refused = dns::udpExchange("127.0.0.1", port, dns::query("elsewhere.test", 1, 3), 3s);
    const auto empty = dns::udpExchange("127.0.0.1", port, dns::query("steady.test", 28, 4), 3s);
    const int repeated = ask("127.0.0.1", port, "steady.test", 5, 3s);
    // Still held: every answer above came while the update waited.
    const bool stillHeld = shellOutput("ps -o stat= -p " + std::to_string(root)).starts_with("T");
    ASSERT_EQ(::kill(root, SIGCONT), 0);
    fresh.join();
    EXPECT_TRUE(stillHeld);
    ASSERT_TRUE(refused) << "a refusal waited for another name's update";
    EXPECT_EQ(dns::decode(*refused)->rcode(), 5);
    ASSERT_TRUE(empty) << "an empty answer waited for another name's update";
    EXPECT_EQ(dns::decode(*empty)->rcode(), 0);
    EXPECT_EQ(repeated, 0) << "a decision whose address the table holds waited for another name's update";
    // Every one of them has its line, and the fresh name its address.
    EXPECT_TRUE(waitFor([&] {
        const std::string lines = readFile(log);
        return lines.find("qname=elsewhere.test qtype=1 action=refused") != std::string::npos &&
               lines.find("qname=steady.test qtype=28 action=nodata") != std::string::npos &&
               countOf(lines, "qname=steady.test qtype=A action=allowed") == 2 &&
               lines.find("qname=fresh.test qtype=A action=allowed addresses=10.9.0.2") != std::string::npos;
    })) << readFile(log);
    EXPECT_EQ(published(), 2u);
    shell("for child in $(pgrep -P " + std::to_string(root) + "); do kill $child; done; kill " + std::to_string(root) + " 2>/dev/null");
    EXPECT_TRUE(waitFor([&] { return ::waitpid(root, nullptr, WNOHANG) == root; }));
    ASSERT_EQ(shell(built("pfctl") + " -a com.apple/vesk -F all >/dev/null 2>&1"), 0);
}

// What this computer itself sends the gate, and what really arrives on
// another link, is neither answered nor published, whatever source it
// carries: a local process sending from an address of the phone's subnet
// that this computer took after the gate started, and a host on the
// upstream link whose subnet address this computer routes back to it (so
// that its TCP connection completes). A local process cannot send from an
// address this computer does not hold at all: the kernel refuses it.
TEST(GateTablePath, NothingFromThisComputerOrAnotherLinkIsServedWhateverItsSource) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    // Of its own: the test's process id is the same in every namespace of its kind.
    const dns::TemporaryDirectory scratch;
    const std::string& directory = scratch.path();
    testing::SessionNetwork network(directory);
    ASSERT_TRUE(network.build());
    loadAnchor(directory);
    // No packet filter rules at all: the gate's own checks are all there is.
    ASSERT_EQ(shell("ip address add 192.168.2.1/24 dev en5"), 0);
    ASSERT_EQ(shell(network.inPhone("ip address add 192.168.2.60/24 dev phone0")), 0);
    const std::string log = directory + "/dns.log";
    const std::string pid = shellOutput(buildTree() + "/dns-gate/vesk-restricted-dns-gate --listen-address 192.168.2.1 "
                                        "--upstream-address " + std::string(testing::SessionNetwork::privateResolver) +
                                        " --allow ppq.apple.com --pf-anchor com.apple/vesk --pfctl " + built("pfctl") +
                                        " --log " + log + " >" + directory + "/out 2>&1 & echo $!");
    ASSERT_TRUE(waitFor([&] { return readFile(log).find("event=start") != std::string::npos; })) << readFile(directory + "/out");
    ASSERT_EQ(shell("ip address add 192.168.2.50/32 dev lo"), 0);
    ASSERT_EQ(shell(network.inUpstream("ip address add 192.168.2.77/32 dev up0 && ip route add 192.168.2.0/24 via 10.77.0.1")), 0);
    ASSERT_EQ(shell("ip route add 192.168.2.77/32 via 10.77.0.2 dev en0"), 0);

    // dig prints its failure on standard output: only an address line is an answer.
    const std::string dig = "dig +short +time=2 +tries=1 @192.168.2.1 ppq.apple.com";
    const std::string answer = " | grep -E \"^[0-9.]+$\"";
    const struct {
        const char* who;
        std::string command;
    } askers[] = {
        {"a local process, from an address taken since, over UDP", dig + " -b 192.168.2.50" + answer},
        {"a local process, from an address taken since, over TCP", dig + " +tcp -b 192.168.2.50" + answer},
        {"a host on the upstream link, over UDP", network.inUpstream(dig + " -b 192.168.2.77" + answer)},
        {"a host on the upstream link, over TCP", network.inUpstream(dig + " +tcp -b 192.168.2.77" + answer)},
    };
    for (const auto& asker : askers) EXPECT_EQ(shellOutput(asker.command), "") << asker.who;
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const int fd = ::socket(AF_INET, type, 0);
        ASSERT_GE(fd, 0);
        const int one = 1;
        ASSERT_EQ(::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &one, sizeof one), 0);
        sockaddr_in from{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {}, .sin_zero = {}};
        sockaddr_in to{.sin_family = AF_INET, .sin_port = htons(53), .sin_addr = {}, .sin_zero = {}};
        ::inet_pton(AF_INET, "192.168.2.99", &from.sin_addr);
        ::inet_pton(AF_INET, "192.168.2.1", &to.sin_addr);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from), 0);
        const char query[12] = {};
        const auto sent = type == SOCK_DGRAM ? ::sendto(fd, query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
                                             : ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        EXPECT_EQ(sent, -1) << "a local process sent from an address this computer does not hold";
        EXPECT_EQ(errno, ENETUNREACH);
        ::close(fd);
    }
    EXPECT_EQ(published(), 0u);

    // The phone is served all the while.
    EXPECT_EQ(shellOutput(network.inPhone(dig + answer)), "10.77.1.10\n");
    EXPECT_EQ(published(), 1u);
    // The one decision is the phone's; the local process's datagram reached the gate and was dropped there.
    const std::string lines = readFile(log);
    std::smatch decision;
    ASSERT_TRUE(std::regex_search(lines, decision, std::regex("source=\\S+ \\S+ root_name=\\S+ qname=\\S+ qtype=A action=allowed"))) << lines;
    EXPECT_TRUE(decision.str().starts_with("source=192.168.2.60 ")) << lines;
    EXPECT_EQ(std::regex_search(decision.suffix().str(), std::regex("action=allowed")), false) << lines;
    EXPECT_TRUE(std::regex_search(lines, std::regex("transport=udp source=192\\.168\\.2\\.50 action=dropped"))) << lines;
    shell("kill " + pid);
    ASSERT_EQ(shell(built("pfctl") + " -a com.apple/vesk -F all >/dev/null 2>&1"), 0);
}

// A decision whose line the log cannot take (its file system is full) keeps
// nothing of the answer: the query is refused, no address of it reaches the
// table, and the gate ends, so that every address in the table has its line;
// whether the gate writes its log or its root side does. (Through the root
// side, which the gate does not wait for, the query whose line failed may
// be answered SERVFAIL first: the root side adds no address after a line it
// could not write, so its publication fails; the next is refused.)
TEST(GateTablePath, AnAnswerWhoseLineCannotBeWrittenIsRefusedAndPublishesNothing) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(shell("ip link set lo up"), 0);
    // Each name answers with an address of its own.
    dns::FakeUpstream upstream(answering([](const std::string& name) { return "10.30.0." + name.substr(1, name.find('.') - 1); }),
                               "127.0.0.1");
    // The gate alone, writing its log itself; and beside its root side, which writes the log for it.
    for (const bool channel : {false, true}) {
        SCOPED_TRACE(channel ? "through the root side" : "the gate alone");
        const dns::TemporaryDirectory scratch;
        const std::string& directory = scratch.path();
        const std::string logs = directory + "/logs";
        fs::create_directories(logs);
        ASSERT_EQ(shell("mount -t tmpfs -o size=64k tmpfs " + logs), 0);
        loadAnchor(directory);
        const std::string log = logs + "/dns.log";
        writeFile(log, "", 0600);
        const std::uint16_t port = channel ? 5398 : 5399;
        const std::string gate = buildTree() + "/dns-gate/vesk-restricted-dns-gate --listen-address 127.0.0.1 --listen-port " +
                                 std::to_string(port) + " --upstream-address 127.0.0.1 --upstream-port " +
                                 std::to_string(upstream.port()) + " --allow-query-suffix test --pf-anchor com.apple/vesk ";
        const std::string pid = shellOutput((channel ? throughRootSide(log, gate) : gate + "--pfctl " + built("pfctl") + " --log " + log) +
                                            " >" + directory + "/out 2>&1 & echo $!");
        ASSERT_TRUE(waitFor([&] { return readFile(log).find("event=start") != std::string::npos; })) << readFile(directory + "/out");
        // The rest of the file system, but what the log's last page still holds.
        shell("dd if=/dev/zero of=" + logs + "/filler bs=4096 >/dev/null 2>&1");

        // Each waited for as long as a loaded machine may take to publish it: a
        // query given up on would end the run before the log fills.
        std::vector<int> codes;
        // Answered, or (through the root side, once) SERVFAIL.
        const auto goOn = [&] {
            return codes.empty() || codes.back() == 0 || (channel && codes.back() == 2 && std::count(codes.begin(), codes.end(), 2) == 1);
        };
        for (int i = 1; i <= 250 && goOn(); ++i)
            codes.push_back(ask("127.0.0.1", port, "n" + std::to_string(i) + ".test", static_cast<std::uint16_t>(i), 20s));
        const std::string written = readFile(log);
        ASSERT_EQ(codes.back(), 5) << "the log never failed, or the gate ended unanswered, after " << codes.size() << " queries: "
                                   << readFile(directory + "/out") << written.substr(written.size() - std::min<std::size_t>(written.size(), 600));
        const std::size_t answered = static_cast<std::size_t>(std::count(codes.begin(), codes.end(), 0));
        EXPECT_GE(answered + 2, codes.size()) << "more than one query failed before the refusal";
        // The gate (or its root side, which ends with it) is this namespace's first process's child once its shell is gone.
        EXPECT_TRUE(waitFor([&] { return ::waitpid(std::stoi(pid), nullptr, WNOHANG) == std::stoi(pid); })) << "the gate went on";
        EXPECT_NE(readFile(directory + "/out").find("the decision log takes no decision more"), std::string::npos)
            << readFile(directory + "/out");

        // Every address in the table is in an allowed line; the refused one's is in neither.
        const std::string lines = readFile(log);
        const std::string table = shellOutput(built("pfctl") + " -a com.apple/vesk -t vesk_downstream_allowed_v4 -T show");
        std::istringstream addresses(table);
        std::size_t inTable = 0;
        for (std::string address; addresses >> address; ++inTable)
            EXPECT_NE(lines.find("addresses=" + address + " "), std::string::npos) << address << " is published unrecorded";
        EXPECT_EQ(inTable, answered) << table;
        for (std::size_t refused = answered + 1; refused <= codes.size(); ++refused)
            EXPECT_EQ(table.find("10.30.0." + std::to_string(refused) + "\n"), std::string::npos) << table;
        shell("umount " + logs);
        ASSERT_EQ(shell(built("pfctl") + " -a com.apple/vesk -F all >/dev/null 2>&1"), 0);
    }
}

// A stand-in gate that sends 90 log lines and 10 decisions that each add an
// address (their lines with the additions they name), one after every nine
// lines, and ends: at once, or once the file its first argument names is there.
constexpr const char* sendsLinesAndEnds = R"(import os, struct, sys, time
while len(sys.argv) > 1 and not os.path.exists(sys.argv[1]):
    time.sleep(0.01)
for n in range(1, 101):
    line = "2026-12-14T01:03:16Z event=query transport=udp source=192.168.2.50 qname=n%d.test " % n
    if n % 10:
        text = "log %d 100000\n%sqtype=28 action=nodata\n" % (n, line)
    else:
        text = "log %d 100000\n%sqtype=A action=allowed addresses=10.9.0.%d ttl_seconds=300\nadd vesk_downstream_allowed_v4 10.9.0.%d\n" % (n, line, n, n)
    os.write(3, struct.pack("!I", len(text)) + text.encode())
)";

// How the root side meets the stand-in gate's ending.
enum class RootSide {
    running,         // it serves all the while
    heldStill,       // held still (SIGSTOP) until the gate has ended, then let go on
    heldAndStopped,  // the same, and told to stop (SIGTERM) before it goes on, as the session's teardown does
};

// Runs the root side under the stand-in gate and returns what the log
// holds once the root side has ended; `applied` gets the addresses in the
// table then.
std::string logOfAGateThatEnded(RootSide how, std::size_t& applied) {
    const dns::TemporaryDirectory scratch;
    const std::string& directory = scratch.path();
    loadAnchor(directory);
    const std::string log = directory + "/dns.log";
    writeFile(log, "", 0600);
    writeFile(directory + "/gate.py", sendsLinesAndEnds, 0644);
    const std::string go = how == RootSide::running ? "" : " " + directory + "/go";
    const std::string started = shellOutput(built("vesk-gate-tables") + " --table vesk_downstream_allowed_v4 --table-size 16 --decision-log " +
                                            log + " -- /usr/bin/python3 " + directory + "/gate.py" + go + " >" + directory +
                                            "/out 2>&1 & echo $!");
    const pid_t root = std::stoi(started);
    if (how != RootSide::running) {
        // Held once it takes the signal to stop (before, the signal would end it at once).
        const std::string caught = "/proc/" + std::to_string(root) + "/status";
        EXPECT_TRUE(waitFor([&] {
            std::istringstream status(readFile(caught));
            for (std::string line; std::getline(status, line);)
                if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0;
            return false;
        })) << readFile(directory + "/out");
        EXPECT_EQ(::kill(root, SIGSTOP), 0);
        const std::string gate = shellOutput("pgrep -P " + std::to_string(root) + " | tr -d '\\n'");
        EXPECT_FALSE(gate.empty());
        writeFile(directory + "/go", "", 0600);
        // The gate has sent everything and ended (unreaped: its parent is held).
        EXPECT_TRUE(waitFor([&] { return shellOutput("ps -o stat= -p " + gate).starts_with("Z"); }));
        if (how == RootSide::heldAndStopped) {
            EXPECT_EQ(::kill(root, SIGTERM), 0);
        }
        EXPECT_EQ(::kill(root, SIGCONT), 0);
    }
    int status = -1;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(root, &status, WNOHANG) == root; })) << "the root side went on";
    const std::string out = readFile(directory + "/out");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << out;
    // It ends as for a gate that closed its channel: nothing it says is a failure.
    EXPECT_EQ(out.find("VESK gate tables:"), std::string::npos) << out;
    applied = published();
    EXPECT_EQ(shell(built("pfctl") + " -a com.apple/vesk -F all >/dev/null 2>&1"), 0);
    return readFile(log);
}

// The lines of all that the stand-in gate sent, in order.
std::string everyLine() {
    std::string expected;
    for (int n = 1; n <= 100; ++n) {
        const std::string line = "2026-12-14T01:03:16Z event=query transport=udp source=192.168.2.50 qname=n" + std::to_string(n) + ".test ";
        expected += line + (n % 10 ? std::string("qtype=28 action=nodata\n")
                                   : "qtype=A action=allowed addresses=10.9.0." + std::to_string(n) + " ttl_seconds=300\n");
    }
    return expected;
}

// Every line the gate sent before it ended reaches the log, in order, those
// still on the channel when its first unanswerable answer fails too.
TEST(GateTablePath, ARootSideWritesEveryLineOfAGateThatEnded) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    std::size_t applied = 0;
    EXPECT_EQ(logOfAGateThatEnded(RootSide::running, applied), everyLine());
    EXPECT_LE(applied, 10u);
}

// Held still until the gate has ended, the root side finds the gate gone
// at its first answer: it writes every line and applies no table request.
TEST(GateTablePath, ARootSideHeldUntilTheGateEndedWritesEveryLineAndAppliesNothing) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    std::size_t applied = 0;
    EXPECT_EQ(logOfAGateThatEnded(RootSide::heldStill, applied), everyLine());
    EXPECT_EQ(applied, 0u);
}

// The session's teardown tells the root side to stop as soon as the gate has
// ended, and the gate does not wait for its log lines' answers: the lines on
// their way when the root side is told are written all the same, and no
// table request among them is applied, whether the signal or the channel is
// seen first. (The root side is held still while the gate sends them and
// ends, so that all are on their way.)
TEST(GateTablePath, ARootSideToldToStopWritesTheLinesOnTheirWayAndAppliesNothing) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    std::size_t applied = 0;
    EXPECT_EQ(logOfAGateThatEnded(RootSide::heldAndStopped, applied), everyLine());
    EXPECT_EQ(applied, 0u);
}

}  // namespace
}  // namespace vesk
