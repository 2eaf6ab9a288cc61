/*
 * Keeps the helper's state as one envelope file in a private directory and turns whatever goes
 * wrong into a sealed result with a recovery reason. Persist, load and bootstrap each open the
 * directory afresh and work relative to that descriptor, and each refuses to go on when traces of
 * an unfinished commit are present. Persist replaces the state through a marker, a staged file and
 * a rename; bootstrap makes the first state in place under a directory lock. Failures travel as
 * StoreFailure values and are translated to recovery reasons at the public methods. The fault
 * schedule can make a persist stop partway, and its call counter is guarded by a mutex.
 */
#include "helper/state/HelperPersistentStateStore.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

#include "helper/state/AuditSegmentFiles.hpp"
#include "helper/state/StateEnvelope.hpp"

namespace vesk {
namespace {

// The committed state, the staged replacement and the marker of a running commit. All three sit in
// one directory, so the rename stays within one file system and replaces the state in a single
// step.
constexpr const char* stateName = "state.json";
constexpr const char* nextName = "state.next";
constexpr const char* pendingName = "state.pending";

template <class T>
using StoreResult = Result<T, StoreFailure>;

PersistentStateResult sealedWith(ManualRecoveryReason reason) {
    return PersistentStateResult::sealed(ManualRecoveryState::sealed(reason, true));
}
PersistentStateResult sealedWith(StoreFailure failure) { return sealedWith(recoveryReason(failure)); }

// The opened state directory of one operation.
class SecureDirectory {
public:
    static StoreResult<SecureDirectory> open(FileCalls& calls, const std::string& path) {
        const int descriptor = PrivateDirectory::openWalking(calls, path);
        // A missing directory, a link on the way and a wrong mode all come back as a negative
        // descriptor, so callers see unsafePath for each.
        if (descriptor < 0) return fail(StoreFailure::unsafePath);
        return SecureDirectory(calls, descriptor);
    }

    int descriptor() const { return descriptor_.get(); }

    // Present unless a no-follow stat says ENOENT: a name that cannot be
    // looked at counts as there.
    bool isPresent(const char* name) {
        struct stat status {};
        // The errno is looked at only after a failed stat. An EACCES, for example, counts as
        // present, so the operation seals instead of writing over something it could not see.
        return calls_->fstatat(descriptor(), name, status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    }

    // Checks the name, opens it, then checks the open file again. Equal device and inode numbers
    // show that both looks met the same file, so a swap in between is refused. The bytes are
    // returned undecoded.
    StoreResult<std::string> readValidatedState() {
        struct stat named {};
        if (calls_->fstatat(descriptor(), stateName, named, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno == ENOENT ? StoreFailure::missingState : StoreFailure::unsafePath);
        if (!PrivateDirectory::isPrivateFile(*calls_, named, 0600)) return fail(StoreFailure::unsafePath);
        // Non-blocking: a FIFO swapped in after the stat must not hang the reader.
        ScopedDescriptor file(*calls_, calls_->openat(descriptor(), stateName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0));
        if (file.get() < 0) return fail(StoreFailure::unsafePath);
        struct stat opened {};
        if (calls_->fstat(file.get(), opened) != 0 || !PrivateDirectory::isPrivateFile(*calls_, opened, 0600) ||
            opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
            !PrivateDirectory::carriesNoAccessControlList(*calls_, file.get(), false))
            return fail(StoreFailure::unsafePath);
        std::string bytes;
        char chunk[4096];
        for (;;) {
            const ssize_t count = calls_->read(file.get(), chunk, sizeof chunk);
            if (count < 0) return fail(StoreFailure::persistenceFailure);
            if (count == 0) break;
            bytes.append(chunk, static_cast<std::size_t>(count));
            // Tested after every chunk, so a file that grows while being read is cut off with at
            // most one 4096-byte chunk held beyond the limit. A file of exactly the maximum size
            // passes.
            if (bytes.size() > StateEnvelope::maximumFileBytes) return fail(StoreFailure::malformedState);
        }
        return bytes;
    }

    StoreResult<std::optional<PersistentHelperState>> readValidatedStateIfPresent() {
        struct stat status {};
        if (calls_->fstatat(descriptor(), stateName, status, AT_SYMLINK_NOFOLLOW) != 0) {
            // No file is an empty optional, not a failure, which lets bootstrap tell "no state
            // yet" from a state it must not replace.
            if (errno == ENOENT) return std::optional<PersistentHelperState>();
            return fail(StoreFailure::unsafePath);
        }
        // Stats the name again; if the file has gone since the look above, the result is the
        // missingState failure, not an empty optional.
        VESK_TRY(std::string bytes, readValidatedState());
        VESK_TRY(PersistentHelperState state, StateEnvelope::decode(bytes));
        return std::optional<PersistentHelperState>(std::move(state));
    }

    // The first state, made in place without a marker; false when
    // "state.json" already exists.
    StoreResult<bool> createStateExclusively(const std::string& data) {
        auto file = createExclusively(stateName);
        if (!file) {
            if (file.error() == EEXIST) return false;
            return fail(StoreFailure::persistenceFailure);
        }
        VESK_TRY_VOID(writeAll(data, file->get()));
        // The file is synced before the directory, so the name does not become durable ahead of
        // the content. After a failure the file stays, and the next bootstrap judges it as
        // existing state.
        if (calls_->fsync(file->get()) != 0 || calls_->fsync(descriptor()) != 0)
            return fail(StoreFailure::persistenceFailure);
        return true;
    }

    // One commit. No step undoes an earlier one: whatever is left on a
    // failure (marker, staged file) keeps later operations refusing.
    StoreResult<void> writeAtomically(const std::string& data, PersistenceFault fault) {
        // The marker must be durable before anything else changes, so that a crash at a later step
        // is noticed by the next operation.
        VESK_TRY_VOID(createPendingMarker());
        auto next = createExclusively(nextName);
        if (!next) return fail(StoreFailure::persistenceFailure);
        // Leaves the marker and an empty staged file behind, as a crash at this point would.
        if (fault == PersistenceFault::failAfterNextCreation) return fail(StoreFailure::persistenceFailure);
        VESK_TRY_VOID(writeAll(data, next->get()));
        // Must come before the rename; otherwise a power loss could leave "state.json" naming a
        // file whose content never reached the disk.
        if (calls_->fsync(next->get()) != 0) return fail(StoreFailure::persistenceFailure);
        if (calls_->renameat(descriptor(), nextName, descriptor(), stateName) != 0)
            return fail(StoreFailure::persistenceFailure);
        // The new state is already in place here, yet the marker remains, so a later load reports
        // commitUncertain instead of returning it.
        if (fault == PersistenceFault::failAfterRename) return fail(StoreFailure::persistenceFailure);
        // The first sync makes the rename durable before the marker goes; the other way round, a
        // crash could keep the removal and lose the rename. The second sync makes the removal
        // durable. A failure here does not mean the old state is still in place, since the rename
        // has already happened.
        if (calls_->fsync(descriptor()) != 0 || calls_->unlinkat(descriptor(), pendingName, 0) != 0 ||
            calls_->fsync(descriptor()) != 0)
            return fail(StoreFailure::persistenceFailure);
        return {};
    }

private:
    SecureDirectory(FileCalls& calls, int descriptor) : calls_(&calls), descriptor_(calls, descriptor) {}

    // A new 0600 file of the user's under `name`; fails with the errno of the
    // create (EEXIST for an existing name) or EPERM for a failed check.
    Result<ScopedDescriptor, int> createExclusively(const char* name) {
        // O_EXCL also refuses a name that is a symbolic link, even a dangling one.
        ScopedDescriptor file(*calls_, calls_->openat(descriptor(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
        // Copied before the descriptor's cleanup runs, which could change errno.
        if (file.get() < 0) return fail(int{errno});
        struct stat status {};
        // The umask can take bits away from the mode given at creation (0277 would turn 0600 into
        // 0400), so the mode is set again before it is checked. A file that fails a check is left
        // under its name.
        if (calls_->fchmod(file.get(), 0600) != 0 || calls_->fstat(file.get(), status) != 0 ||
            !PrivateDirectory::isPrivateFile(*calls_, status, 0600) ||
            !PrivateDirectory::carriesNoAccessControlList(*calls_, file.get(), false))
            return fail(int{EPERM});
        return file;
    }

    StoreResult<void> writeAll(std::string_view data, int file) {
        // A write may take only part of the data: if 4096 of 10000 bytes go out, the next call
        // starts at 4096 with 5904 left. A count of zero is a failure, so the loop cannot spin
        // without progress.
        for (std::size_t written = 0; written < data.size();) {
            const ssize_t count = calls_->write(file, data.data() + written, data.size() - written);
            if (count <= 0) return fail(StoreFailure::persistenceFailure);
            written += static_cast<std::size_t>(count);
        }
        return {};
    }

    StoreResult<void> createPendingMarker() {
        auto marker = createExclusively(pendingName);
        if (!marker) return fail(StoreFailure::persistenceFailure);
        // The content is not read back here; unfinishedCommit goes by the name alone.
        VESK_TRY_VOID(writeAll("pending", marker->get()));
        if (calls_->fsync(marker->get()) != 0 || calls_->fsync(descriptor()) != 0)
            return fail(StoreFailure::persistenceFailure);
        return {};
    }

    FileCalls* calls_;
    ScopedDescriptor descriptor_;
};

// The marker is asked for first because an interrupted commit can leave both files, and then
// commitUncertain is the answer. A staged file counts as stale only when it is there without a
// marker.
std::optional<PersistentStateResult> unfinishedCommit(SecureDirectory& directory) {
    if (directory.isPresent(pendingName)) return sealedWith(ManualRecoveryReason::commitUncertain);
    if (directory.isPresent(nextName)) return sealedWith(ManualRecoveryReason::staleNextCandidate);
    return std::nullopt;
}

PersistentStateBootstrapResult bootstrapSealed(ManualRecoveryReason reason) {
    return PersistentStateBootstrapResult::sealed(ManualRecoveryState::sealed(reason, true));
}

StoreResult<PersistentStateBootstrapResult> bootstrapBody(SecureDirectory& directory) {
    // Used before and after the create attempt. An empty optional means there is no state yet, a
    // value is the final verdict, and a failure means the existing file could not be read or
    // decoded.
    const auto existingVerdict = [&]() -> StoreResult<std::optional<PersistentStateBootstrapResult>> {
        // Moves the reason from the persist and load result type into the bootstrap one. The
        // dereferences rely on unfinishedCommit returning nothing but sealed results.
        if (auto unfinished = unfinishedCommit(directory)) return std::optional(bootstrapSealed(*unfinished->seal()->reason));
        VESK_TRY(std::optional<PersistentHelperState> existing, directory.readValidatedStateIfPresent());
        if (!existing) return std::optional<PersistentStateBootstrapResult>();
        return std::optional(bootstrapVerdict(*existing));
    };
    VESK_TRY(auto verdict, existingVerdict());
    if (verdict) return *verdict;
    // Encoded before the create, so an encoding failure leaves no file behind.
    VESK_TRY(std::string canonical, StateEnvelope::encode(canonicalQuiescentState()));
    VESK_TRY(bool created, directory.createStateExclusively(canonical));
    if (created) return PersistentStateBootstrapResult::initialized(canonicalQuiescentState());
    // Someone else made the first state between the look and the create.
    VESK_TRY(auto raced, existingVerdict());
    if (raced) return *raced;
    // The create found the name taken, but the second look found no state, as when the file was
    // removed in between. This ends in a failure, not another attempt.
    return fail(StoreFailure::persistenceFailure);
}

}  // namespace

HelperPersistentStateStore::HelperPersistentStateStore(std::string directory, FileCalls& calls)
    : HelperPersistentStateStore(std::move(directory), PersistenceFaultSchedule::none(), calls) {}

HelperPersistentStateStore::HelperPersistentStateStore(std::string directory, PersistenceFault fault, FileCalls& calls)
    : HelperPersistentStateStore(std::move(directory), PersistenceFaultSchedule::everyPersist(fault), calls) {}

HelperPersistentStateStore::HelperPersistentStateStore(std::string directory, PersistenceFaultSchedule schedule,
                                                       FileCalls& calls)
    : directory_(std::move(directory)), schedule_(schedule), calls_(calls) {}

PersistenceFault HelperPersistentStateStore::nextFault() {
    MutexLock lock(persistCountLock_);
    // The number is taken under the lock, so concurrent persists get different ones. With
    // nthPersist and a call of 3, just the persist numbered 3 gets the fault.
    const std::uint64_t call = ++persistCount_;
    switch (schedule_.kind) {
        case PersistenceFaultSchedule::Kind::everyPersist: return schedule_.fault;
        case PersistenceFaultSchedule::Kind::nthPersist:
            return call == schedule_.call ? schedule_.fault : PersistenceFault::none;
        case PersistenceFaultSchedule::Kind::none: return PersistenceFault::none;
    }
    return PersistenceFault::none;
}

PersistentStateResult HelperPersistentStateStore::persist(const PersistentHelperState& state) {
    // Taken before anything can fail, so a persist that is refused still uses up its number in the
    // schedule.
    const PersistenceFault fault = nextFault();
    auto encoded = StateEnvelope::encode(state);  // validates first
    if (!encoded) return sealedWith(encoded.error());
    auto directory = SecureDirectory::open(calls_, directory_);
    if (!directory) return sealedWith(directory.error());
    // Looking first gives the exact reason; without it, the exclusive create of the marker would
    // fail with a plain persistenceFailure.
    if (auto unfinished = unfinishedCommit(*directory)) return *unfinished;
    if (auto committed = directory->writeAtomically(*encoded, fault); !committed) return sealedWith(committed.error());
    return PersistentStateResult::ready(state);
}

// Returns ready only for a quiescent state with no session, no lease and no recovery pending. The
// argument is ignored.
PersistentStateResult HelperPersistentStateStore::load(std::uint64_t) {
    auto directory = SecureDirectory::open(calls_, directory_);
    if (!directory) return sealedWith(directory.error());
    if (auto unfinished = unfinishedCommit(*directory)) return *unfinished;
    auto bytes = directory->readValidatedState();
    if (!bytes) return sealedWith(bytes.error());
    auto decoded = StateEnvelope::decode(*bytes);
    if (!decoded) return sealedWith(decoded.error());
    const PersistentHelperState& state = *decoded;
    // Expiry needs its evidence. Without it the state falls through to the checks below, where a
    // required recovery seals it with leaseExpired as the reason.
    if (state.manualRecovery.reason == ManualRecoveryReason::leaseExpired && state.expiryEvidence)
        return PersistentStateResult::expired(*state.expiryEvidence);
    if (state.manualRecovery.required)
        return sealedWith(state.manualRecovery.reason.value_or(ManualRecoveryReason::persistenceFailure));
    // A restarted helper cannot take up a session it has no process for.
    if (state.phase != PersistentHelperPhase::quiescent || state.epoch.sessionHash)
        return sealedWith(ManualRecoveryReason::restartUncertain);
    // Reached only by a quiescent state without a session; a lease there contradicts the rest of
    // the record.
    if (state.lease) return sealedWith(ManualRecoveryReason::malformedState);
    return PersistentStateResult::ready(state);
}

PersistentStateBootstrapResult HelperPersistentStateStore::bootstrapCanonicalQuiescentState() {
    auto directory = SecureDirectory::open(calls_, directory_);
    if (!directory) return bootstrapSealed(recoveryReason(directory.error()));
    // Waits until the lock is free, so a second bootstrap finds the state the first one made. The
    // lock is advisory and does not stop a process that skips it; the exclusive create in
    // bootstrapBody covers that case.
    if (calls_.flock(directory->descriptor(), LOCK_EX) != 0)
        return bootstrapSealed(ManualRecoveryReason::persistenceFailure);
    auto result = bootstrapBody(*directory);
    // Runs for failures too, because bootstrapBody hands them back as values.
    calls_.flock(directory->descriptor(), LOCK_UN);
    if (!result) return bootstrapSealed(recoveryReason(result.error()));
    return std::move(result).value();
}

}  // namespace vesk
