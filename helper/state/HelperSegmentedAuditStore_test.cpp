/*
 * Runs the segmented audit store against real temporary directories and checks receipts, failure
 * kinds and what stays on disk. The fixture builds one deterministic trail of 200 heartbeats, and
 * its helpers feed that trail to short-lived store objects, so state carries over between steps
 * only through the directory and the process-wide memory of uncertain directories. Because of that
 * memory, what a restart would find is asked of a separate probe process. Wrapped file calls
 * record the order of system calls or make a chosen one fail. The parameterised suite at the end
 * combines both: it breaks an operation at a numbered call, then has the probe judge the directory
 * left behind.
 */
#include "helper/state/HelperSegmentedAuditStore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/ForkingProbe.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/state/testing/StateBuilder.hpp"

namespace vesk {
namespace {

using testing::StateBuilder;
using F = HelperAuditSegmentStorageFailure;
namespace fs = std::filesystem;

// Turns success into an empty optional, which compares unequal to every failure, so one EXPECT_EQ
// checks both that a call failed and how.
template <class T>
std::optional<F> failureOf(const AuditResult<T>& result) {
    if (result) return std::nullopt;
    return result.error();
}

// What `verify` gives in a fresh process, which holds none of this process's
// uncertain directories, for each directory in turn: "records <n>" or
// "failure <name>". One child of the one probe process this test starts
// verifies them all (its registry keeps each directory apart).
std::vector<std::string> verifiedInFreshProcess(const std::vector<std::string>& directories) {
    // A function-local static, so the probe is started by the first call and reused by later ones
    // in this process.
    static testing::ForkingProbe probe("helper-state-probe");
    std::vector<std::string> arguments = {"verify"};
    arguments.insert(arguments.end(), directories.begin(), directories.end());
    auto outcome = probe.run(arguments);
    // The size check lets callers index the answer by directory. When the probe itself fails, each
    // directory gets "no probe", a text that none of the expectations accepts.
    if (!outcome.exited || outcome.code != 0 || outcome.output.size() != directories.size())
        return std::vector<std::string>(directories.size(), "no probe");
    // A member of a local variable is not moved implicitly on return, hence the explicit move.
    return std::move(outcome.output);
}

// Taking front() needs no check, because the vector form returns one string for each directory
// even when the probe fails.
std::string verifiedInFreshProcess(const std::string& directory) {
    return verifiedInFreshProcess(std::vector<std::string>{directory}).front();
}

// The builder b must stay declared before scope, trail and snapshot: members are initialised in
// declaration order and these three are computed from it.
class AuditStoreTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory root;
    StateBuilder b;
    HelperAuditSegmentScope scope = b.scope();
    // Indexes are one behind heartbeat numbers: trail[0] is heartbeat 1 and trail[63] is heartbeat
    // 64, the last of segment 0. The 200 heartbeats make three full segments and 8 records of a
    // fourth.
    std::vector<HeartbeatAuditEvidence> trail = b.heartbeats(200);
    AuditChainHead snapshot = b.binding().terminalAudit;

    // Each call makes a new store object, so a test that passes with it cannot depend on anything
    // remembered in the object.
    HelperSegmentedAuditStore store() { return HelperSegmentedAuditStore(root.path()); }
    // Starts from heartbeat 1 each time. Records already stored just return their receipts, so a
    // second call with a larger h extends the trail. A failed ASSERT here leaves only this helper,
    // not the calling test.
    void appendThrough(std::uint64_t h) {
        for (std::uint64_t n = 1; n <= h; ++n) ASSERT_TRUE(store().append(trail[n - 1], scope)) << n;
    }
    // The expectation after h heartbeats. The latest sealed segment is h / 64 - 1: h = 64 and h =
    // 127 both give segment 0, h = 128 gives segment 1, and below 64 no segment is complete, so
    // there is no summary.
    HelperBoundedAuditCurrentExpectation current(std::uint64_t h) const {
        return {scope, snapshot, b.checkpoint(trail, h), h,
                h >= 64 ? std::optional(b.summaryReceipt(trail, h / 64 - 1)) : std::nullopt};
    }
    // The expectation for moving from h to h + 1. The new entry is trail[h] because indexes start
    // at zero, so h must stay below 200.
    HelperBoundedAuditRenewalExpectation renewal(std::uint64_t h) const {
        const auto c = current(h);
        return {c.scope, c.snapshotTerminalAudit, c.checkpoint, h, c.processSummary, trail[h]};
    }
    // Builds the trail through h with renewals, sealing each segment on the way.
    void renewThrough(std::uint64_t h) {
        // Also begins at the first heartbeat each time and relies on renewals of stored heartbeats
        // being answered as repeats.
        for (std::uint64_t n = 0; n < h; ++n) ASSERT_TRUE(store().renewBounded(renewal(n))) << n;
    }
};

TEST_F(AuditStoreTest, AppendChainsRecordsIntoSegmentsOfSixtyFour) {
    // Heartbeat 2 cannot open an empty directory; the first record has to be heartbeat 1.
    EXPECT_EQ(failureOf(store().append(trail[1], scope)), F::conflict);
    const auto first = store().append(trail[0], scope);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (HelperAuditAppendReceipt{0, 0, 1, AuditSegmentCodec::entryHash(trail[0]), trail[0].terminalAudit.hash}));
    EXPECT_EQ(store().append(trail[0], scope), first);
    // Directory order is unspecified, so reading the first name works only because the record is
    // the single file there.
    EXPECT_EQ(fs::directory_iterator(root.path())->path().filename(), AuditSegmentFiles::entryName(0, 0));
    // A rival for heartbeat 1 with another request. Its terminal hash is recomputed so that the
    // record is consistent in itself, which leaves the clash with the stored record as the reason
    // for the conflict.
    auto sameSequence = trail[0];
    sameSequence.requestHash = testing::digestOf("other");
    sameSequence.terminalAudit.hash = HelperHeartbeatAudit::hash(sameSequence.priorAudit.hash, sameSequence.requestHash, 1,
                                                                 sameSequence.lease.receiptMilliseconds,
                                                                 sameSequence.lease.deadlineMilliseconds);
    EXPECT_EQ(failureOf(store().append(sameSequence, scope)), F::conflict);
    // Heartbeat 3 while only heartbeat 1 is stored would leave a gap.
    EXPECT_EQ(failureOf(store().append(trail[2], scope)), F::conflict);

    // One record more than a segment holds: heartbeat 65 becomes entry 0 of segment 1, and its
    // receipt counts one record.
    appendThrough(65);
    const auto receipts = store().verify(scope);
    ASSERT_TRUE(receipts);
    ASSERT_EQ(receipts->size(), 65u);
    EXPECT_EQ(receipts->back(), (HelperAuditAppendReceipt{1, 0, 1, AuditSegmentCodec::entryHash(trail[64]),
                                                          trail[64].terminalAudit.hash}));
    std::ifstream tail(root.file(AuditSegmentFiles::entryName(1, 0)));
    const std::string tailFile((std::istreambuf_iterator<char>(tail)), {});
    // The first record of segment 1 names the terminal hash of heartbeat 64, which ties the two
    // segments together.
    EXPECT_NE(tailFile.find("\"priorSegmentTailHash\":\"" + trail[63].terminalAudit.hash + "\""), std::string::npos);

    // Segment 0 is complete but has no summary yet, so the summary chain is refused. Segment 1
    // holds one record and cannot be sealed.
    EXPECT_EQ(failureOf(store().verifySummaryChain(scope)), F::malformed);
    EXPECT_EQ(failureOf(store().sealCompletedSegment(scope, 1)), F::malformed);
    const auto sealed = store().sealCompletedSegment(scope, 0);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, b.summaryReceipt(trail, 0));
    EXPECT_EQ(store().sealCompletedSegment(scope, 0), sealed);
    EXPECT_EQ(store().verifySummaryChain(scope).value(), std::vector{*sealed});

    // A well-formed scope that differs in one hash does not match the stored records.
    auto otherScope = scope;
    otherScope.barrierHash = testing::digestOf("other-barrier");
    EXPECT_EQ(failureOf(store().verify(otherScope)), F::malformed);
    auto badScope = scope;
    // The same missing directory gives two different failures, which shows that the scope's form
    // is checked before the directory is opened.
    badScope.sessionHash[0] = 'A';
    EXPECT_EQ(failureOf(HelperSegmentedAuditStore("/nonexistent").verify(badScope)), F::malformed);
    EXPECT_EQ(failureOf(HelperSegmentedAuditStore("/nonexistent").verify(scope)), F::persistenceFailure);
}

TEST_F(AuditStoreTest, AnAppendedFileIsSyncedAndSealedBeforeTheDirectory) {
    testing::FaultInjectingFileCalls calls;
    ASSERT_TRUE(HelperSegmentedAuditStore(root.path(), calls).append(trail[0], scope));
    std::vector<std::string> steps;
    bool created = false;
    for (const auto& record : calls.records()) {
        // Recording starts with the first creating open, so the reads before it do not appear.
        // Closes are left out of the comparison.
        if (record.call == FileCall::openat && (record.flags & O_CREAT)) created = true;
        if (created && record.call != FileCall::close) steps.push_back(std::string(caseName(record.call)));
    }
    // The contents are written and synced before the second fchmod, that change is synced in turn,
    // and the directory is synced after the file. The lock call comes last, so the lock covers all
    // the steps before it.
    const std::vector<std::string> expected = {"openat", "fchmod", "fstat", "accessControlList", "write", "fsync",
                                               "fchmod", "fstat",  "fsync", "fsync",             "flock"};
    EXPECT_EQ(steps, expected);
}

TEST_F(AuditStoreTest, DamagedDirectoriesFailEveryWholeDirectoryOperation) {
    // A full, unsealed segment makes both appending heartbeat 65 and sealing segment 0 possible on
    // an undamaged directory, so their refusals below come from the damage.
    appendThrough(64);
    const auto entry = root.file(AuditSegmentFiles::entryName(0, 5));
    const std::string original = [&] {
        std::ifstream in(entry);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }();
    // The old name is removed first, since an ordinary user cannot reopen a 0400 file for writing
    // and a FIFO would stay a FIFO. Removing a name that is already gone does nothing.
    const auto rewrite = [&](const std::string& content, mode_t mode) {
        fs::remove(entry);
        std::ofstream(entry) << content;
        ::chmod(entry.c_str(), mode);
    };
    std::string edited = original;
    // The key with its two quotes and colon is 23 characters long (20 + 2 + 1), so the offset
    // lands on the first character of the value.
    edited[edited.find("\"deadlineMilliseconds\":") + 23] = '9';
    struct Case {
        const char* name;
        std::function<void()> damage;
        F expected;
    };
    // Damage to the set of records or to their contents is malformed. A file that cannot be taken
    // as a finished record is a persistenceFailure, and mode 0600 alone is enough for that, even
    // when the contents are complete.
    const Case cases[] = {
        {"a stray file", [&] { std::ofstream(root.file("notes.txt")) << "x"; }, F::malformed},
        {"an edited entry", [&] { rewrite(edited, 0400); }, F::malformed},
        {"a missing entry", [&] { fs::remove(entry); }, F::malformed},
        {"a partial write left at 0600", [&] { rewrite(original.substr(0, 40), 0600); }, F::persistenceFailure},
        {"a complete entry still at 0600", [&] { rewrite(original, 0600); }, F::persistenceFailure},
        {"a FIFO under an entry name", [&] { fs::remove(entry); ::mkfifo(entry.c_str(), 0400); }, F::persistenceFailure},
        {"an entry that is no JSON", [&] { rewrite("not json", 0400); }, F::persistenceFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        EXPECT_EQ(failureOf(store().verify(scope)), c.expected);
        EXPECT_EQ(failureOf(store().verifySummaryChain(scope)), c.expected);
        EXPECT_EQ(failureOf(store().append(trail[64], scope)), c.expected);
        EXPECT_EQ(failureOf(store().sealCompletedSegment(scope, 0)), c.expected);
        // Undoes whichever damage was done. The verify that follows proves the next case starts
        // from a whole directory, and also that these failures do not leave the directory refused
        // as uncertain.
        fs::remove(root.file("notes.txt"));
        rewrite(original, 0400);
        ASSERT_TRUE(store().verify(scope));
    }
}

TEST_F(AuditStoreTest, AMarkerKeepsTheDirectoryRefusedInThisProcessForGood) {
    testing::TemporaryDirectory own;
    HelperSegmentedAuditStore marked(own.path());
    ASSERT_TRUE(marked.append(trail[0], scope));
    const std::string marker = own.file(AuditSegmentFiles::transactionMarkerFilename);
    std::ofstream(marker) << AuditSegmentFiles::transactionMarkerData;
    // This refusal is also what makes the process remember the directory, which the checks after
    // the marker's removal depend on.
    EXPECT_EQ(failureOf(marked.verify(scope)), F::commitUncertain);
    EXPECT_EQ(verifiedInFreshProcess(own.path()), "failure commitUncertain");
    fs::remove(marker);
    EXPECT_EQ(failureOf(marked.append(trail[1], scope)), F::commitUncertain);
    // A trailing slash is another spelling of the same directory and must not get round the
    // refusal.
    EXPECT_EQ(failureOf(HelperSegmentedAuditStore(own.path() + "/").verify(scope)), F::commitUncertain);
    // The earlier answer for this path was a refusal; it does not carry over, because the probe
    // verifies in a new child on each run.
    EXPECT_EQ(verifiedInFreshProcess(own.path()), "records 1");
}

TEST_F(AuditStoreTest, AppendingProcessesAreSerialised) {
    std::vector<pid_t> children;
    for (int i = 0; i < 4; ++i) {
        const pid_t child = ::fork();
        if (child == 0) {
            // All four children send the same 24 heartbeats. Whichever comes second with a record
            // gets the receipt of the stored one, so each child succeeds and the trail ends with
            // 24 records, not 96. Leaving through _exit skips the exit handlers and buffered
            // output inherited from the parent.
            for (std::uint64_t n = 1; n <= 24; ++n)
                if (!HelperSegmentedAuditStore(root.path()).append(trail[n - 1], scope)) ::_exit(1);
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(store().verify(scope).value().size(), 24u);
}

TEST_F(AuditStoreTest, BoundedProofsAndRenewalsAcrossSegmentBoundaries) {
    // h = 0: nothing to read.
    testing::FaultInjectingFileCalls counting;
    const auto empty = HelperSegmentedAuditStore(root.path(), counting).proveBoundedCurrent(current(0));
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (HelperBoundedAuditCurrentProof{0, snapshot, std::nullopt}));
    for (const auto& record : counting.records()) EXPECT_NE(record.call, FileCall::read);
    // No segment can be complete at h = 0, so a summary claimed by the process contradicts the
    // checkpoint.
    auto withProcessSummary = current(0);
    withProcessSummary.processSummary = b.summaryReceipt(trail, 0);
    EXPECT_EQ(failureOf(store().proveBoundedCurrent(withProcessSummary)), F::malformed);

    renewThrough(63);
    EXPECT_FALSE(fs::exists(root.file(AuditSegmentFiles::summaryName(0))));
    // Heartbeat 64 completes segment 0, so this one renewal both appends the record and writes the
    // summary, and the marker is gone afterwards.
    const auto sealing = store().renewBounded(renewal(63));
    ASSERT_TRUE(sealing);
    EXPECT_EQ(sealing->sealedSummary, b.summaryReceipt(trail, 0));
    EXPECT_EQ(sealing->appendReceipt.recordCount, 64u);
    EXPECT_TRUE(fs::exists(root.file(AuditSegmentFiles::summaryName(0))));
    EXPECT_FALSE(fs::exists(root.file(AuditSegmentFiles::transactionMarkerFilename)));
    EXPECT_EQ(store().renewBounded(renewal(63)), sealing);  // a repeat writes nothing

    // Exactly on the boundary the open segment is empty, and the terminal audit is that of the
    // last sealed record.
    const auto at64 = store().proveBoundedCurrent(current(64));
    ASSERT_TRUE(at64);
    EXPECT_EQ(*at64, (HelperBoundedAuditCurrentProof{64, trail[63].terminalAudit, b.summaryReceipt(trail, 0)}));
    const auto next = store().renewBounded(renewal(64));
    ASSERT_TRUE(next);
    EXPECT_FALSE(next->sealedSummary);
    EXPECT_EQ(next->appendReceipt, (HelperAuditAppendReceipt{1, 0, 1, AuditSegmentCodec::entryHash(trail[64]),
                                                             trail[64].terminalAudit.hash}));
    EXPECT_EQ(store().proveBoundedCurrent(current(65)).value().terminalAudit, trail[64].terminalAudit);

    // Heartbeats 1 to 65 are already there and are answered as repeats; the new records start at
    // 66.
    renewThrough(127);
    // The bounded operations read one summary and the 63 records of the open
    // segment, however long the trail.
    const auto filesOpened = [](const testing::FaultInjectingFileCalls& calls) {
        std::pair<std::size_t, std::size_t> summariesAndEntries;
        for (const auto& record : calls.records()) {
            // Opens that create a file are the operation's own output, so only opens of existing
            // files are counted.
            if (record.call != FileCall::openat || (record.flags & O_CREAT)) continue;
            if (AuditSegmentFiles::summaryPosition(record.name)) ++summariesAndEntries.first;
            if (AuditSegmentFiles::position(record.name)) ++summariesAndEntries.second;
        }
        return summariesAndEntries;
    };
    testing::FaultInjectingFileCalls calls;
    ASSERT_TRUE(HelperSegmentedAuditStore(root.path(), calls).renewBounded(renewal(127)));
    // With h = 127, segment 0 is covered by its summary and 127 - 64 = 63 records are open.
    // Heartbeat 128 and the summary of segment 1 are created here, so they do not count.
    EXPECT_EQ(filesOpened(calls), (std::pair<std::size_t, std::size_t>{1, 63}));
    testing::FaultInjectingFileCalls proving;
    ASSERT_TRUE(HelperSegmentedAuditStore(root.path(), proving).proveBoundedCurrent(current(127)));
    // Heartbeat 128 and the second summary are on disk by now, yet a proof for h = 127 opens the
    // same 1 and 63 files.
    EXPECT_EQ(filesOpened(proving), (std::pair<std::size_t, std::size_t>{1, 63}));
    ASSERT_TRUE(store().verifySummaryChain(scope));
    EXPECT_EQ(store().verifySummaryChain(scope)->size(), 2u);
    // Records past h are not looked at.
    EXPECT_TRUE(store().proveBoundedCurrent(current(100)));
}

TEST_F(AuditStoreTest, RenewalRefusalsComeBeforeAnythingIsWritten) {
    renewThrough(3);
    auto wrongSequence = renewal(3);
    // After three heartbeats the entry must be heartbeat 4; trail[4] is heartbeat 5.
    wrongSequence.entry = trail[4];
    EXPECT_EQ(failureOf(store().renewBounded(wrongSequence)), F::malformed);
    auto wrongHead = renewal(3);
    // The checkpoint still describes three heartbeats, so a stated count of two disagrees with it.
    wrongHead.expectedHeartbeatSequence = 2;
    EXPECT_EQ(failureOf(store().renewBounded(wrongHead)), F::malformed);
    auto otherSummary = current(0);
    otherSummary.checkpoint.scopeHash = testing::digestOf("x");
    EXPECT_EQ(failureOf(store().proveBoundedCurrent(otherSummary)), F::malformed);
    // A repeat of the last renewal with another entry is a conflict.
    auto clash = renewal(2);
    // Heartbeat 3 is already stored. The hash is recomputed for sequence 3, so the entry is sound
    // in itself and differs from the stored one only by its request.
    clash.entry.requestHash = testing::digestOf("clash");
    clash.entry.terminalAudit.hash = HelperHeartbeatAudit::hash(clash.entry.priorAudit.hash, clash.entry.requestHash, 3,
                                                                clash.entry.lease.receiptMilliseconds,
                                                                clash.entry.lease.deadlineMilliseconds);
    EXPECT_EQ(failureOf(store().renewBounded(clash)), F::conflict);
    // Besides the count, this shows that none of the refusals left the directory uncertain.
    EXPECT_EQ(store().verify(scope).value().size(), 3u);
}

TEST_F(AuditStoreTest, ARenewalThatFailsUnderItsMarkerIsUncertainEverywhere) {
    renewThrough(2);
    // Find the create of the successor's file in a dry run on a copy.
    std::size_t successorCreate = 0;
    {
        // The dry run needs its own copy, since a successful renewal would already store heartbeat
        // 3 in the real directory.
        testing::TemporaryDirectory copy;
        fs::copy(root.path(), copy.path());
        testing::FaultInjectingFileCalls dry;
        ASSERT_TRUE(HelperSegmentedAuditStore(copy.path(), dry).renewBounded(renewal(2)));
        // Call numbers start at one, hence i + 1, and zero means the create was not found.
        for (std::size_t i = 0; i < dry.records().size() && successorCreate == 0; ++i)
            if (dry.records()[i].call == FileCall::openat && (dry.records()[i].flags & O_CREAT) &&
                dry.records()[i].name == AuditSegmentFiles::entryName(0, 2))
                successorCreate = i + 1;
    }
    ASSERT_NE(successorCreate, 0u);
    testing::FaultInjectingFileCalls calls;
    // The number from the copy fits here because both directories hold the same files and get the
    // same renewal.
    calls.failCallNumber(successorCreate);
    EXPECT_EQ(failureOf(HelperSegmentedAuditStore(root.path(), calls).renewBounded(renewal(2))), F::commitUncertain);
    EXPECT_TRUE(fs::exists(root.file(AuditSegmentFiles::transactionMarkerFilename)));
    EXPECT_EQ(failureOf(store().proveBoundedCurrent(current(2))), F::commitUncertain);
    EXPECT_EQ(verifiedInFreshProcess(root.path()), "failure commitUncertain");
    // Once an operator removes the marker, a fresh process finds the trail as it was.
    fs::remove(root.file(AuditSegmentFiles::transactionMarkerFilename));
    // The failed create added no record, so both earlier heartbeats are still there and nothing
    // else.
    EXPECT_EQ(verifiedInFreshProcess(root.path()), "records 2");
    EXPECT_EQ(failureOf(store().verify(scope)), F::commitUncertain);
}

TEST_F(AuditStoreTest, TopologyIsTheWholeExpectedTrail) {
    EXPECT_EQ(failureOf(store().verifyTopology({scope, snapshot, b.reference(trail, 1), std::nullopt})), F::malformed);
    appendThrough(64);
    // A complete segment without its summary is not an acceptable trail, even when the caller
    // expects no summary.
    EXPECT_EQ(failureOf(store().verifyTopology({scope, snapshot, b.reference(trail, 64), std::nullopt})), F::malformed);
    ASSERT_TRUE(store().sealCompletedSegment(scope, 0));
    appendThrough(66);
    const auto topology = store().verifyTopology({scope, snapshot, b.reference(trail, 66), b.summary(trail, 0)});
    ASSERT_TRUE(topology);
    EXPECT_EQ(*topology, (HelperVerifiedAuditTopology{66, trail[65].terminalAudit}));
    // Heartbeat 66 is stored but not expected. Unlike the bounded proof, which ignores later
    // records, this check fails on it.
    EXPECT_EQ(failureOf(store().verifyTopology({scope, snapshot, b.reference(trail, 65), b.summary(trail, 0)})),
              F::malformed);
    auto otherSnapshot = snapshot;
    otherSnapshot.sequence += 1;
    EXPECT_EQ(failureOf(store().verifyTopology({scope, otherSnapshot, b.reference(trail, 66), b.summary(trail, 0)})),
              F::malformed);
}

// After an operation fails at call n, a new process finds the directory whole
// (the operation did all or nothing), unreadable for a file left partial
// (persistenceFailure, never a shorter trail), or uncertain under the marker.
// One test an operation, so that the four can run side by side.
class AuditStoreFaultTest : public AuditStoreTest, public ::testing::WithParamInterface<int> {};

TEST_P(AuditStoreFaultTest, FailingEachCallOfTheOperationInTurn) {
    struct Operation {
        const char* name;
        std::uint64_t prepared;  // heartbeats renewed before
        // Runs the operation on the given store and tells whether it reported success.
        std::function<bool(HelperSegmentedAuditStore&)> run;
        // What the probe should count after a success. Sealing adds no record, so its count stays
        // at 64.
        std::uint64_t recordsAfter;
    };
    const Operation operations[] = {
        {"append", 5, [&](auto& s) { return s.append(trail[5], scope).ok(); }, 6},
        {"seal", 64, [&](auto& s) { return s.sealCompletedSegment(scope, 0).ok(); }, 64},
        {"renewal", 5, [&](auto& s) { return s.renewBounded(renewal(5)).ok(); }, 6},
        {"sealing renewal", 63, [&](auto& s) { return s.renewBounded(renewal(63)).ok(); }, 64},
    };
    {
        const Operation& operation = operations[GetParam()];
        testing::TemporaryDirectory prepared;
        HelperSegmentedAuditStore preparing(prepared.path());
        // Plain appends do not seal, so the 64 records prepared for "seal" still lack their
        // summary.
        for (std::uint64_t n = 0; n < operation.prepared; ++n) ASSERT_TRUE(preparing.append(trail[n], scope));
        const auto copyOfPrepared = [&](const testing::TemporaryDirectory& target) {
            fs::copy(prepared.path(), target.path());
        };
        std::size_t callCount = 0;
        std::size_t firstWrite = 0;
        {
            testing::TemporaryDirectory measure;
            copyOfPrepared(measure);
            testing::FaultInjectingFileCalls counting;
            HelperSegmentedAuditStore measured(measure.path(), counting);
            ASSERT_TRUE(operation.run(measured)) << operation.name;
            callCount = counting.records().size();
            // Keeps the one-based number of the first call that creates a file; the search stops
            // at the first match.
            for (std::size_t i = 0; i < callCount && firstWrite == 0; ++i)
                if (counting.records()[i].flags & O_CREAT) firstWrite = i + 1;
        }
        // Every call from the first write on; of the many reads before it
        // (which can only make the operation give up untouched) every 29th.
        // Each point fails in its own copy; the copies are then verified
        // together in one fresh process.
        struct Point {
            std::size_t failing;
            std::unique_ptr<testing::TemporaryDirectory> directory;
            bool succeeded;
        };
        std::vector<Point> points;
        for (std::size_t n = 1; n <= callCount; n += n < firstWrite ? 29 : 1) {
            // Held by pointer so that the copy outlives this loop; the probe reads it only after
            // all points have run.
            auto each = std::make_unique<testing::TemporaryDirectory>();
            copyOfPrepared(*each);
            testing::FaultInjectingFileCalls calls;
            calls.failCallNumber(n);
            HelperSegmentedAuditStore faulty(each->path(), calls);
            // An operation may report success although one of its calls failed, so the outcome is
            // kept and judged separately below.
            const bool succeeded = operation.run(faulty);
            points.push_back({n, std::move(each), succeeded});
        }
        std::vector<std::string> directories;
        for (const auto& point : points) directories.push_back(point.directory->path());
        // This process may already refuse some of the copies as uncertain, so only a fresh one can
        // tell what is on disk.
        const auto verifiedEach = verifiedInFreshProcess(directories);
        const std::string whole = "records " + std::to_string(operation.recordsAfter);
        const std::string untouched = "records " + std::to_string(operation.prepared);
        for (std::size_t i = 0; i < points.size(); ++i) {
            SCOPED_TRACE(std::string(operation.name) + " failing call " + std::to_string(points[i].failing));
            const std::string& verified = verifiedEach[i];
            // A reported success must be fully on disk. For "append" that means "records 6".
            if (points[i].succeeded) {
                EXPECT_EQ(verified, whole);
            } else {
                // A reported failure may still have completed its work, so both counts are
                // accepted: 5 or 6 records for "append". Any other count, a malformed directory or
                // a missing probe answer fails the test.
                const bool fine = verified == whole || verified == untouched || verified == "failure persistenceFailure" ||
                                  verified == "failure commitUncertain";
                EXPECT_TRUE(fine) << verified;
            }
        }
    }
}

// The names follow the order of the operations array, which the parameter indexes too. GoogleTest
// allows no spaces in them, hence "SealingRenewal".
std::string operationName(const ::testing::TestParamInfo<int>& info) {
    static const char* const names[] = {"Append", "Seal", "Renewal", "SealingRenewal"};
    return names[info.param];
}

// The upper bound is exclusive, so the parameters are 0 to 3; a new operation needs a wider range
// and a name of its own.
INSTANTIATE_TEST_SUITE_P(AppendSealAndRenewal, AuditStoreFaultTest, ::testing::Range(0, 4), operationName);

}  // namespace
}  // namespace vesk
