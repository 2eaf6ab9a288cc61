// The helper reads the gate's decision log back into DNS activity events. Here
// the gate writes real lines (allowed, nodata, refused, a failure naming its
// query) into a log the helper seeded, and the helper's parser turns the whole
// log into the events the session snapshot reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <thread>

#include "VeskCore/contract/DNSActivityLogParser.hpp"
#include "dns-gate/testing/FakePfctl.hpp"
#include "dns-gate/testing/FakeUpstream.hpp"
#include "dns-gate/testing/GateUnderTest.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"
#include "dns-gate/testing/TestNetwork.hpp"

namespace vesk::dnsgate::testing {
namespace {

// Two addresses for any name, except that the reply for wrongid.test carries
// another id, which the gate rejects.
std::optional<Message> twoAddresses(const Message& query, bool) {
    auto asked = decode(query);
    if (!asked || asked->questions.empty()) return std::nullopt;
    const std::string& name = asked->questions[0].name;
    TestMessage reply = replyTo(query, {TestRecord::a(name, "192.0.2.9", 60), TestRecord::a(name, "192.0.2.10", 60)});
    if (name == "wrongid.test") reply.id ^= 0x5555;
    return encode(reply);
}

int rcodeOf(const std::optional<Message>& reply) {
    auto decoded = reply ? decode(*reply) : std::nullopt;
    return decoded ? decoded->rcode() : -1;
}

TEST(DecisionLogReadByHelper, GateLinesBecomeTheEventsTheHelperReports) {
    FakeUpstream upstream(twoAddresses);
    FakePfctl pfctl;
    GateUnderTest gate(pfctl, {upstream.address()}, upstream.port(),
                       {"--policy-id", "session.policy", "--allow", "multi.test", "--allow", "wrongid.test"},
                       "# DNS decisions of this session\n");
    ASSERT_TRUE(gate.waitUntilServing()) << gate.errorOutput();
    const Date before = Date::now();

    EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("multi.test", 1, 1))), 0);
    EXPECT_EQ(rcodeOf(tcpExchange(gate.address(), gate.port(), query("multi.test", 28, 2))), 0);
    EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("elsewhere.example", 16, 3))), 5);
    EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("wrongid.test", 1, 4))), 2);

    ASSERT_EQ(gate.waitForLogLines(6).size(), 6u) << "seed, start and four query lines";
    const Date after = Date::now();
    const auto activity = DNSActivityLogParser::recentActivity(readWholeFile(gate.logPath()), DNSRole::enforcement);
    ASSERT_EQ(activity.lines.size(), 6u);
    EXPECT_EQ(activity.lines[0], "# DNS decisions of this session");
    ASSERT_EQ(activity.events.size(), 4u) << "the seed and the start line yield none";

    // The gate stamps whole seconds.
    Date previous = Date::fromUnixSeconds(std::floor(before.unixSeconds()));
    for (const DNSActivityEvent& event : activity.events) {
        EXPECT_GE(event.timestamp, previous) << event.name;
        EXPECT_LE(event.timestamp, after) << event.name;
        previous = event.timestamp;
    }

    struct Expected {
        std::string transport, queryType, name;
        DNSActivityDecision decision;
        std::vector<std::string> addresses;
        std::optional<std::int64_t> ttlSeconds;
        std::optional<std::string> policyID, rootName;
    };
    const Expected expected[] = {
        {"udp", "A", "multi.test", DNSActivityDecision::allowed, {"192.0.2.10", "192.0.2.9"}, 60, "session.policy",
         "multi.test"},
        {"tcp", "28", "multi.test", DNSActivityDecision::refused, {}, std::nullopt, std::nullopt, std::nullopt},
        {"udp", "16", "elsewhere.example", DNSActivityDecision::refused, {}, std::nullopt, std::nullopt, std::nullopt},
        {"udp", "unknown", "wrongid.test", DNSActivityDecision::error, {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const DNSActivityEvent& event = activity.events[i];
        const Expected& want = expected[i];
        SCOPED_TRACE(activity.lines[i + 2]);
        EXPECT_EQ(event.transport, want.transport);
        EXPECT_EQ(event.queryType, want.queryType);
        EXPECT_EQ(event.name, want.name);
        EXPECT_EQ(event.decision, want.decision);
        EXPECT_EQ(event.addresses, want.addresses);
        EXPECT_EQ(event.ttlSeconds, want.ttlSeconds);
        EXPECT_EQ(event.dnsRole, DNSRole::enforcement);
        EXPECT_EQ(event.policyID, want.policyID);
        EXPECT_EQ(event.authorizationRootName, want.rootName);
    }
}

// The lines that bound the log (a client's refusals counted, the cap's last
// line) are read past by the helper's parser like the other non-query lines,
// and what it reports stays the queries the gate wrote before the cap.
TEST(DecisionLogReadByHelper, SummaryAndCapLinesYieldNoEvents) {
    FakeUpstream upstream(twoAddresses);
    FakePfctl pfctl;
    // The helper's seed, then filler up to a little below the gate's cap of 64 MiB.
    constexpr std::size_t kCap = std::size_t{64} << 20;
    std::string seeded = "# DNS decisions of this session\n";
    // Long lines, so that the test's own reading of the log stays quick.
    const std::string filler = "#" + std::string(65534, 'x') + "\n";
    while (seeded.size() + filler.size() < kCap - 3000) seeded += filler;
    seeded += "#" + std::string(kCap - 3000 - seeded.size() - 2, 'x') + "\n";
    GateUnderTest gate(pfctl, {upstream.address()}, upstream.port(), {"--allow", "multi.test"}, seeded);
    ASSERT_TRUE(gate.waitUntilServing()) << gate.errorOutput();

    for (int i = 0; i < 25; ++i) {  // more refusals in a second than one client may write
        EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("r" + std::to_string(i) + ".example", 1, 10))), 5);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // the count is written once the second is over
    for (int i = 0; i < 30; ++i) {  // then answers until the cap is reached
        EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("multi.test", 1, 20))), 0);
    }
    const std::string log = readWholeFile(gate.logPath());
    EXPECT_LE(log.size(), kCap + 200);
    const std::regex last("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ event=log action=truncated "
                          "error=log truncated at (\\d+) bytes\n$");
    // The cap's line is the last one: searched for in the log's tail, not in all 64 MiB.
    const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 600));
    std::smatch match;
    ASSERT_TRUE(std::regex_search(tail, match, last)) << tail;
    EXPECT_LE(std::stoull(match[1].str()), kCap);
    EXPECT_EQ(std::stoull(match[1].str()), log.size() - match[0].length()) << "N is where the file stopped";

    std::vector<std::string> gateLines;
    std::istringstream in(log.substr(seeded.size()));
    for (std::string line; std::getline(in, line);) gateLines.push_back(line);
    const std::regex refusedLine(".* event=query transport=udp source=127\\.0\\.0\\.1 qname=r\\d+\\.example qtype=1 action=refused");
    const std::regex summaryLine(".* event=summary action=suppressed source=127\\.0\\.0\\.1 refused=(\\d+) nodata=0");
    std::size_t queryLines = 0, refusedLines = 0, otherLines = 0;
    std::uint64_t counted = 0;
    for (const std::string& line : gateLines) {
        const bool isQuery = line.find(" event=query ") != std::string::npos;
        queryLines += isQuery ? 1 : 0;
        otherLines += isQuery ? 0 : 1;
        std::smatch summary;
        if (std::regex_match(line, refusedLine)) ++refusedLines;
        if (std::regex_match(line, summary, summaryLine)) counted += std::stoull(summary[1].str());
        EXPECT_EQ(DNSActivityLogParser::parse(std::string_view(line), DNSRole::enforcement).has_value(), isQuery) << line;
    }
    EXPECT_EQ(refusedLines + counted, 25u);
    EXPECT_GT(counted, 0u);
    EXPECT_GE(otherLines, 3u) << "start, at least one count, the cap's line";
    EXPECT_EQ(queryLines, DNSActivityLogParser::parse(gateLines, DNSRole::enforcement).size());
}

}  // namespace
}  // namespace vesk::dnsgate::testing
