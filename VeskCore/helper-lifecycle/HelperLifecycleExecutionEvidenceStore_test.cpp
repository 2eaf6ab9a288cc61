/*
 * Drives the evidence store against real files in a temporary directory and checks which error
 * comes back and which files are left behind. A typical test makes an EvidenceDirectory, takes a
 * store over it, publishes or reads a chain, and compares the failure through errorOf. Trouble is
 * brought in by three routes: editing the directory by hand, making FaultInjectingFileCalls fail a
 * chosen call, and killing a separate probe process in mid-publication. Faults and hooks are armed
 * after the store has been made, because creating one goes through the same calls object.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleExecutionEvidenceStore.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/ForkingProbe.hpp"
#include "VeskCore/helper-lifecycle/testing/EvidenceDirectory.hpp"
#include "VeskCore/helper-lifecycle/testing/HelperLifecycleFixtures.hpp"

namespace vesk {
namespace {

using namespace lifecycle_fixtures;
using Store = HelperLifecycleExecutionEvidenceStore;
using StoreError = HelperLifecycleExecutionEvidenceStoreError;
using StoreFailure = HelperLifecycleExecutionEvidenceStoreFailure;
using EvidenceError = HelperLifecycleExecutionEvidenceError;
using vesk::testing::EvidenceDirectory;
using vesk::testing::FaultInjectingFileCalls;

// Built anew on each call, yet the tests need equal results every time: stateWith edits the text
// of one chainA() while its caller takes digests to search for from another.
HelperLifecycleExecutionEvidenceChain chainA() { return execution().chain(); }

HelperLifecycleExecutionEvidenceChain chainB() { return otherExecution().chain(); }

// Wraps the store's own error in the variant, so a comparison also tells it apart from an error of
// the record constructor.
StoreFailure failure(StoreError error) { return StoreFailure(error); }

// Gives the error of a result that should have failed. An unexpected success is reported here, and
// closeFailed is then returned so that there is still something to compare; no test here expects
// closeFailed, so the caller's comparison fails too instead of reading an error that does not
// exist.
template <class T>
StoreFailure errorOf(const Result<T, StoreFailure>& result) {
    EXPECT_FALSE(result);
    return result ? StoreFailure(StoreError::closeFailed) : result.error();
}

TEST(HelperLifecycleExecutionEvidenceStore, PublishesReadsAndRepublishesTheSameChain) {
    EvidenceDirectory directory;
    auto store = directory.store();
    // The lock file exists but no state file does, so an empty store reports an error of its own
    // rather than an empty chain.
    EXPECT_EQ(errorOf(store->readTestingChain()), failure(StoreError::missingState));

    const auto chain = chainA();
    const auto receipt = store->publishTestingChain(chain);
    ASSERT_TRUE(receipt);
    const std::string text = directory.readState();
    EXPECT_EQ(receipt->headDigest, chain.headDigest());
    EXPECT_EQ(receipt->byteCount, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(store->readTestingChain().value(), chain);
    // Publishing a chain that is already stored succeeds and yields an equal receipt, so a caller
    // may repeat a publication whose outcome it does not know.
    EXPECT_EQ(store->publishTestingChain(chain).value(), *receipt);
    EXPECT_FALSE(EvidenceDirectory::exists(directory.temporaryPath()));

    struct stat status {};
    ASSERT_EQ(::stat(directory.statePath().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto& first = chain.records()[0];
    // The first record has no predecessor, so its previous digest is written as 64 zeros. The
    // fields run: sequence, event, previous digest, payload digest, record digest.
    const std::string expectedStart = "VESK-HELPER-LIFECYCLE-EXECUTION-EVIDENCE-STORE-V1\nhead-digest=" +
                                      chain.headDigest() + "\nrecord|0|preparedReceipt|" + std::string(64, '0') + "|" +
                                      first.payloadDigest() + "|" + first.recordDigest() + "\n";
    EXPECT_EQ(text.substr(0, expectedStart.size()), expectedStart);
    // Each line ends in LF, the last one included: one header line, one head-digest line and four
    // records make 6.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
    EXPECT_EQ(text.back(), '\n');
}

TEST(HelperLifecycleExecutionEvidenceStore, NeverOverwritesADifferentStoredChain) {
    EvidenceDirectory directory;
    auto store = directory.store();
    ASSERT_TRUE(store->publishTestingChain(chainA()));
    const std::string before = directory.readState();
    // Both chains are valid, so the refusal rests only on their being different. The bytes on disk
    // are compared as well, since an error alone would not show that the file was left untouched.
    EXPECT_EQ(errorOf(store->publishTestingChain(chainB())), failure(StoreError::storedChainDiffers));
    EXPECT_EQ(directory.readState(), before);
    EXPECT_FALSE(EvidenceDirectory::exists(directory.temporaryPath()));
    // A stored file that holds no chain is not replaced either.
    directory.writeState("torn");
    // The error is malformedState and not storedChainDiffers, because text that does not decode
    // gives no chain to compare with.
    EXPECT_EQ(errorOf(store->publishTestingChain(chainA())), failure(StoreError::malformedState));
    EXPECT_EQ(directory.readState(), "torn");
}

// Each row spoils one thing about the directory, the lock file or the state file. Rows with
// `before` must already fail when the store is made; rows with `after` let creation record good
// identities and spoil things later, so the read and the publication have to notice by themselves.
TEST(HelperLifecycleExecutionEvidenceStore, RefusesUnsafeBoundaries) {
    const struct {
        const char* name;
        std::function<void(const EvidenceDirectory&)> before;  // before the store is made
        std::function<void(const EvidenceDirectory&)> after;   // after, before a read
    } cases[] = {
        {"group-writable directory", [](auto& d) { ::chmod(d.path().c_str(), 0770); }, nullptr},
        {"foreign directory", [](auto& d) { ASSERT_EQ(::chown(d.path().c_str(), 65534, 65534), 0); }, nullptr},
        {"missing lock file", [](auto& d) { ::unlink(d.lockPath().c_str()); }, nullptr},
        {"world-writable lock file", [](auto& d) { ::chmod(d.lockPath().c_str(), 0602); }, nullptr},
        {"foreign lock file", [](auto& d) { ASSERT_EQ(::chown(d.lockPath().c_str(), 65534, 65534), 0); }, nullptr},
        {"linked lock file",
         [](auto& d) {
             ::rename(d.lockPath().c_str(), (d.path() + "/real.lock").c_str());
             // The link leads to the real lock file, moved aside unchanged, so being a symbolic
             // link is the only thing wrong with it.
             ASSERT_EQ(::symlink("real.lock", d.lockPath().c_str()), 0);
         },
         nullptr},
        {"lock file replaced after creation", nullptr,
         [](auto& d) {
             // Made before the old one goes, so it cannot reuse its inode.
             const std::string fresh = d.path() + "/fresh.lock";
             ::close(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600));
             ASSERT_EQ(::rename(fresh.c_str(), d.lockPath().c_str()), 0);
         }},
        {"directory made group-writable after creation", nullptr, [](auto& d) { ::chmod(d.path().c_str(), 0770); }},
        {"linked state file", nullptr,
         [](auto& d) {
             // The content would not decode, but the expected error is unsafeBoundary: the link
             // has to be refused before its text matters.
             d.writeState("x");
             ::rename(d.statePath().c_str(), (d.path() + "/real.state").c_str());
             ASSERT_EQ(::symlink("real.state", d.statePath().c_str()), 0);
         }},
        {"group-writable state file", nullptr,
         [](auto& d) {
             // Valid state text leaves the permission bits as the only reason to refuse.
             d.writeState(Store::encodeState(chainA()).value());
             ::chmod(d.statePath().c_str(), 0620);
         }},
        {"foreign state file", nullptr,
         [](auto& d) {
             d.writeState(Store::encodeState(chainA()).value());
             // Giving a file to another owner needs privilege, so this row and the other foreign
             // ones fail in an ordinary user's run. ASSERT_EQ inside a lambda leaves only the
             // lambda; the test body goes on.
             ASSERT_EQ(::chown(d.statePath().c_str(), 65534, 65534), 0);
         }},
        {"state directory in place of the file", nullptr,
         [](auto& d) { ::mkdir(d.statePath().c_str(), 0700); }},
        {"state file of 65537 bytes", nullptr, [](auto& d) { d.writeState(std::string(65537, 'x')); }},
    };
    // The last row is one byte over kMaximumStateBytes (65536 + 1 = 65537), and expects
    // unsafeBoundary where undecodable text within the limit gives malformedState.
    for (const auto& c : cases) {
        EvidenceDirectory directory;
        if (c.before) c.before(directory);
        auto made = Store::testing(directory.descriptor());
        // A row without `after` has been spoiled before creation, so there is no store to go on
        // with.
        if (!c.after) {
            EXPECT_EQ(errorOf(made), failure(StoreError::unsafeBoundary)) << c.name;
            continue;
        }
        ASSERT_TRUE(made) << c.name;
        c.after(directory);
        EXPECT_EQ(errorOf((*made)->readTestingChain()), failure(StoreError::unsafeBoundary)) << c.name;
        // Publication is checked as well as reading, since it must not replace a state file it
        // would refuse to read.
        EXPECT_EQ(errorOf((*made)->publishTestingChain(chainA())), failure(StoreError::unsafeBoundary)) << c.name;
    }
}

// A plain read-only open of a FIFO waits until a writer opens the other end, and here none ever
// does. The store therefore has to open the state file without blocking and refuse it by its type;
// the five seconds cover the read and the publication together.
TEST(HelperLifecycleExecutionEvidenceStore, RefusesAFifoStateFileWithoutBlocking) {
    EvidenceDirectory directory;
    auto store = directory.store();
    ASSERT_EQ(::mkfifo(directory.statePath().c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(errorOf(store->readTestingChain()), failure(StoreError::unsafeBoundary));
    EXPECT_EQ(errorOf(store->publishTestingChain(chainA())), failure(StoreError::unsafeBoundary));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(HelperLifecycleExecutionEvidenceStore, AHeldLockFailsAtOnce) {
    EvidenceDirectory directory;
    auto store = directory.store();
    // util-linux flock(1) in a child holds the lock until it is killed.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leads its own process group, so the later kill of -child reaches both flock and
    // the sleep it starts. With --close, sleep does not inherit the lock descriptor, so the lock
    // ends with the flock process. If flock cannot be run, the child exits with 127 and `held`
    // stays false.
    if (child == 0) {
        ::setpgid(0, 0);
        ::execlp("flock", "flock", "--exclusive", "--close", directory.lockPath().c_str(), "sleep", "30", nullptr);
        ::_exit(127);
    }
    bool held = false;
    // The child needs a moment to take the lock, and until then reads return missingState. Polling
    // goes on until one returns lockUnavailable, for at most 200 sleeps of 10 ms, about 2 seconds.
    for (int attempt = 0; attempt < 200 && !held; ++attempt) {
        const auto read = store->readTestingChain();
        held = !read && read.error() == failure(StoreError::lockUnavailable);
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(held);
    EXPECT_EQ(errorOf(store->publishTestingChain(chainA())), failure(StoreError::lockUnavailable));
    ::kill(-child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(EvidenceDirectory::exists(directory.statePath()));

    // A second store object in this process is turned away the same way.
    FaultInjectingFileCalls calls;
    // An flock belongs to an open file description, not to a process, so two stores that each open
    // the lock file exclude one another even within one process. `calls` is declared before
    // `first` because the store keeps a reference to it.
    auto first = directory.store(calls);
    auto second = directory.store();
    std::optional<Result<HelperLifecycleExecutionEvidenceChain, StoreFailure>> whileHeld;
    // Runs the second store's read from inside the first one's publication, at a point where the
    // lock is held, which gives an overlap without threads or timing. The optional stays empty if
    // the hook never runs, and the check below catches that.
    calls.beforeCall(FileCall::fstatat, [&] { whileHeld = second->readTestingChain(); });
    ASSERT_TRUE(first->publishTestingChain(chainA()));
    ASSERT_TRUE(whileHeld);
    EXPECT_EQ(errorOf(*whileHeld), failure(StoreError::lockUnavailable));
}

TEST(HelperLifecycleExecutionEvidenceStore, LeavesAStaleTemporaryFileAlone) {
    EvidenceDirectory directory;
    auto store = directory.store();
    std::ofstream(directory.temporaryPath()) << "left over";
    // An existing temporary file may be the remains of an interrupted publication, so it is
    // neither reused nor removed. Publishing works again only once someone has deleted it, as the
    // last lines show.
    EXPECT_EQ(errorOf(store->publishTestingChain(chainA())), failure(StoreError::temporaryStateAlreadyExists));
    EXPECT_TRUE(EvidenceDirectory::exists(directory.temporaryPath()));
    EXPECT_FALSE(EvidenceDirectory::exists(directory.statePath()));
    ::unlink(directory.temporaryPath().c_str());
    EXPECT_TRUE(store->publishTestingChain(chainA()));
}

// Each call of one publication fails in turn: before the rename the old state
// (none) stays, after it the new chain is in place, and no temporary file is
// left where a failure removes it.
TEST(HelperLifecycleExecutionEvidenceStore, EveryFailingCallLeavesTheOldOrTheNewChain) {
    const auto chain = chainA();
    std::size_t callsOfOnePublication = 0;
    {
        EvidenceDirectory directory;
        FaultInjectingFileCalls calls;
        auto store = directory.store(calls);
        // Creating the store has already made recorded calls; subtracting them leaves the calls of
        // the publication alone.
        const std::size_t before = calls.records().size();
        ASSERT_TRUE(store->publishTestingChain(chain));
        callsOfOnePublication = calls.records().size() - before;
    }
    // Guards the loop below, which would prove little if hardly any calls were recorded.
    ASSERT_GT(callsOfOnePublication, 8u);
    for (std::size_t n = 1; n <= callsOfOnePublication; ++n) {
        EvidenceDirectory directory;
        FaultInjectingFileCalls calls;
        auto store = directory.store(calls);
        // Call numbers count from the start of `calls`, creation included. If creation made 5
        // calls, n = 1 fails call 6, the first one of the publication.
        calls.failCallNumber(calls.records().size() + n);
        const auto published = store->publishTestingChain(chain);
        ASSERT_TRUE(calls.injected()) << n;
        const auto failedCall = calls.injectedCall()->call;
        // Reads through a separate store that does not use the injecting calls, so it sees what is
        // really on disk.
        const auto reread = directory.store()->readTestingChain();
        if (reread) {
            // The publication's own result is not checked here: a failure after the rename reports
            // an error although the new chain is in place. The opposite is ruled out below, where
            // a missing state must go with a reported failure.
            EXPECT_EQ(*reread, chain) << n << " " << rawValue(failedCall);
        } else {
            EXPECT_EQ(reread.error(), failure(StoreError::missingState)) << n << " " << rawValue(failedCall);
            EXPECT_FALSE(published) << n << " " << rawValue(failedCall);
        }
        EXPECT_FALSE(EvidenceDirectory::exists(directory.temporaryPath())) << n << " " << rawValue(failedCall);
    }
}

TEST(HelperLifecycleExecutionEvidenceStore, EachFailingStepHasItsError) {
    const struct {
        FileCall call;
        std::size_t nth;
        StoreError expected;
        bool stateAfter;
    } cases[] = {
        {FileCall::flock, 1, StoreError::lockUnavailable, false},
        {FileCall::write, 1, StoreError::writeFailed, false},
        {FileCall::fchmod, 1, StoreError::writeFailed, false},
        {FileCall::fsync, 1, StoreError::syncFailed, false},
        {FileCall::renameat, 1, StoreError::renameFailed, false},
        {FileCall::fsync, 2, StoreError::syncFailed, true},
    };
    // The two fsync rows share an error and differ in what they leave: the first fails before the
    // rename, so no state file exists, the second after it, so the file stays. A caller that gets
    // syncFailed therefore cannot tell from the error whether the chain was stored.
    for (const auto& c : cases) {
        EvidenceDirectory directory;
        FaultInjectingFileCalls calls;
        auto store = directory.store(calls);
        calls.failCall(c.call, c.nth);
        EXPECT_EQ(errorOf(store->publishTestingChain(chainA())), failure(c.expected)) << rawValue(c.call);
        EXPECT_EQ(EvidenceDirectory::exists(directory.statePath()), c.stateAfter) << rawValue(c.call);
    }
}

// The fixture chain's state text with one edit.
std::string stateWith(const std::string& from, const std::string& to) {
    std::string text = Store::encodeState(chainA()).value();
    // Only the first match is edited, so patterns begin with a line feed or carry enough fields to
    // hit the intended line. A pattern that is not found is reported, and replace then throws
    // std::out_of_range because npos lies past the end.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(HelperLifecycleExecutionEvidenceStore, DecodesOnlyWellFormedStateText) {
    const auto chain = chainA();
    const std::string good = Store::encodeState(chain).value();
    // A record line has six fields, the word "record" included. Dropping the event from this
    // prefix leaves five, and putting an extra "x" before the sequence makes seven.
    const std::string secondRecord = "record|1|operationOutcome|";
    // The expected error shows which layer refuses. Text that cannot be split or parsed gives
    // malformedState, such as 99999999999999999999, which is too large for 64 bits. A sequence of
    // -1 parses, and "G" is an ordinary character in a digest field, so these two get as far as
    // the record constructor and return its malformedDigest. "+1" parses to 1 and decodes to the
    // same chain.
    const struct {
        const char* name;
        std::string text;
        std::optional<StoreFailure> expected;  // none: decodes to the chain
    } cases[] = {
        {"as written", good, std::nullopt},
        {"signed sequence", stateWith(secondRecord, "record|+1|operationOutcome|"), std::nullopt},
        {"without the final LF", good.substr(0, good.size() - 1), failure(StoreError::malformedState)},
        {"with a blank line", stateWith("\nrecord|1", "\n\nrecord|1"), failure(StoreError::malformedState)},
        {"with a carriage return", stateWith("\nrecord|1", "\r\nrecord|1"), failure(StoreError::malformedState)},
        {"five fields", stateWith(secondRecord, "record|1|"), failure(StoreError::malformedState)},
        {"seven fields", stateWith("\nrecord|1", "\nrecord|x|1"), failure(StoreError::malformedState)},
        {"unknown event", stateWith("|operationOutcome|", "|outcome|"), failure(StoreError::malformedState)},
        {"fractional sequence", stateWith(secondRecord, "record|1.0|operationOutcome|"),
         failure(StoreError::malformedState)},
        {"spaced sequence", stateWith(secondRecord, "record| 1|operationOutcome|"), failure(StoreError::malformedState)},
        {"overflowing sequence", stateWith(secondRecord, "record|99999999999999999999|operationOutcome|"),
         failure(StoreError::malformedState)},
        {"negative sequence", stateWith(secondRecord, "record|-1|operationOutcome|"),
         StoreFailure(EvidenceError::malformedDigest)},
        {"upper-case previous digest",
         stateWith(secondRecord + chain.records()[0].recordDigest().substr(0, 1),
                   secondRecord + "G"),
         StoreFailure(EvidenceError::malformedDigest)},
        {"head of another record", stateWith("head-digest=" + chain.headDigest(),
                                             "head-digest=" + chain.records()[2].recordDigest()),
         failure(StoreError::malformedState)},
        {"another header", stateWith("STORE-V1", "STORE-V2"), failure(StoreError::malformedState)},
        {"no records", "VESK-HELPER-LIFECYCLE-EXECUTION-EVIDENCE-STORE-V1\nhead-digest=x\n",
         failure(StoreError::malformedState)},
        {"invalid UTF-8", stateWith("record|0", "record\xff|0"), failure(StoreError::malformedState)},
    };
    for (const auto& c : cases) {
        const auto decoded = Store::decodeState(c.text);
        if (!c.expected) {
            ASSERT_TRUE(decoded) << c.name;
            EXPECT_EQ(*decoded, chain) << c.name;
        } else {
            EXPECT_EQ(errorOf(decoded), *c.expected) << c.name;
        }
    }
}

TEST(HelperLifecycleExecutionEvidenceStore, TornOrAlteredStateNeverDecodes) {
    const std::string good = Store::encodeState(chainA()).value();
    // Tries every proper prefix, from the empty text to the one that lacks only the final LF.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        const auto decoded = Store::decodeState(good.substr(0, cut));
        ASSERT_FALSE(decoded) << cut;
    }
    for (std::size_t at = 0; at < good.size(); ++at) {
        std::string altered = good;
        // Flipping the lowest bit changes each byte but keeps it ASCII, so the UTF-8 check cannot
        // be what catches it. In a digest, '2' becomes '3', still a hex digit, so there the
        // refusal has to come from digests that no longer agree.
        altered[at] = static_cast<char>(altered[at] ^ 0x01);
        const auto decoded = Store::decodeState(altered);
        ASSERT_FALSE(decoded) << at;
        // Which of the two errors appears depends on the byte hit: the line structure and the
        // links between records give one, the record constructor the other.
        const bool expected = decoded.error() == failure(StoreError::malformedState) ||
                              decoded.error() == StoreFailure(EvidenceError::malformedDigest);
        EXPECT_TRUE(expected) << at;
    }
    // The same through a real store on disk, for one torn file.
    EvidenceDirectory directory;
    directory.writeState(good.substr(0, good.size() / 2));
    EXPECT_EQ(errorOf(directory.store()->readTestingChain()), failure(StoreError::malformedState));
}

TEST(HelperLifecycleExecutionEvidenceStore, RefusesToEncodeABrokenChain) {
    const auto chain = chainA();
    auto records = chain.records();
    std::swap(records[0], records[1]);
    // Each record is intact, but the one now in front names a predecessor instead of 64 zeros. The
    // test access puts records and head together as given, which lets a broken chain reach the
    // encoder.
    const auto reordered = HelperLifecycleTestAccess::chain(records, chain.headDigest());
    EXPECT_EQ(errorOf(Store::encodeState(reordered)), failure(StoreError::malformedState));
    EvidenceDirectory directory;
    EXPECT_EQ(errorOf(directory.store()->publishTestingChain(reordered)), failure(StoreError::malformedState));
    EXPECT_FALSE(EvidenceDirectory::exists(directory.statePath()));

    // Records that link up under a head that is not the last record's: no read
    // would accept the file, which once renamed into place would stay.
    const auto misheaded = HelperLifecycleTestAccess::chain(chain.records(), chain.records().front().recordDigest());
    EXPECT_EQ(errorOf(Store::encodeState(misheaded)), failure(StoreError::malformedState));
    EXPECT_EQ(errorOf(directory.store()->publishTestingChain(misheaded)), failure(StoreError::malformedState));
    EXPECT_FALSE(EvidenceDirectory::exists(directory.statePath()));
    EXPECT_FALSE(EvidenceDirectory::exists(directory.temporaryPath()));
}

// Runs the crash probe, which publishes the chain and dies by SIGKILL just
// before its call number `n`, each time in a fresh child of the one probe
// process this test starts. True when it was killed.
bool publishAndDieBeforeCall(const EvidenceDirectory& directory, const std::string& chainFile, std::size_t n) {
    // Static, so that all calls share the one probe process and each run costs only a fork.
    static vesk::testing::ForkingProbe probe("helper-lifecycle-crash-probe");
    const auto outcome = probe.run({directory.path(), std::to_string(n), chainFile});
    if (outcome.signal == SIGKILL) return true;
    // A run that was not killed must have finished normally, which means the publication needed
    // fewer than n calls. Any other ending is a failure of the probe itself, not a result.
    EXPECT_TRUE(outcome.exited && outcome.code == 0)
        << "probe exit " << outcome.code << " signal " << outcome.signal;
    return false;
}

TEST(HelperLifecycleExecutionEvidenceStore, AKilledPublicationLeavesNoTornState) {
    const auto chain = chainA();
    vesk::testing::TemporaryDirectory scratch;
    const std::string chainFile = scratch.write("chain", Store::encodeState(chain).value());
    bool sawLeftTemporary = false;
    std::size_t n = 1;
    // Each round moves the kill one call later, in a fresh directory, until the probe outlives its
    // publication. The bound of 100 only stops a probe that is killed every time; n would then
    // reach 100 and fail the check after the loop.
    for (; n < 100; ++n) {
        EvidenceDirectory directory;
        const bool killed = publishAndDieBeforeCall(directory, chainFile, n);
        // The kernel drops the flock when the killed process dies, so this read is not turned away
        // by a leftover lock.
        const auto reread = directory.store()->readTestingChain();
        if (reread) {
            EXPECT_EQ(*reread, chain) << n;
        } else {
            EXPECT_EQ(reread.error(), failure(StoreError::missingState)) << n;
        }
        if (EvidenceDirectory::exists(directory.temporaryPath())) {
            // Killed between creating the temporary file and the rename: the
            // next publication is refused until someone removes it.
            sawLeftTemporary = true;
            // The rename turns the temporary file into the state file, so while the temporary name
            // still exists in a directory that began empty, no chain can be stored.
            EXPECT_FALSE(reread) << n;
            EXPECT_EQ(errorOf(directory.store()->publishTestingChain(chain)),
                      failure(StoreError::temporaryStateAlreadyExists));
        }
        if (!killed) break;
    }
    EXPECT_LT(n, 100u);
    // Makes sure at least one kill fell between creating the temporary file and renaming it;
    // otherwise the checks inside that branch would never have run.
    EXPECT_TRUE(sawLeftTemporary);
}

}  // namespace
}  // namespace vesk
