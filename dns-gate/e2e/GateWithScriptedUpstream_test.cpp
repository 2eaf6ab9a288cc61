// The gate in front of a scripted upstream that does what a real resolver
// will not: wrong ids, cleared QR bits, backwards and long CNAME chains,
// truncation, oversized and malformed answers, silence.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <csignal>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <mutex>
#include <thread>

#include "dns-gate/testing/FakePfctl.hpp"
#include "dns-gate/testing/FakeUpstream.hpp"
#include "dns-gate/testing/GateUnderTest.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"
#include "dns-gate/testing/TestNetwork.hpp"

namespace vesk::dnsgate::testing {
namespace {

using Lines = std::vector<std::string>;
using Script = std::function<std::optional<Message>(const Message& query, const TestMessage& asked, bool overTCP)>;

const std::string kClient = "event=query transport=udp source=127.0.0.1 ";
const std::string kClientTCP = "event=query transport=tcp source=127.0.0.1 ";
const std::string kAllowed = "policy_id=builtin.apple-activation ";

Message answer(const Message& query, std::vector<TestRecord> records) { return encode(replyTo(query, std::move(records))); }

class GateWithScriptedUpstream : public ::testing::Test {
protected:
    GateWithScriptedUpstream()
        : upstream([this](const Message& q, bool overTCP) -> std::optional<Message> {
              auto asked = decode(q);
              if (!asked || asked->questions.empty()) return std::nullopt;
              std::string name = asked->questions[0].name;
              for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
              std::lock_guard<std::mutex> guard(scriptMutex);
              auto script = scripts.find(name);
              if (script == scripts.end()) return answer(q, {});
              return script->second(q, *asked, overTCP);
          }) {}

    void script(const std::string& name, Script s) {
        std::lock_guard<std::mutex> guard(scriptMutex);
        scripts[name] = std::move(s);
    }
    void scriptAddress(const std::string& name, const std::string& address, std::uint32_t ttl = 300) {
        script(name, [=](const Message& q, const TestMessage&, bool) { return answer(q, {TestRecord::a(name, address, ttl)}); });
    }

    void start(std::vector<std::string> arguments, std::vector<std::string> upstreams = {}) {
        if (upstreams.empty()) upstreams = {upstream.address()};
        gate = std::make_unique<GateUnderTest>(pfctl, upstreams, upstream.port(), arguments);
        ASSERT_TRUE(gate->waitUntilServing()) << gate->errorOutput();
    }

    std::optional<TestMessage> ask(const std::string& name, bool overTCP = false, std::uint16_t type = 1) {
        const std::uint16_t id = nextID++;
        const Message q = query(name, type, id);
        auto reply = overTCP ? tcpExchange(gate->address(), gate->port(), q)
                             : udpExchange(gate->address(), gate->port(), q);
        if (!reply) return std::nullopt;
        auto decoded = decode(*reply);
        EXPECT_TRUE(decoded) << "undecodable reply for " << name;
        if (decoded) {
            EXPECT_EQ(decoded->id, id);
        }
        return decoded;
    }

    // A UDP socket of the test's known client address; -1 when it cannot be had.
    static int clientSocket() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, kClientAddress, &from.sin_addr);
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0) return fd;
        if (fd >= 0) close(fd);
        return -1;
    }
    sockaddr_in gateEndpoint() const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(gate->port());
        inet_pton(AF_INET, gate->address().c_str(), &to.sin_addr);
        return to;
    }

    // Waits (2 s at most) until the gate has read every datagram waiting on
    // its socket, so that a sender paced by it loses none to a full buffer
    // however slowly a loaded machine lets the gate run.
    void waitUntilTheGateHasRead() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (udpSocketQueues(gate->address(), gate->port()).waitingBytes > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Sends `count` A queries for the names `nameOf` gives, as fast as the
    // gate reads them; the replies by response code, the smallest and largest
    // TTL of the answers' records, the datagrams the kernel dropped all the
    // same, and the time from the first query to the last reply.
    struct BurstReplies {
        std::map<int, int> codes;
        std::uint32_t lowestTTL = UINT32_MAX;
        std::uint32_t highestTTL = 0;
        std::uint64_t dropped = 0;
        std::chrono::duration<double> took{};

        int received() const {
            int all = 0;
            for (const auto& [code, count] : codes) all += count;
            return all;
        }
        // The most decision windows of the gate (a second each) the burst can have touched.
        long windows() const { return static_cast<long>(took.count()) + 2; }
    };
    BurstReplies burst(int count, const std::function<std::string(int)>& nameOf) {
        BurstReplies replies;
        const int client = clientSocket();
        EXPECT_GE(client, 0);
        if (client < 0) return replies;
        timeval wait{.tv_sec = 5, .tv_usec = 0};
        EXPECT_EQ(setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait), 0);
        sockaddr_in to = gateEndpoint();
        const std::uint64_t droppedBefore = udpSocketQueues(gate->address(), gate->port()).dropped;
        const auto began = std::chrono::steady_clock::now();
        auto lastReply = began;
        // The replies are taken as they come, so that none is lost to a full buffer here.
        std::thread receiver([&] {
            for (int received = 0; received < count; ++received) {
                std::uint8_t buffer[4096];
                const ssize_t got = recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) return;
                lastReply = std::chrono::steady_clock::now();
                const auto reply = decode(Message(buffer, buffer + got));
                if (!reply) continue;
                ++replies.codes[reply->rcode()];
                for (const auto& record : reply->answers) {
                    replies.lowestTTL = std::min(replies.lowestTTL, record.ttl);
                    replies.highestTTL = std::max(replies.highestTTL, record.ttl);
                }
            }
        });
        for (int i = 0; i < count; ++i) {
            const Message q = query(nameOf(i), 1, static_cast<std::uint16_t>(i));
            EXPECT_EQ(sendto(client, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(q.size()));
            if (i % 25 == 24) waitUntilTheGateHasRead();
        }
        receiver.join();
        close(client);
        replies.took = lastReply - began;
        replies.dropped = udpSocketQueues(gate->address(), gate->port()).dropped - droppedBefore;
        return replies;
    }

    Lines queryLines(std::size_t count) {
        Lines lines = gate->waitForLogLines(count + 1);
        return Lines(lines.begin() + 1, lines.end());
    }

    std::mutex scriptMutex;
    std::map<std::string, Script> scripts;
    FakeUpstream upstream;
    FakePfctl pfctl;
    std::unique_ptr<GateUnderTest> gate;
    std::uint16_t nextID = 0x3300;
};

// An answer of another id or question is no answer to the query: dropped, so
// the upstream times out; one that is the query's but says no is SERVFAIL.
TEST_F(GateWithScriptedUpstream, AnswersThatDoNotMatchTheQuestionAreServfail) {
    script("wrongid.test", [](const Message& q, const TestMessage&, bool) {
        TestMessage m = replyTo(q, {TestRecord::a("wrongid.test", "192.0.2.1", 60)});
        m.id ^= 0x5555;
        return encode(m);
    });
    script("qrclear.test", [](const Message& q, const TestMessage&, bool) {
        TestMessage m = replyTo(q, {TestRecord::a("qrclear.test", "192.0.2.2", 60)});
        m.flags &= 0x7FFF;
        return encode(m);
    });
    script("nxdomain.test", [](const Message& q, const TestMessage&, bool) { return encode(replyTo(q, {}, 3)); });
    script("otherq.test", [](const Message& q, const TestMessage&, bool) {
        TestMessage m = replyTo(q, {TestRecord::a("otherq.test", "192.0.2.3", 60)});
        m.questions[0].name = "elsewhere.test";
        return encode(m);
    });
    script("malformed.test", [](const Message& q, const TestMessage&, bool) {
        Message m = answer(q, {TestRecord::a("malformed.test", "192.0.2.4", 60)});
        m.resize(m.size() - 2);  // the A record's data runs past the end
        return m;
    });
    script("noaddress.test", [](const Message& q, const TestMessage&, bool) {
        return answer(q, {TestRecord::a("unrelated.test", "192.0.2.5", 60)});
    });
    start({"--allow-query-suffix", "test"});

    const std::string timeout = "socketFailure(\"upstream DNS timeout\")";
    const std::pair<const char*, std::string> cases[] = {
        {"wrongid.test", timeout}, {"qrclear.test", "upstreamMismatch"},
        {"nxdomain.test", "upstreamMismatch"}, {"otherq.test", timeout},
        {"malformed.test", "malformedPacket"}, {"noaddress.test", "noAllowedIPv4Answer"},
    };
    Lines expected;
    for (const auto& [name, error] : cases) {
        auto reply = ask(name);
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->rcode(), 2) << name;
        EXPECT_TRUE(reply->answers.empty());
        if (error == timeout) {
            expected.push_back("event=upstream action=failed address=" + upstream.address() + " transport=udp error=" + timeout);
        }
        expected.push_back(kClient + "qname=" + name + " action=servfail error=" + error);
    }
    EXPECT_EQ(queryLines(expected.size()), expected);
    EXPECT_TRUE(pfctl.callsAfterStart().empty());
}

TEST_F(GateWithScriptedUpstream, CNAMEChainsFollowTheHopLimit) {
    // rev.test -> rev1 -> ... -> rev5, listed backwards: four passes reach rev4 only.
    script("rev.test", [](const Message& q, const TestMessage&, bool) {
        std::vector<TestRecord> records{TestRecord::a("rev5.test", "192.0.2.55", 300)};
        for (int hop = 5; hop >= 1; --hop) {
            const std::string owner = hop == 1 ? "rev.test" : "rev" + std::to_string(hop - 1) + ".test";
            records.push_back(TestRecord::cname(owner, "rev" + std::to_string(hop) + ".test", 200));
        }
        return answer(q, records);
    });
    // The same chain in order is followed in one pass.
    script("ord.test", [](const Message& q, const TestMessage&, bool) {
        std::vector<TestRecord> records;
        for (int hop = 1; hop <= 5; ++hop) {
            const std::string owner = hop == 1 ? "ord.test" : "ord" + std::to_string(hop - 1) + ".test";
            records.push_back(TestRecord::cname(owner, "ord" + std::to_string(hop) + ".test", 200));
        }
        records.push_back(TestRecord::a("ord5.test", "192.0.2.56", 300));
        return answer(q, records);
    });
    scriptAddress("rev4.test", "192.0.2.44");
    scriptAddress("rev5.test", "192.0.2.45");
    start({"--allow", "rev.test", "--allow", "ord.test", "--allow-cname-chain"});

    auto backwards = ask("rev.test");
    ASSERT_TRUE(backwards);
    EXPECT_EQ(backwards->rcode(), 0);
    EXPECT_EQ(backwards->answers.size(), 6u) << "the phone gets the upstream's whole answer";
    ASSERT_TRUE(ask("ord.test"));
    auto member = ask("rev4.test");
    ASSERT_TRUE(member);
    EXPECT_EQ(member->answerAddresses(), Lines{"192.0.2.44"});
    auto beyond = ask("rev5.test");
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->rcode(), 5);

    Lines lines = queryLines(4);
    // rev4.test is trusted only as long as its authorisation from the first
    // answer lasts, which has run down by the time taken since.
    ASSERT_EQ(lines.size(), 4u);
    const std::string member4 =
        kClient + kAllowed + "root_name=rev.test qname=rev4.test qtype=A action=allowed addresses=192.0.2.44 ttl_seconds=";
    ASSERT_EQ(lines[2].rfind(member4, 0), 0u) << lines[2];
    const int memberTTL = std::stoi(lines[2].substr(member4.size()));
    EXPECT_TRUE(memberTTL > 180 && memberTTL <= 200) << lines[2];
    lines.erase(lines.begin() + 2);
    EXPECT_EQ(lines, (Lines{
        kClient + kAllowed + "root_name=rev.test qname=rev.test qtype=A action=allowed addresses= ttl_seconds=200",
        kClient + kAllowed + "root_name=ord.test qname=ord.test qtype=A action=allowed addresses=192.0.2.56 ttl_seconds=200",
        kClient + "qname=rev5.test qtype=1 action=refused",
    }));
    EXPECT_EQ(pfctl.table("vesk_downstream_allowed_v4"), (Lines{"192.0.2.44", "192.0.2.56"}));
}

TEST_F(GateWithScriptedUpstream, TruncatedUDPAnswerIsFetchedOverTCP) {
    script("tc.test", [](const Message& q, const TestMessage&, bool overTCP) {
        if (!overTCP) {
            TestMessage m = replyTo(q, {});
            m.flags |= 0x0200;
            return encode(m);
        }
        return answer(q, {TestRecord::a("tc.test", "192.0.2.31", 60), TestRecord::a("tc.test", "192.0.2.30", 60)});
    });
    start({"--allow", "tc.test"});
    auto reply = ask("tc.test");
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->tc());
    EXPECT_EQ(reply->answerAddresses(), (Lines{"192.0.2.31", "192.0.2.30"}));
    EXPECT_EQ(upstream.udpQueries(), 1);
    EXPECT_EQ(upstream.tcpQueries(), 1);
    EXPECT_EQ(queryLines(2), (Lines{
        kClient + "qname=tc.test action=tcp_fallback",
        kClient + kAllowed + "root_name=tc.test qname=tc.test qtype=A action=allowed addresses=192.0.2.30,192.0.2.31 ttl_seconds=60",
    }));
}

TEST_F(GateWithScriptedUpstream, ReplyTooLargeForADatagramIsSentTruncated) {
    // Over TCP the upstream answers with 65520 bytes: more than one IPv4
    // datagram holds, less than a TCP DNS message may carry.
    script("big.test", [](const Message& q, const TestMessage&, bool overTCP) {
        if (!overTCP) {
            TestMessage m = replyTo(q, {});
            m.flags |= 0x0200;
            return encode(m);
        }
        TestMessage m = replyTo(q, std::vector<TestRecord>(2700, TestRecord::a("big.test", "192.0.2.99", 60)));
        TestRecord padding{"big.test", 16, 1, 60, std::vector<std::uint8_t>(674, 'x'), ""};
        m.additional.push_back(padding);
        Message bytes = encode(m);
        EXPECT_EQ(bytes.size(), 65520u);
        return bytes;
    });
    start({"--allow", "big.test"});

    auto truncated = ask("big.test");
    ASSERT_TRUE(truncated) << "the gate must answer, not end";
    EXPECT_TRUE(truncated->tc());
    EXPECT_EQ(truncated->rcode(), 0);
    ASSERT_EQ(truncated->questions.size(), 1u);
    EXPECT_EQ(truncated->questions[0].name, "big.test");
    EXPECT_TRUE(truncated->answers.empty());

    auto overTCP = ask("big.test", true);
    ASSERT_TRUE(overTCP);
    EXPECT_EQ(overTCP->answers.size(), 2700u);
    EXPECT_TRUE(gate->process().running());
    Lines lines = queryLines(3);
    EXPECT_EQ(lines[0], kClient + "qname=big.test action=tcp_fallback");
    EXPECT_EQ(lines[1], kClient + kAllowed + "root_name=big.test qname=big.test qtype=A action=allowed addresses=192.0.2.99 ttl_seconds=60");
    EXPECT_EQ(lines[2], kClientTCP + kAllowed + "root_name=big.test qname=big.test qtype=A action=allowed addresses=192.0.2.99 ttl_seconds=60");
}

TEST_F(GateWithScriptedUpstream, FailedUpstreamsAreLoggedAndTheNextIsTried) {
    scriptAddress("ok.test", "192.0.2.20");
    const std::string dead = uniqueLoopbackAddress();  // nothing listens there
    start({"--allow", "ok.test"}, {"resolver.invalid", dead, upstream.address()});
    auto reply = ask("ok.test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->answerAddresses(), Lines{"192.0.2.20"});
    EXPECT_EQ(queryLines(3), (Lines{
        "event=upstream action=failed address=resolver.invalid transport=udp error=invalidArgument(\"IPv4 address required: resolver.invalid\")",
        "event=upstream action=failed address=" + dead + " transport=udp error=socketFailure(\"upstream DNS timeout\")",
        kClient + kAllowed + "root_name=ok.test qname=ok.test qtype=A action=allowed addresses=192.0.2.20 ttl_seconds=300",
    }));
}

TEST_F(GateWithScriptedUpstream, AllUpstreamsDownIsServfailWithTheLastError) {
    const std::string silent = upstream.address();
    script("ok.test", [](const Message&, const TestMessage&, bool) { return std::nullopt; });
    const std::string dead = uniqueLoopbackAddress();
    start({"--allow", "ok.test"}, {dead, silent});
    auto reply = ask("ok.test", true);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), 2);
    EXPECT_EQ(queryLines(3), (Lines{
        "event=upstream action=failed address=" + dead + " transport=tcp error=socketFailure(\"cannot connect upstream TCP resolver\")",
        "event=upstream action=failed address=" + silent + " transport=tcp error=socketFailure(\"upstream TCP DNS closed without a response\")",
        kClientTCP + "qname=ok.test action=servfail error=socketFailure(\"upstream TCP DNS closed without a response\")",
    }));
}

TEST_F(GateWithScriptedUpstream, SilentUpstreamTimesOut) {
    script("ok.test", [](const Message&, const TestMessage&, bool) { return std::nullopt; });
    start({"--allow", "ok.test"});
    auto reply = ask("ok.test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), 2);
    EXPECT_EQ(queryLines(2), (Lines{
        "event=upstream action=failed address=" + upstream.address() + " transport=udp error=socketFailure(\"upstream DNS timeout\")",
        kClient + "qname=ok.test action=servfail error=socketFailure(\"upstream DNS timeout\")",
    }));
}

TEST_F(GateWithScriptedUpstream, UnparsableQueriesAreLoggedButNotAnswered) {
    scriptAddress("ok.test", "192.0.2.20");
    start({"--allow", "ok.test"});
    const Message shortDatagram(11, 0);
    EXPECT_FALSE(udpExchange(gate->address(), gate->port(), shortDatagram, std::chrono::milliseconds(300)));
    Message twoQuestions = query("ok.test", 1, 7);
    twoQuestions[5] = 2;
    EXPECT_FALSE(udpExchange(gate->address(), gate->port(), twoQuestions, std::chrono::milliseconds(300)));
    // A TCP client that connects and leaves, then one that announces an empty message.
    EXPECT_FALSE(tcpExchange(gate->address(), gate->port(), {}, std::chrono::milliseconds(300)));
    ASSERT_TRUE(ask("ok.test", true));
    EXPECT_EQ(queryLines(4), (Lines{
        kClient + "action=servfail error=malformedPacket",
        kClient + "action=servfail error=unsupportedQuery",
        "event=tcp action=connection_error error=socketFailure(\"empty TCP DNS message\")",
        kClientTCP + kAllowed + "root_name=ok.test qname=ok.test qtype=A action=allowed addresses=192.0.2.20 ttl_seconds=300",
    }));
}

TEST_F(GateWithScriptedUpstream, FailedPublicationIsServfailAndCaughtUpLater) {
    scriptAddress("ok.test", "192.0.2.20");
    start({"--allow", "ok.test"});
    pfctl.failAll(true);
    auto reply = ask("ok.test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), 2);
    EXPECT_TRUE(eventually([&] {
        Lines lines = gate->logLines();
        return std::find(lines.begin(), lines.end(), "event=expire action=servfail error=pfUpdateFailure") != lines.end();
    }));
    // The retry of the expiry pass runs beside the queries; the query's line is there all the same.
    const Lines lines = gate->logLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kClient + "qname=ok.test action=servfail error=pfUpdateFailure"),
              lines.end());
    pfctl.failAll(false);
    EXPECT_TRUE(eventually([&] { return pfctl.table("vesk_downstream_allowed_v4") == Lines{"192.0.2.20"}; }));
    EXPECT_TRUE(eventually([&] { return gate->temporaryDirectory().entries().empty(); }));
}

TEST_F(GateWithScriptedUpstream, HungPfctlIsBoundedAndTheGateGoesOn) {
    scriptAddress("ok.test", "192.0.2.20");
    start({"--allow", "ok.test"});
    pfctl.hang(true);
    auto reply = ask("ok.test");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->rcode(), 2);
    // The answer's line is written before its address is kept, which the next
    // update publishes: the allowed line, then the query's failure.
    const Lines lines = gate->waitForLogLines(3);
    EXPECT_EQ(lines[1], kClient + kAllowed + "root_name=ok.test qname=ok.test qtype=A action=allowed addresses=192.0.2.20 ttl_seconds=300");
    EXPECT_EQ(lines[2], kClient + "qname=ok.test action=servfail error=pfUpdateFailure");
    pfctl.hang(false);
    // The next expiry pass publishes what the hung run could not.
    EXPECT_TRUE(eventually([&] { return pfctl.table("vesk_downstream_allowed_v4") == Lines{"192.0.2.20"}; },
                           std::chrono::seconds(20)));
    auto refused = ask("elsewhere.test", true);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->rcode(), 5);
    EXPECT_TRUE(eventually([&] { return gate->temporaryDirectory().entries().empty(); }));
}

TEST_F(GateWithScriptedUpstream, ServiceTablesReceiveOnlyTheirServices) {
    scriptAddress("api.svc.test", "192.0.2.40");
    scriptAddress("plain.test", "192.0.2.41");
    start({"--allow-query-suffix", "test", "--service-table", "svc.test=web_443", "--service-table",
           "svc.test=web_8443"});
    auto mapped = ask("api.svc.test");
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->rcode(), 0);
    auto unmapped = ask("plain.test");
    ASSERT_TRUE(unmapped);
    EXPECT_EQ(unmapped->rcode(), 2);
    EXPECT_EQ(pfctl.table("web_443"), Lines{"192.0.2.40"});
    EXPECT_EQ(pfctl.table("web_8443"), Lines{"192.0.2.40"});
    EXPECT_TRUE(pfctl.table("vesk_downstream_allowed_v4").empty());
    EXPECT_EQ(queryLines(2)[1], kClient + "qname=plain.test action=servfail error=noAllowedIPv4Answer");
}

TEST_F(GateWithScriptedUpstream, ExpiredChainMemberIsRefreshedThroughItsRoot) {
    std::atomic<bool> chainMoved{false};
    script("root.test", [&chainMoved](const Message& q, const TestMessage&, bool) {
        const std::string target = chainMoved ? "other.cdn.example" : "edge.cdn.example";
        return answer(q, {TestRecord::cname("root.test", target, 2), TestRecord::a(target, "192.0.2.77", 300)});
    });
    scriptAddress("edge.cdn.example", "192.0.2.78");
    start({"--allow", "root.test", "--allow-cname-chain"});

    auto first = ask("root.test");
    ASSERT_TRUE(first);
    for (const TestRecord& r : first->answers) EXPECT_LE(r.ttl, 2u) << "no longer than the chain stays valid";
    // Let the two-second authorisation of edge.cdn.example run out.
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    auto refreshed = ask("edge.cdn.example");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->answerAddresses(), Lines{"192.0.2.78"});

    chainMoved = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2300));
    auto moved = ask("edge.cdn.example");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->rcode(), 5);

    // Each TTL counts down from a decision taken a moment after the root was
    // (re-)resolved, so it may have lost a second on a loaded machine. The
    // phone asked for root.test once: each refresh of it is the gate's own
    // query, recorded by its cdn_chain_refresh line as it begins, not by an
    // allowed line of the phone's.
    const std::string refresh = kClient + "qname=edge.cdn.example qtype=1 action=cdn_chain_refresh root_name=root.test";
    Lines lines = queryLines(5);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kClient + kAllowed + "root_name=root\\.test qname=root\\.test qtype=A "
                                                      "action=allowed addresses=192\\.0\\.2\\.77 ttl_seconds=[12]")))
        << lines[0];
    EXPECT_EQ(lines[1], refresh);
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(kClient + kAllowed + "root_name=root\\.test qname=edge\\.cdn\\.example "
                                                      "qtype=A action=allowed addresses=192\\.0\\.2\\.78 ttl_seconds=[12]")))
        << lines[2];
    EXPECT_EQ(lines[3], refresh);
    EXPECT_EQ(lines[4], kClient + "qname=edge.cdn.example qtype=1 action=refused reason=cdn_chain_changed");
    // The root's answers to the refreshes renewed the chain and published
    // nothing: 192.0.2.77, which no answer to the phone held since its first,
    // went to the table once, with that answer's line.
    std::size_t added = 0;
    for (const auto& call : pfctl.callsAfterStart()) {
        const bool adds = std::find(call.arguments.begin(), call.arguments.end(), "add") != call.arguments.end();
        if (adds && call.input.find("192.0.2.77") != std::string::npos) ++added;
    }
    EXPECT_EQ(added, 1u);
}

// A refresh whose root cannot be re-resolved is still recorded, by its line
// written as it began, before the phone's query is answered SERVFAIL.
TEST_F(GateWithScriptedUpstream, ARefreshWhoseRootFailsIsRecordedAsItBegan) {
    std::atomic<bool> rootDown{false};
    script("root.test", [&rootDown](const Message& q, const TestMessage&, bool) {
        if (rootDown) return encode(replyTo(q, {}));
        return answer(q, {TestRecord::cname("root.test", "edge.cdn.example", 1), TestRecord::a("edge.cdn.example", "192.0.2.77", 300)});
    });
    start({"--allow", "root.test", "--allow-cname-chain"});
    ASSERT_TRUE(ask("root.test"));
    rootDown = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    auto refreshed = ask("edge.cdn.example");
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->rcode(), 2);
    Lines lines = queryLines(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], kClient + "qname=edge.cdn.example qtype=1 action=cdn_chain_refresh root_name=root.test");
    EXPECT_EQ(lines[2], kClient + "qname=edge.cdn.example action=servfail error=noAllowedIPv4Answer");
}

TEST_F(GateWithScriptedUpstream, DrippingTCPClientIsCutOffAndTheNextIsServed) {
    scriptAddress("ok.test", "192.0.2.20");
    start({"--allow", "ok.test"});
    const Message q = query("ok.test");

    // The length, then one byte a second: no single read ever waits 5 s.
    const int dripper = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(gate->port());
    inet_pton(AF_INET, gate->address().c_str(), &server.sin_addr);
    ASSERT_EQ(connect(dripper, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    const std::uint8_t length[2] = {0, static_cast<std::uint8_t>(q.size())};
    ASSERT_EQ(send(dripper, length, 2, MSG_NOSIGNAL), 2);
    std::atomic<bool> cutOff{false};
    std::thread dripping([&] {
        for (std::size_t i = 0; i + 1 < q.size() && i < 12; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::uint8_t probe = 0;
            if (recv(dripper, &probe, 1, MSG_DONTWAIT) == 0 || send(dripper, &q[i], 1, MSG_NOSIGNAL) != 1) {
                cutOff = true;
                return;
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the dripper is the one being served

    const auto asked = std::chrono::steady_clock::now();
    auto honest = tcpExchange(gate->address(), gate->port(), query("ok.test", 1, 0x4444), std::chrono::seconds(20));
    const auto waited = std::chrono::steady_clock::now() - asked;
    dripping.join();
    close(dripper);

    ASSERT_TRUE(honest);
    ASSERT_TRUE(decode(*honest));
    EXPECT_EQ(decode(*honest)->answerAddresses(), Lines{"192.0.2.20"});
    EXPECT_LT(waited, std::chrono::milliseconds(6500));
    EXPECT_TRUE(cutOff);
    EXPECT_EQ(queryLines(2), (Lines{
        "event=tcp action=connection_error error=socketFailure(\"TCP DNS receive failed\")",
        kClientTCP + kAllowed + "root_name=ok.test qname=ok.test qtype=A action=allowed addresses=192.0.2.20 ttl_seconds=300",
    }));
}

// The system calls (of these numbers) that the gate's threads wait in when
// nothing arrives: the UDP loops in epoll_wait, the TCP loop in poll, the
// workers, the expiry passes and run() on their condition variables, the
// stop signals' thread in rt_sigtimedwait.
constexpr long kEpollWaitCalls[] = {232 /* epoll_wait */, 281 /* epoll_pwait */};
constexpr long kPollCalls[] = {7 /* poll */, 271 /* ppoll */};
constexpr long kWaitingCalls[] = {232, 281, 7, 271, 202 /* futex */, 128 /* rt_sigtimedwait */};

// Whether every thread of `pid` waits in one of those calls, the UDP loops and the TCP loop among them.
bool everyThreadWaits(pid_t pid) {
    std::size_t loops = 0;
    std::size_t tcp = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream syscall(task.path() / "syscall");
        long number = -1;
        if (!(syscall >> number) || std::find(std::begin(kWaitingCalls), std::end(kWaitingCalls), number) == std::end(kWaitingCalls)) {
            return false;
        }
        loops += std::find(std::begin(kEpollWaitCalls), std::end(kEpollWaitCalls), number) != std::end(kEpollWaitCalls) ? 1 : 0;
        tcp += std::find(std::begin(kPollCalls), std::end(kPollCalls), number) != std::end(kPollCalls) ? 1 : 0;
    }
    return !error && loops >= 1 && tcp == 1;
}

TEST_F(GateWithScriptedUpstream, FailingAcceptBacksOff) {
    scriptAddress("ok.test", "192.0.2.20");
    start({"--allow", "ok.test"});
    // One exchange first, so the TCP worker is running before descriptors run
    // out (starting a thread may itself need a descriptor, e.g. under sanitizers).
    ASSERT_TRUE(ask("ok.test", true));
    // Every thread of the gate waits in its loop before descriptors run out: a
    // thread that starts later runs the sanitizers' checks of its start, which
    // take a descriptor of their own, fail for want of one and end the gate.
    ASSERT_TRUE(eventually([&] { return everyThreadWaits(gate->process().pid()); }));
    // Leave the gate no descriptor to accept with: below a limit of zero no new
    // descriptor can be taken, while those already open stay usable. (A limit
    // just above the descriptors open at one moment is not enough: the expiry
    // pass opens and closes descriptors of its own.)
    const pid_t pid = gate->process().pid();
    rlimit original{};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
    rlimit exhausted = original;
    exhausted.rlim_cur = 0;
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &exhausted, nullptr), 0);

    std::optional<Message> refused;
    std::thread waiting([&] { refused = tcpExchange(gate->address(), gate->port(), query("elsewhere.test", 1, 8)); });
    const std::string acceptFailed = "event=tcp action=connection_error error=socketFailure(\"TCP accept failed\")";
    auto failures = [&] {
        Lines lines = gate->logLines();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), acceptFailed));
    };
    const bool acceptFailedOnce = eventually([&] { return failures() >= 1; });
    const std::size_t first = failures();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::size_t inWindow = failures() - first;
    // Lift the limit before any assertion can end the test, so the client thread finishes.
    EXPECT_EQ(prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
    waiting.join();

    ASSERT_TRUE(acceptFailedOnce);
    EXPECT_GE(inWindow, 1u);
    EXPECT_LE(inWindow, 12u) << "a failing accept must not spin";
    ASSERT_TRUE(refused) << "a waiting client is served once descriptors are back";
    ASSERT_TRUE(decode(*refused));
    EXPECT_EQ(decode(*refused)->rcode(), 5);
    auto served = ask("ok.test", true);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->answerAddresses(), Lines{"192.0.2.20"});
}

// An earlier gate (or its last pfctl run) may have left addresses in the
// tables: a gate that starts writes its own tables whole before it serves.
TEST_F(GateWithScriptedUpstream, StartReplacesWhatEarlierGatesLeftInItsTables) {
    scriptAddress("ok.test", "192.0.2.20");
    pfctl.seedTable("vesk_downstream_allowed_v4", {"198.51.100.7"});
    start({"--allow", "ok.test"});
    EXPECT_TRUE(pfctl.table("vesk_downstream_allowed_v4").empty());
    ASSERT_EQ(pfctl.calls().size(), 1u);
    EXPECT_EQ(pfctl.calls()[0].arguments[3], "replace");
    ASSERT_TRUE(ask("ok.test"));
    EXPECT_EQ(pfctl.table("vesk_downstream_allowed_v4"), Lines{"192.0.2.20"});

    // With service tables, every one of them (and not the main table, which that gate does not write).
    FakePfctl servicePfctl;
    servicePfctl.seedTable("web_443", {"198.51.100.8"});
    servicePfctl.seedTable("web_8443", {"198.51.100.9"});
    servicePfctl.seedTable("vesk_downstream_allowed_v4", {"198.51.100.10"});
    GateUnderTest serviceGate(servicePfctl, {upstream.address()}, upstream.port(),
                              {"--allow-query-suffix", "test", "--service-table", "svc.test=web_443",
                               "--service-table", "other.test=web_8443"});
    ASSERT_TRUE(serviceGate.waitUntilServing()) << serviceGate.errorOutput();
    EXPECT_TRUE(servicePfctl.table("web_443").empty());
    EXPECT_TRUE(servicePfctl.table("web_8443").empty());
    EXPECT_EQ(servicePfctl.table("vesk_downstream_allowed_v4"), Lines{"198.51.100.10"});

    // A gate that cannot clear its tables does not serve.
    FakePfctl failing;
    failing.seedTable("vesk_downstream_allowed_v4", {"198.51.100.7"});
    failing.failAll(true);
    GateUnderTest refused(failing, {upstream.address()}, upstream.port(), {"--allow", "ok.test"});
    EXPECT_EQ(refused.process().waitForExit(std::chrono::seconds(20)), 1);
    EXPECT_EQ(refused.errorOutput(), "vesk-restricted-dns-gate: pfUpdateFailure\n");
    EXPECT_TRUE(refused.logLines().empty()) << "no start line";
}

// A stop signal while pfctl runs: the gate ends that run (its process group)
// and reaps it before it goes, so no update lands after whoever stopped the
// gate has flushed the tables.
TEST_F(GateWithScriptedUpstream, StopSignalEndsTheRunningPfctlBeforeTheGateGoes) {
    scriptAddress("ok.test", "192.0.2.20");
    start({"--allow", "ok.test"});
    const std::size_t startCalls = pfctl.calls().size();
    pfctl.delayEachRun(std::chrono::milliseconds(2500));
    std::thread asking([&] { (void)udpExchange(gate->address(), gate->port(), query("ok.test"), std::chrono::seconds(2)); });
    ASSERT_TRUE(eventually([&] { return pfctl.calls().size() > startCalls; }));
    const pid_t pfctlRun = pfctl.calls().back().pid;
    ASSERT_GT(pfctlRun, 0);

    ASSERT_EQ(kill(gate->process().pid(), SIGTERM), 0);
    const auto status = gate->process().waitForExit(std::chrono::seconds(10));
    asking.join();
    EXPECT_EQ(status, 128 + SIGTERM) << "ends as the signal would have ended it";
    const bool runGone = kill(pfctlRun, 0) != 0 && errno == ESRCH;
    if (!runGone) kill(pfctlRun, SIGKILL);
    EXPECT_TRUE(runGone) << "the pfctl run outlived the gate";
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(pfctl.table("vesk_downstream_allowed_v4").empty()) << "an update landed after the gate was stopped";
    EXPECT_TRUE(gate->temporaryDirectory().entries().empty()) << "the run's address file was left behind";
}

// A phone that floods the gate with names it refuses gets a few lines a second
// and one count for the rest, so the log no longer grows with the flood.
TEST_F(GateWithScriptedUpstream, FloodOfRefusalsIsSummarisedWithACount) {
    start({"--allow", "ok.test"});
    constexpr int kFlood = 300;
    for (int i = 0; i < kFlood; ++i) {
        ASSERT_TRUE(ask("n" + std::to_string(i) + ".flood.test", false, i % 2 == 0 ? 1 : 28)) << i;
    }
    const std::regex refusedLine(kClient + "qname=n\\d+\\.flood\\.test qtype=(1|28) action=refused");
    const std::regex summaryLine(
        "event=summary action=suppressed source=127\\.0\\.0\\.1 refused=(\\d+) nodata=0 failures=0 dropped=0 other=0 withheld=0 repeated=0");
    std::size_t written = 0;
    std::uint64_t counted = 0;
    const bool allAccounted = eventually([&] {
        written = 0;
        counted = 0;
        for (const std::string& line : gate->logLines()) {
            std::smatch match;
            if (std::regex_match(line, refusedLine)) ++written;
            if (std::regex_match(line, match, summaryLine)) counted += std::stoull(match[1].str());
        }
        return written + counted == kFlood;
    });
    EXPECT_TRUE(allAccounted) << written << " written, " << counted << " counted";
    EXPECT_LT(written, static_cast<std::size_t>(kFlood) / 2);
    EXPECT_GT(counted, 0u);
}


TEST_F(GateWithScriptedUpstream, FloodOfMalformedDatagramsIsBoundedAndCounted) {
    scriptAddress("ok.test", "192.0.2.20");
    start({"--allow", "ok.test"});
    constexpr int kFlood = 3000;
    const int sender = clientSocket();
    ASSERT_GE(sender, 0);
    sockaddr_in to = gateEndpoint();
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlood; ++i) {
        const char one = 'x';
        ASSERT_EQ(sendto(sender, &one, 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 1);
        if (i % 100 == 99) waitUntilTheGateHasRead();
    }
    close(sender);
    // A permitted lookup after the flood is answered and in the log.
    auto permitted = ask("ok.test");
    ASSERT_TRUE(permitted);
    EXPECT_EQ(permitted->answerAddresses(), Lines{"192.0.2.20"});

    const std::regex servfailLine(kClient + "action=servfail error=malformedPacket");
    const std::regex summaryLine(
        "event=summary action=suppressed source=127\\.0\\.0\\.1 refused=0 nodata=0 failures=(\\d+) dropped=0 other=0 withheld=0 repeated=0");
    std::size_t written = 0;
    std::uint64_t counted = 0, lost = 0;
    bool allowed = false;
    const bool allAccounted = eventually([&] {
        written = 0;
        counted = 0;
        for (const std::string& line : gate->logLines()) {
            std::smatch match;
            if (std::regex_match(line, servfailLine)) ++written;
            if (std::regex_match(line, match, summaryLine)) counted += std::stoull(match[1].str());
            if (line.find("qname=ok.test qtype=A action=allowed addresses=192.0.2.20") != std::string::npos) allowed = true;
        }
        // What a loaded machine's kernel dropped before the gate could read it is no decision of the gate's.
        lost = udpSocketQueues(gate->address(), gate->port()).dropped;
        return written + counted + lost == kFlood && allowed;
    });
    EXPECT_TRUE(allAccounted) << written << " written, " << counted << " counted, " << lost << " dropped by the kernel";
    EXPECT_LT(lost, static_cast<std::uint64_t>(kFlood) / 2);
    // At most the client's share (20) for each window the flood and its accounting touched.
    const auto windows = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count() + 2;
    EXPECT_LE(written, static_cast<std::size_t>(20 * windows)) << "over " << windows << " windows";
    EXPECT_LT(written, static_cast<std::size_t>(kFlood) / 10);
}

// Permitted answers have a share per client and second too: a burst beyond it
// is refused and counted, and what is refused publishes nothing, so every
// address in the table has its line and the log no longer grows with the burst.
TEST_F(GateWithScriptedUpstream, BurstOfPermittedNamesIsBoundedPerClientAndNothingBeyondIsPublished) {
    constexpr int kBurst = 600;
    for (int i = 0; i < kBurst; ++i)
        scriptAddress("n" + std::to_string(i) + ".burst.test", "10.20." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    start({"--allow-query-suffix", "burst.test"});
    BurstReplies replies = burst(kBurst, [](int i) { return "n" + std::to_string(i) + ".burst.test"; });
    std::map<int, int>& codes = replies.codes;
    // Answered or refused (a datagram the kernel dropped got neither, and no decision).
    for (const auto& [code, count] : codes) EXPECT_TRUE(code == 0 || code == 5) << count << " with code " << code;
    EXPECT_EQ(replies.received() + static_cast<int>(replies.dropped), kBurst);
    EXPECT_GT(codes[0], 0);
    // At most a hundred answers a window; a burst of more than that many
    // windows' share, all of it read, must have been refused in part.
    EXPECT_LE(codes[0], 100 * replies.windows()) << replies.took.count() << " s";
    if (replies.dropped == 0 && kBurst > 100 * replies.windows()) {
        EXPECT_GT(codes[5], 0) << "the whole burst was answered";
    }

    const std::regex allowedLine(kClient + kAllowed + "root_name=n\\d+\\.burst\\.test qname=n\\d+\\.burst\\.test "
                                 "qtype=A action=allowed addresses=([0-9.]+) ttl_seconds=300");
    const std::regex summaryLine(
        "event=summary action=suppressed source=127\\.0\\.0\\.1 refused=0 nodata=0 failures=0 dropped=0 other=0 withheld=(\\d+) repeated=0");
    std::set<std::string> recorded;
    std::uint64_t withheld = 0;
    EXPECT_TRUE(eventually([&] {
        recorded.clear();
        withheld = 0;
        for (const std::string& line : gate->logLines()) {
            std::smatch match;
            if (std::regex_match(line, match, allowedLine)) recorded.insert(match[1].str());
            if (std::regex_match(line, match, summaryLine)) withheld += std::stoull(match[1].str());
        }
        return withheld == static_cast<std::uint64_t>(codes[5]);
    })) << withheld << " counted, " << codes[5] << " refused";
    EXPECT_EQ(recorded.size(), static_cast<std::size_t>(codes[0]));
    const Lines table = pfctl.table("vesk_downstream_allowed_v4");
    EXPECT_EQ(std::set<std::string>(table.begin(), table.end()), recorded);
}

// Beyond its share a client still gets the names whose addresses the table
// already holds: such an answer admits nothing, so it is answered as it
// stands, renews nothing, and is counted in its client's summary instead of
// having a line of its own.
TEST_F(GateWithScriptedUpstream, RepeatedNameBeyondTheShareIsAnsweredFromTheTableAndCounted) {
    constexpr int kBurst = 600;
    scriptAddress("same.burst.test", "10.30.0.1");
    start({"--allow-query-suffix", "burst.test"});
    const auto first = ask("same.burst.test");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->rcode(), 0);
    ASSERT_EQ(pfctl.table("vesk_downstream_allowed_v4"), Lines{"10.30.0.1"});

    const BurstReplies replies = burst(kBurst, [](int) { return std::string("same.burst.test"); });
    for (const auto& [code, count] : replies.codes) EXPECT_EQ(code, 0) << count << " with code " << code;
    const int answered = replies.codes.contains(0) ? replies.codes.at(0) : 0;
    EXPECT_EQ(answered + static_cast<int>(replies.dropped), kBurst);
    // No reply lets the phone keep the address longer than the table does.
    EXPECT_LE(replies.highestTTL, 300u);

    const std::regex allowedLine(kClient + kAllowed + "root_name=same\\.burst\\.test qname=same\\.burst\\.test "
                                 "qtype=A action=allowed addresses=10\\.30\\.0\\.1 ttl_seconds=300");
    const std::regex summaryLine(
        "event=summary action=suppressed source=127\\.0\\.0\\.1 refused=0 nodata=0 failures=0 dropped=0 other=0 withheld=0 repeated=(\\d+)");
    std::uint64_t lines = 0;
    std::uint64_t repeated = 0;
    EXPECT_TRUE(eventually([&] {
        lines = 0;
        repeated = 0;
        for (const std::string& line : gate->logLines()) {
            std::smatch match;
            if (std::regex_match(line, allowedLine)) ++lines;
            if (std::regex_match(line, match, summaryLine)) repeated += std::stoull(match[1].str());
        }
        // The first answer, then each of the burst either with its line or counted.
        return lines + repeated == static_cast<std::uint64_t>(answered) + 1;
    })) << lines << " lines, " << repeated << " counted repeated, " << answered << " answered";
    // More than its windows' share, all of it answered: some of it without a line.
    if (replies.dropped == 0 && kBurst > 100 * replies.windows()) {
        EXPECT_GT(repeated, 0u) << replies.took.count() << " s";
    }
    EXPECT_LE(lines, 100u * static_cast<std::uint64_t>(replies.windows()) + 1);
    EXPECT_EQ(pfctl.table("vesk_downstream_allowed_v4"), Lines{"10.30.0.1"});
}

}  // namespace
}  // namespace vesk::dnsgate::testing
