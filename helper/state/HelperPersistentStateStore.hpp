#pragma once
// Keeps the helper's one PersistentHelperState in a private directory and
// replaces it by a crash-safe commit: a marker file first, the new state
// beside the old one, a rename into place, then the marker's removal, with a
// sync after every step that must be durable. A marker or staged file left by
// an unfinished commit makes every later operation refuse the directory
// (commit_uncertain, stale_next_candidate) until an operator clears it; the
// store mends nothing itself.
//
// Directory: an existing directory of the real user, mode 0700, no ACL,
// reached from "/" without a symbolic link; the store never creates it.
//   "state.json"     the current state (StateEnvelope), 0600, one link, no ACL
//   "state.next"     the staged state during a commit
//   "state.pending"  the commit marker ("pending"); only its presence counts
// Other names are ignored. Every operation opens the directory afresh, goes
// through the FileCalls seam for every file call, and never throws: each
// failure is a seal with emergency isolation and the failure's reason.

#include <cstdint>
#include <string>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "helper/state/PersistentHelperState.hpp"

namespace vesk {

// Faults a test can plant in the commit protocol.
VESK_ENUM(PersistenceFault, none, failAfterNextCreation, failAfterRename)

struct PersistenceFaultSchedule {
    enum class Kind { none, everyPersist, nthPersist };
    Kind kind = Kind::none;
    std::uint64_t call = 0;  // the persist call (from 1) that nthPersist aims at
    PersistenceFault fault = PersistenceFault::none;

    static PersistenceFaultSchedule none() { return {}; }
    static PersistenceFaultSchedule everyPersist(PersistenceFault fault) { return {Kind::everyPersist, 0, fault}; }
    static PersistenceFaultSchedule nthPersist(std::uint64_t call, PersistenceFault fault) {
        return {Kind::nthPersist, call, fault};
    }
    bool operator==(const PersistenceFaultSchedule&) const = default;
};

class HelperSessionStateStore {
public:
    virtual ~HelperSessionStateStore() = default;
    // The stored state when a restarted helper may carry on with it (ready),
    // the evidence of a lease that ran out (expired), or why not (sealed).
    virtual PersistentStateResult load(std::uint64_t helperReceiptMilliseconds) = 0;
    // Commits the state; ready with the state as given, or sealed.
    virtual PersistentStateResult persist(const PersistentHelperState& state) = 0;
};

class HelperPersistentStateStore final : public HelperSessionStateStore {
public:
    explicit HelperPersistentStateStore(std::string directory, FileCalls& calls = systemFileCalls());
    // Every persist call runs with `fault`.
    HelperPersistentStateStore(std::string directory, PersistenceFault fault, FileCalls& calls = systemFileCalls());
    HelperPersistentStateStore(std::string directory, PersistenceFaultSchedule schedule,
                               FileCalls& calls = systemFileCalls());

    // Creates the canonical quiescent state when the directory holds no state;
    // already initialized when it holds exactly that state; sealed otherwise.
    // Bootstraps in any processes run one after the other (a directory lock).
    PersistentStateBootstrapResult bootstrapCanonicalQuiescentState();
    // The argument is not used: the stored state alone decides.
    PersistentStateResult load(std::uint64_t helperReceiptMilliseconds) override;
    PersistentStateResult persist(const PersistentHelperState& state) override;

private:
    PersistenceFault nextFault();

    std::string directory_;
    PersistenceFaultSchedule schedule_;
    FileCalls& calls_;
    Mutex persistCountLock_;
    std::uint64_t persistCount_ VESK_GUARDED_BY(persistCountLock_) = 0;
};

}  // namespace vesk
