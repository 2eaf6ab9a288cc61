#include "dns-gate/daemon/UDPDNSServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <sstream>

#include "dns-gate/testing/FakeUpstream.hpp"
#include "dns-gate/testing/TemporaryDirectory.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"

namespace vesk::dnsgate {
namespace {

namespace t = testing;

// Clocks that move only when the test moves them, each on its own.
class SteppedClocks final : public GateClocks {
public:
    GateTime monotonicNow() const override { return GateTime(std::chrono::seconds(monotonic_.load())); }
    std::int64_t wallSecondsSinceEpoch() const override { return wall_.load(); }
    void advanceMonotonic(std::int64_t seconds) { monotonic_ += seconds; }
    void stepWall(std::int64_t seconds) { wall_ += seconds; }

private:
    std::atomic<std::int64_t> monotonic_{50'000};
    std::atomic<std::int64_t> wall_{1'800'000'000};
};

// The main table as the gate last wrote it.
struct PublishedTable final : PFTableUpdating {
    explicit PublishedTable(std::shared_ptr<AddressList> table) : table(std::move(table)) {}
    Result<void, PFUpdateError> replace(const AddressList& addresses) override {
        *table = addresses;
        return Result<void, PFUpdateError>::success();
    }
    Result<void, PFUpdateError> update(const TableChanges& changes) override {
        std::set<std::string> addresses(table->begin(), table->end());
        addresses.insert(changes.additions.begin(), changes.additions.end());
        for (const auto& address : changes.deletions) addresses.erase(address);
        *table = AddressList(addresses.begin(), addresses.end());
        return Result<void, PFUpdateError>::success();
    }
    std::shared_ptr<AddressList> table;
};

// The built-in configuration, forwarding to `upstream`.
Configuration towards(const t::FakeUpstream& upstream) {
    Configuration configuration = Configuration::builtInDefaults();
    configuration.upstreamAddresses = {upstream.address()};
    configuration.upstreamPort = upstream.port();
    return configuration;
}

// A policy of these names and query suffixes, with the configuration's identity and the usual bounds.
DNSPolicy policyOf(std::vector<std::string> names, std::vector<std::string> suffixes, const Configuration& configuration) {
    DNSPolicySettings settings;
    settings.allowedNames = std::move(names);
    settings.allowedQuerySuffixes = std::move(suffixes);
    settings.maxTTLSeconds = 300;
    settings.maxCNAMEHops = 4;
    settings.identity = configuration.policyIdentity;
    return DNSPolicy(std::move(settings));
}

TEST(UDPDNSServer, ExpiryFollowsTheMonotonicClockAndLogStampsTheWallClock) {
    t::FakeUpstream upstream([](const t::Message& q, bool) -> std::optional<t::Message> {
        return t::encode(t::replyTo(q, {t::TestRecord::a("ok.test", "192.0.2.20", 60)}));
    });
    SteppedClocks clocks;
    t::TemporaryDirectory dir;
    auto logger = GateLogger::open(dir.path() + "/dns.log", clocks);
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(logger));

    const Configuration configuration = towards(upstream);
    auto table = std::make_shared<AddressList>();
    RestrictedDNSGate gate(policyOf({"ok.test"}, {}, configuration), std::make_unique<PublishedTable>(table), {},
                           nullptr);
    UDPDNSServer server(configuration, gate, *std::get<GateLoggerPtr>(logger), FileDescriptor(), FileDescriptor(),
                        clocks);

    const auto ask = [&] {
        const auto reply = t::decode(server.handle(t::query("ok.test"), "127.0.0.1", DNSTransport::udp));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->rcode(), 0);
    };
    ask();
    EXPECT_EQ(*table, AddressList{"192.0.2.20"});
    // The wall clock goes back an hour: the address still leaves when its 60 s are up.
    clocks.stepWall(-3600);
    clocks.advanceMonotonic(59);
    server.expirePass();
    EXPECT_EQ(*table, AddressList{"192.0.2.20"});
    clocks.advanceMonotonic(1);
    server.expirePass();
    EXPECT_EQ(*table, AddressList{});

    // The wall clock goes forward two hours: a fresh address stays for its 60 s.
    ask();
    clocks.stepWall(7200);
    clocks.advanceMonotonic(59);
    server.expirePass();
    EXPECT_EQ(*table, AddressList{"192.0.2.20"});

    // Log lines carry the wall clock as it was when each was written.
    std::istringstream log(t::readWholeFile(dir.path() + "/dns.log"));
    std::vector<std::string> stamps;
    for (std::string line; std::getline(log, line);) stamps.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(stamps, (std::vector<std::string>{GateLogger::formatTime(1'800'000'000),
                                                GateLogger::formatTime(1'800'000'000 - 3600)}));
}


TEST(UDPDNSServer, NothingIsAdmittedThatTheLogCannotRecord) {
    int served = 0;
    t::FakeUpstream upstream([&served](const t::Message& q, bool) -> std::optional<t::Message> {
        ++served;
        const std::string address = "192.0.2." + std::to_string(served % 250 + 1);
        return t::encode(t::replyTo(q, {t::TestRecord::a(t::decode(q)->questions.at(0).name, address, 60)}));
    });
    SteppedClocks clocks;
    t::TemporaryDirectory dir;
    const std::string path = dir.path() + "/dns.log";
    // Room for a handful of lines that admit nothing, and for some forty decisions after them.
    auto logger = GateLogger::open(path, clocks, GateLogLimits{.fileCapBytes = 12'000, .decisionReserveBytes = 10'000});
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(logger));

    const Configuration configuration = towards(upstream);
    auto table = std::make_shared<AddressList>();
    RestrictedDNSGate gate(policyOf({}, {"ok.test"}, configuration),
                           std::make_unique<PublishedTable>(table), {}, nullptr);
    GateLogger& log = *std::get<GateLoggerPtr>(logger);
    UDPDNSServer server(configuration, gate, log, FileDescriptor(), FileDescriptor(), clocks);

    // A flood of one-byte datagrams: answered by nothing, and a few lines of it a second.
    for (int i = 0; i < 500; ++i) EXPECT_TRUE(server.handle(std::vector<std::uint8_t>{'x'}, "10.0.0.2", DNSTransport::udp).empty());
    int refused = 0;
    for (int i = 0; i < 200 && refused == 0; ++i) {
        clocks.advanceMonotonic(1);
        const auto reply = t::decode(server.handle(t::query("n" + std::to_string(i) + ".ok.test"), "10.0.0.2", DNSTransport::udp));
        ASSERT_TRUE(reply);
        if (reply->rcode() == 5) ++refused;
        else EXPECT_EQ(reply->rcode(), 0);
    }
    EXPECT_EQ(refused, 1) << "the log never filled";
    EXPECT_TRUE(log.closedForDecisions());
    const AddressList published = *table;
    EXPECT_EQ(t::decode(server.handle(t::query("late.ok.test"), "10.0.0.2", DNSTransport::udp))->rcode(), 5);
    EXPECT_EQ(*table, published) << "a refused answer publishes nothing";

    // Every address in the table is in an allowed line; the log stayed under its cap and ends with its last line.
    const std::string text = t::readWholeFile(path);
    for (const std::string& address : published) EXPECT_NE(text.find("addresses=" + address + " "), std::string::npos) << address;
    EXPECT_LE(text.size(), 12'000u);
    EXPECT_NE(text.rfind("event=log action=truncated"), std::string::npos);
    EXPECT_LT(std::count(text.begin(), text.end(), '\n'), 100);
}

}  // namespace
}  // namespace vesk::dnsgate
