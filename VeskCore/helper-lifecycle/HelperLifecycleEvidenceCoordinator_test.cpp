/*
 * Checks the coordinator's outcomes, the exact bytes of its canonical forms and the digest over
 * them. Expected bytes are built directly with LengthFraming, so a changed field order or count
 * shows up as a difference. The size tests pad a single field and compute how much padding just
 * reaches a limit, then go one byte further. Sequence numbers serve as a witness throughout: a
 * refused request must not use one up. The last test sends one new key from several threads at
 * once.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleEvidenceCoordinator.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/helper-lifecycle/testing/HelperLifecycleFixtures.hpp"

namespace vesk {
namespace {

using namespace lifecycle_fixtures;
using Case = HelperLifecycleEvidenceOutcomeCase;
using Recorder = HelperLifecycleEvidenceCoordinator;

// Each field takes eight bytes of length and then its text; the offsets in the tests below follow
// from that.
std::string framed(std::initializer_list<std::string_view> fields) {
    LengthFraming framing;
    for (auto field : fields) framing.field(field);
    return framing.bytes();
}

// An update whose installed helper carries a requirement of `bytes` bytes:
// it grows the canonical request and nothing of the decision.
HelperLifecycleRequest requestWithInstalledRequirement(std::size_t bytes, const std::string& key = "key-big") {
    auto helper = installedHelper();
    helper.identity.appDesignatedRequirement = std::string(bytes, 'r');
    auto request = updateRequest(key);
    request.inventory = HelperLifecycleInventory::make(HelperLifecycleInventoryClassification::verifiedIdleInstalled,
                                                       helper, "observation-1", digestOf('c'))
                            .value();
    return request;
}

TEST(HelperLifecycleEvidenceCoordinator, ClampsItsCapacity) {
    EXPECT_EQ(Recorder(-5).capacity(), 0);
    EXPECT_EQ(Recorder(1000).capacity(), 128);
    EXPECT_EQ(Recorder(7).capacity(), 7);
    Recorder empty(-5);
    // The request is one that would otherwise be admitted, so the refusal comes from the capacity
    // alone.
    EXPECT_EQ(empty.coordinate(installRequest()).outcomeCase, Case::capacityRefused);
}

TEST(HelperLifecycleEvidenceCoordinator, RecordsReplaysAndConflictsWithGaplessSequences) {
    // Room for two keys: the third new key below must be refused.
    Recorder recorder(2);
    const auto first = recorder.coordinate(installRequest("key-1"));
    ASSERT_EQ(first.outcomeCase, Case::recorded);
    EXPECT_EQ(first.receipt->sequence, 1);
    // The recorder adds only the sequence and the digest; the decision is what prepare gives for
    // the same request.
    EXPECT_EQ(first.receipt->decision, HelperLifecycleCoordinator::prepare(installRequest("key-1")));

    // Refusals of admission use no sequence number.
    EXPECT_EQ(recorder.coordinate(requestWithInstalledRequirement(20000)).outcomeCase, Case::admissionRefused);

    // A request that prepare refuses is recorded like any other, and replays.
    auto denied = installRequest("key-2");
    denied.authorizationGrant.validity = HelperLifecycleGrantValidity::denied;
    const auto second = recorder.coordinate(denied);
    ASSERT_EQ(second.outcomeCase, Case::recorded);
    // Follows directly on 1, although a request was refused in between.
    EXPECT_EQ(second.receipt->sequence, 2);
    EXPECT_EQ(second.receipt->decision.refusal->reason, HelperLifecycleRefusalReason::authorizationDenied);
    EXPECT_EQ(recorder.coordinate(denied), (HelperLifecycleEvidenceOutcome{Case::replayed, second.receipt, {}}));

    // Both places are taken by now. The next check shows that a known key is still answered when
    // no new one fits.
    EXPECT_EQ(recorder.coordinate(installRequest("key-3")).outcomeCase, Case::capacityRefused);
    EXPECT_EQ(recorder.coordinate(installRequest("key-1")),
              (HelperLifecycleEvidenceOutcome{Case::replayed, first.receipt, {}}));

    auto changed = installRequest("key-1");
    // The key stays the same and only the inventory differs, which is enough for another canonical
    // request.
    changed.inventory = cleanAbsentInventory("observation-2");
    EXPECT_EQ(recorder.coordinate(changed),
              (HelperLifecycleEvidenceOutcome{Case::conflict, {}, first.receipt->evidenceDigest}));
}

TEST(HelperLifecycleEvidenceCoordinator, EvidenceDigestCoversSequenceRequestAndDecision) {
    Recorder recorder(4);
    const auto request = installRequest("key-1");
    const auto receipt = *recorder.coordinate(request).receipt;
    const std::string canonical = Recorder::canonicalRequest(request);
    const std::string decision = Recorder::canonicalTerminalDecision(receipt.decision);
    LengthFraming expected;
    // The sequence is framed as decimal text, so 1 takes nine bytes: eight of length and the
    // digit. The two forms follow without a frame around them.
    expected.field("VESK-HELPER-LIFECYCLE-LOCAL-EVIDENCE-V1").field("1").raw(canonical).raw(decision);
    EXPECT_EQ(receipt.evidenceDigest, expected.sha256Hex());
    // The same request and decision under another sequence number must give another digest.
    EXPECT_NE(Recorder::evidenceDigest(2, canonical, decision), receipt.evidenceDigest);
    // "install-prepared" has 16 characters, and 8 + 16 = 24.
    EXPECT_EQ(decision.substr(0, 24), framed({"install-prepared"}));
}

TEST(HelperLifecycleEvidenceCoordinator, CanonicalFormsFrameTheirFields) {
    const auto stale = HelperLifecycleDecision::refusedWith(
        HelperLifecycleRefusal::inventoryNotEligible(HelperLifecycleInventoryClassification::stale));
    // The classification appears as a third field because the reason is the inventory; the
    // authorization refusal below leaves that field empty but present.
    EXPECT_EQ(Recorder::canonicalTerminalDecision(stale), framed({"refused", "inventory-not-eligible", "stale"}));
    const auto denied = HelperLifecycleDecision::refusedWith(
        HelperLifecycleRefusal::of(HelperLifecycleRefusalReason::authorizationDenied));
    EXPECT_EQ(Recorder::canonicalTerminalDecision(denied), framed({"refused", "authorization-denied", ""}));

    // With no installed helper the request ends in ten empty fields.
    const std::string install = Recorder::canonicalRequest(installRequest());
    // The format text has 32 characters, and 8 + 32 = 40.
    EXPECT_EQ(install.substr(0, 40), framed({"VESK-HELPER-LIFECYCLE-REQUEST-V1"}));
    // An empty field is just its length, eight zero bytes, so ten of them make 80.
    EXPECT_EQ(install.substr(install.size() - 80), std::string(80, '\0'));
    const std::string update = Recorder::canonicalRequest(updateRequest());
    // The last field is the installed helper's artifact binding, a digest of 64 characters: 8 + 64
    // = 72.
    EXPECT_EQ(update.substr(update.size() - 72), framed({digestOf('d')}));
}

TEST(HelperLifecycleEvidenceCoordinator, AdmitsExactlyTheSizeLimits) {
    // Keys of one length, so that only the requirement changes the size.
    const std::size_t base = Recorder::canonicalRequest(requestWithInstalledRequirement(0, "key-1")).size();
    // The empty requirement's length bytes are already part of `base`, so each byte of padding
    // adds exactly one to the total.
    const std::size_t fits = 16384 - base;
    ASSERT_EQ(Recorder::canonicalRequest(requestWithInstalledRequirement(fits, "key-1")).size(), 16384u);
    Recorder recorder(8);
    // The limit itself is admitted, as only a larger size is refused.
    EXPECT_EQ(recorder.coordinate(requestWithInstalledRequirement(fits, "key-1")).outcomeCase, Case::recorded);
    // One byte more is refused, even for a key recorded before.
    EXPECT_EQ(recorder.coordinate(requestWithInstalledRequirement(fits + 1, "key-1")).outcomeCase,
              Case::admissionRefused);

    // The grant id enters the decision's maximum size once.
    const auto withGrantID = [](std::size_t bytes, const std::string& key) {
        auto request = installRequest(key);
        request.authorizationGrant.grantID = std::string(bytes, 'g');
        return request;
    };
    const std::size_t decisionBase = Recorder::maximumTerminalDecisionSize(withGrantID(0, "key-0"));
    // Worked out as above, with the grant ID as the padding. The keys used here all have five
    // characters, so the key does not change the size.
    const std::size_t decisionFits = 8192 - decisionBase;
    ASSERT_EQ(Recorder::maximumTerminalDecisionSize(withGrantID(decisionFits, "key-0")), 8192u);
    // Takes sequence 2, after key-1; the refusals before and after it take none.
    EXPECT_EQ(recorder.coordinate(withGrantID(decisionFits, "key-2")).outcomeCase, Case::recorded);
    const auto over = recorder.coordinate(withGrantID(decisionFits + 1, "key-3"));
    EXPECT_EQ(over.outcomeCase, Case::admissionRefused);
    // Nothing was decided for it: the next recorded decision takes sequence 3.
    EXPECT_EQ(recorder.coordinate(installRequest("key-4")).receipt->sequence, 3);
}

TEST(HelperLifecycleEvidenceCoordinator, RacingRequestsWithOneNewKeyRecordOnce) {
    // Far more room than the one key needs, so no thread can be refused for capacity.
    Recorder recorder(128);
    const auto request = installRequest("shared-key");
    std::atomic<int> recorded = 0, replayed = 0;
    // Holds the threads back until all eight are started, so that their calls overlap as far as
    // possible.
    std::atomic<bool> go = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            while (!go) std::this_thread::yield();
            const auto outcome = recorder.coordinate(request);
            if (outcome.outcomeCase == Case::recorded) ++recorded;
            if (outcome.outcomeCase == Case::replayed) ++replayed;
        });
    go = true;
    for (auto& thread : threads) thread.join();
    // One recorded and seven replayed account for all eight threads, so none saw a conflict or a
    // refusal.
    EXPECT_EQ(recorded, 1);
    EXPECT_EQ(replayed, 7);
}

}  // namespace
}  // namespace vesk
