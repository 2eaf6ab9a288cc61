#pragma once
// Keeps one execution evidence chain in a state file inside a directory the
// caller has opened. Every read and publication holds an exclusive,
// non-blocking flock on the lock file beside it and re-checks that the
// directory and lock file are the ones recorded at creation; the state file
// is replaced through a temporary file, renamed into place and read back.
// A publication replaces only a missing state file or one holding the same
// chain: a stored chain is never overwritten by another one.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <variant>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleExecution.hpp"

namespace vesk {

VESK_ENUM(HelperLifecycleExecutionEvidenceStoreError, unsafeBoundary, lockUnavailable, missingState,
          temporaryStateAlreadyExists, malformedState, writeFailed, syncFailed, renameFailed, readBackMismatch,
          closeFailed, storedChainDiffers)

// A store error, or the record constructor's own error from inside encoding or decoding.
using HelperLifecycleExecutionEvidenceStoreFailure =
    std::variant<HelperLifecycleExecutionEvidenceStoreError, HelperLifecycleExecutionEvidenceError>;

struct HelperLifecycleExecutionEvidenceStoreReceipt {
    std::string headDigest;
    std::int64_t byteCount = 0;
    bool operator==(const HelperLifecycleExecutionEvidenceStoreReceipt&) const = default;
};

// What the durable execution coordinator needs of a store.
class HelperLifecycleExecutionEvidencePersisting {
public:
    virtual ~HelperLifecycleExecutionEvidencePersisting() = default;
    // The stored chain; `missingState` when none is stored yet.
    virtual Result<HelperLifecycleExecutionEvidenceChain, HelperLifecycleExecutionEvidenceStoreFailure>
    readLifecycleExecutionEvidenceChain() = 0;
    // Stores `chain` where none or the same one is stored; `storedChainDiffers` otherwise.
    virtual Result<HelperLifecycleExecutionEvidenceStoreReceipt, HelperLifecycleExecutionEvidenceStoreFailure>
    publishLifecycleExecutionEvidenceChain(const HelperLifecycleExecutionEvidenceChain& chain) = 0;
};

class HelperLifecycleExecutionEvidenceStore final : public HelperLifecycleExecutionEvidencePersisting {
public:
    using Error = HelperLifecycleExecutionEvidenceStoreError;
    using StoreFailure = HelperLifecycleExecutionEvidenceStoreFailure;

    static constexpr std::string_view kLockName = "lifecycle-execution-evidence.lock";
    static constexpr std::string_view kStateName = "lifecycle-execution-evidence.state";
    static constexpr std::string_view kTemporaryName = ".lifecycle-execution-evidence.state.tmp";
    static constexpr std::string_view kHeader = "VESK-HELPER-LIFECYCLE-EXECUTION-EVIDENCE-STORE-V1";
    static constexpr std::size_t kMaximumStateBytes = 65536;

    // The identity of a directory or file as the store records it.
    struct ComponentIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint16_t mode = 0;  // permission bits only
        std::uint32_t owner = 0;
        bool operator==(const ComponentIdentity&) const = default;
    };

    // A store over a directory the caller opened and keeps (and closes) itself;
    // the lock file must exist already.
    static Result<std::unique_ptr<HelperLifecycleExecutionEvidenceStore>, StoreFailure> testing(
        int rootDirectoryDescriptor, FileCalls& calls = systemFileCalls());
    ~HelperLifecycleExecutionEvidenceStore() override;
    HelperLifecycleExecutionEvidenceStore(const HelperLifecycleExecutionEvidenceStore&) = delete;
    HelperLifecycleExecutionEvidenceStore& operator=(const HelperLifecycleExecutionEvidenceStore&) = delete;

    Result<HelperLifecycleExecutionEvidenceChain, StoreFailure> readLifecycleExecutionEvidenceChain() override;
    Result<HelperLifecycleExecutionEvidenceStoreReceipt, StoreFailure> publishLifecycleExecutionEvidenceChain(
        const HelperLifecycleExecutionEvidenceChain& chain) override;
    Result<HelperLifecycleExecutionEvidenceChain, StoreFailure> readTestingChain() {
        return readLifecycleExecutionEvidenceChain();
    }
    Result<HelperLifecycleExecutionEvidenceStoreReceipt, StoreFailure> publishTestingChain(
        const HelperLifecycleExecutionEvidenceChain& chain) {
        return publishLifecycleExecutionEvidenceChain(chain);
    }

    // The state file's text for a chain (refused unless decodeState reads it
    // back to the same chain), and the chain a state file's text holds.
    static Result<std::string, StoreFailure> encodeState(const HelperLifecycleExecutionEvidenceChain& chain);
    static Result<HelperLifecycleExecutionEvidenceChain, StoreFailure> decodeState(std::string_view text);

private:
    HelperLifecycleExecutionEvidenceStore(FileCalls& calls, int root, ComponentIdentity rootIdentity,
                                          ComponentIdentity lockIdentity)
        : calls_(calls), root_(root), rootIdentity_(rootIdentity), lockIdentity_(lockIdentity) {}

    // The held lock's descriptor; the lock goes with it.
    Result<ScopedDescriptor, StoreFailure> takeLock();
    Result<HelperLifecycleExecutionEvidenceChain, StoreFailure> readWhileLocked();
    Result<HelperLifecycleExecutionEvidenceStoreReceipt, StoreFailure> publishWhileLocked(
        const HelperLifecycleExecutionEvidenceChain& chain, const std::string& bytes);

    FileCalls& calls_;
    const int root_;
    const ComponentIdentity rootIdentity_;
    const ComponentIdentity lockIdentity_;
};

}  // namespace vesk
