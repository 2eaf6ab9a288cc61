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

// Two addresses for any name, except that the reply for qrclear.test carries
// another id, which the gate rejects.
std::optional<Message> twoAddresses(const Message& query, bool) {
    auto asked = decode(query);
    if (!asked || asked->questions.empty()) return std::nullopt;
    const std::string& name = asked->questions[0].name;
    TestMessage reply = replyTo(query, {TestRecord::a(name, "192.0.2.9", 60), TestRecord::a(name, "192.0.2.10", 60)});
    if (name == "qrclear.test") reply.flags &= 0x7FFF;  // not marked as a response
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
                       {"--policy-id", "session.policy", "--allow", "multi.test", "--allow", "qrclear.test"},
                       "# DNS decisions of this session\n");
    ASSERT_TRUE(gate.waitUntilServing()) << gate.errorOutput();
    const Date before = Date::now();

    EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("multi.test", 1, 1))), 0);
    EXPECT_EQ(rcodeOf(tcpExchange(gate.address(), gate.port(), query("multi.test", 28, 2))), 0);
    EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("elsewhere.example", 16, 3))), 5);
    EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("qrclear.test", 1, 4))), 2);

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
        {"udp", "unknown", "qrclear.test", DNSActivityDecision::error, {}, std::nullopt, std::nullopt, std::nullopt},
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

// A log the helper seeded to `size` bytes (long comment lines, so that the
// test's own reading of it stays quick).
std::string seededLog(std::size_t size) {
    std::string seeded = "# DNS decisions of this session\n";
    const std::string filler = "#" + std::string(65534, 'x') + "\n";
    while (seeded.size() + filler.size() < size) seeded += filler;
    seeded += "#" + std::string(size - seeded.size() - 2, 'x') + "\n";
    return seeded;
}

// The lines that bound the log (a client's lines counted, the one after which
// only decisions are written, the last line) are read past by the helper's
// parser like the other non-query lines; and once the log takes no decision
// more, the gate refuses and ends, so every answer it gave is in the log.
TEST(DecisionLogReadByHelper, BoundingLinesYieldNoEventsAndNoAnswerIsLeftUnrecorded) {
    FakeUpstream upstream(twoAddresses);
    FakePfctl pfctl;
    constexpr std::size_t kCap = std::size_t{64} << 20;
    constexpr std::size_t kDecisionsOnly = kCap - (std::size_t{4} << 20);
    const auto parsesAsQuery = [](const std::string& line) {
        return DNSActivityLogParser::parse(std::string_view(line), DNSRole::enforcement).has_value();
    };
    const auto linesAfter = [](const std::string& log, std::size_t seeded) {
        std::vector<std::string> lines;
        std::istringstream in(log.substr(seeded));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    {
        SCOPED_TRACE("refusals counted, then the part of the log that holds decisions only");
        const std::string seeded = seededLog(kDecisionsOnly - 3000);
        GateUnderTest gate(pfctl, {upstream.address()}, upstream.port(), {"--allow", "multi.test"}, seeded);
        ASSERT_TRUE(gate.waitUntilServing()) << gate.errorOutput();
        for (int i = 0; i < 25; ++i) {  // more refusals in a second than one client may write
            EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("r" + std::to_string(i) + ".example", 1, 10))), 5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // the count is written once the second is over
        for (int i = 0; i < 60; ++i) {  // refusals until the notes' part is full, and answers after it
            EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("q" + std::to_string(i) + ".example", 1, 11))), 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        EXPECT_EQ(rcodeOf(udpExchange(gate.address(), gate.port(), query("multi.test", 1, 12))), 0);
        const std::vector<std::string> lines = linesAfter(readWholeFile(gate.logPath()), seeded.size());
        const std::regex summaryLine(
            ".* event=summary action=suppressed source=127\\.0\\.0\\.1 refused=(\\d+) nodata=0 failures=0 dropped=0 other=0 withheld=0 repeated=0");
        const std::regex limitedLine(".* event=log action=limited error=decisions only from \\d+ bytes on; what is left out from here is not counted");
        std::size_t summaries = 0, limited = 0, allowed = 0;
        for (const std::string& line : lines) {
            summaries += std::regex_match(line, summaryLine) ? 1 : 0;
            limited += std::regex_match(line, limitedLine) ? 1 : 0;
            allowed += line.find(" qname=multi.test qtype=A action=allowed ") != std::string::npos ? 1 : 0;
            EXPECT_EQ(parsesAsQuery(line), line.find(" event=query ") != std::string::npos) << line;
        }
        EXPECT_GT(summaries, 0u);
        EXPECT_EQ(limited, 1u);
        EXPECT_EQ(allowed, 1u) << "the answer after the limit is recorded";
    }
    {
        SCOPED_TRACE("the end of the log");
        const std::string seeded = seededLog(kCap - 3000);
        GateUnderTest gate(pfctl, {upstream.address()}, upstream.port(), {"--allow", "multi.test"}, seeded);
        ASSERT_TRUE(gate.waitUntilServing()) << gate.errorOutput();
        std::vector<int> codes;
        for (int i = 0; i < 30; ++i) codes.push_back(rcodeOf(udpExchange(gate.address(), gate.port(), query("multi.test", 1, 20),
                                                                       std::chrono::milliseconds(1000))));
        // Answers while the log takes their lines, then refusals until the gate has ended, then nothing.
        const auto answered = static_cast<std::size_t>(std::count(codes.begin(), codes.end(), 0));
        ASSERT_GT(answered, 0u);
        ASSERT_LT(answered, codes.size());
        EXPECT_TRUE(std::all_of(codes.begin(), codes.begin() + static_cast<std::ptrdiff_t>(answered), [](int c) { return c == 0; }));
        EXPECT_EQ(codes[answered], 5);
        EXPECT_TRUE(std::all_of(codes.begin() + static_cast<std::ptrdiff_t>(answered), codes.end(), [](int c) { return c == 5 || c == -1; }));
        EXPECT_EQ(codes.back(), -1);
        EXPECT_TRUE(eventually([&] { return !gate.process().running(); }));

        const std::string log = readWholeFile(gate.logPath());
        EXPECT_LE(log.size(), kCap);
        const std::regex last("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ event=log action=truncated "
                              "error=log truncated at (\\d+) bytes\n$");
        const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 600));
        std::smatch match;
        ASSERT_TRUE(std::regex_search(tail, match, last)) << tail;
        EXPECT_EQ(std::stoull(match[1].str()), log.size() - match[0].length()) << "N is where the file stopped";
        const std::vector<std::string> lines = linesAfter(log, seeded.size());
        for (const std::string& line : lines)
            EXPECT_EQ(parsesAsQuery(line), line.find(" event=query ") != std::string::npos) << line;
        // Every answer the gate gave is an allowed event of the log.
        std::size_t allowedEvents = 0;
        for (const DNSActivityEvent& event : DNSActivityLogParser::parse(lines, DNSRole::enforcement))
            allowedEvents += event.decision == DNSActivityDecision::allowed ? 1 : 0;
        EXPECT_EQ(allowedEvents, answered);
        EXPECT_NE(gate.errorOutput().find("the decision log takes no decision more"), std::string::npos) << gate.errorOutput();
    }
}

}  // namespace
}  // namespace vesk::dnsgate::testing
