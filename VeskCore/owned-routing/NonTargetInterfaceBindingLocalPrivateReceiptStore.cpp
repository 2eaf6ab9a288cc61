#include "VeskCore/owned-routing/NonTargetInterfaceBindingLocalPrivateReceiptStore.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/OwnerOnlyFiles.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk {

namespace detail {

std::optional<std::string> filePathOfURL(std::string_view url) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (lower(url[i]) != scheme[i]) return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string host;
    for (char c : rest.substr(0, slash)) host.push_back(lower(c));
    if (!host.empty() && host != "localhost") return std::nullopt;
    const std::string_view encoded = rest.substr(slash);
    if (encoded.find_first_of(std::string_view("?#\0", 3)) != std::string_view::npos) return std::nullopt;

    const auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            path.push_back(encoded[i]);
            continue;
        }
        if (i + 2 >= encoded.size()) return std::nullopt;
        const int high = hexValue(encoded[i + 1]);
        const int low = hexValue(encoded[i + 2]);
        // A NUL would cut the path short at the system call.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        path.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return path;
}

}  // namespace detail

namespace {

using StoreFailure = NonTargetInterfaceBindingPrivateReceiptStoreFailure;

constexpr std::string_view lockFileName = "non-target-interface-binding-receipt.lock";
constexpr std::string_view receiptNamePrefix = "non-target-interface-binding-receipt-";

// Every persist of every store in the process, from opening the root to the seal.
Mutex& processLock() {
    static Mutex mutex;
    return mutex;
}

bool isSafeName(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// A regular file of the user's, mode exactly 0600, with no second name.
bool isPrivateFile(const struct stat& status, uid_t user) {
    return S_ISREG(status.st_mode) && status.st_uid == user && (status.st_mode & 0777) == 0600 && status.st_nlink == 1;
}

std::string octalMode(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode);
    return text;
}

// The record lock on the directory's lock file; released and closed when the
// object goes away.
class RecordLock {
public:
    RecordLock(FileCalls& calls, int descriptor) : calls_(&calls), descriptor_(descriptor) {}
    RecordLock(RecordLock&& other) noexcept : calls_(other.calls_), descriptor_(std::exchange(other.descriptor_, -1)) {}
    RecordLock& operator=(RecordLock&&) = delete;
    ~RecordLock() {
        if (descriptor_ < 0) return;
        calls_->setRecordLock(descriptor_, F_UNLCK);
        calls_->close(descriptor_);
    }

private:
    FileCalls* calls_;
    int descriptor_;
};

class ReceiptDirectory {
public:
    struct ComponentIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint16_t mode = 0;  // permission bits
        std::uint32_t owner = 0;
    };

    static Result<ReceiptDirectory, StoreFailure> openOrCreate(FileCalls& calls, const std::string& url) {
        std::optional<std::string> path = detail::filePathOfURL(url);
        if (!path || !path->starts_with('/')) return fail(StoreFailure::unsafeRoot);
        // "/root/link/" would make the kernel follow the link despite O_NOFOLLOW.
        while (path->size() > 1 && path->back() == '/') path->pop_back();
        struct stat status {};
        if (calls.lstat(*path, status) != 0 && !createDirectoryIfMissing(calls, *path)) return fail(StoreFailure::unsafeRoot);
        auto opened = openOwnerOnlyDirectory(calls, *path);
        if (!opened) return fail(StoreFailure::unsafeRoot);
        ScopedDescriptor descriptor = std::move(opened).value();
        // Set-id and sticky bits count too: the mode must be exactly 0700.
        if (calls.fstat(descriptor.get(), status) != 0 || (status.st_mode & 07777) != 0700)
            return fail(StoreFailure::unsafeRoot);
        const ComponentIdentity identity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                                         static_cast<std::uint16_t>(status.st_mode & 0777),
                                         static_cast<std::uint32_t>(status.st_uid)};
        return ReceiptDirectory(calls, std::move(descriptor), identity);
    }

    const ComponentIdentity& identity() const { return identity_; }

    Result<RecordLock, StoreFailure> openLock(std::string_view name) {
        if (!isSafeName(name)) return fail(StoreFailure::unsafeLockTarget);
        // Created 0600 and deliberately not chmod-ed: a creation mask that
        // takes the owner's bits away shows up as an unusable lock file.
        const int descriptor = calls_->openat(fd(), std::string(name), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
        if (descriptor < 0) return fail(StoreFailure::unsafeLockTarget);
        ScopedDescriptor file(*calls_, descriptor);
        struct stat status {};
        if (calls_->fstat(file.get(), status) != 0 || !isPrivateFile(status, calls_->realUserID()))
            return fail(StoreFailure::unsafeLockTarget);
        if (calls_->setRecordLock(file.get(), F_WRLCK) != 0) return fail(StoreFailure::lockUnavailable);
        return RecordLock(*calls_, file.release());
    }

    // Anything but a clean "no such entry" counts as present.
    bool entryExists(const std::string& name) {
        if (!isSafeName(name)) return true;
        struct stat status {};
        return calls_->fstatat(fd(), name, status, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
    }

    // The file's bytes, provided it is a private file before and after the
    // open and was not replaced in between.
    Result<Bytes, StoreFailure> readPrivateFile(const std::string& name) {
        const uid_t user = calls_->realUserID();
        const std::optional<struct stat> before = entryStatus(name);
        if (!before || !isPrivateFile(*before, user)) return fail(StoreFailure::unsafeReceiptTarget);
        // The bounded reader opens without blocking: a FIFO swapped in after
        // the status check cannot hang us while we hold both locks.
        auto file = BoundedFileReader::open(fd(), name);
        if (!file) return fail(StoreFailure::unsafeReceiptTarget);
        const struct stat& after = file->status();
        if (!isPrivateFile(after, user) || after.st_dev != before->st_dev || after.st_ino != before->st_ino)
            return fail(StoreFailure::unsafeReceiptTarget);
        auto bytes = BoundedFileReader::readAll(*file, NonTargetInterfaceBindingLocalPrivateReceiptStore::maximumReceiptBytes);
        if (!bytes) return fail(StoreFailure::unsafeReceiptTarget);
        return std::move(bytes).value();
    }

    // Writes the pending file, flushes it, links it to the final name (which
    // never replaces a file), flushes the directory, removes the pending name
    // and flushes again. Any failure after the pending file exists removes it.
    Result<void, StoreFailure> writeNewPrivateFile(std::string_view bytes, const std::string& pendingName,
                                                   const std::string& finalName) {
        if (!isSafeName(pendingName) || !isSafeName(finalName) || entryExists(pendingName) || entryExists(finalName))
            return fail(StoreFailure::writeFailed);
        {
            auto pending = TemporaryFile::create(*calls_, fd(), pendingName);
            if (!pending)
                return fail(pending.error() == EEXIST ? StoreFailure::interruptedWritePending : StoreFailure::writeFailed);
            if (!pending->writeSyncAndClose(byteSpan(bytes))) return fail(StoreFailure::writeFailed);
            const std::optional<struct stat> status = entryStatus(pendingName);
            if (!status || !isPrivateFile(*status, calls_->realUserID())) return fail(StoreFailure::writeFailed);
            if (calls_->linkat(fd(), pendingName, fd(), finalName, 0) != 0) return fail(StoreFailure::writeFailed);
            if (calls_->fsync(fd()) != 0) return fail(StoreFailure::writeFailed);
        }  // the pending name is removed here
        if (entryExists(pendingName)) {
            calls_->unlinkat(fd(), pendingName, 0);
            return fail(StoreFailure::writeFailed);
        }
        if (calls_->fsync(fd()) != 0) return fail(StoreFailure::writeFailed);
        return {};
    }

    std::optional<std::string> fileModeString(const std::string& name) {
        auto status = entryStatus(name);
        if (!status) return std::nullopt;
        return octalMode(status->st_mode & 0777);
    }

    std::optional<bool> fileOwnedByCurrentUser(const std::string& name) {
        auto status = entryStatus(name);
        if (!status) return std::nullopt;
        return status->st_uid == calls_->realUserID();
    }

    uid_t currentUser() { return calls_->realUserID(); }

private:
    ReceiptDirectory(FileCalls& calls, ScopedDescriptor descriptor, ComponentIdentity identity)
        : calls_(&calls), descriptor_(std::move(descriptor)), identity_(identity) {}
    int fd() const { return descriptor_.get(); }
    // The status of a safe name in the directory, not following a link.
    std::optional<struct stat> entryStatus(const std::string& name) {
        struct stat status {};
        if (!isSafeName(name) || calls_->fstatat(fd(), name, status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        return status;
    }

    FileCalls* calls_;
    ScopedDescriptor descriptor_;
    ComponentIdentity identity_;
};

NonTargetInterfaceBindingPrivateReceiptSealEvidence makeSealEvidence(ReceiptDirectory& directory,
                                                                     const std::string& receiptName,
                                                                     const std::string& receiptSHA256,
                                                                     std::size_t payloadByteCount) {
    const auto& identity = directory.identity();
    const std::string byteCount = std::to_string(payloadByteCount);
    std::string root = StableHash::hashFields(
        {"vesk.nontarget.private-receipt-root.v1", std::to_string(identity.device) + ":" + std::to_string(identity.inode)});
    std::string file = StableHash::hashFields({"vesk.nontarget.private-receipt-file.v1", root, receiptSHA256, byteCount});
    // The manifest names the modes the store requires, not the observed ones.
    std::string manifest = StableHash::hashFields(
        {"vesk.nontarget.private-receipt-seal-manifest.v1", receiptSHA256, root, file, byteCount, "0700", "0600"});
    return NonTargetInterfaceBindingPrivateReceiptSealEvidence{
        .schemaVersion = std::string(OwnedRoutingSchema::nonTargetInterfaceBindingPrivateReceiptSealVersion),
        .receiptSHA256 = receiptSHA256,
        .privateReceiptRootReference = std::move(root),
        .privateReceiptFileReference = std::move(file),
        .privateReceiptRootMode = octalMode(identity.mode),
        .privateReceiptFileMode = directory.fileModeString(receiptName).value_or(""),
        .ownerUserOnly = identity.owner == directory.currentUser() &&
                         directory.fileOwnedByCurrentUser(receiptName).value_or(false),
        .symlinkFree = true,
        .atomicWriteObserved = true,
        .heldLocallyOnly = true,
        .sealManifestSHA256 = std::move(manifest),
    };
}

}  // namespace

Result<NonTargetInterfaceBindingPrivateReceiptSealEvidence, StoreFailure> NonTargetInterfaceBindingLocalPrivateReceiptStore::persist(
    const NonTargetInterfaceBindingPrivateReceipt& receipt) const {
    auto canonical = json::encode(receipt, json::stableForm);
    if (!canonical) return fail(StoreFailure::encodingFailed);
    auto digest = StableHash::hash(receipt);
    if (!digest) return fail(StoreFailure::encodingFailed);
    if (StableHash::sha256Hex(byteSpan(*canonical)) != *digest) return fail(StoreFailure::encodingFailed);
    // A receipt that could not be read back would be written and then block
    // every later call as an unreadable target: refuse it before any write.
    if (canonical->size() > maximumReceiptBytes) return fail(StoreFailure::readBackMismatch);

    // Released last, after the record lock and the directory (declaration order).
    MutexLock guard(processLock());
    VESK_TRY(ReceiptDirectory directory, ReceiptDirectory::openOrCreate(*calls_, rootDirectory_));
    VESK_TRY(RecordLock lock, directory.openLock(lockFileName));

    const std::string receiptName = std::string(receiptNamePrefix) + *digest + ".json";
    const std::string pendingName = receiptName + ".pending";
    if (directory.entryExists(pendingName)) return fail(StoreFailure::interruptedWritePending);

    if (directory.entryExists(receiptName)) {
        VESK_TRY(Bytes stored, directory.readPrivateFile(receiptName));
        if (stored.asText() != *canonical) return fail(StoreFailure::conflictingReceiptExists);
    } else {
        VESK_TRY_VOID(directory.writeNewPrivateFile(*canonical, pendingName, receiptName));
        auto readBack = directory.readPrivateFile(receiptName);
        if (!readBack || readBack->asText() != *canonical) return fail(StoreFailure::readBackMismatch);
    }
    return makeSealEvidence(directory, receiptName, *digest, canonical->size());
}

}  // namespace vesk
