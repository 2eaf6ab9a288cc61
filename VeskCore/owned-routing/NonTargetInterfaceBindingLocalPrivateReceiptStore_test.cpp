/*
 * Runs the private receipt store against real directories, with a new temporary one for each
 * scenario. The tests cover a first and a repeated persist, entries staged in a state the store
 * must refuse, the size limit, contention for the lock, and a failure injected at each write step
 * in turn. Helpers recompute the receipt's name and bytes with the same encoder and hash the store
 * uses, and child processes probe the record lock, because a process never conflicts with itself.
 * The suite needs /proc, and the row with a foreign owner needs the right to change ownership.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingLocalPrivateReceiptStore.hpp"

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "VeskCore/owned-routing/testing/AttestationFixtures.hpp"

namespace vesk {
namespace {

using StoreFailure = NonTargetInterfaceBindingPrivateReceiptStoreFailure;
using Store = NonTargetInterfaceBindingLocalPrivateReceiptStore;
namespace fs = std::filesystem;

// Spelled out again because the store's own constant is private to its source file. The lock tests
// plant and probe this name, so the two must change together.
const char* const lockName = "non-target-interface-binding-receipt.lock";

NonTargetInterfaceBindingPrivateReceipt receipt() { return testing::prepared().privateReceipt; }
// The same stable form that persist writes, so file contents can be compared byte for byte.
std::string canonical(const NonTargetInterfaceBindingPrivateReceipt& r) { return *json::encode(r, json::stableForm); }
// Rebuilds the final name from the receipt's digest; any changed field therefore gives another
// file name.
std::string receiptName(const NonTargetInterfaceBindingPrivateReceipt& r) {
    return "non-target-interface-binding-receipt-" + *StableHash::hash(r) + ".json";
}
std::string url(const std::string& path) { return "file://" + path; }

// Uses lstat, so a link would be reported as a link and not as its target.
struct stat statusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// The limit of 1 << 20 bytes is 1048576, well above the store's 65536. An unreadable file yields a
// marker text, so the comparison that follows fails with a visible reason.
std::string contentOf(const std::string& path) {
    auto bytes = BoundedFileReader::read(AT_FDCWD, path, 1 << 20);
    return bytes ? std::string(bytes->asText()) : std::string("<unreadable>");
}

// The iterator's own descriptor is counted as well. That does no harm, since callers compare two
// counts taken the same way.
int openDescriptorCount() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) (void)entry, ++count;
    return count;
}

// Takes the record lock the store takes (another kind than flock(1) takes).
// Called in a child: a process never conflicts with its own record locks.
bool takeRecordLock(const std::string& lockPath) {
    // Left open on purpose: closing a descriptor of the file would drop the process's record locks
    // on it. The lock lasts until the child exits.
    const int fd = ::open(lockPath.c_str(), O_RDWR);
    // Start and length stay zero, which covers the whole file. F_SETLK reports a conflict at once
    // and does not wait.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
}

// A child process that tries to take the lock file's record lock; true when it could.
bool lockIsFree(const std::string& lockPath) {
    const pid_t child = ::fork();
    // The child leaves through _exit, so it runs none of the parent's cleanup, such as the
    // destructor of the temporary directory it shares.
    if (child == 0) ::_exit(takeRecordLock(lockPath) ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal counts as a lock that is not free.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child process that holds the lock file's record lock until released.
class LockHolder {
public:
    // Returns only after the child has reported on its lock attempt, so a test can rely on the
    // lock from the next statement on. One pipe carries that report to the parent; the other tells
    // the child when to leave.
    explicit LockHolder(const std::string& lockPath) {
        int ready[2], release[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(release), 0);
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            const char held = takeRecordLock(lockPath) ? 'y' : 'n';
            (void)!::write(ready[1], &held, 1);
            // Blocks until the parent closes its write end, when the read returns end of file.
            // This works only because the child has closed its own copy of that end above;
            // otherwise it would wait for itself.
            char ignored;
            (void)!::read(release[0], &ignored, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Starts as 'n' so that a failed read cannot pass for a held lock.
        char held = 'n';
        EXPECT_EQ(::read(ready[0], &held, 1), 1);
        EXPECT_EQ(held, 'y');
        ::close(ready[0]);
        release_ = release[1];
    }
    // Closing first is what lets the child exit; waiting first would never end. After the wait the
    // child is gone and its lock with it, so the next persist cannot meet it.
    ~LockHolder() {
        ::close(release_);
        ::waitpid(child_, nullptr, 0);
    }

private:
    pid_t child_ = -1;
    // The write end of the release pipe. It is never written to; closing it is the signal.
    int release_ = -1;
};

// The second persist must accept the stored receipt and return an equal seal without touching the
// file.
TEST(NonTargetInterfaceBindingLocalPrivateReceiptStore, FirstPersistWritesOnceAndASecondChangesNothing) {
    testing::TemporaryDirectory temporary;
    // Only named here, not created, so the first persist has to make the directory itself.
    const std::string root = temporary.file("receipts");
    const auto r = receipt();
    const Store store(url(root));

    auto seal = store.persist(r);
    ASSERT_TRUE(seal.ok()) << static_cast<int>(seal.error());

    const struct stat rootStatus = statusOf(root);
    // The mask 07777 takes in the set-id and sticky bits, which a mask of 0777 would let through
    // unseen.
    EXPECT_EQ(rootStatus.st_mode & 07777, 0700u);
    const struct stat lockStatus = statusOf(root + "/" + lockName);
    EXPECT_TRUE(S_ISREG(lockStatus.st_mode));
    EXPECT_EQ(lockStatus.st_mode & 07777, 0600u);
    EXPECT_EQ(lockStatus.st_nlink, 1u);
    const std::string name = receiptName(r);
    // The prefix has 37 characters, the SHA-256 digest 64 and ".json" 5, which makes 106. With
    // ".pending" the name reaches 114, still within the 128 the store allows.
    EXPECT_EQ(name.size(), 106u);
    const std::string path = root + "/" + name;
    EXPECT_EQ(contentOf(path), canonical(r));
    const struct stat fileStatus = statusOf(path);
    EXPECT_EQ(fileStatus.st_mode & 07777, 0600u);
    // While the pending and the final name both exist the link count is 2, so 1 shows that the
    // pending name was removed.
    EXPECT_EQ(fileStatus.st_nlink, 1u);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(root)) entries.push_back(entry.path().filename());
    // Directory order is unspecified, hence the sort. The receipt comes before the lock file
    // because the names first differ at '-' against '.', and '-' sorts lower. An exact list also
    // proves that no pending file stayed behind.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{name, lockName}));

    const std::string digest = *StableHash::hash(r);
    const std::string byteCount = std::to_string(canonical(r).size());
    // Rebuilt from the directory's device and inode. The path plays no part, so another spelling
    // of the same root gives the same reference.
    const std::string rootReference = StableHash::hashFields(
        {"vesk.nontarget.private-receipt-root.v1",
         std::to_string(static_cast<std::uint64_t>(rootStatus.st_dev)) + ":" + std::to_string(rootStatus.st_ino)});
    const std::string fileReference =
        StableHash::hashFields({"vesk.nontarget.private-receipt-file.v1", rootReference, digest, byteCount});
    // The expected seal is filled by position. The four true values are ownerUserOnly,
    // symlinkFree, atomicWriteObserved and heldLocallyOnly, and the hashes are computed here from
    // independent status calls.
    EXPECT_EQ(*seal, (NonTargetInterfaceBindingPrivateReceiptSealEvidence{
                         "vesk.owned-routing.non-target-interface-binding-private-receipt-seal.v1", digest, rootReference,
                         fileReference, "0700", "0600", true, true, true, true,
                         StableHash::hashFields({"vesk.nontarget.private-receipt-seal-manifest.v1", digest, rootReference,
                                                 fileReference, byteCount, "0700", "0600"})}));
    EXPECT_TRUE(seal->accepted(digest));

    // The trailing separator is stripped before the root is opened, so this reaches the same inode
    // and the seals can be equal.
    auto again = Store(url(root + "/")).persist(r);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *seal);
    const struct stat after = statusOf(path);
    // A rewrite through a new file would change the inode, and one in place the modification time.
    // The nanoseconds catch a rewrite within the same second.
    EXPECT_EQ(after.st_ino, fileStatus.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, fileStatus.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, fileStatus.st_mtim.tv_nsec);
}

// In each row one thing is wrong and the rest is acceptable, so the expected failure can be traced
// to that one thing.
TEST(NonTargetInterfaceBindingLocalPrivateReceiptStore, RefusesWhatItFindsStagedInTheDirectory) {
    const auto r = receipt();
    const std::string name = receiptName(r);
    struct Case {
        const char* name;
        // Stages the directory under `root` (created 0700 beforehand) and
        // returns the root URL to use.
        std::function<std::string(const std::string& root)> stage;
        StoreFailure failure;
        // Empty by default; the loop calls it only for rows that also look at what the refusal
        // left on disk.
        std::function<void(const std::string& root)> check = {};
    };
    // The mode is set with fchmod because the creation mask may reduce the mode given to open.
    // O_EXCL makes a name that is already there fail instead of being reused.
    const auto plant = [&](const std::string& root, const std::string& entry, const std::string& bytes, mode_t mode) {
        const std::string path = root + "/" + entry;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::fchmod(fd, mode);
        ::close(fd);
    };
    // The rows with a NUL byte still begin with the good directory. If the NUL got through, the
    // system call would stop reading at it, open that directory and persist successfully. The
    // missing-parent row shows that only the last path component is ever created.
    const Case cases[] = {
        {"other bytes under the name",
         [&](const std::string& root) {
             // The file is private and differs by one trailing space, so it passes the status
             // checks and fails on its bytes.
             plant(root, name, canonical(r) + " ", 0600);
             return url(root);
         },
         StoreFailure::conflictingReceiptExists},
        {"the receipt readable by others",
         [&](const std::string& root) {
             // The bytes are right; the mode alone must be enough to refuse it.
             plant(root, name, canonical(r), 0644);
             return url(root);
         },
         StoreFailure::unsafeReceiptTarget},
        {"a symbolic link under the name",
         [&](const std::string& root) {
             // The target is a proper private file with the right bytes, so only the link itself
             // can cause the refusal.
             plant(root, "elsewhere", canonical(r), 0600);
             fs::create_symlink(root + "/elsewhere", root + "/" + name);
             return url(root);
         },
         StoreFailure::unsafeReceiptTarget},
        {"a FIFO under the name",
         [&](const std::string& root) {
             ::mkfifo((root + "/" + name).c_str(), 0600);
             return url(root);
         },
         StoreFailure::unsafeReceiptTarget},
        {"a leftover pending file",
         [&](const std::string& root) {
             plant(root, name + ".pending", "torn", 0600);
             return url(root);
         },
         StoreFailure::interruptedWritePending,
         [&](const std::string& root) {
             // The store must leave a pending file it did not create exactly as found, and must
             // not write the receipt beside it.
             EXPECT_EQ(contentOf(root + "/" + name + ".pending"), "torn");
             EXPECT_FALSE(fs::exists(root + "/" + name));
         }},
        {"root of mode 0755",
         [](const std::string& root) {
             ::chmod(root.c_str(), 0755);
             return url(root);
         },
         StoreFailure::unsafeRoot},
        {"root with the sticky bit",
         [](const std::string& root) {
             ::chmod(root.c_str(), 01700);
             // 01700 masked with 0777 is 0700, so this row fails only because the store compares
             // all of 07777.
             return url(root);
         },
         StoreFailure::unsafeRoot},
        {"root of another owner",
         [](const std::string& root) {
             // Changing the owner normally needs root; without that right this expectation fails.
             EXPECT_EQ(::chown(root.c_str(), 4242, 4242), 0);
             return url(root);
         },
         StoreFailure::unsafeRoot},
        {"root is a link to a proper directory",
         [](const std::string& root) {
             fs::create_directory_symlink(root, root + "-link");
             return url(root + "-link");
         },
         StoreFailure::unsafeRoot,
         [](const std::string& root) { EXPECT_FALSE(fs::exists(root + "/" + lockName)); }},
        {"root is a link, named with a trailing separator",
         [](const std::string& root) {
             // With a separator at the end the kernel would follow the link despite O_NOFOLLOW, so
             // the store has to strip both before opening.
             fs::create_directory_symlink(root, root + "-link");
             return url(root + "-link//");
         },
         StoreFailure::unsafeRoot,
         [](const std::string& root) { EXPECT_FALSE(fs::exists(root + "/" + lockName)); }},
        {"missing parent", [](const std::string& root) { return url(root + "/missing/receipts"); }, StoreFailure::unsafeRoot,
         [](const std::string& root) { EXPECT_FALSE(fs::exists(root + "/missing")); }},
        {"plain path", [](const std::string& root) { return root; }, StoreFailure::unsafeRoot},
        {"another scheme", [](const std::string& root) { return "https://localhost" + root; }, StoreFailure::unsafeRoot},
        {"relative file URL", [](const std::string&) { return std::string("file:receipts"); }, StoreFailure::unsafeRoot},
        {"file URL of another host", [](const std::string& root) { return "file://lab-mac" + root; },
         StoreFailure::unsafeRoot},
        {"escaped NUL byte", [](const std::string& root) { return url(root + "%00/x"); }, StoreFailure::unsafeRoot},
        {"raw NUL byte", [](const std::string& root) { return url(root + std::string(1, '\0') + "x"); },
         StoreFailure::unsafeRoot},
        {"lock file readable by others",
         [&](const std::string& root) {
             plant(root, lockName, "", 0644);
             return url(root);
         },
         StoreFailure::unsafeLockTarget},
        {"lock file with a second name",
         [&](const std::string& root) {
             plant(root, lockName, "", 0600);
             // The second name raises the link count to 2, while the store demands exactly 1.
             fs::create_hard_link(root + "/" + lockName, root + "/lock-alias");
             return url(root);
         },
         StoreFailure::unsafeLockTarget},
        {"lock file is a link",
         [&](const std::string& root) {
             // The target would be an acceptable lock file under its own name, so the refusal
             // comes from O_NOFOLLOW.
             plant(root, "target", "", 0600);
             fs::create_symlink(root + "/target", root + "/" + lockName);
             return url(root);
         },
         StoreFailure::unsafeLockTarget},
    };
    for (const Case& c : cases) {
        testing::TemporaryDirectory temporary;
        const std::string root = temporary.file("receipts");
        ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
        const std::string rootURL = c.stage(root);
        // Measures that a refusal is prompt, above all for the FIFO, where a blocking open would
        // wait for a writer.
        const auto started = std::chrono::steady_clock::now();
        auto result = Store(rootURL).persist(r);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.failure) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.name;
        if (c.check) c.check(root);
    }
}

TEST(NonTargetInterfaceBindingLocalPrivateReceiptStore, ANewLockFileUnderAMaskWithoutOwnerBitsIsRefused) {
    testing::TemporaryDirectory temporary;
    const std::string root = temporary.file("receipts");
    // Made before the mask is changed, so that the mask affects the new lock file and not the
    // root.
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    // The store asks for 0600. Mask 0277 leaves 0400 and mask 0477 leaves 0200; neither is the
    // exact 0600 the status check wants.
    for (mode_t mask : {mode_t{0277}, mode_t{0477}}) {
        // The mask belongs to the whole process, so it is put back before an assertion can leave
        // the test.
        const mode_t saved = ::umask(mask);
        auto result = Store(url(root)).persist(receipt());
        ::umask(saved);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), StoreFailure::unsafeLockTarget);
        // The refused lock file stays on disk. Without this the second round would meet the 0400
        // file of the first instead of creating its own.
        fs::remove(root + "/" + lockName);
    }
}

TEST(NonTargetInterfaceBindingLocalPrivateReceiptStore, AReceiptTooLargeToReadBackIsRefusedBeforeAnyWrite) {
    testing::TemporaryDirectory temporary;
    const std::string root = temporary.file("receipts");
    auto large = receipt();
    // This field alone fills the limit, so the JSON around it pushes the receipt over.
    large.macReference = std::string(Store::maximumReceiptBytes, 'm');
    auto result = Store(url(root)).persist(large);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), StoreFailure::readBackMismatch);
    // The size is checked before the root is opened, so not even the directory may appear.
    EXPECT_FALSE(fs::exists(root));

    // Right at the limit it is written and read back.
    auto fitting = receipt();
    // Emptied first so that the size measured next is everything but this field. Each 'm' then
    // adds exactly one byte, since it needs no escaping.
    fitting.macReference.clear();
    fitting.macReference = std::string(Store::maximumReceiptBytes - canonical(fitting).size(), 'm');
    ASSERT_EQ(canonical(fitting).size(), Store::maximumReceiptBytes);
    EXPECT_TRUE(Store(url(root)).persist(fitting).ok());
}

TEST(NonTargetInterfaceBindingLocalPrivateReceiptStore, AFifoSwappedInAfterTheStatusCheckDoesNotHang) {
    testing::TemporaryDirectory temporary;
    const std::string root = temporary.file("receipts");
    const auto r = receipt();
    // The receipt must already be stored, so that the second call takes the path that reads it
    // back.
    ASSERT_TRUE(Store(url(root)).persist(r).ok());
    const std::string path = root + "/" + receiptName(r);

    testing::FaultInjectingFileCalls calls;
    // Status queries: the pending name, the receipt name, then the read's own check.
    calls.afterCall(FileCall::fstatat, [&] {
        // The store has just seen a private regular file under this name and goes on to open it,
        // now finding a FIFO. Its status check after the open must not rely on the one before.
        fs::remove(path);
        ::mkfifo(path.c_str(), 0600);
    }, 3);
    auto result = Store(url(root), calls).persist(r);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), StoreFailure::unsafeReceiptTarget);
}

TEST(NonTargetInterfaceBindingLocalPrivateReceiptStore, LockHeldByAnotherProcessFailsAtOnceThreadsTakeTurns) {
    testing::TemporaryDirectory temporary;
    const std::string root = temporary.file("receipts");
    // Creates the directory and the lock file; the child opens that file without O_CREAT and would
    // fail if it were missing.
    ASSERT_TRUE(Store(url(root)).persist(receipt()).ok());
    {
        LockHolder holder(root + "/" + lockName);
        const auto started = std::chrono::steady_clock::now();
        auto other = receipt();
        // A different receipt has a different file name, so the failure shows that the lock covers
        // the directory and not one receipt.
        other.packetReference = "packet-b";
        auto result = Store(url(root)).persist(other);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), StoreFailure::lockUnavailable);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        // The lock is taken before any receipt is written, so a refused call leaves nothing under
        // the name.
        EXPECT_FALSE(fs::exists(root + "/" + receiptName(other)));
    }

    std::vector<NonTargetInterfaceBindingPrivateReceipt> receipts(4, receipt());
    // Receipts 0 and 2 are equal, as are 1 and 3, so two threads compete for each of two names.
    // Record locks do not separate threads of one process; the process-wide mutex makes them take
    // turns, and the later of each pair finds its receipt stored.
    receipts[1].packetReference = receipts[3].packetReference = "packet-c";
    // Each thread writes only its own slot, so the vector needs no lock, and it is read after the
    // joins.
    std::vector<std::optional<StoreFailure>> outcomes(receipts.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < receipts.size(); ++i)
        threads.emplace_back([&, i] {
            auto result = Store(url(root)).persist(receipts[i]);
            if (!result) outcomes[i] = result.error();
        });
    for (auto& thread : threads) thread.join();
    for (const auto& outcome : outcomes) EXPECT_FALSE(outcome.has_value());
    EXPECT_EQ(contentOf(root + "/" + receiptName(receipts[1])), canonical(receipts[1]));
}

// First records the calls of an undisturbed persist, then repeats it in new directories, failing
// one call further along each time. After each failure it looks for leftovers and checks that a
// normal persist succeeds.
TEST(NonTargetInterfaceBindingLocalPrivateReceiptStore, EveryFailingWriteStepLeavesNoPendingFileDescriptorOrLock) {
    const auto r = receipt();
    const std::string name = receiptName(r);

    // The calls of a clean first write, from the pending file's creation on.
    std::size_t first = 0, last = 0;
    {
        testing::TemporaryDirectory temporary;
        testing::FaultInjectingFileCalls recorder;
        ASSERT_TRUE(Store(url(temporary.file("receipts")), recorder).persist(r).ok());
        const auto& records = recorder.records();
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Numbers count from one, and zero means not found yet. The name is compared too,
            // because the lock file is opened with openat earlier on.
            if (first == 0 && records[i].call == FileCall::openat && records[i].name == name + ".pending") first = i + 1;
            // Overwritten at each flush, so it ends at the final flush of the directory. Releasing
            // the lock comes later and stays out of the range.
            if (records[i].call == FileCall::fsync) last = i + 1;
        }
        ASSERT_GT(first, 0u);
        ASSERT_GT(last, first);
    }

    std::vector<FileCall> failedSteps;
    // The numbers recorded above fit these runs because each starts from the same state, a root
    // that does not exist yet.
    for (std::size_t ordinal = first; ordinal <= last; ++ordinal) {
        testing::TemporaryDirectory temporary;
        const std::string root = temporary.file("receipts");
        testing::FaultInjectingFileCalls calls;
        calls.failCallNumber(ordinal);
        const int descriptorsBefore = openDescriptorCount();
        auto result = Store(url(root), calls).persist(r);
        const std::string step = std::string(caseName(calls.injectedCall()->call)) + " (call " + std::to_string(ordinal) + ")";
        ASSERT_TRUE(calls.injected()) << step;
        failedSteps.push_back(calls.injectedCall()->call);
        ASSERT_FALSE(result.ok()) << step;
        EXPECT_EQ(result.error(), StoreFailure::writeFailed) << step;
        EXPECT_EQ(openDescriptorCount(), descriptorsBefore) << step;
        EXPECT_FALSE(fs::exists(root + "/" + name + ".pending")) << step;
        // From the first directory flush on, the final name is already linked and a failure does
        // not remove it. Whatever stands under that name must be the complete receipt.
        if (fs::exists(root + "/" + name)) {
            EXPECT_EQ(contentOf(root + "/" + name), canonical(r)) << step;
        }
        // Asked from a child process, because this process would be granted its own lock even if
        // the store had kept it.
        EXPECT_TRUE(lockIsFree(root + "/" + lockName)) << step;
        // Uses the real calls. It either writes the receipt anew or accepts the one the failed
        // attempt had already linked.
        EXPECT_TRUE(Store(url(root)).persist(r).ok()) << step << ": the next call succeeds";
    }
    // Pins the order that makes the write durable: the pending file is filled, given its mode,
    // flushed and closed before it is linked, and the directory is flushed after the link and
    // again after the pending name goes. When that unlink itself fails, the store finds the name
    // still there and removes it in a second attempt.
    EXPECT_EQ(failedSteps, (std::vector<FileCall>{FileCall::openat, FileCall::write, FileCall::fchmod, FileCall::fsync,
                                                  FileCall::close, FileCall::fstatat, FileCall::linkat, FileCall::fsync,
                                                  FileCall::unlinkat, FileCall::fstatat, FileCall::fsync}));
}

TEST(NonTargetInterfaceBindingLocalPrivateReceiptStore, FileURLs) {
    struct Case {
        // A plain C string ends at a NUL, so the raw NUL byte is tested in the staging table above
        // instead.
        const char* url;
        std::optional<std::string> path;
    };
    const Case cases[] = {
        {"file:///var/db/receipts", "/var/db/receipts"},
        {"FILE://localhost/var/db", "/var/db"},
        {"file:///Users/lab%20mac/%C3%A9", "/Users/lab mac/\xC3\xA9"},
        {"file:///a%2", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a?b", std::nullopt},
        {"file:///a#b", std::nullopt},
        {"file://", std::nullopt},
        {"file:/var/db", std::nullopt},
        {"files:///var", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(detail::filePathOfURL(c.url), c.path) << c.url;
}

}  // namespace
}  // namespace vesk
