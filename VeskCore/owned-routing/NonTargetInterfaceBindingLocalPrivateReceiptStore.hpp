#pragma once
// Keeps private receipts on this machine: each receipt is written once, under
// a name derived from its stable hash, into a directory only the user may
// use, and is never replaced, renamed over or reached through a link. A
// receipt is first written under a pending name and then hard-linked to its
// final name, so an existing receipt can never be overwritten. The seal it
// returns commits to the receipt's digest, the directory's identity and the
// file's size and modes.
//
// Every persist of every store in the process runs under one process-wide
// mutex; across processes a record lock on the directory's lock file keeps
// writers apart (a second process fails at once with lockUnavailable).
//
// A pending file left by a crash blocks persisting that same receipt with
// interruptedWritePending. To clear it by hand: when the final receipt file
// exists and holds the same bytes, or is absent, remove the pending file and
// persist again; the store never removes a pending file it did not create.

#include <string>

#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingCollectorBoundary.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingProvenance.hpp"

namespace vesk {

enum class NonTargetInterfaceBindingPrivateReceiptStoreFailure {
    unsafeRoot,
    interruptedWritePending,
    unsafeReceiptTarget,
    conflictingReceiptExists,
    encodingFailed,
    writeFailed,
    renameFailed,  // declared for readers of stored codes; the store never renames
    syncFailed,    // declared likewise; failed flushes report writeFailed
    readBackMismatch,
    lockUnavailable,
    unsafeLockTarget,
};

class NonTargetInterfaceBindingLocalPrivateReceiptStore {
public:
    // Canonical receipts above this cannot be read back, so they are refused
    // before anything is written.
    static constexpr std::size_t maximumReceiptBytes = 65536;

    // `rootDirectory` is a file URL with an absolute path ("file:///var/db/..."),
    // percent-escapes allowed. Touches nothing on disk.
    explicit NonTargetInterfaceBindingLocalPrivateReceiptStore(std::string rootDirectory,
                                                               FileCalls& calls = systemFileCalls())
        : rootDirectory_(std::move(rootDirectory)), calls_(&calls) {}

    const std::string& rootDirectory() const { return rootDirectory_; }

    // Writes the receipt's canonical bytes once (an equal receipt already
    // stored is accepted as it is) and seals it; no failure leaves a lock
    // held, a descriptor open or a pending file of this call behind.
    Result<NonTargetInterfaceBindingPrivateReceiptSealEvidence, NonTargetInterfaceBindingPrivateReceiptStoreFailure>
    persist(const NonTargetInterfaceBindingPrivateReceipt& receipt) const;

private:
    std::string rootDirectory_;
    FileCalls* calls_;
};

namespace detail {
// The absolute path of a file URL ("file://" with an empty or "localhost"
// host), percent-escapes decoded; nothing for any other text, a relative
// path, a query or fragment, a bad escape or a NUL byte.
std::optional<std::string> filePathOfURL(std::string_view url);
}  // namespace detail

}  // namespace vesk
