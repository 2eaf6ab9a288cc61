#pragma once
// Makes a carried-out install or update durable: classifies it, builds its
// evidence chain and stores the chain through the evidence store. The first
// execution records the chain, a repeat with the identical chain replays, a
// different chain is a conflict, and every store or validation failure is an
// explicit uncertainty. Holds no state and no lock of its own.

#include <cstdint>
#include <optional>
#include <string>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleExecution.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleExecutionEvidenceStore.hpp"

namespace vesk {

struct HelperLifecycleDurableExecutionRecord {
    HelperLifecycleOperation operation;
    std::string idempotencyKey;
    HelperLifecycleExecutionClassification classification;
    std::string evidenceHeadDigest;
    // The stored byte count after a publication; absent on a replay.
    std::optional<std::int64_t> persistedByteCount;
    bool operator==(const HelperLifecycleDurableExecutionRecord&) const = default;
};

struct HelperLifecycleDurableExecutionConflict {
    HelperLifecycleOperation operation;
    std::string idempotencyKey;
    std::string existingEvidenceHeadDigest;
    std::string candidateEvidenceHeadDigest;
    bool operator==(const HelperLifecycleDurableExecutionConflict&) const = default;
};

VESK_ENUM(HelperLifecycleDurableExecutionUncertainty, storedEvidenceUnavailable, evidencePublicationUnavailable,
          internalEvidenceValidationFailed)

VESK_ENUM(HelperLifecycleDurableExecutionDecisionCase, recorded, replayed, conflict, uncertain)

struct HelperLifecycleDurableExecutionDecision {
    HelperLifecycleDurableExecutionDecisionCase decisionCase;
    std::optional<HelperLifecycleDurableExecutionRecord> record;  // recorded, replayed
    std::optional<HelperLifecycleDurableExecutionConflict> conflict;
    std::optional<HelperLifecycleDurableExecutionUncertainty> uncertainty;
    bool operator==(const HelperLifecycleDurableExecutionDecision&) const = default;
};

class HelperLifecycleDurableExecutionCoordinator {
public:
    // Never fails.
    static HelperLifecycleDurableExecutionDecision record(
        const HelperLifecyclePreparedPlanReceipt& receipt, const HelperLifecycleOperationOutcomeObservation& outcome,
        const HelperLifecyclePostOperationInventoryObservation& postOperationInventory,
        HelperLifecycleExecutionEvidencePersisting& evidenceStore);
};

}  // namespace vesk
