// The gate in front of a real resolver (dnsmasq with local records), queried
// over UDP and TCP on loopback, with the fake pfctl keeping the PF tables.
#include <gtest/gtest.h>

#include "dns-gate/testing/Dnsmasq.hpp"
#include "dns-gate/testing/FakePfctl.hpp"
#include "dns-gate/testing/GateUnderTest.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"
#include "dns-gate/testing/TestNetwork.hpp"

namespace vesk::dnsgate::testing {
namespace {

using Lines = std::vector<std::string>;

// Puts the gate between a test client and a dnsmasq that serves these records, then compares three
// views of each query: the reply, the gate's log line and the fake pfctl's tables and calls. Each
// test first calls start, which waits for dnsmasq and launches the gate with the test's own
// options; ask and queryLines use that gate. txt.test has a record here but is not among the names
// start permits, so enforcement refuses it while observation lets it through.
const std::vector<std::string> kRecords = {
    "--host-record=ok.test,192.0.2.10",
    "--address=/multi.test/192.0.2.21",
    "--address=/multi.test/192.0.2.20",
    "--cname=alias.test,ok.test",
    "--txt-record=txt.test,hello",
};

class GateWithDnsmasq : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros can be used only in such functions. It waits for
    // dnsmasq before launching the gate, so that a slow resolver is not mistaken for a gate
    // failure.
    void start(std::vector<std::string> arguments) {
        ASSERT_TRUE(dnsmasq.waitUntilServing()) << dnsmasq.errorOutput();
        for (const char* name : {"ok.test", "multi.test", "alias.test"}) {
            arguments.insert(arguments.end(), {"--allow", name});
        }
        gate = std::make_unique<GateUnderTest>(pfctl, std::vector<std::string>{dnsmasq.address()}, dnsmasq.port(),
                                               arguments);
        ASSERT_TRUE(gate->waitUntilServing()) << gate->errorOutput();
    }

    // Sends one query and checks that the reply carries its id. Types and classes are DNS numbers:
    // type 1 is A, 16 TXT, 28 AAAA; class 1 is IN.
    TestMessage ask(const std::string& name, std::uint16_t type = 1, bool overTCP = false, std::uint16_t qclass = 1) {
        // 0x0100 sets only the recursion-desired bit, which a local refusal is later expected to
        // echo. The increment happens here, so the id just sent is nextID - 1 below.
        const Message q = query(name, type, nextID++, 0x0100, qclass);
        auto reply = overTCP ? tcpExchange(gate->address(), gate->port(), q)
                             : udpExchange(gate->address(), gate->port(), q);
        EXPECT_TRUE(reply) << "no reply for " << name;
        auto decoded = reply ? decode(*reply) : std::nullopt;
        EXPECT_TRUE(decoded) << "undecodable reply for " << name;
        if (decoded) {
            EXPECT_EQ(decoded->id, nextID - 1);
        }
        // Without a usable reply the failure is already recorded, and an empty message lets the
        // caller's checks go on without dereferencing nothing.
        return decoded.value_or(TestMessage{});
    }

    // The lines after the start line.
    Lines queryLines(std::size_t count) {
        // One more than asked for, to make up for the start line dropped below.
        Lines lines = gate->waitForLogLines(count + 1);
        return Lines(lines.begin() + 1, lines.end());
    }

    // Members are destroyed in reverse order, so the gate goes before the resolver and the fake
    // pfctl it depends on.
    Dnsmasq dnsmasq{kRecords};
    FakePfctl pfctl;
    // Created in start and not with the fixture, since each test chooses its own arguments.
    std::unique_ptr<GateUnderTest> gate;
    std::uint16_t nextID = 0x1200;
};

TEST_F(GateWithDnsmasq, PermittedAnswersArePublishedWithCappedTTLs) {
    start({"--max-ttl", "120"});
    TestMessage udp = ask("ok.test");
    EXPECT_EQ(udp.rcode(), 0);
    EXPECT_TRUE(udp.qr());
    EXPECT_EQ(udp.answerAddresses(), Lines{"192.0.2.10"});
    ASSERT_EQ(udp.answers.size(), 1u);
    // The record's own TTL is 600, as the largest-cap test shows, so min(600, 120) = 120 reaches
    // the client.
    EXPECT_EQ(udp.answers[0].ttl, 120u);

    TestMessage tcp = ask("multi.test", 1, true);
    EXPECT_EQ(tcp.rcode(), 0);
    ASSERT_EQ(tcp.answers.size(), 2u);
    for (const TestRecord& r : tcp.answers) EXPECT_EQ(r.ttl, 120u);

    TestMessage alias = ask("alias.test");
    // The CNAME to ok.test and that name's A record: the client gets the whole chain, while the
    // log line lists only the address.
    ASSERT_EQ(alias.answers.size(), 2u);
    EXPECT_EQ(alias.answers[0].type, 5);
    EXPECT_EQ(alias.answers[0].target, "ok.test");
    EXPECT_EQ(alias.answerAddresses(), Lines{"192.0.2.10"});
    for (const TestRecord& r : alias.answers) EXPECT_LE(r.ttl, 120u);

    // Addresses are logged in ascending order: .20 comes before .21 although kRecords names .21
    // first.
    EXPECT_EQ(queryLines(3), (Lines{
        "event=query transport=udp source=127.0.0.1 policy_id=builtin.apple-activation root_name=ok.test "
        "qname=ok.test qtype=A action=allowed addresses=192.0.2.10 ttl_seconds=120",
        "event=query transport=tcp source=127.0.0.1 policy_id=builtin.apple-activation root_name=multi.test "
        "qname=multi.test qtype=A action=allowed addresses=192.0.2.20,192.0.2.21 ttl_seconds=120",
        "event=query transport=udp source=127.0.0.1 policy_id=builtin.apple-activation root_name=alias.test "
        "qname=alias.test qtype=A action=allowed addresses=192.0.2.10 ttl_seconds=120",
    }));
    EXPECT_EQ(pfctl.table("vesk_downstream_allowed_v4"), (Lines{"192.0.2.10", "192.0.2.20", "192.0.2.21"}));
    auto calls = pfctl.callsAfterStart();
    ASSERT_EQ(calls.size(), 2u) << "the alias brought no new address";
    EXPECT_EQ(calls[0].input, "192.0.2.10\n");
    EXPECT_EQ(calls[1].input, "192.0.2.20\n192.0.2.21\n");
    // Without an anchor the arguments begin "-t", table, "-T", verb, so the verb is at index 3;
    // "-a" and its value would move it to 5.
    EXPECT_EQ(calls[1].arguments[3], "add");
    // The address file handed to pfctl must not stay behind. Its removal is polled for, as it need
    // not be finished when the reply arrives.
    EXPECT_TRUE(eventually([&] { return gate->temporaryDirectory().entries().empty(); }));
}

TEST_F(GateWithDnsmasq, LocalDecisionsNeedNoUpstream) {
    start({"--pf-anchor", "com.apple/vesk"});
    TestMessage refused = ask("txt.test", 16);
    // Response code 5 is REFUSED: the name is not permitted, although dnsmasq could answer it.
    EXPECT_EQ(refused.rcode(), 5);
    EXPECT_TRUE(refused.rd());
    ASSERT_EQ(refused.questions.size(), 1u);
    EXPECT_EQ(refused.questions[0].name, "txt.test");
    EXPECT_TRUE(refused.answers.empty());

    // AAAA for a permitted name gives success with no records, not a refusal. The mixed case must
    // come back unchanged in the question, while the log line below has the name in lower case.
    TestMessage noData = ask("OK.Test", 28, true);
    EXPECT_EQ(noData.rcode(), 0);
    EXPECT_TRUE(noData.answers.empty());
    ASSERT_EQ(noData.questions.size(), 1u);
    EXPECT_EQ(noData.questions[0].name, "OK.Test") << "the question comes back as sent";

    // Class 3 is CHAOS. Name and type would be permitted, so the class alone causes the refusal.
    TestMessage chaos = ask("ok.test", 1, false, 3);
    EXPECT_EQ(chaos.rcode(), 5);

    // Lines for these outcomes give the type as a number and carry no policy or root name, unlike
    // the allowed lines with qtype=A.
    EXPECT_EQ(queryLines(3), (Lines{
        "event=query transport=udp source=127.0.0.1 qname=txt.test qtype=16 action=refused",
        "event=query transport=tcp source=127.0.0.1 qname=ok.test qtype=28 action=nodata",
        "event=query transport=udp source=127.0.0.1 qname=ok.test qtype=1 action=refused",
    }));
    EXPECT_TRUE(pfctl.callsAfterStart().empty());
}

TEST_F(GateWithDnsmasq, ShortTTLCapExpiresPublishedAddresses) {
    start({"--max-ttl", "1", "--pf-anchor", "com.apple/vesk"});
    TestMessage reply = ask("ok.test");
    ASSERT_EQ(reply.answers.size(), 1u);
    EXPECT_LE(reply.answers[0].ttl, 1u);
    // The table is looked up under its anchor, the same one the gate was started with.
    EXPECT_EQ(pfctl.table("vesk_downstream_allowed_v4", "com.apple/vesk"), Lines{"192.0.2.10"});
    // No further query is sent, so it is the gate's own expiry that empties the table once the
    // one-second TTL has passed.
    EXPECT_TRUE(eventually([&] { return pfctl.table("vesk_downstream_allowed_v4", "com.apple/vesk").empty(); }));
    auto calls = pfctl.callsAfterStart();
    ASSERT_EQ(calls.size(), 2u);
    // The file name after "-f" is not known beforehand, so it is taken from the call itself; every
    // other argument is compared exactly.
    EXPECT_EQ(calls[1].arguments, (Lines{"-a", "com.apple/vesk", "-t", "vesk_downstream_allowed_v4", "-T", "delete",
                                         "-f", calls[1].arguments.back()}));
    EXPECT_EQ(calls[1].input, "192.0.2.10\n");
    EXPECT_TRUE(eventually([&] { return gate->temporaryDirectory().entries().empty(); }));
}

TEST_F(GateWithDnsmasq, LargestTTLCapSaturates) {
    // This is the largest signed 64-bit value, where adding the cap to a clock reading would
    // overflow. The record's 600 s is smaller, so min(600, cap) leaves it unchanged.
    start({"--max-ttl", "9223372036854775807"});
    TestMessage first = ask("ok.test");
    ASSERT_EQ(first.answers.size(), 1u);
    EXPECT_EQ(first.answers[0].ttl, 600u);
    TestMessage second = ask("ok.test", 1, true);
    EXPECT_EQ(second.answerAddresses(), Lines{"192.0.2.10"});
    Lines lines = queryLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" addresses=192.0.2.10 ttl_seconds=600"), std::string::npos) << lines[0];
    // The second answer, over TCP, holds the same address, so only the first query caused a run.
    EXPECT_EQ(pfctl.callsAfterStart().size(), 1u) << "an unchanged set runs no pfctl";
    EXPECT_TRUE(gate->process().running());
}

TEST_F(GateWithDnsmasq, ObservationForwardsEverythingAndPublishesNothing) {
    start({"--mode", "observation", "--max-ttl", "30"});
    TestMessage txt = ask("txt.test", 16);
    EXPECT_EQ(txt.rcode(), 0);
    ASSERT_EQ(txt.answers.size(), 1u);
    // Observation still applies the TTL cap, even to a TXT record of a name that was never
    // permitted.
    EXPECT_EQ(txt.answers[0].ttl, 30u);
    TestMessage a = ask("ok.test", 1, true);
    EXPECT_EQ(a.answerAddresses(), Lines{"192.0.2.10"});
    EXPECT_EQ(queryLines(2), (Lines{
        "event=query transport=udp source=127.0.0.1 qname=txt.test qtype=16 action=observed",
        "event=query transport=tcp source=127.0.0.1 qname=ok.test qtype=1 action=observed",
    }));
    // Looks at every call, the start included: in this mode the gate does not even write its table
    // when it starts.
    EXPECT_TRUE(pfctl.calls().empty());
}

}  // namespace
}  // namespace vesk::dnsgate::testing
