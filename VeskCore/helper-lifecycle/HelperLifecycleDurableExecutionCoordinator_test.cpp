/*
 * Runs the coordinator on evidence directories whose files can be locked, spoiled or made to fail,
 * and on a stub store that returns a false receipt. The tests look at the returned decision and
 * also at what is left on disk, since a right answer over a wrongly written state file would still
 * lose evidence. Interleavings are forced, by a child process holding the lock or by a hook inside
 * a file call, and do not depend on timing.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleDurableExecutionCoordinator.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/helper-lifecycle/testing/EvidenceDirectory.hpp"
#include "VeskCore/helper-lifecycle/testing/HelperLifecycleFixtures.hpp"

namespace vesk {
namespace {

using namespace lifecycle_fixtures;
using Case = HelperLifecycleDurableExecutionDecisionCase;
using Uncertainty = HelperLifecycleDurableExecutionUncertainty;
using StoreError = HelperLifecycleExecutionEvidenceStoreError;
using Coordinator = HelperLifecycleDurableExecutionCoordinator;
using vesk::testing::EvidenceDirectory;
using vesk::testing::FaultInjectingFileCalls;

HelperLifecycleDurableExecutionDecision recordOn(const Execution& run, HelperLifecycleExecutionEvidencePersisting& store) {
    return Coordinator::record(run.receipt, run.outcome, run.post, store);
}

// The three calls share one directory and build on each other: the replay and the conflict both
// need the chain that the first call stored.
TEST(HelperLifecycleDurableExecutionCoordinator, RecordsReplaysAndConflicts) {
    EvidenceDirectory directory;
    auto store = directory.store();
    const auto run = execution();
    const auto first = recordOn(run, *store);
    ASSERT_EQ(first.decisionCase, Case::recorded);
    EXPECT_EQ(first.record->operation, HelperLifecycleOperation::install);
    EXPECT_EQ(first.record->idempotencyKey, "install-key-1");
    EXPECT_TRUE(first.record->classification.isVerifiedExactPostOperationState());
    EXPECT_EQ(first.record->evidenceHeadDigest, run.chain().headDigest());
    EXPECT_EQ(first.record->persistedByteCount, static_cast<std::int64_t>(directory.readState().size()));

    // The expected replay is the first decision with only the case and the byte count changed, so
    // a difference in any other member fails the comparison.
    auto replay = first;
    replay.decisionCase = Case::replayed;
    replay.record->persistedByteCount.reset();
    EXPECT_EQ(recordOn(run, *store), replay);

    const auto other = otherExecution();
    const auto conflict = recordOn(other, *store);
    ASSERT_EQ(conflict.decisionCase, Case::conflict);
    EXPECT_EQ(conflict.conflict,
              (HelperLifecycleDurableExecutionConflict{HelperLifecycleOperation::install, "install-key-1",
                                                       run.chain().headDigest(), other.chain().headDigest()}));
    // The conflict must leave the first chain in place.
    EXPECT_EQ(store->readTestingChain().value(), run.chain());
}

TEST(HelperLifecycleDurableExecutionCoordinator, StoreFailuresBecomeUncertainty) {
    const auto run = execution();
    {
        // A lock held by another process: nothing is read or written.
        EvidenceDirectory directory;
        // The store is made before the child exists, so the held lock meets the coordinator's read
        // and not the store's creation.
        auto store = directory.store();
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            // The child opens the lock file itself because flock belongs to the open file
            // description; a descriptor inherited over fork would share the parent's lock instead
            // of competing with it.
            const int lock = ::open(directory.lockPath().c_str(), O_RDONLY);
            ::flock(lock, LOCK_EX);
            (void)::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        // Blocks until the child has written its byte, which it does after flock returns, so the
        // lock is taken before the coordinator runs.
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        // The child lets go only when it is killed below, so this call returns only if the store
        // gives up on a held lock.
        const auto decision = recordOn(run, *store);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        ::close(ready[0]);
        ::close(ready[1]);
        EXPECT_EQ(decision.uncertainty, Uncertainty::storedEvidenceUnavailable);
        EXPECT_FALSE(EvidenceDirectory::exists(directory.statePath()));
    }
    {
        EvidenceDirectory directory;
        // Unreadable state is not missing state: the coordinator must stop at the read and not
        // publish over it.
        directory.writeState("not a chain\n");
        EXPECT_EQ(recordOn(run, *directory.store()).uncertainty, Uncertainty::storedEvidenceUnavailable);
    }
    {
        EvidenceDirectory directory;
        FaultInjectingFileCalls calls;
        auto store = directory.store(calls);
        // Armed after the store is made. The read still reports that no chain is stored, and the
        // failure then hits the publication.
        calls.failCall(FileCall::renameat);
        EXPECT_EQ(recordOn(run, *store).uncertainty, Uncertainty::evidencePublicationUnavailable);
    }
}

// A store whose publication names another head than it was given.
class MisreportingStore final : public HelperLifecycleExecutionEvidencePersisting {
public:
    Result<HelperLifecycleExecutionEvidenceChain, HelperLifecycleExecutionEvidenceStoreFailure>
    readLifecycleExecutionEvidenceChain() override {
        // Missing state is the one read failure that sends the coordinator on to publish.
        return fail(HelperLifecycleExecutionEvidenceStoreFailure(StoreError::missingState));
    }
    Result<HelperLifecycleExecutionEvidenceStoreReceipt, HelperLifecycleExecutionEvidenceStoreFailure>
    publishLifecycleExecutionEvidenceChain(const HelperLifecycleExecutionEvidenceChain&) override {
        // Reports success with a fixed digest, whatever chain was passed in.
        return HelperLifecycleExecutionEvidenceStoreReceipt{digestOf('f'), 10};
    }
};

TEST(HelperLifecycleDurableExecutionCoordinator, AReceiptForAnotherHeadIsNotRecorded) {
    MisreportingStore store;
    EXPECT_EQ(recordOn(execution(), store).uncertainty, Uncertainty::evidencePublicationUnavailable);
}

// Two executions of one key both read "no chain"; the second to publish must
// not overwrite the first one's chain nor report it recorded.
TEST(HelperLifecycleDurableExecutionCoordinator, TheLaterOfTwoRacingExecutionsIsAConflict) {
    EvidenceDirectory directory;
    FaultInjectingFileCalls slowCalls;
    auto slowStore = directory.store(slowCalls);
    auto fastStore = directory.store();
    const auto slow = execution();
    const auto fast = otherExecution();
    // Filled from within the slow execution's own file call, so the race runs on one thread in the
    // same order each time.
    std::optional<HelperLifecycleDurableExecutionDecision> fastDecision;
    // The slow execution's calls: the store's creation opened the lock once,
    // its read a second time; the third opening starts its publication.
    slowCalls.beforeCall(FileCall::openat, [&] { fastDecision = recordOn(fast, *fastStore); }, 3);

    // The slow read finds nothing, the fast chain is stored as the slow publication begins, the
    // store refuses the slow chain, and the second read yields the fast one to compare with.
    const auto slowDecision = recordOn(slow, *slowStore);
    ASSERT_TRUE(fastDecision);
    EXPECT_EQ(fastDecision->decisionCase, Case::recorded);
    ASSERT_EQ(slowDecision.decisionCase, Case::conflict);
    EXPECT_EQ(slowDecision.conflict->existingEvidenceHeadDigest, fast.chain().headDigest());
    EXPECT_EQ(slowDecision.conflict->candidateEvidenceHeadDigest, slow.chain().headDigest());
    // Read through a newly made store, so the answer comes from the directory and not from either
    // racing store.
    EXPECT_EQ(directory.store()->readTestingChain().value(), fast.chain());
}

}  // namespace
}  // namespace vesk
