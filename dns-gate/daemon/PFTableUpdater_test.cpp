/*
 * Runs the updaters against a fake pfctl in real child processes and checks the resulting tables,
 * the recorded calls and that no temporary file is left. The fixture points TMPDIR at a directory
 * of its own, which makes leftover files visible. The last test puts a whole gate on top of the
 * updaters and moves its time by hand, to see that faults in pfctl do not leave addresses in the
 * tables for good.
 */
#include "dns-gate/daemon/PFTableUpdater.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>

#include "dns-gate/daemon/PFTableBatchUpdater.hpp"
#include "dns-gate/logic/RestrictedDNSGate.hpp"
#include "dns-gate/testing/FakePfctl.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"

namespace vesk::dnsgate {
namespace {

using testing::FakePfctl;
using testing::TemporaryDirectory;
using Addresses = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so call counts and table contents start afresh.
// SetUp must run before an updater does, since temporaryDirectory reads TMPDIR at each run.
class PFTableUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        pfctl.exportToThisProcess();
        setenv("TMPDIR", tmp.path().c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    PFTableUpdater updater(std::optional<std::string> anchor = std::nullopt,
                           std::chrono::milliseconds limit = PFTableUpdater::kDefaultRunLimit) const {
        return PFTableUpdater(FakePfctl::executablePath(), "vesk_t", std::move(anchor), limit);
    }

    FakePfctl pfctl;
    TemporaryDirectory tmp;
};

TEST_F(PFTableUpdaterTest, ReconcileAddsThenDeletesThroughTemporaryFiles) {
    ASSERT_TRUE(updater("com.apple/vesk").replace({"10.0.0.9", "10.0.0.10", "192.0.2.1"}));
    ASSERT_TRUE(updater("com.apple/vesk").reconcile({"192.0.2.1", "10.0.0.9", "10.0.0.10"},
                                                     {"10.0.0.9", "198.51.100.7", "198.51.100.7", "10.0.0.8"}));
    EXPECT_EQ(pfctl.table("vesk_t", "com.apple/vesk"), (Addresses{"10.0.0.8", "10.0.0.9", "198.51.100.7"}));

    auto calls = pfctl.calls();
    ASSERT_EQ(calls.size(), 3u);
    // The 4 and the [89AB] are the places where the version and variant bits of the UUID show.
    const std::regex tempFile(tmp.path() + "/vesk-dns-table-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const char* operations[] = {"replace", "add", "delete"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Four options with a value each make 8 arguments; the last is the random file name, so it
        // is matched by pattern and not compared.
        ASSERT_EQ(calls[i].arguments.size(), 8u);
        EXPECT_EQ(Addresses(calls[i].arguments.begin(), calls[i].arguments.begin() + 7),
                  (Addresses{"-a", "com.apple/vesk", "-t", "vesk_t", "-T", operations[i], "-f"}));
        EXPECT_TRUE(std::regex_match(calls[i].arguments[7], tempFile)) << calls[i].arguments[7];
    }
    EXPECT_EQ(calls[0].input, "10.0.0.10\n10.0.0.9\n192.0.2.1\n");
    EXPECT_EQ(calls[1].input, "10.0.0.8\n198.51.100.7\n");
    EXPECT_EQ(calls[2].input, "10.0.0.10\n192.0.2.1\n");
    EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(PFTableUpdaterTest, SameAddressesRunNothingAndEmptyDesiredDeletesAll) {
    // The same addresses in another order give an empty difference, so no child process is
    // started.
    ASSERT_TRUE(updater().reconcile({"10.0.0.2", "10.0.0.1"}, {"10.0.0.1", "10.0.0.2"}));
    EXPECT_TRUE(pfctl.calls().empty());

    ASSERT_TRUE(updater().reconcile({"10.0.0.2", "10.0.0.1"}, {}));
    auto calls = pfctl.calls();
    ASSERT_EQ(calls.size(), 1u);
    // Without an anchor the "-a" pair is left out, which moves the operation from index 5 to index
    // 3.
    EXPECT_EQ(calls[0].arguments.front(), "-t");
    EXPECT_EQ(calls[0].arguments[3], "delete");
    EXPECT_EQ(calls[0].input, "10.0.0.1\n10.0.0.2\n");

    // Unlike an update without changes, a replace with no addresses still runs pfctl, with an
    // empty file, because that is how the table is emptied.
    ASSERT_TRUE(updater().replace({}));
    EXPECT_EQ(pfctl.calls().back().input, "");
}

TEST_F(PFTableUpdaterTest, FailedAdditionSkipsDeletionAndRemovesTheFile) {
    pfctl.failOperation("add", true);
    auto failure = updater().reconcile({"10.0.0.1"}, {"10.0.0.2"});
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().rendering, "pfUpdateFailure");
    // The one call is the failed "add"; a "delete" after it would make two.
    ASSERT_EQ(pfctl.calls().size(), 1u);
    EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(PFTableUpdaterTest, LaunchErrorRemovesTheFile) {
    PFTableUpdater missing(tmp.path() + "/no-such-pfctl", "vesk_t", std::nullopt);
    auto failure = missing.replace({"10.0.0.1"});
    ASSERT_FALSE(failure);
    // A pfctl that cannot be started is reported with the system's own text, which sets it apart
    // from a run that started and failed.
    EXPECT_EQ(failure.error().rendering, "cannot launch " + tmp.path() + "/no-such-pfctl: No such file or directory");
    EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(PFTableUpdaterTest, HungPfctlIsKilledAndCountsAsFailed) {
    pfctl.hang(true);
    const auto started = std::chrono::steady_clock::now();
    auto failure = updater(std::nullopt, std::chrono::milliseconds(300)).replace({"10.0.0.1"});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(failure);
    EXPECT_EQ(failure.error().rendering, "pfUpdateFailure");
    // The bound is far above the 300 ms limit, so a slow machine does not fail the test, while a
    // run that waits for the hung child does.
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_TRUE(tmp.entries().empty());
}

TEST_F(PFTableUpdaterTest, BatchReconcileWalksTablesInNameOrder) {
    PFTableBatchUpdater batch(FakePfctl::executablePath(), std::nullopt);
    ASSERT_TRUE(batch.replace({{"web_b", {"10.0.0.2"}}, {"web_a", {"10.0.0.1"}}}));
    // web_a gains an address, web_b is absent from the desired map and so loses its address, and
    // web_c is new.
    ASSERT_TRUE(batch.reconcile({{"web_b", {"10.0.0.2"}}, {"web_a", {"10.0.0.1"}}},
                                 {{"web_a", {"10.0.0.1", "10.0.0.3"}}, {"web_c", {"10.0.0.4"}}}));
    EXPECT_EQ(pfctl.table("web_a"), (Addresses{"10.0.0.1", "10.0.0.3"}));
    EXPECT_TRUE(pfctl.table("web_b").empty());
    EXPECT_EQ(pfctl.table("web_c"), Addresses{"10.0.0.4"});
    auto calls = pfctl.calls();
    // Two runs come from the replace and three from the reconcile, so the reconcile starts at
    // index 2. Without an anchor, argument 1 is the table and argument 3 the operation.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2].arguments[1] + " " + calls[2].arguments[3], "web_a add");
    EXPECT_EQ(calls[3].arguments[1] + " " + calls[3].arguments[3], "web_b delete");
    EXPECT_EQ(calls[4].arguments[1] + " " + calls[4].arguments[3], "web_c add");

    pfctl.failAll(true);
    EXPECT_FALSE(batch.reconcile({}, {{"web_x", {"10.0.0.5"}}, {"web_y", {"10.0.0.6"}}}));
    // The five earlier calls plus the failed "add" for web_x make 6; web_y would be the seventh.
    EXPECT_EQ(pfctl.calls().size(), 6u) << "stops at the first failed table";
}

// The gate over the real updaters: a reconcile that pfctl leaves half done, or a
// run that applied its change and was then killed at the limit, must not leave
// an address behind once failures stop and every TTL has passed.
TEST_F(PFTableUpdaterTest, GateLeavesNothingBehindAfterHalfDoneUpdates) {
    // A fault is switched on with true and off with false, so the same function both breaks and
    // repairs the fake. An empty serviceTables runs the case without a batch updater.
    struct Case {
        const char* label;
        std::function<void(const FakePfctl&, bool)> fault;
        std::map<std::string, std::vector<std::string>> serviceTables;
    };
    const Case cases[] = {
        {"delete fails", [](const FakePfctl& pf, bool on) { pf.failOperation("delete", on); }, {}},
        {"applied, then hung past the limit", [](const FakePfctl& pf, bool on) { pf.applyThenHang(on); }, {}},
        {"service table: delete fails", [](const FakePfctl& pf, bool on) { pf.failOperation("delete", on); },
         {{"gs.example.com", {"svc_a", "svc_b"}}}},
        {"service table: applied, then hung", [](const FakePfctl& pf, bool on) { pf.applyThenHang(on); },
         {{"gs.example.com", {"svc_a", "svc_b"}}}},
    };
    // Times are seconds after a fixed start and are passed to the gate by hand, so the test need
    // not wait for a TTL to run out.
    const auto at = [](int seconds) { return GateTime(std::chrono::seconds(1'000'000 + seconds)); };
    const auto answer = [](const char* address, std::uint32_t ttl) {
        return testing::TestResponse("gs.example.com").answer(testing::TestRecord::a("gs.example.com", address, ttl)).bytes();
    };
    for (const auto& c : cases) {
        // A fake for each case, exported in place of the fixture's, keeps the faults and tables of
        // one case out of the next.
        const FakePfctl pf;
        pf.exportToThisProcess();
        // Long enough for a run that does finish, sanitizers included.
        const std::chrono::milliseconds limit(2000);
        DNSPolicySettings settings;
        settings.allowedNames = {"gs.example.com"};
        settings.maxTTLSeconds = 300;
        settings.maxCNAMEHops = 4;
        settings.identity = "policy.pf";
        PFTableBatchUpdatingPtr batch;
        if (!c.serviceTables.empty()) {
            batch = std::make_unique<PFTableBatchUpdater>(FakePfctl::executablePath(), std::nullopt, limit);
        }
        RestrictedDNSGate gate(DNSPolicy(settings), std::make_unique<PFTableUpdater>(updater(std::nullopt, limit)),
                               c.serviceTables, std::move(batch));
        const DNSQuestion question = DNSWire::parseQuery(testing::query("gs.example.com")).value();
        auto forwarded = question;
        // The queried name is itself the allowed name, so it serves as its own authorization root.
        forwarded.authorizationRootName = question.name;

        ASSERT_TRUE(gate.acceptPublication(answer("17.0.0.1", 10), forwarded, at(0))) << c.label;
        // 17.0.0.2 replaces 17.0.0.1 in one update, which fails part way.
        c.fault(pf, true);
        EXPECT_FALSE(gate.acceptPublication(answer("17.0.0.2", 5), forwarded, at(10))) << c.label;
        c.fault(pf, false);
        ASSERT_TRUE(gate.expire(at(20))) << c.label;
        for (const char* table : {"vesk_t", "svc_a", "svc_b"}) {
            EXPECT_EQ(pf.table(table), Addresses{}) << c.label << ": " << table;
        }
    }
    // Runs that were killed at the limit must have had their files removed as well.
    EXPECT_TRUE(tmp.entries().empty());
}

}  // namespace
}  // namespace vesk::dnsgate
