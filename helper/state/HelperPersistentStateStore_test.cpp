/*
 * Runs the state store against real temporary directories and checks both the result it returns
 * and the files it leaves behind. Helper functions build expected results and stage files, and a
 * fixture opens a new store for each of its operations, so that what is seen comes from disk
 * alone. The later tests break a commit or a bootstrap at one file call after another, first by a
 * failing call and then by killing a child process, until a run gets through untouched. After each
 * break a new store must find a state the protocol allows.
 */
#include "helper/state/HelperPersistentStateStore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/ForkingProbe.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/state/StateEnvelope.hpp"
#include "helper/state/testing/StateBuilder.hpp"

namespace vesk {
namespace {

using testing::digestOf;
using testing::StateBuilder;
namespace fs = std::filesystem;

// Builds the whole expected result, with the emergency isolation flag set, so an equality check
// covers the isolation as well as the reason.
PersistentStateResult sealedWith(ManualRecoveryReason reason) {
    return PersistentStateResult::sealed(ManualRecoveryState::sealed(reason, true));
}
PersistentStateBootstrapResult bootstrapSealedWith(ManualRecoveryReason reason) {
    return PersistentStateBootstrapResult::sealed(ManualRecoveryState::sealed(reason, true));
}

PersistentHelperState quiescentState(int k) { return StateBuilder::quiescentAfter(k); }

// Gives a set, so the order in which the directory lists its entries does not matter. Comparing
// the full set also catches a marker or staged file left behind, which a check for one name would
// miss.
std::set<std::string> names(const std::string& directory) {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(directory)) found.insert(entry.path().filename().string());
    return found;
}

// The mode is set by a separate chmod because the umask can narrow the mode of a new file, and
// truncating an existing file keeps the mode it had. The default of 0600 is what the store
// demands, so a test that wants only bad content gets a file that is otherwise acceptable.
void writeFile(const std::string& path, std::string_view content, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(), static_cast<std::streamsize>(content.size()));
    ::chmod(path.c_str(), mode);
}

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch and not as an exception.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Zero means the command ran and succeeded. Its output is dropped, so the status is the only thing
// a caller can go by.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class StateStoreTest : public ::testing::Test {
protected:
    testing::TemporaryDirectory root;
    // Initialized from root, so it must stay declared after it: members are initialized in the
    // order of their declaration.
    std::string dir = root.path();
    std::string file(const char* name) const { return dir + "/" + name; }
    // A new store for each call acts like a restarted helper: no fault schedule and no persist
    // count carries over from an earlier step.
    PersistentStateResult load() { return HelperPersistentStateStore(dir).load(0); }
    PersistentStateBootstrapResult bootstrap() { return HelperPersistentStateStore(dir).bootstrapCanonicalQuiescentState(); }
    // The ASSERT returns from this function only. A failed store marks the test as failed, but the
    // calling test goes on with its next line.
    void store(const PersistentHelperState& state) {
        ASSERT_EQ(HelperPersistentStateStore(dir).persist(state), PersistentStateResult::ready(state));
    }
};

TEST_F(StateStoreTest, CommitBootstrapAndLoadOfAnEmptyDirectory) {
    // An empty directory is sealed as missing state: load never creates the first state, only
    // bootstrap or persist does.
    EXPECT_EQ(load(), sealedWith(ManualRecoveryReason::missingState));
    EXPECT_EQ(bootstrap(), PersistentStateBootstrapResult::initialized(canonicalQuiescentState()));
    // The second bootstrap finds exactly the state the first one wrote, so it reports this and
    // succeeds without a new initialization.
    EXPECT_EQ(bootstrap(), PersistentStateBootstrapResult::alreadyInitialized(canonicalQuiescentState()));
    EXPECT_EQ(names(dir), std::set<std::string>{"state.json"});
    EXPECT_EQ(fs::status(file("state.json")).permissions(), fs::perms(0600));
    EXPECT_EQ(load(), PersistentStateResult::ready(canonicalQuiescentState()));

    store(quiescentState(2));
    EXPECT_EQ(names(dir), std::set<std::string>{"state.json"});
    EXPECT_EQ(load(), PersistentStateResult::ready(quiescentState(2)));
    // Another receipt time must give the same result, since the stored state alone decides.
    EXPECT_EQ(HelperPersistentStateStore(dir).load(123456789), load());
    // State 2 is valid and loads as ready, yet bootstrap accepts only the canonical state. It must
    // refuse here and not reset the progress already stored.
    EXPECT_EQ(bootstrap(), bootstrapSealedWith(ManualRecoveryReason::restartUncertain));

    // A persist into a directory that holds nothing makes the file by the rename.
    testing::TemporaryDirectory other;
    EXPECT_EQ(HelperPersistentStateStore(other.path()).persist(quiescentState(1)),
              PersistentStateResult::ready(quiescentState(1)));
    EXPECT_EQ(names(other.path()), std::set<std::string>{"state.json"});
}

TEST_F(StateStoreTest, LoadDecidesWhetherARestartedHelperMayGoOn) {
    const StateBuilder b;
    PersistentHelperState sealed = canonicalQuiescentState();
    // A seal that was itself stored must come back with its own reason, clockRegression, and not
    // be turned into a general restart reason.
    sealed.manualRecovery = ManualRecoveryState::sealed(ManualRecoveryReason::clockRegression, true);
    const PersistentHelperState expired = StateBuilder::expired(b.snapshotBound(3));
    struct Case {
        PersistentHelperState stored;
        PersistentStateResult expected;
    };
    // The order matters after the loop: each case replaces the state of the one before, so the
    // sealed state in the last row is what stays on disk for the final check.
    const Case cases[] = {
        {b.preSnapshot(), sealedWith(ManualRecoveryReason::restartUncertain)},
        {b.snapshotBound(65), sealedWith(ManualRecoveryReason::restartUncertain)},
        {expired, PersistentStateResult::expired(*expired.expiryEvidence)},
        {sealed, sealedWith(ManualRecoveryReason::clockRegression)},
    };
    for (const auto& c : cases) {
        store(c.stored);
        EXPECT_EQ(load(), c.expected);
    }
    // A state that breaks a rule is never written.
    PersistentHelperState withLease = canonicalQuiescentState();
    // The canonical state has no session to go with a lease, so adding one is enough to make
    // validation refuse it.
    withLease.lease = LeaseReceiptEvidence{1, 2};
    EXPECT_EQ(HelperPersistentStateStore(dir).persist(withLease), sealedWith(ManualRecoveryReason::malformedState));
    // Still the seal from the last case of the loop, which shows that the refused persist left the
    // stored state alone.
    EXPECT_EQ(load(), sealedWith(ManualRecoveryReason::clockRegression));
}

// A state that validates but whose file is larger than any load reads (a full
// replay ledger of completed sessions with long tokens) is refused before
// anything is written: the stored state stays and still loads.
TEST_F(StateStoreTest, AStateWhoseFileNoLoadCouldReadIsNeverWritten) {
    PersistentHelperState full = canonicalQuiescentState();
    for (int i = 0; i < PersistentHelperState::maximumReplayEntries; ++i) {
        // Each token has at least 122 characters (120, a dash and the index) and appears four
        // times in its receipt, so an entry brings 488 or more characters of tokens before its
        // digests are counted.
        const std::string token = std::string(120, 't') + "-" + std::to_string(i);
        full.replayLedger.push_back({digestOf("key-" + std::to_string(i)), digestOf("request-" + std::to_string(i)),
                                     ReplayDisposition::terminalCompleted,
                                     PersistedBeginSessionReceipt{token, token, digestOf("key"), digestOf("request"), token,
                                                                  token, digestOf("transport"), 2, {1000, 31000},
                                                                  digestOf("audit"), 1}});
    }
    // Needed to tell two refusals apart: a broken rule and an oversized file both give
    // malformedState. With validation known to pass, the refusal below can only come from the
    // size.
    ASSERT_TRUE(StateEnvelope::validate(full).ok());
    store(quiescentState(2));
    const std::string before = readFile(file("state.json"));
    EXPECT_EQ(HelperPersistentStateStore(dir).persist(full), sealedWith(ManualRecoveryReason::malformedState));
    EXPECT_TRUE(readFile(file("state.json")) == before);  // a mismatch would print 70 KB
    EXPECT_EQ(names(dir), std::set<std::string>{"state.json"});
    EXPECT_EQ(load(), PersistentStateResult::ready(quiescentState(2)));
}

TEST_F(StateStoreTest, PlantedFaultsLeaveTheMarkerAndEveryLaterOperationRefuses) {
    store(quiescentState(1));
    // The count belongs to this store object, so all three calls must go through it. Call 1 (state
    // 70) is refused by validation, call 2 (state 2) commits, and call 3 (state 3) meets the
    // fault.
    HelperPersistentStateStore renameFault(dir, PersistenceFaultSchedule::nthPersist(3, PersistenceFault::failAfterRename));
    // A call refused by validation still counts.
    EXPECT_EQ(renameFault.persist(quiescentState(70)), sealedWith(ManualRecoveryReason::malformedState));
    EXPECT_EQ(renameFault.persist(quiescentState(2)), PersistentStateResult::ready(quiescentState(2)));
    EXPECT_EQ(renameFault.persist(quiescentState(3)), sealedWith(ManualRecoveryReason::persistenceFailure));
    EXPECT_EQ(names(dir), (std::set<std::string>{"state.json", "state.pending"}));
    // The fault comes after the rename, so state.json already holds state 3 although persist
    // reported a failure. The marker that stayed is what keeps a later load from taking this state
    // as committed.
    EXPECT_EQ(StateEnvelope::decode(readFile(file("state.json"))).value(), quiescentState(3));
    EXPECT_EQ(readFile(file("state.pending")), "pending");
    EXPECT_EQ(load(), sealedWith(ManualRecoveryReason::commitUncertain));
    EXPECT_EQ(HelperPersistentStateStore(dir).persist(quiescentState(4)), sealedWith(ManualRecoveryReason::commitUncertain));
    EXPECT_EQ(bootstrap(), bootstrapSealedWith(ManualRecoveryReason::commitUncertain));

    testing::TemporaryDirectory second;
    HelperPersistentStateStore(second.path()).persist(quiescentState(1));
    HelperPersistentStateStore creationFault(second.path(), PersistenceFault::failAfterNextCreation);
    EXPECT_EQ(creationFault.persist(quiescentState(2)), sealedWith(ManualRecoveryReason::persistenceFailure));
    EXPECT_EQ(names(second.path()), (std::set<std::string>{"state.json", "state.next", "state.pending"}));
    // Marker and staged file are both present here, and the marker decides the reason. Only once
    // it is removed below does the staged file give a reason of its own.
    EXPECT_EQ(HelperPersistentStateStore(second.path()).load(0), sealedWith(ManualRecoveryReason::commitUncertain));

    // A staged file without a marker is a stale candidate.
    fs::remove(second.path() + "/state.pending");
    HelperPersistentStateStore staged(second.path());
    EXPECT_EQ(staged.load(0), sealedWith(ManualRecoveryReason::staleNextCandidate));
    EXPECT_EQ(staged.persist(quiescentState(3)), sealedWith(ManualRecoveryReason::staleNextCandidate));
    EXPECT_EQ(staged.bootstrapCanonicalQuiescentState(), bootstrapSealedWith(ManualRecoveryReason::staleNextCandidate));
}

TEST_F(StateStoreTest, UnsafeDirectoriesAndFilesAreRefused) {
    store(quiescentState(1));
    // Takes one path through all three operations, because each opens the directory afresh and has
    // to refuse it by itself.
    const auto expectUnsafeEverywhere = [](const std::string& path) {
        HelperPersistentStateStore store(path);
        EXPECT_EQ(store.load(0), sealedWith(ManualRecoveryReason::unsafePath));
        EXPECT_EQ(store.persist(quiescentState(1)), sealedWith(ManualRecoveryReason::unsafePath));
        EXPECT_EQ(store.bootstrapCanonicalQuiescentState(), bootstrapSealedWith(ManualRecoveryReason::unsafePath));
    };
    SCOPED_TRACE("directories");
    testing::TemporaryDirectory links;
    fs::create_directory_symlink(dir, links.file("link"));
    expectUnsafeEverywhere(links.file("link"));
    fs::create_directory(links.file("real"));
    // Puts the link in the middle of the path. The last component, state, is a real directory with
    // mode 0700, so only the walk over each component can find the link.
    fs::create_directory_symlink(links.file("real"), links.file("via"));
    fs::create_directory(links.file("real/state"));
    ::chmod(links.file("real/state").c_str(), 0700);
    expectUnsafeEverywhere(links.file("via/state"));
    // Leads back to the same acceptable directory, but by way of a parent step, which is refused
    // even though no link is involved.
    expectUnsafeEverywhere(dir + "/../" + fs::path(dir).filename().string());
    expectUnsafeEverywhere("relative/path");
    expectUnsafeEverywhere("/");
    expectUnsafeEverywhere(links.file("missing"));
    ::chmod(dir.c_str(), 0750);
    expectUnsafeEverywhere(dir);
    ::chmod(dir.c_str(), 0700);
    // Setting an ACL can fail where the tool or the file system has no support for it, and the
    // check is then skipped. The ACL must be removed again, or the load below would be refused.
    if (run("setfacl -m u:nobody:rx " + dir) == 0) {
        expectUnsafeEverywhere(dir);
        ASSERT_EQ(run("setfacl -b " + dir), 0);
    }
    // The same directory is accepted again once its mode and ACL are restored, so the refusals
    // above came from those attributes and not from its contents.
    EXPECT_EQ(load(), PersistentStateResult::ready(quiescentState(1)));

    const std::string state = file("state.json");
    const std::string bytes = readFile(state);
    struct Case {
        const char* name;
        std::function<void()> stage;
        ManualRecoveryReason expected;
    };
    // The first five cases keep the content and change what kind of file it is or who can reach
    // it, the rest keep an acceptable file and change its bytes. In the edited state, offset 16
    // from the start of the match is the digit 2 itself. Turning it into 3 leaves well-formed
    // text, so only the integrity check can notice.
    const Case cases[] = {
        {"other mode", [&] { ::chmod(state.c_str(), 0644); }, ManualRecoveryReason::unsafePath},
        {"a second hard link", [&] { fs::create_hard_link(state, root.file("other")); }, ManualRecoveryReason::unsafePath},
        {"a symbolic link", [&] { fs::rename(state, root.file("real")); fs::create_symlink(root.file("real"), state); },
         ManualRecoveryReason::unsafePath},
        {"a FIFO", [&] { fs::remove(state); ::mkfifo(state.c_str(), 0600); }, ManualRecoveryReason::unsafePath},
        {"an ACL", [&] { ASSERT_EQ(run("setfacl -m u:nobody:r " + state), 0); }, ManualRecoveryReason::unsafePath},
        {"cut short", [&] { writeFile(state, bytes.substr(0, bytes.size() / 2)); }, ManualRecoveryReason::malformedState},
        {"emptied", [&] { writeFile(state, ""); }, ManualRecoveryReason::malformedState},
        {"over 64 KiB", [&] { writeFile(state, std::string(70000, ' ')); }, ManualRecoveryReason::malformedState},
        {"an edited state", [&] { std::string edited = bytes; edited[edited.find("\"nextSequence\":\"2\"") + 16] = '3'; writeFile(state, edited); },
         ManualRecoveryReason::integrityMismatch},
        {"another schema", [&] { std::string edited = bytes; edited.replace(edited.find("state.v11"), 9, "state.v12"); writeFile(state, edited); },
         ManualRecoveryReason::unknownSchema},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the names first gives each case a new file. Otherwise writeFile would write
        // through the symbolic link of an earlier case, block on opening the FIFO, or keep an ACL
        // or second hard link on the old file.
        for (const auto& name : names(dir)) fs::remove(file(name.c_str()));
        fs::remove(root.file("other"));
        fs::remove(root.file("real"));
        writeFile(state, bytes);
        c.stage();
        EXPECT_EQ(load(), sealedWith(c.expected));
        // Bootstrap must give the same reason as load: a file it cannot accept is not treated as a
        // missing one and replaced.
        EXPECT_EQ(bootstrap(), bootstrapSealedWith(c.expected));
    }
    // A swap between the stat of the name and the stat of the opened file.
    for (const auto& name : names(dir)) fs::remove(file(name.c_str()));
    writeFile(state, bytes);
    // The twin has the same bytes and mode as the state file, so after the swap nothing but the
    // identity of the file can give it away.
    writeFile(root.file("twin"), bytes);
    testing::FaultInjectingFileCalls calls;
    calls.afterCall(FileCall::fstatat, [&] { fs::rename(root.file("twin"), state); }, 3);
    EXPECT_EQ(HelperPersistentStateStore(dir, calls).load(0), sealedWith(ManualRecoveryReason::unsafePath));
}

TEST_F(StateStoreTest, ConcurrentBootstrapsInitializeOnce) {
    // Sized before the threads start and never resized, so the references they hold stay valid.
    // Each thread writes only its own element, and the join comes before the results are read.
    std::vector<PersistentStateBootstrapResult> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results) threads.emplace_back([&] { result = bootstrap(); });
    for (auto& thread : threads) thread.join();
    const auto initialized = std::count(results.begin(), results.end(),
                                        PersistentStateBootstrapResult::initialized(canonicalQuiescentState()));
    const auto already = std::count(results.begin(), results.end(),
                                    PersistentStateBootstrapResult::alreadyInitialized(canonicalQuiescentState()));
    // Of six bootstraps exactly one may create the state, and the other five must find it
    // complete. A sealed result would lower one of the counts, for instance if a thread had read a
    // file still being written.
    EXPECT_EQ(initialized, 1);
    EXPECT_EQ(already, 5);
}

TEST_F(StateStoreTest, EverySyncComesBeforeTheStepThatReliesOnIt) {
    store(quiescentState(1));
    testing::FaultInjectingFileCalls calls;
    ASSERT_EQ(HelperPersistentStateStore(dir, calls).persist(quiescentState(2)),
              PersistentStateResult::ready(quiescentState(2)));
    std::vector<std::string> steps;
    for (const auto& record : calls.records()) {
        // Opens without O_CREAT, such as those of the directory, are left out, so the list holds
        // only calls that change something or make it durable.
        const bool creates = record.call == FileCall::openat && (record.flags & O_CREAT);
        if (creates) steps.push_back("create " + record.name);
        if (record.call == FileCall::write || record.call == FileCall::fsync || record.call == FileCall::renameat ||
            record.call == FileCall::unlinkat)
            steps.push_back(std::string(caseName(record.call)) + (record.name.empty() ? "" : " " + record.name));
    }
    // Eleven steps whose order is the point. If the rename could reach the disk before the marker,
    // a crash would leave no sign of an unfinished commit. If the marker went before the rename
    // was durable, the old state could return after a crash and look committed. A change to the
    // protocol has to change this list too.
    const std::vector<std::string> expected = {
        "create state.pending", "write", "fsync", "fsync",  // marker and the directory entry
        "create state.next",    "write", "fsync",           // the staged state
        "renameat state.json",  "fsync",                    // the rename is durable before the marker goes
        "unlinkat state.pending", "fsync"};
    EXPECT_EQ(steps, expected);
}

// After a commit fails at any call, a new store finds the old state, the
// new one once the marker is gone, or an uncertain commit: never a torn
// file and never the old state after a success.
void expectConsistentAfter(const std::string& dir, const PersistentHelperState& before,
                           const PersistentHelperState& after, bool reportedReady) {
    const auto loaded = HelperPersistentStateStore(dir).load(0);
    const auto present = names(dir);
    if (loaded == sealedWith(ManualRecoveryReason::commitUncertain)) {
        EXPECT_TRUE(present.contains("state.pending"));
        return;
    }
    EXPECT_FALSE(present.contains("state.pending"));
    // Without a success report both states are allowed. A break before the marker is created
    // leaves the old state, and one after the marker's removal leaves the new state. Any seal
    // other than commitUncertain fails here, so a staged file left without its marker is caught
    // too.
    if (reportedReady) {
        EXPECT_EQ(loaded, PersistentStateResult::ready(after));
    } else {
        EXPECT_TRUE(loaded == PersistentStateResult::ready(before) || loaded == PersistentStateResult::ready(after))
            << "kind " << static_cast<int>(loaded.kind);
    }
}

TEST_F(StateStoreTest, FailingEachCallOfACommitInTurn) {
    const testing::TemporaryDirectory prepared;
    ASSERT_EQ(HelperPersistentStateStore(prepared.path()).persist(quiescentState(1)).kind,
              PersistentStateResult::Kind::ready);
    // The loop has no fixed bound. It ends at the first n beyond the number of file calls a commit
    // makes, when nothing is injected, so calls added to the protocol later are covered without a
    // change here.
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        testing::TemporaryDirectory each;
        fs::copy(prepared.path(), each.path());
        // New in each round, so that its count of calls starts again and n means the same position
        // in each run.
        testing::FaultInjectingFileCalls calls;
        calls.failCallNumber(n);
        const auto result = HelperPersistentStateStore(each.path(), calls).persist(quiescentState(2));
        if (!calls.injected()) {
            EXPECT_EQ(result, PersistentStateResult::ready(quiescentState(2)));
            // Guards against a loop that ends too early: leaving it with n above 10 means that at
            // least ten calls were failed in turn.
            EXPECT_GT(n, 10u);
            break;
        }
        expectConsistentAfter(each.path(), quiescentState(1), quiescentState(2), result.kind == PersistentStateResult::Kind::ready);
    }
}

TEST_F(StateStoreTest, FailingEachCallOfABootstrapInTurn) {
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        testing::TemporaryDirectory each;
        testing::FaultInjectingFileCalls calls;
        calls.failCallNumber(n);
        const auto result = HelperPersistentStateStore(each.path(), calls).bootstrapCanonicalQuiescentState();
        if (!calls.injected()) {
            EXPECT_EQ(result, PersistentStateBootstrapResult::initialized(canonicalQuiescentState()));
            break;
        }
        // Uses the ordinary file calls, so this second bootstrap shows only what the broken first
        // one left on disk.
        const auto again = HelperPersistentStateStore(each.path()).bootstrapCanonicalQuiescentState();
        // Nothing made, the canonical state made, or a first write that was
        // cut, which is sealed and kept.
        const bool fine = again == PersistentStateBootstrapResult::initialized(canonicalQuiescentState()) ||
                          again == PersistentStateBootstrapResult::alreadyInitialized(canonicalQuiescentState()) ||
                          again == bootstrapSealedWith(ManualRecoveryReason::malformedState);
        EXPECT_TRUE(fine) << static_cast<int>(again.kind);
        // Once a bootstrap has reported success, a second one may not initialize again or find a
        // damaged file, even if a call failed on the way.
        if (result.kind == PersistentStateBootstrapResult::Kind::initialized) {
            EXPECT_EQ(again, PersistentStateBootstrapResult::alreadyInitialized(canonicalQuiescentState()));
        }
    }
}

// Runs one store operation in a fresh process (a child of the one probe
// process this test starts) with a hook that kills it just before file call
// `n` (no clean-up runs); true when the kill happened.
bool probeKilledBeforeCall(std::size_t n, const std::vector<std::string>& operation) {
    // Static, so the probe process is started at the first call and then serves each later run of
    // this test process.
    static testing::ForkingProbe probe("helper-state-probe");
    // For n = 3 and a commit of state 2 the probe gets: kill-before, 3, persist, the directory, 2.
    std::vector<std::string> arguments = {"kill-before", std::to_string(n)};
    arguments.insert(arguments.end(), operation.begin(), operation.end());
    const auto outcome = probe.run(arguments);
    // A child that exits with an error was not killed either. Without this check the callers would
    // take it for a completed run and end their loops early.
    EXPECT_TRUE(outcome.signal != 0 || (outcome.exited && outcome.code == 0)) << "probe did not run";
    return outcome.signal == SIGKILL;
}

TEST_F(StateStoreTest, ChildKilledBeforeEachCallOfACommit) {
    const testing::TemporaryDirectory prepared;
    ASSERT_EQ(HelperPersistentStateStore(prepared.path()).persist(quiescentState(1)).kind,
              PersistentStateResult::Kind::ready);
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        testing::TemporaryDirectory each;
        fs::copy(prepared.path(), each.path());
        const bool killed = probeKilledBeforeCall(n, {"persist", each.path(), "2"});
        // A child that was not killed counts as having reported success, so this last run must
        // show state 2. The check therefore comes before the break.
        expectConsistentAfter(each.path(), quiescentState(1), quiescentState(2), !killed);
        if (!killed) break;
    }
}

TEST_F(StateStoreTest, ChildKilledBeforeEachCallOfABootstrap) {
    for (std::size_t n = 1;; ++n) {
        SCOPED_TRACE(n);
        testing::TemporaryDirectory each;
        const bool killed = probeKilledBeforeCall(n, {"bootstrap", each.path()});
        const auto again = HelperPersistentStateStore(each.path()).bootstrapCanonicalQuiescentState();
        if (!killed) {
            EXPECT_EQ(again, PersistentStateBootstrapResult::alreadyInitialized(canonicalQuiescentState()));
            break;
        }
        // The same three outcomes as after a failing call, but here the store had no chance to run
        // its own error handling.
        const bool fine = again == PersistentStateBootstrapResult::initialized(canonicalQuiescentState()) ||
                          again == PersistentStateBootstrapResult::alreadyInitialized(canonicalQuiescentState()) ||
                          again == bootstrapSealedWith(ManualRecoveryReason::malformedState);
        EXPECT_TRUE(fine) << static_cast<int>(again.kind);
    }
}

TEST_F(StateStoreTest, ChildKilledAtARandomMomentOfACommitLoop) {
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 5; ++round) {
        testing::TemporaryDirectory each;
        // State 0 is stored first so that lastReported, which starts at 0, names a real state when
        // the kill comes before the first report.
        HelperPersistentStateStore(each.path()).persist(quiescentState(0));
        // Carries the child's progress. Bytes already in the pipe outlive the child, so the parent
        // can read them after the kill.
        int reports[2];
        ASSERT_EQ(::pipe(reports), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(reports[0]);
            HelperPersistentStateStore store(each.path());
            for (int k = 1; k < 64; ++k) {
                if (store.persist(quiescentState(k)).kind != PersistentStateResult::Kind::ready) ::_exit(1);
                const unsigned char done = static_cast<unsigned char>(k);
                // Sent only after persist has returned ready, so a number in the pipe stands for a
                // finished commit. The numbers stay below 64 and fit in one byte.
                if (::write(reports[1], &done, 1) != 1) ::_exit(1);
            }
            ::_exit(0);
        }
        ::close(reports[1]);
        // Waits from 0 to 19999 microseconds, so the kill can fall before the first commit, inside
        // one, or after the child is done. The last case is harmless, because the child is not
        // reaped until the waitpid below.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        int lastReported = 0;
        // Reading ends at end of file, which comes only because the parent closed its own write
        // end and the child's went with the child. The last byte read is the highest state
        // reported.
        unsigned char done = 0;
        while (::read(reports[0], &done, 1) == 1) lastReported = done;
        ::close(reports[0]);
        SCOPED_TRACE(lastReported);
        const auto loaded = HelperPersistentStateStore(each.path()).load(0);
        // One state beyond the last report is allowed because the kill can fall between a commit
        // and its report. With 7 as the last report, state 8 may already be in place, but state 6
        // would mean a finished commit was lost.
        const bool fine = loaded == PersistentStateResult::ready(quiescentState(lastReported)) ||
                          loaded == PersistentStateResult::ready(quiescentState(lastReported + 1)) ||
                          loaded == sealedWith(ManualRecoveryReason::commitUncertain);
        EXPECT_TRUE(fine) << static_cast<int>(loaded.kind);
    }
}

}  // namespace
}  // namespace vesk
