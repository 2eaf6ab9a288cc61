#include "dns-gate/logic/RestrictedDNSGate.hpp"

#include "dns-gate/logic/DNSAcceptedResponse.hpp"
#include "dns-gate/testing/TestDNSMessage.hpp"
#include "dns-gate/logic/GateTestTime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace vesk::dnsgate {
namespace {

using namespace testing;

// How a fake pfctl run of one operation ends.
enum class RunFault {
    none,
    refused,            // exits non-zero, table unchanged
    appliedThenFailed,  // changes the table, then counts as failed (killed at its limit, wait lost)
};

// The PF tables behind the fake updaters, changed run by run like the real
// updater's pfctl runs ("add" then "delete" for an update, "replace"), so an
// update can end half done. Shared with the test after the gate takes the updaters.
struct FakePF {
    std::map<std::string, std::set<std::string>> tables;
    std::map<std::string, RunFault> faults;  // by operation: "add", "delete", "replace"
    std::vector<TableChanges> updates;  // of the main table
    std::vector<AddressList> replaces;  // of the main table
    std::vector<ChangesByTable> batchUpdates;
    std::vector<AddressesByTable> batchReplaces;

    void failEveryRun(RunFault fault) {
        for (const char* operation : {"add", "delete", "replace"}) {
            faults[operation] = fault;
        }
    }
    AddressList table(const std::string& name) const {
        const auto found = tables.find(name);
        return found == tables.end() ? AddressList{} : AddressList(found->second.begin(), found->second.end());
    }

    Result<void, PFUpdateError> run(const std::string& table, const std::string& operation, const AddressList& addresses) {
        const RunFault fault = faults.contains(operation) ? faults.at(operation) : RunFault::none;
        if (fault == RunFault::refused) {
            return PFUpdateError{"pfUpdateFailure"};
        }
        auto& contents = tables[table];
        if (operation == "replace") {
            contents.clear();
        }
        for (const auto& address : addresses) {
            if (operation == "delete") {
                contents.erase(address);
            } else {
                contents.insert(address);
            }
        }
        if (fault == RunFault::appliedThenFailed) {
            return PFUpdateError{"pfUpdateFailure"};
        }
        return Result<void, PFUpdateError>::success();
    }
    // Additions, then deletions, each only when needed; a failed addition skips the deletion.
    Result<void, PFUpdateError> update(const std::string& table, const TableChanges& changes) {
        if (!changes.additions.empty()) {
            if (auto added = run(table, "add", changes.additions); !added) {
                return added;
            }
        }
        if (!changes.deletions.empty()) {
            return run(table, "delete", changes.deletions);
        }
        return Result<void, PFUpdateError>::success();
    }
};

const std::string kMainTable = "main";

class FakeTableUpdater : public PFTableUpdating {
public:
    explicit FakeTableUpdater(std::shared_ptr<FakePF> pf) : pf_(std::move(pf)) {}
    Result<void, PFUpdateError> replace(const AddressList& addresses) override {
        pf_->replaces.push_back(addresses);
        return pf_->run(kMainTable, "replace", addresses);
    }
    Result<void, PFUpdateError> update(const TableChanges& changes) override {
        pf_->updates.push_back(changes);
        return pf_->update(kMainTable, changes);
    }

private:
    std::shared_ptr<FakePF> pf_;
};

// Table by table in name order, stopping at the first failure.
class FakeBatchUpdater : public PFTableBatchUpdating {
public:
    explicit FakeBatchUpdater(std::shared_ptr<FakePF> pf) : pf_(std::move(pf)) {}
    Result<void, PFUpdateError> replace(const AddressesByTable& addressesByTable) override {
        pf_->batchReplaces.push_back(addressesByTable);
        for (const auto& [table, addresses] : addressesByTable) {
            if (auto replaced = pf_->run(table, "replace", addresses); !replaced) {
                return replaced;
            }
        }
        return Result<void, PFUpdateError>::success();
    }
    Result<void, PFUpdateError> update(const ChangesByTable& changesByTable) override {
        pf_->batchUpdates.push_back(changesByTable);
        for (const auto& [table, changes] : changesByTable) {
            if (auto updated = pf_->update(table, changes); !updated) {
                return updated;
            }
        }
        return Result<void, PFUpdateError>::success();
    }

private:
    std::shared_ptr<FakePF> pf_;
};

DNSPolicySettings gateSettings() {
    DNSPolicySettings settings;
    settings.allowedNames = {"gs.example.com", "other.example.com"};
    settings.allowedCNAMESuffixes = {"example-cdn.net"};
    settings.maxTTLSeconds = 300;
    settings.maxCNAMEHops = 4;
    settings.identity = "policy.gate";
    return settings;
}

class RestrictedDNSGateTest : public ::testing::Test {
protected:
    void makeGate(DNSPolicySettings settings = gateSettings(),
                  std::map<std::string, std::vector<std::string>> serviceTables = {},
                  std::size_t tableBound = RestrictedDNSGate::defaultTableBound) {
        PFTableBatchUpdatingPtr batch;
        if (!serviceTables.empty()) {
            batch = std::make_unique<FakeBatchUpdater>(pf);
        }
        gate = std::make_unique<RestrictedDNSGate>(DNSPolicy(settings), std::make_unique<FakeTableUpdater>(pf),
                                                   std::move(serviceTables), std::move(batch), tableBound);
    }

    DNSQueryDisposition disposition(const Bytes& payload, GateTime now, bool refresh = true) {
        auto result = gate->queryDisposition(payload, now, refresh);
        EXPECT_TRUE(result);
        return std::move(result).value();
    }

    // Forwards an A query for `name` and accepts `answer` for it.
    Result<DNSAcceptedPublication, GateError> resolve(const std::string& name, const Bytes& answer, GateTime now,
                                                      PublicationGuard* guard = nullptr) {
        const auto decided = disposition(testing::query(name), now);
        EXPECT_NE(decided.forwardedQuestion(), nullptr) << name;
        if (!decided.forwardedQuestion()) {
            return GateError(DNSGateError::unsupportedQuery);
        }
        return gate->acceptPublication(answer, *decided.forwardedQuestion(), now, guard);
    }

    static Bytes cdnAnswer(std::uint32_t cnameTTL = 300, std::uint32_t aTTL = 300) {
        return TestResponse("gs.example.com")
            .answer(TestRecord::cname("gs.example.com", "edge.example-cdn.net", cnameTTL))
            .answer(TestRecord::a("edge.example-cdn.net", "23.0.0.1", aTTL))
            .bytes();
    }

    std::shared_ptr<FakePF> pf = std::make_shared<FakePF>();
    std::unique_ptr<RestrictedDNSGate> gate;
};

TEST_F(RestrictedDNSGateTest, DispositionOfPermittedNames) {
    makeGate();
    const auto forward = disposition(testing::query("GS.Example.com", 1, 0x7777, 0x0100), t0);
    ASSERT_NE(forward.forwardedQuestion(), nullptr);
    const DNSQuestion& question = *forward.forwardedQuestion();
    EXPECT_EQ(question.id, 0x7777);
    EXPECT_EQ(question.flags, 0x0100);
    EXPECT_EQ(question.name, "gs.example.com");
    EXPECT_EQ(question.type, 1);
    EXPECT_EQ(question.qclass, 1);
    EXPECT_EQ(question.authorizationRootName, "gs.example.com");
    EXPECT_EQ(question.authorizationExpiresAt, std::nullopt);
    EXPECT_EQ(question.endOffset, forward.query().endOffset);

    EXPECT_TRUE(disposition(testing::query("gs.example.com", 28), t0).isNoData());
    EXPECT_TRUE(disposition(testing::query("gs.example.com", 1, 1, 0x0100, 3), t0).isRefused());  // class CH
    const auto refused = disposition(testing::query("Blocked.Example.org"), t0);
    EXPECT_TRUE(refused.isRefused());
    EXPECT_EQ(refused.query().name, "blocked.example.org");  // the name stays available for the log

    EXPECT_EQ(gate->queryDisposition(Bytes(11, 0), t0, true).error(), DNSGateError::malformedPacket);
    EXPECT_EQ(gate->queryDisposition(testing::DNSMessageBuilder().header(1, 0, 2, 0).bytes(), t0, true).error(),
              DNSGateError::unsupportedQuery);
}

TEST_F(RestrictedDNSGateTest, CNAMEFollowUpAuthorizationAndRootRefresh) {
    makeGate();
    const auto accepted = resolve("gs.example.com", cdnAnswer(120, 300), at(0));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->addresses, AddressList{"23.0.0.1"});
    EXPECT_EQ(accepted->effectiveTTLSeconds, 120);

    const auto followUp = disposition(testing::query("edge.example-cdn.net"), at(10));
    ASSERT_NE(followUp.forwardedQuestion(), nullptr);
    EXPECT_EQ(followUp.forwardedQuestion()->authorizationRootName, "gs.example.com");
    EXPECT_EQ(followUp.forwardedQuestion()->authorizationExpiresAt, at(120));
    EXPECT_TRUE(disposition(testing::query("edge.example-cdn.net", 28), at(10)).isNoData());

    // After the authorisation ran out, only its one historical root can bring it back.
    const auto refresh = disposition(testing::query("edge.example-cdn.net"), at(120));
    ASSERT_NE(refresh.refreshRootName(), nullptr);
    EXPECT_EQ(*refresh.refreshRootName(), "gs.example.com");
    EXPECT_TRUE(disposition(testing::query("edge.example-cdn.net"), at(120), false).isRefused());
    EXPECT_TRUE(disposition(testing::query("edge.example-cdn.net", 28), at(120)).isRefused());

    // Re-resolving the root renews the authorisation.
    ASSERT_TRUE(resolve("gs.example.com", cdnAnswer(), at(121)));
    EXPECT_NE(disposition(testing::query("edge.example-cdn.net"), at(122), false).forwardedQuestion(), nullptr);
}

// The gate's own query for a root, made to refresh a chain, was answered to
// no client: the answer renews the chain and publishes none of its addresses.
TEST_F(RestrictedDNSGateTest, AChainRefreshRenewsTheChainAndPublishesNothing) {
    makeGate();
    ASSERT_TRUE(resolve("gs.example.com", cdnAnswer(120, 300), at(0)));
    ASSERT_TRUE(gate->expire(at(120)));
    ASSERT_EQ(pf->table(kMainTable), AddressList{});
    const std::size_t updates = pf->updates.size();

    const auto root = disposition(testing::query("gs.example.com"), at(121));
    ASSERT_NE(root.forwardedQuestion(), nullptr);
    ASSERT_TRUE(gate->renewChain(cdnAnswer(), *root.forwardedQuestion(), at(121)));
    EXPECT_EQ(pf->table(kMainTable), AddressList{});
    EXPECT_EQ(pf->updates.size(), updates);
    EXPECT_EQ(gate->nextExpiry(), std::nullopt) << "no address kept to expire";
    const auto followUp = disposition(testing::query("edge.example-cdn.net"), at(122), false);
    ASSERT_NE(followUp.forwardedQuestion(), nullptr);
    EXPECT_EQ(followUp.forwardedQuestion()->authorizationExpiresAt, at(421));

    // An answer that leads elsewhere renews nothing of the old chain, and one
    // with nothing to accept fails as acceptance does.
    const Bytes elsewhere = TestResponse("gs.example.com")
                                .answer(TestRecord::cname("gs.example.com", "other.example-cdn.net", 300))
                                .answer(TestRecord::a("other.example-cdn.net", "23.0.0.2"))
                                .bytes();
    ASSERT_TRUE(gate->renewChain(elsewhere, *root.forwardedQuestion(), at(500)));
    EXPECT_TRUE(disposition(testing::query("edge.example-cdn.net"), at(500), false).isRefused());
    EXPECT_EQ(pf->table(kMainTable), AddressList{});
    EXPECT_EQ(gate->renewChain(TestResponse("gs.example.com").bytes(), *root.forwardedQuestion(), at(501)).error(),
              DNSGateError::noAllowedIPv4Answer);
}

TEST_F(RestrictedDNSGateTest, TargetOfTwoLiveRootsIsRefused) {
    makeGate();
    ASSERT_TRUE(resolve("gs.example.com", cdnAnswer(), at(0)));
    const Bytes otherAnswer = TestResponse("other.example.com")
                                  .answer(TestRecord::cname("other.example.com", "edge.example-cdn.net", 100))
                                  .answer(TestRecord::a("edge.example-cdn.net", "23.0.0.1"))
                                  .bytes();
    ASSERT_TRUE(resolve("other.example.com", otherAnswer, at(0)));
    EXPECT_TRUE(disposition(testing::query("edge.example-cdn.net"), at(1)).isRefused());
    // Once the shorter one expires the other root is unique again.
    EXPECT_EQ(disposition(testing::query("edge.example-cdn.net"), at(100)).forwardedQuestion()->authorizationRootName,
              "gs.example.com");
}

TEST_F(RestrictedDNSGateTest, FreshAnswerForARootReplacesWhatItAuthorised) {
    makeGate();
    const DNSQuestion bare = DNSWire::parseQuery(testing::query("gs.example.com")).value();  // no authorisation root
    ASSERT_TRUE(gate->acceptPublication(cdnAnswer(), bare, at(0)));
    ASSERT_NE(disposition(testing::query("edge.example-cdn.net"), at(1)).forwardedQuestion(), nullptr);
    const Bytes direct = TestResponse("gs.example.com").answer(TestRecord::a("gs.example.com", "17.0.0.1")).bytes();
    ASSERT_TRUE(gate->acceptPublication(direct, bare, at(2)));
    EXPECT_TRUE(disposition(testing::query("edge.example-cdn.net"), at(3)).isRefused());  // no historical root left
}

// A guard that gives every publication one verdict and keeps what it was told.
struct VerdictGuard : PublicationGuard {
    explicit VerdictGuard(Verdict given) : verdict(given) {}
    Verdict admit(const DNSAcceptedPublication&) override { return verdict; }
    void settled(bool repeated) override { outcomes.push_back(repeated); }
    Verdict verdict;
    std::vector<bool> outcomes;  // what each publication beyond the share became: repeated or not
};

TEST_F(RestrictedDNSGateTest, BeyondItsClientsShareOnlyWhatTheTableHoldsIsAnsweredAndNothingIsRenewed) {
    makeGate();
    const auto plain = [](std::initializer_list<const char*> addresses, std::uint32_t ttl = 300) {
        TestResponse response("gs.example.com");
        for (const char* address : addresses) response.answer(TestRecord::a("gs.example.com", address, ttl));
        return response.bytes();
    };
    ASSERT_TRUE(resolve("gs.example.com", plain({"17.0.0.9"}), at(0)));
    const Bytes chained = TestResponse("other.example.com")
                              .answer(TestRecord::cname("other.example.com", "edge.example-cdn.net", 300))
                              .answer(TestRecord::a("edge.example-cdn.net", "23.0.0.1", 300))
                              .bytes();
    ASSERT_TRUE(resolve("other.example.com", chained, at(0)));
    ASSERT_EQ(pf->updates.size(), 2u);

    VerdictGuard beyond(PublicationGuard::Verdict::beyondShare);
    // Every address published and live: answered as it stands, its TTL held to what the entry has left.
    const auto repeated = resolve("gs.example.com", plain({"17.0.0.9"}, 900), at(100), &beyond);
    ASSERT_TRUE(repeated);
    EXPECT_TRUE(repeated->repeated);
    EXPECT_EQ(repeated->addresses, AddressList{"17.0.0.9"});
    EXPECT_EQ(repeated->replyTTLCapSeconds, 200);
    // A new address among them, an authorisation to keep: withheld, and nothing kept.
    const auto withNew = resolve("gs.example.com", plain({"17.0.0.9", "17.0.0.11"}), at(110), &beyond);
    ASSERT_FALSE(withNew);
    EXPECT_EQ(withNew.error().rendering(), GateError(DNSGateError::decisionNotRecorded).rendering());
    const auto chain = resolve("other.example.com", chained, at(110), &beyond);
    ASSERT_FALSE(chain);
    EXPECT_EQ(chain.error().rendering(), GateError(DNSGateError::decisionNotRecorded).rendering());
    EXPECT_EQ(beyond.outcomes, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(pf->updates.size(), 2u);
    EXPECT_EQ(pf->table(kMainTable), (AddressList{"17.0.0.9", "23.0.0.1"}));

    // The repeated answer renewed nothing: the address leaves at the expiry its own decision gave it.
    ASSERT_TRUE(gate->expire(at(301)));
    EXPECT_EQ(pf->table(kMainTable), AddressList{});
    const auto gone = resolve("gs.example.com", plain({"17.0.0.9"}), at(302), &beyond);
    ASSERT_FALSE(gone);
    EXPECT_EQ(beyond.outcomes.back(), false);

    // A guard that cannot record declines outright: nothing to settle.
    VerdictGuard declined(PublicationGuard::Verdict::declined);
    EXPECT_FALSE(resolve("gs.example.com", plain({"17.0.0.9"}), at(303), &declined));
    EXPECT_TRUE(declined.outcomes.empty());
    EXPECT_EQ(pf->table(kMainTable), AddressList{});
}

TEST_F(RestrictedDNSGateTest, PublishesOnlyChangesToTheMainTable) {
    makeGate();
    const Bytes answer = TestResponse("gs.example.com")
                             .answer(TestRecord::a("gs.example.com", "17.0.0.9", 86400))
                             .answer(TestRecord::a("gs.example.com", "17.0.0.10", 60))
                             .bytes();
    const auto first = resolve("gs.example.com", answer, at(0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->addresses, (AddressList{"17.0.0.10", "17.0.0.9"}));
    EXPECT_EQ(first->effectiveTTLSeconds, 60);
    ASSERT_EQ(pf->updates.size(), 1u);
    EXPECT_EQ(pf->updates[0], (TableChanges{{"17.0.0.10", "17.0.0.9"}, {}}));

    ASSERT_TRUE(resolve("gs.example.com", answer, at(1)));  // same addresses: no pfctl
    ASSERT_TRUE(gate->expire(at(59)));
    EXPECT_EQ(pf->updates.size(), 1u);

    ASSERT_TRUE(gate->expire(at(61)));  // 17.0.0.10 expired at 61 (renewed at 1)
    ASSERT_EQ(pf->updates.size(), 2u);
    EXPECT_EQ(pf->updates[1], (TableChanges{{}, {"17.0.0.10"}}));
    ASSERT_TRUE(gate->expire(at(301)));
    EXPECT_EQ(pf->updates.back(), (TableChanges{{}, {"17.0.0.9"}}));
    EXPECT_EQ(pf->table(kMainTable), AddressList{});
}

TEST_F(RestrictedDNSGateTest, FailedPublicationIsRetriedInFull) {
    makeGate();
    pf->failEveryRun(RunFault::refused);
    const auto accepted = resolve("gs.example.com", cdnAnswer(), at(0));
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error().rendering(), "pfUpdateFailure");
    ASSERT_NE(accepted.error().pfUpdateError(), nullptr);
    // The authorisations of the answer were kept.
    EXPECT_NE(disposition(testing::query("edge.example-cdn.net"), at(1)).forwardedQuestion(), nullptr);

    const auto expired = gate->expire(at(1));
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().rendering(), "pfUpdateFailure");
    pf->failEveryRun(RunFault::none);
    ASSERT_TRUE(gate->expire(at(2)));
    ASSERT_FALSE(pf->replaces.empty());
    EXPECT_EQ(pf->replaces.back(), AddressList{"23.0.0.1"});
    EXPECT_EQ(pf->table(kMainTable), AddressList{"23.0.0.1"});
    // Once one update succeeded the table is known again: changes go by difference.
    ASSERT_TRUE(gate->expire(at(300)));
    EXPECT_EQ(pf->updates.back(), (TableChanges{{}, {"23.0.0.1"}}));
}

// A failed update may have changed the table all the same; whatever it left,
// nothing stays published once failures stop and every TTL has passed.
TEST_F(RestrictedDNSGateTest, HalfDoneUpdatesLeaveNothingBehind) {
    struct Case {
        const char* label;
        const char* operation;
        RunFault fault;
    };
    const Case cases[] = {
        {"addition done, deletion failed", "delete", RunFault::refused},
        {"addition applied, then reported failed", "add", RunFault::appliedThenFailed},
        {"deletion applied, then reported failed", "delete", RunFault::appliedThenFailed},
    };
    for (const auto& c : cases) {
        pf = std::make_shared<FakePF>();
        makeGate();
        const auto answer = [](const char* address, std::uint32_t ttl) {
            return TestResponse("gs.example.com").answer(TestRecord::a("gs.example.com", address, ttl)).bytes();
        };
        ASSERT_TRUE(resolve("gs.example.com", answer("17.0.0.1", 10), at(0))) << c.label;
        ASSERT_TRUE(gate->expire(at(1))) << c.label;
        pf->faults[c.operation] = c.fault;
        // 17.0.0.1 leaves and 17.0.0.2 (5 s) arrives in one update, which fails part way.
        (void)resolve("gs.example.com", answer("17.0.0.2", 5), at(10));
        (void)gate->expire(at(11));
        pf->faults.clear();
        ASSERT_TRUE(gate->expire(at(20))) << c.label;
        EXPECT_EQ(pf->table(kMainTable), AddressList{}) << c.label;
    }
}

TEST_F(RestrictedDNSGateTest, FailedAcceptanceChangesNothing) {
    makeGate();
    const Bytes mismatch = TestResponse("gs.example.com").answer(TestRecord::a("gs.example.com", "1.1.1.1")).id(1).bytes();
    const auto accepted = resolve("gs.example.com", mismatch, at(0));
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), GateError(DNSGateError::upstreamMismatch));
    EXPECT_EQ(accepted.error().rendering(), "upstreamMismatch");
    EXPECT_TRUE(pf->updates.empty());
}

TEST_F(RestrictedDNSGateTest, AnswerThatCappingWouldGarbleIsMalformedAndKeepsNothing) {
    makeGate();
    // The second record's owner name starts inside the first record's TTL field,
    // whose bytes read as the label "x" and a pointer to the question's name.
    // Capping that TTL to 300 turns the name into the root.
    DNSMessageBuilder builder;
    builder.header(0x1234, 0x8180, 1, 2).question("gs.example.com");
    builder.pointer(12).u16(1).u16(1);
    const auto ttlField = static_cast<std::uint16_t>(builder.size());
    builder.u8(1).u8('x').pointer(12).u16(4).raw({17, 0, 0, 1});
    builder.pointer(ttlField).u16(1).u16(1).u32(60).u16(4).raw({17, 0, 0, 2});
    ASSERT_EQ(decode(builder.bytes())->answers.at(1).name, "x.gs.example.com");

    const auto accepted = resolve("gs.example.com", builder.bytes(), at(0));
    ASSERT_FALSE(accepted);
    EXPECT_EQ(accepted.error(), GateError(DNSGateError::malformedPacket));
    EXPECT_TRUE(pf->updates.empty());
    EXPECT_TRUE(disposition(testing::query("edge.example-cdn.net"), at(1)).isRefused());
}

TEST_F(RestrictedDNSGateTest, ReplyCapFollowsTheEffectiveTTL) {
    makeGate();
    // The CNAME bounds everything to 45 s, so the phone must not cache the answer for 300 s.
    const Bytes answer = cdnAnswer(45, 86400);
    const auto accepted = resolve("gs.example.com", answer, at(0) + std::chrono::milliseconds(300));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->effectiveTTLSeconds, 45);
    EXPECT_EQ(accepted->replyTTLCapSeconds, 45);
    const auto reply = DNSWire::cappingTTLs(answer, accepted->replyTTLCapSeconds);
    ASSERT_TRUE(reply);
    const auto parsedReply = DNSWire::parseResponse(*reply);
    ASSERT_TRUE(parsedReply);
    for (const auto& record : parsedReply->allRecords) {
        EXPECT_LE(record.ttl, 45u);
    }

    // A longer effective TTL is still held to the policy's maximum.
    const Bytes plain = TestResponse("other.example.com").answer(TestRecord::a("other.example.com", "17.0.0.1", 900)).bytes();
    EXPECT_EQ(resolve("other.example.com", plain, at(1))->replyTTLCapSeconds, 300);
}

TEST_F(RestrictedDNSGateTest, AnswerThatExpiresAtOncePublishesNothing) {
    makeGate();
    const auto accepted = resolve("gs.example.com", cdnAnswer(0, 300), at(0));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->addresses, AddressList{"23.0.0.1"});
    EXPECT_EQ(accepted->effectiveTTLSeconds, 0);
    EXPECT_EQ(accepted->replyTTLCapSeconds, 0);
    EXPECT_TRUE(pf->updates.empty());
}

TEST_F(RestrictedDNSGateTest, CNAMEOnlyAnswerPublishesNothing) {
    makeGate();
    const Bytes answer = TestResponse("gs.example.com").answer(TestRecord::cname("gs.example.com", "edge.example-cdn.net", 30)).bytes();
    const auto accepted = resolve("gs.example.com", answer, at(0));
    ASSERT_TRUE(accepted);
    EXPECT_TRUE(accepted->addresses.empty());
    EXPECT_EQ(accepted->effectiveTTLSeconds, 30);
    EXPECT_TRUE(pf->updates.empty());
}

TEST_F(RestrictedDNSGateTest, LargestTTLCapStaysFinite) {
    DNSPolicySettings settings = gateSettings();
    settings.maxTTLSeconds = std::numeric_limits<std::int64_t>::max();
    makeGate(settings);
    const Bytes answer = TestResponse("gs.example.com").answer(TestRecord::a("gs.example.com", "17.0.0.1", 86400)).bytes();
    const auto accepted = resolve("gs.example.com", answer, at(0));
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->effectiveTTLSeconds, 86400);
    EXPECT_EQ(accepted->replyTTLCapSeconds, 86400);
    ASSERT_TRUE(gate->expire(at(86400)));
    EXPECT_EQ(pf->updates.back(), (TableChanges{{}, {"17.0.0.1"}}));
}

TEST_F(RestrictedDNSGateTest, ServiceTables) {
    DNSPolicySettings settings = gateSettings();
    settings.allowedNames.push_back("gs.badexample.com");
    makeGate(settings, {{"example.com", {"svc_b", "svc_a", "svc_b"}}, {"gs.example.com", {"svc_c"}}});
    ASSERT_TRUE(resolve("gs.example.com", cdnAnswer(300, 100), at(0)));
    ASSERT_EQ(pf->batchUpdates.size(), 1u);
    const TableChanges added = {{"23.0.0.1"}, {}};
    EXPECT_EQ(pf->batchUpdates[0], (ChangesByTable{{"svc_a", added}, {"svc_b", added}, {"svc_c", added}}));
    EXPECT_TRUE(pf->updates.empty());

    // A follow-up question is matched by its root, not by its own name.
    const Bytes edge = TestResponse("edge.example-cdn.net").answer(TestRecord::a("edge.example-cdn.net", "23.0.0.2")).bytes();
    ASSERT_TRUE(resolve("edge.example-cdn.net", edge, at(1)));
    EXPECT_EQ(pf->batchUpdates.back().at("svc_a"), (TableChanges{{"23.0.0.2"}, {}}));
    EXPECT_EQ(pf->table("svc_a"), (AddressList{"23.0.0.1", "23.0.0.2"}));

    ASSERT_TRUE(gate->expire(at(100)));
    EXPECT_EQ(pf->batchUpdates.back().at("svc_c"), (TableChanges{{}, {"23.0.0.1"}}));
    EXPECT_EQ(pf->table("svc_c"), AddressList{"23.0.0.2"});
    EXPECT_TRUE(pf->updates.empty());

    // "badexample.com" merely ends with the service's letters.
    const Bytes bad = TestResponse("gs.badexample.com")
                          .answer(TestRecord::cname("gs.badexample.com", "x.example-cdn.net"))
                          .answer(TestRecord::a("x.example-cdn.net", "9.9.9.9"))
                          .bytes();
    const auto miss = resolve("gs.badexample.com", bad, at(101));
    ASSERT_FALSE(miss);
    EXPECT_EQ(miss.error(), GateError(DNSGateError::noAllowedIPv4Answer));
    // The miss keeps the answer's authorisations.
    EXPECT_NE(disposition(testing::query("x.example-cdn.net"), at(102)).forwardedQuestion(), nullptr);
}

// A table holds at most its bound of live addresses: an answer that would
// take one past it fails and keeps nothing, not even its authorisations;
// addresses the table holds already, and those expired, do not count.
TEST_F(RestrictedDNSGateTest, AnAnswerBeyondATablesBoundFailsAndKeepsNothing) {
    const auto answer = [](const std::string& name, std::uint32_t ttl, std::initializer_list<const char*> addresses) {
        TestResponse response(name);
        for (const char* address : addresses) response.answer(TestRecord::a(name, address, ttl));
        return response.bytes();
    };
    for (const bool services : {false, true}) {
        SCOPED_TRACE(services ? "service tables" : "the main table");
        pf = std::make_shared<FakePF>();
        if (services) {
            makeGate(gateSettings(), {{"gs.example.com", {"svc_a"}}, {"other.example.com", {"svc_a", "svc_b"}}}, 3);
        } else {
            makeGate(gateSettings(), {}, 3);
        }
        const std::string table = services ? "svc_a" : kMainTable;
        ASSERT_TRUE(resolve("gs.example.com", answer("gs.example.com", 10, {"23.0.0.1", "23.0.0.2"}), at(0)));
        const Bytes chain = TestResponse("gs.example.com")
                                .answer(TestRecord::cname("gs.example.com", "edge.example-cdn.net", 300))
                                .answer(TestRecord::a("edge.example-cdn.net", "23.0.0.2", 300))
                                .answer(TestRecord::a("edge.example-cdn.net", "23.0.0.3", 300))
                                .answer(TestRecord::a("edge.example-cdn.net", "23.0.0.4", 300))
                                .bytes();
        const auto beyond = resolve("gs.example.com", chain, at(2));
        ASSERT_FALSE(beyond);
        EXPECT_EQ(beyond.error(), GateError(DNSGateError::tableFull));
        EXPECT_EQ(pf->table(table), (AddressList{"23.0.0.1", "23.0.0.2"}));
        // Nothing of it kept: no authorisation of its chain, and the address
        // it held already keeps its old expiry.
        EXPECT_TRUE(disposition(testing::query("edge.example-cdn.net"), at(3)).isRefused());
        ASSERT_TRUE(gate->expire(at(10)));
        EXPECT_EQ(pf->table(table), AddressList{});
        // Expired addresses left room, whatever was published yet.
        ASSERT_TRUE(resolve("gs.example.com", answer("gs.example.com", 300, {"23.0.0.3", "23.0.0.4", "23.0.0.5"}), at(11)));
        EXPECT_EQ(pf->table(table), (AddressList{"23.0.0.3", "23.0.0.4", "23.0.0.5"}));
        // Held already: no room needed.
        EXPECT_TRUE(resolve("gs.example.com", answer("gs.example.com", 300, {"23.0.0.3"}), at(12)));
        if (services) {
            // svc_b has room, but svc_a, which the same answer goes to, has none.
            EXPECT_EQ(resolve("other.example.com", answer("other.example.com", 300, {"23.0.0.9"}), at(13)).error(),
                      GateError(DNSGateError::tableFull));
            EXPECT_EQ(pf->table("svc_b"), AddressList{});
        }
    }
}

TEST_F(RestrictedDNSGateTest, FailedServicePublicationIsRetried) {
    makeGate(gateSettings(), {{"example.com", {"svc"}}});
    pf->failEveryRun(RunFault::refused);
    ASSERT_FALSE(resolve("gs.example.com", cdnAnswer(), at(0)));
    pf->failEveryRun(RunFault::none);
    ASSERT_TRUE(gate->expire(at(1)));
    ASSERT_EQ(pf->batchReplaces.size(), 1u);
    EXPECT_EQ(pf->batchReplaces[0], (AddressesByTable{{"svc", {"23.0.0.1"}}}));
    EXPECT_EQ(pf->table("svc"), AddressList{"23.0.0.1"});
}

TEST_F(RestrictedDNSGateTest, HalfDoneServiceUpdateIsReplacedOnlyWhereItFailed) {
    makeGate(gateSettings(), {{"gs.example.com", {"svc_a", "svc_b"}}, {"other.example.com", {"svc_c"}}});
    const auto answer = [](const std::string& name, const char* address, std::uint32_t ttl) {
        return TestResponse(name).answer(TestRecord::a(name, address, ttl)).bytes();
    };
    ASSERT_TRUE(resolve("gs.example.com", answer("gs.example.com", "17.0.0.1", 10), at(0)));
    ASSERT_TRUE(resolve("other.example.com", answer("other.example.com", "17.0.0.9", 100), at(0)));
    // 17.0.0.2 replaces 17.0.0.1 in svc_a and svc_b; svc_a's deletion fails, so the
    // batch stops with svc_a half done and svc_b untouched.
    pf->faults["delete"] = RunFault::refused;
    ASSERT_FALSE(resolve("gs.example.com", answer("gs.example.com", "17.0.0.2", 5), at(10)));
    EXPECT_EQ(pf->table("svc_a"), (AddressList{"17.0.0.1", "17.0.0.2"}));
    pf->faults.clear();
    ASSERT_TRUE(gate->expire(at(20)));
    ASSERT_EQ(pf->batchReplaces.size(), 1u);
    EXPECT_EQ(pf->batchReplaces[0], (AddressesByTable{{"svc_a", {}}, {"svc_b", {}}}));
    EXPECT_EQ(pf->table("svc_a"), AddressList{});
    EXPECT_EQ(pf->table("svc_b"), AddressList{});
    EXPECT_EQ(pf->table("svc_c"), AddressList{"17.0.0.9"});
}

TEST_F(RestrictedDNSGateTest, StartWritesEveryOwnTableWhole) {
    makeGate();
    pf->tables[kMainTable] = {"198.51.100.7"};  // left by an earlier gate
    ASSERT_TRUE(gate->replaceAllTables());
    EXPECT_EQ(pf->replaces, std::vector<AddressList>{AddressList{}});
    EXPECT_EQ(pf->table(kMainTable), AddressList{});
    ASSERT_TRUE(resolve("gs.example.com", cdnAnswer(), at(0)));  // by difference from then on
    EXPECT_EQ(pf->updates, std::vector<TableChanges>{(TableChanges{{"23.0.0.1"}, {}})});

    // With service tables, those are the gate's tables; the main one is not touched.
    pf = std::make_shared<FakePF>();
    makeGate(gateSettings(), {{"example.com", {"svc_b", "svc_a"}}, {"gs.example.com", {"svc_a"}}});
    pf->tables["svc_a"] = {"198.51.100.7"};
    pf->failEveryRun(RunFault::refused);
    EXPECT_FALSE(gate->replaceAllTables());
    pf->failEveryRun(RunFault::none);
    ASSERT_TRUE(gate->replaceAllTables());
    EXPECT_EQ(pf->batchReplaces.back(), (AddressesByTable{{"svc_a", {}}, {"svc_b", {}}}));
    EXPECT_EQ(pf->table("svc_a"), AddressList{});
    EXPECT_TRUE(pf->replaces.empty());
}

// An updater whose first update waits until the test lets it finish.
class HeldTableUpdater final : public PFTableUpdating {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool firstStarted = false;
        bool released = false;
        std::vector<TableChanges> updates;
    };
    explicit HeldTableUpdater(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Result<void, PFUpdateError> replace(const AddressList&) override { return Result<void, PFUpdateError>::success(); }
    Result<void, PFUpdateError> update(const TableChanges& changes) override {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->updates.push_back(changes);
        if (state_->updates.size() == 1) {
            state_->firstStarted = true;
            state_->changed.notify_all();
            state_->changed.wait(lock, [&] { return state_->released; });
        }
        return Result<void, PFUpdateError>::success();
    }

private:
    std::shared_ptr<State> state_;
};

// Callers that bring new addresses while an update runs do not run their own:
// they wait, and the next update carries all of their changes at once. None
// returns before the table holds its addresses.
TEST(RestrictedDNSGateConcurrency, CallersDuringAnUpdateShareTheNextOne) {
    auto held = std::make_shared<HeldTableUpdater::State>();
    DNSPolicySettings settings = gateSettings();
    settings.allowedNames = {"a.example.com", "b.example.com", "c.example.com"};
    RestrictedDNSGate gate(DNSPolicy(settings), std::make_unique<HeldTableUpdater>(held), {}, nullptr);
    const auto accept = [&](const std::string& name, const char* address) {
        DNSQuestion question = DNSWire::parseQuery(testing::query(name)).value();
        question.authorizationRootName = question.name;
        return bool(gate.acceptPublication(TestResponse(name).answer(TestRecord::a(name, address)).bytes(), question, at(0)));
    };

    std::atomic<int> returned{0};
    std::thread first([&] { EXPECT_TRUE(accept("a.example.com", "17.0.0.1")); ++returned; });
    {
        std::unique_lock<std::mutex> lock(held->mutex);
        held->changed.wait(lock, [&] { return held->firstStarted; });
    }
    std::thread second([&] { EXPECT_TRUE(accept("b.example.com", "17.0.0.2")); ++returned; });
    std::thread third([&] { EXPECT_TRUE(accept("c.example.com", "17.0.0.3")); ++returned; });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(returned.load(), 0) << "returned before the table held the address";
    {
        std::lock_guard<std::mutex> lock(held->mutex);
        held->released = true;
    }
    held->changed.notify_all();
    first.join();
    second.join();
    third.join();
    ASSERT_EQ(held->updates.size(), 2u);
    EXPECT_EQ(held->updates[0], (TableChanges{{"17.0.0.1"}, {}}));
    EXPECT_EQ(held->updates[1], (TableChanges{{"17.0.0.2", "17.0.0.3"}, {}}));
}

}  // namespace
}  // namespace vesk::dnsgate
