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

TEST(UDPDNSServer, ExpiryFollowsTheMonotonicClockAndLogStampsTheWallClock) {
    t::FakeUpstream upstream([](const t::Message& q, bool) -> std::optional<t::Message> {
        return t::encode(t::replyTo(q, {t::TestRecord::a("ok.test", "192.0.2.20", 60)}));
    });
    SteppedClocks clocks;
    t::TemporaryDirectory dir;
    auto logger = GateLogger::open(dir.path() + "/dns.log", clocks);
    ASSERT_TRUE(std::holds_alternative<GateLoggerPtr>(logger));

    Configuration configuration = Configuration::builtInDefaults();
    configuration.upstreamAddresses = {upstream.address()};
    configuration.upstreamPort = upstream.port();
    DNSPolicySettings settings;
    settings.allowedNames = {"ok.test"};
    settings.maxTTLSeconds = 300;
    settings.maxCNAMEHops = 4;
    settings.identity = configuration.policyIdentity;
    auto table = std::make_shared<AddressList>();
    RestrictedDNSGate gate(DNSPolicy(settings), std::make_unique<PublishedTable>(table), {}, nullptr);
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

}  // namespace
}  // namespace vesk::dnsgate
