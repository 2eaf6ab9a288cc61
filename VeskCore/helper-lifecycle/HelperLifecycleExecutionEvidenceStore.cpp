/*
 * Keeps one evidence chain as a text file in a directory, guarded by a lock file that must already
 * exist there. Opening the store records the identities of directory and lock; each read or
 * publication then takes the lock without waiting and checks that both are still the same. A
 * publication encodes the chain first, refuses to replace a different one, writes a temporary
 * file, renames it into place and reads it back. Decoding rebuilds each record from its fields, so
 * stored digests are recomputed before they are accepted.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleExecutionEvidenceStore.hpp"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {

namespace {

using Store = HelperLifecycleExecutionEvidenceStore;
using Error = HelperLifecycleExecutionEvidenceStoreError;
using StoreFailure = HelperLifecycleExecutionEvidenceStoreFailure;
using Chain = HelperLifecycleExecutionEvidenceChain;
using Record = HelperLifecycleExecutionEvidenceRecord;
using Identity = Store::ComponentIdentity;

constexpr std::string_view kHeadPrefix = "head-digest=";

// Wants the exact owner and file type and no write permission for group or others: mode 0644
// passes, 0664 does not.
bool isSafe(const struct stat& status, uid_t owner, mode_t type) {
    return status.st_uid == owner && (status.st_mode & S_IFMT) == type && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The permission bits are part of the identity, so changing the directory from 0700 to 0755 while
// a store is open makes its next takeLock fail, although 0755 alone would pass isSafe.
Identity identityOf(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint16_t>(status.st_mode & 0777), static_cast<std::uint32_t>(status.st_uid)};
}

// The identity of an open descriptor of the expected type, owned by the
// process's user and writable by nobody else.
Result<Identity, StoreFailure> componentIdentity(FileCalls& calls, int descriptor, mode_t type) {
    struct stat status {};
    if (calls.fstat(descriptor, status) != 0 || !isSafe(status, calls.realUserID(), type))
        return fail(StoreFailure(Error::unsafeBoundary));
    return identityOf(status);
}

int openLock(FileCalls& calls, int root) {
    // Without O_CREAT an absent lock file is an error, and O_NOFOLLOW refuses a symbolic link in
    // its place. Read access is enough for flock.
    return calls.openat(root, std::string(Store::kLockName), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
}

// Keeps empty pieces: "a|b|" gives "a", "b" and "", and empty text gives one empty piece.
// decodeState relies on this to see the final newline. The pieces are views into text, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A decimal integer with an optional "+" or "-" and nothing else.
std::optional<std::int64_t> parseSequence(std::string_view text) {
    // std::from_chars takes a leading minus but no plus, so the plus is removed by hand. The next
    // test then refuses "++3" and "+-3", while "+3" gives 3 and "-3" gives -3.
    const bool plus = !text.empty() && text.front() == '+';
    if (plus) text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Refuses a value that overflows 64 bits, and one with text after the digits, such as "12x".
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Each record is the one its constructor builds, and each links to the one before.
Result<void, StoreFailure> checkContinuity(const std::vector<Record>& records) {
    // An empty list passes, so the callers need a check of their own; decodeState has one in its
    // line count.
    std::string previous = Chain::genesisDigest;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].sequence() != static_cast<std::int64_t>(i) || records[i].previousRecordDigest() != previous)
            return fail(StoreFailure(Error::malformedState));
        previous = records[i].recordDigest();
    }
    return {};
}

}  // namespace

Result<std::unique_ptr<Store>, StoreFailure> Store::testing(int rootDirectoryDescriptor, FileCalls& calls) {
    // The store works on its own duplicate, so the caller keeps its descriptor and may close it at
    // will.
    const int duplicate = calls.duplicateCloseOnExec(rootDirectoryDescriptor);
    if (duplicate < 0) return fail(StoreFailure(Error::unsafeBoundary));
    ScopedDescriptor root(calls, duplicate);
    auto rootIdentity = componentIdentity(calls, root.get(), S_IFDIR);
    if (!rootIdentity) return fail(rootIdentity.error());
    const int lockDescriptor = openLock(calls, root.get());
    if (lockDescriptor < 0) return fail(StoreFailure(Error::unsafeBoundary));
    ScopedDescriptor lock(calls, lockDescriptor);
    auto lockIdentity = componentIdentity(calls, lock.get(), S_IFREG);
    if (!lockIdentity) return fail(lockIdentity.error());
    // The lock file was only identified here, not locked; takeLock opens it anew for each
    // operation. Ownership of the directory descriptor passes to the store, whose destructor
    // closes it.
    return std::unique_ptr<Store>(new Store(calls, root.release(), *rootIdentity, *lockIdentity));
}

Store::~HelperLifecycleExecutionEvidenceStore() { calls_.close(root_); }

Result<ScopedDescriptor, StoreFailure> Store::takeLock() {
    const int descriptor = openLock(calls_, root_);
    if (descriptor < 0) return fail(StoreFailure(Error::unsafeBoundary));
    ScopedDescriptor lock(calls_, descriptor);
    // LOCK_NB makes a lock held elsewhere fail at once with lockUnavailable instead of waiting.
    if (calls_.flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail(StoreFailure(Error::lockUnavailable));
    // Checked after the lock is held. If the lock file had been replaced, two holders could each
    // lock a different file and both go on; comparing with the identities from opening refuses
    // that.
    const auto rootNow = componentIdentity(calls_, root_, S_IFDIR);
    const auto lockNow = componentIdentity(calls_, lock.get(), S_IFREG);
    if (!rootNow || *rootNow != rootIdentity_ || !lockNow || *lockNow != lockIdentity_)
        return fail(StoreFailure(Error::unsafeBoundary));
    return lock;
}

Result<Chain, StoreFailure> Store::readWhileLocked() {
    using Kind = BoundedFileReader::Error::Kind;
    // The caller must hold the lock. Only an absent file counts as missingState; other failures to
    // open it are reported as unsafeBoundary.
    auto file = BoundedFileReader::open(root_, std::string(kStateName));
    if (!file) {
        const auto& error = file.error();
        if (error.kind == Kind::openFailed && error.systemError == ENOENT) return fail(StoreFailure(Error::missingState));
        return fail(StoreFailure(Error::unsafeBoundary));
    }
    if (!isSafe(file->status(), calls_.realUserID(), S_IFREG)) return fail(StoreFailure(Error::unsafeBoundary));
    auto bytes = BoundedFileReader::readAll(*file, kMaximumStateBytes);
    if (!bytes) return fail(StoreFailure(Error::unsafeBoundary));
    return decodeState(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<Chain, StoreFailure> Store::readLifecycleExecutionEvidenceChain() {
    // The lock must stay in this local until the read is done, since flock lasts as long as its
    // open file does.
    auto lock = takeLock();
    if (!lock) return fail(lock.error());
    return readWhileLocked();
}

Result<HelperLifecycleExecutionEvidenceStoreReceipt, StoreFailure> Store::publishLifecycleExecutionEvidenceChain(
    const Chain& chain) {
    // Encoding comes before the lock, so a chain that cannot be encoded is refused without
    // touching the directory.
    auto bytes = encodeState(chain);
    if (!bytes) return fail(bytes.error());
    auto lock = takeLock();
    if (!lock) return fail(lock.error());
    return publishWhileLocked(chain, *bytes);
}

Result<HelperLifecycleExecutionEvidenceStoreReceipt, StoreFailure> Store::publishWhileLocked(const Chain& chain,
                                                                                        const std::string& bytes) {
    const std::string stateName(kStateName);
    const std::string temporaryName(kTemporaryName);
    struct stat target {};
    // With AT_SYMLINK_NOFOLLOW a symbolic link is seen as itself and fails the regular file test.
    if (calls_.fstatat(root_, stateName, target, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!isSafe(target, calls_.realUserID(), S_IFREG)) return fail(StoreFailure(Error::unsafeBoundary));
        // Under the same lock as the replacement: a chain stored by another
        // execution since the caller looked is never overwritten.
        auto stored = readWhileLocked();
        if (!stored) return fail(stored.error());
        // An equal stored chain is let through and written again, so repeating a publication
        // succeeds.
        if (*stored != chain) return fail(StoreFailure(Error::storedChainDiffers));
    } else if (errno != ENOENT) {
        return fail(StoreFailure(Error::unsafeBoundary));
    }

    // O_EXCL makes a temporary file left by an interrupted run an error; it is neither reused nor
    // removed here. The file lies in the same directory as the state, so renaming it replaces the
    // state in one step.
    const int created =
        calls_.openat(root_, temporaryName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (created < 0) return fail(StoreFailure(errno == EEXIST ? Error::temporaryStateAlreadyExists : Error::writeFailed));
    int temporary = created;
    // Sees temporary by reference: once it is -1, the descriptor is not closed a second time and
    // only the file is removed.
    const auto discard = [&](Error error) -> StoreFailure {
        if (temporary >= 0) calls_.close(temporary);
        calls_.unlinkat(root_, temporaryName, 0);
        return StoreFailure(error);
    };

    std::size_t written = 0;
    // write may take fewer bytes than asked: of 700, a first call may take 512 and the next the
    // other 188. A count of 0 is treated as failure, as the loop would otherwise not advance.
    while (written < bytes.size()) {
        const ssize_t count = calls_.write(temporary, bytes.data() + written, bytes.size() - written);
        if (count <= 0) return fail(discard(Error::writeFailed));
        written += static_cast<std::size_t>(count);
    }
    // The mode given at creation is subject to the process's umask; this sets it exactly.
    if (calls_.fchmod(temporary, 0600) != 0) return fail(discard(Error::writeFailed));
    // The contents must reach the disk before the rename, or a crash could leave the state name on
    // an incomplete file.
    if (calls_.fsync(temporary) != 0) return fail(discard(Error::syncFailed));
    const int closing = temporary;
    temporary = -1;  // a failed close still releases the descriptor
    if (calls_.close(closing) != 0) return fail(discard(Error::closeFailed));
    if (calls_.renameat(root_, temporaryName, root_, stateName) != 0) return fail(discard(Error::renameFailed));

    // From here on the new state file stays in place whatever fails.
    if (calls_.fsync(root_) != 0) return fail(StoreFailure(Error::syncFailed));
    auto readBack = readWhileLocked();
    if (!readBack) return fail(readBack.error());
    if (*readBack != chain) return fail(StoreFailure(Error::readBackMismatch));
    return HelperLifecycleExecutionEvidenceStoreReceipt{chain.headDigest(), static_cast<std::int64_t>(bytes.size())};
}

Result<std::string, StoreFailure> Store::encodeState(const Chain& chain) {
    VESK_TRY_VOID(checkContinuity(chain.records()));
    for (const auto& record : chain.records()) {
        // Hashes each record's fields again, so a digest that does not belong to them is refused
        // before it is written.
        auto rebuilt =
            Record::make(record.sequence(), record.event(), record.previousRecordDigest(), record.payloadDigest());
        if (!rebuilt) return fail(StoreFailure(rebuilt.error()));
        if (rebuilt->recordDigest() != record.recordDigest()) return fail(StoreFailure(Error::malformedState));
    }
    std::string text(kHeader);
    text += '\n';
    text += kHeadPrefix;
    text += chain.headDigest();
    text += '\n';
    for (const auto& record : chain.records()) {
        // Six fields joined by "|", the count decodeState demands, with the record's own digest
        // last.
        text += "record|" + std::to_string(record.sequence()) + "|" + std::string(rawValue(record.event())) + "|" +
                record.previousRecordDigest() + "|" + record.payloadDigest() + "|" + record.recordDigest() + "\n";
    }
    // Once renamed into place the file stays whatever its read-back finds: a
    // text that no read accepts, or reads as another chain, is refused here.
    auto reread = decodeState(text);
    if (!reread) return fail(reread.error());
    if (*reread != chain) return fail(StoreFailure(Error::malformedState));
    return text;
}

Result<Chain, StoreFailure> Store::decodeState(std::string_view text) {
    const auto malformed = [] { return fail(StoreFailure(Error::malformedState)); };
    if (!unicode::isValidUtf8(text)) return malformed();
    const auto lines = split(text, '\n');
    // The smallest valid text has four pieces: header, head line, one record and the empty piece
    // after the final newline. This also keeps records from being empty when back() is called
    // below.
    if (lines.size() <= 3 || !lines.back().empty()) return malformed();
    if (lines[0] != kHeader || !lines[1].starts_with(kHeadPrefix)) return malformed();
    const std::string headDigest(lines[1].substr(kHeadPrefix.size()));

    std::vector<Record> records;
    // The bound leaves out the empty last piece. A blank line further up splits into a single
    // field and is refused.
    for (std::size_t i = 2; i + 1 < lines.size(); ++i) {
        const auto fields = split(lines[i], '|');
        if (fields.size() != 6 || fields[0] != "record") return malformed();
        const auto sequence = parseSequence(fields[1]);
        const auto event = enumFromRaw<HelperLifecycleExecutionEvidenceEvent>(fields[2]);
        if (!sequence || !event) return malformed();
        auto record = Record::make(*sequence, *event, fields[3], fields[4]);
        if (!record) return fail(StoreFailure(record.error()));
        // make computed this digest from the parsed fields, so an edited field or digest shows up
        // as a difference.
        if (record->recordDigest() != fields[5]) return malformed();
        records.push_back(std::move(record).value());
    }
    VESK_TRY_VOID(checkContinuity(records));
    // The continuity check does not look at the head, so it is compared here. The number and order
    // of events are not tested; validates does that against the execution's own values.
    if (records.back().recordDigest() != headDigest) return malformed();
    return Chain(std::move(records), headDigest);
}

}  // namespace vesk
