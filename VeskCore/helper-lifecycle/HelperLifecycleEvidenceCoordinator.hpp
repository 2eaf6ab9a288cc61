#pragma once
// Decides each idempotency key once and remembers the decision with a
// sequence number and an evidence digest: the same key with the same request
// replays the stored receipt, with another request it is a conflict. Lives in
// memory only; its calls are serialised, so of two racing requests with one
// new key exactly one is recorded.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleCoordinator.hpp"

namespace vesk {

struct HelperLifecycleEvidenceReceipt {
    std::int64_t sequence = 0;
    HelperLifecycleDecision decision;
    std::string evidenceDigest;
    bool operator==(const HelperLifecycleEvidenceReceipt&) const = default;
};

VESK_ENUM(HelperLifecycleEvidenceOutcomeCase, recorded, replayed, conflict, capacityRefused, admissionRefused)

struct HelperLifecycleEvidenceOutcome {
    HelperLifecycleEvidenceOutcomeCase outcomeCase;
    // The receipt of `recorded` and `replayed`.
    std::optional<HelperLifecycleEvidenceReceipt> receipt;
    // The stored receipt's evidence digest, for `conflict`.
    std::optional<std::string> existingEvidenceDigest;
    bool operator==(const HelperLifecycleEvidenceOutcome&) const = default;
};

class HelperLifecycleEvidenceCoordinator {
public:
    static constexpr std::int64_t kMaximumCapacity = 128;
    static constexpr std::size_t kMaximumCanonicalRequestBytes = 16384;
    static constexpr std::size_t kMaximumCanonicalDecisionBytes = 8192;

    // `capacity` clamped to 0 ... 128.
    explicit HelperLifecycleEvidenceCoordinator(std::int64_t capacity);
    virtual ~HelperLifecycleEvidenceCoordinator() = default;

    std::int64_t capacity() const { return capacity_; }

    // Never fails; waits while another request is coordinated.
    virtual HelperLifecycleEvidenceOutcome coordinate(const HelperLifecycleRequest& request) VESK_EXCLUDES(mutex_);

    // The canonical forms the evidence digest covers, open for tests of their bytes.
    static std::string canonicalRequest(const HelperLifecycleRequest& request);
    static std::string canonicalTerminalDecision(const HelperLifecycleDecision& decision);
    static std::size_t maximumTerminalDecisionSize(const HelperLifecycleRequest& request);
    static std::string evidenceDigest(std::int64_t sequence, const std::string& canonicalRequest,
                                      const std::string& canonicalDecision);

private:
    struct Record {
        std::string canonicalRequest;
        HelperLifecycleEvidenceReceipt receipt;
    };

    const std::int64_t capacity_;
    Mutex mutex_;
    std::map<std::string, Record> records_ VESK_GUARDED_BY(mutex_);
    std::int64_t nextSequence_ VESK_GUARDED_BY(mutex_) = 1;
};

}  // namespace vesk
