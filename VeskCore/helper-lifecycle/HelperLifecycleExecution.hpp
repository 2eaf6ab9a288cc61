/*
 * Defines the values that lead from a reported operation to stored evidence, and how they may be
 * made. Observations, records and chains have private constructors and no setters, so a digest
 * stays in step with the fields beside it. The path runs from the outcome observation to the
 * post-operation observation that quotes its digest, then through classify, and then into the
 * chain's make with all four values. validates later takes the same four again. Refusals and
 * classifications are open structs that can be built directly.
 */
#pragma once
// What a carried-out install or update left: the outcome the system reported
// and a fresh inventory, each bound by digests to the prepared plan receipt;
// the execution's classification (the exact expected state or one refusal);
// and the four-record hash chain whose head digest stands for the whole
// execution. Pure values; the evidence store keeps the chain.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleCoordinator.hpp"

namespace vesk {

// classify lets only completed through and maps each other value to its own refusal. The raw
// values are hashed into outcomeDigest, so changing one changes the digests of new observations.
VESK_ENUM(HelperLifecycleOperationOutcome, completed, unavailable, denied, ambiguous)

VESK_ENUM(HelperLifecycleExecutionObservationError, malformedObservationID, malformedBinding)

// Made only by `make`, which computes `outcomeDigest`.
class HelperLifecycleOperationOutcomeObservation {
public:
    // Gives an error instead of an observation when the key, a digest or the observation ID is
    // malformed. The text is copied into owned strings, so the views need to live only through the
    // call.
    static Result<HelperLifecycleOperationOutcomeObservation, HelperLifecycleExecutionObservationError> make(
        HelperLifecycleOperation operation, std::string_view idempotencyKey, std::string_view planDigest,
        std::string_view candidateDigest, std::string_view divezeravaHelperBinding,
        HelperLifecycleOperationOutcome outcome, std::string_view observationID);

    HelperLifecycleOperation operation() const { return operation_; }
    const std::string& idempotencyKey() const { return idempotencyKey_; }
    const std::string& planDigest() const { return planDigest_; }
    const std::string& candidateDigest() const { return candidateDigest_; }
    const std::string& divezeravaHelperBinding() const { return divezeravaHelperBinding_; }
    HelperLifecycleOperationOutcome outcome() const { return outcome_; }
    const std::string& observationID() const { return observationID_; }
    const std::string& outcomeDigest() const { return outcomeDigest_; }

    bool operator==(const HelperLifecycleOperationOutcomeObservation&) const = default;

private:
    friend struct HelperLifecycleTestAccess;
    // Private because an object built this way has empty digests; make fills in the fields before
    // handing it out.
    HelperLifecycleOperationOutcomeObservation() = default;
    HelperLifecycleOperation operation_ = HelperLifecycleOperation::install;
    std::string idempotencyKey_, planDigest_, candidateDigest_, divezeravaHelperBinding_;
    // Starts at a value that classify refuses, so an object not yet filled in does not read as
    // completed.
    HelperLifecycleOperationOutcome outcome_ = HelperLifecycleOperationOutcome::ambiguous;
    std::string observationID_, outcomeDigest_;
};

// Made only by `make`, which computes `postOperationDigest`.
class HelperLifecyclePostOperationInventoryObservation {
public:
    // Pass the outcomeDigest of the outcome observation this inventory follows. The inventory is
    // taken by value and moved in, so a caller done with its own may hand it over with std::move.
    static Result<HelperLifecyclePostOperationInventoryObservation, HelperLifecycleExecutionObservationError> make(
        HelperLifecycleOperation operation, std::string_view idempotencyKey, std::string_view planDigest,
        std::string_view candidateDigest, std::string_view divezeravaHelperBinding, std::string_view outcomeDigest,
        HelperLifecycleInventory inventory, std::string_view observationID);

    HelperLifecycleOperation operation() const { return operation_; }
    const std::string& idempotencyKey() const { return idempotencyKey_; }
    const std::string& planDigest() const { return planDigest_; }
    const std::string& candidateDigest() const { return candidateDigest_; }
    const std::string& divezeravaHelperBinding() const { return divezeravaHelperBinding_; }
    const std::string& outcomeDigest() const { return outcomeDigest_; }
    const HelperLifecycleInventory& inventory() const { return inventory_; }
    const std::string& observationID() const { return observationID_; }
    const std::string& postOperationDigest() const { return postOperationDigest_; }

    bool operator==(const HelperLifecyclePostOperationInventoryObservation&) const = default;

private:
    friend struct HelperLifecycleTestAccess;
    // Only the inventory is set here. The other fields, and the digest computed over them, are
    // filled in by make.
    explicit HelperLifecyclePostOperationInventoryObservation(HelperLifecycleInventory inventory)
        : inventory_(std::move(inventory)) {}
    HelperLifecycleOperation operation_ = HelperLifecycleOperation::install;
    std::string idempotencyKey_, planDigest_, candidateDigest_, divezeravaHelperBinding_, outcomeDigest_;
    HelperLifecycleInventory inventory_;
    std::string observationID_, postOperationDigest_;
};

// The numeric order indexes the text table behind evidenceCode, so a new reason needs its text at
// the same position there. It is not the order of testing: classify compares the outcome's
// candidate digest before its plan digest, though the plan reason is declared first.
VESK_ENUM(HelperLifecycleExecutionRefusalReason, postOperationInventoryNotVerifiedIdle, outcomeOperationMismatch,
          outcomeIdempotencyKeyMismatch, outcomePlanDigestMismatch, outcomeCandidateDigestMismatch,
          outcomeDivezeravaHelperBindingMismatch, outcomeUnavailable, outcomeDenied, outcomeAmbiguous,
          postOperationOperationMismatch, postOperationIdempotencyKeyMismatch, postOperationPlanDigestMismatch,
          postOperationCandidateDigestMismatch, postOperationDivezeravaHelperBindingMismatch,
          postOperationOutcomeDigestMismatch, postOperationInventoryReusesPreparationObservation,
          postOperationObservationReusesPreparationObservation, updateCannotFallBackToInstall,
          postOperationIdentityMismatch, postOperationBuildMismatch, postOperationArtifactBindingMismatch)

// One reason; `postOperationInventoryNotVerifiedIdle` carries the classification seen.
struct HelperLifecycleExecutionRefusal {
    HelperLifecycleExecutionRefusalReason reason;
    // Left empty by of and set in the last return of classify. It takes part in equality, so the
    // same reason with two different classifications makes two unequal refusals.
    std::optional<HelperLifecycleInventoryClassification> classification;

    static HelperLifecycleExecutionRefusal of(HelperLifecycleExecutionRefusalReason reason) {
        return {reason, std::nullopt};
    }
    // The stable code the classification payload digest writes.
    std::string evidenceCode() const;

    bool operator==(const HelperLifecycleExecutionRefusal&) const = default;
};

// `verifiedExactPostOperationState` when `refusal` is empty.
struct HelperLifecycleExecutionClassification {
    // An empty value means success, so a default-built classification reads as verified. Code that
    // builds one by hand must set this on each failing path.
    std::optional<HelperLifecycleExecutionRefusal> refusal;

    static HelperLifecycleExecutionClassification verifiedExactPostOperationState() { return {}; }
    static HelperLifecycleExecutionClassification refused(HelperLifecycleExecutionRefusal refusal) { return {refusal}; }
    bool isVerifiedExactPostOperationState() const { return !refusal; }
    // "verified-exact-post-operation-state" or "refused:" and the refusal's code.
    std::string evidenceText() const;

    bool operator==(const HelperLifecycleExecutionClassification&) const = default;
};

// Holds no state: the answer depends on the three arguments alone, so classifying the same values
// again gives the same evidence text and the same payload digest.
class HelperLifecycleExecutionCoordinator {
public:
    // The first failing test decides; never fails.
    static HelperLifecycleExecutionClassification classify(
        const HelperLifecyclePreparedPlanReceipt& receipt, const HelperLifecycleOperationOutcomeObservation& outcome,
        const HelperLifecyclePostOperationInventoryObservation& postOperationInventory);
};

// Declared in the order in which the chain records them. The raw values go into the record digests
// and into the stored state text, where the decoder looks them up again, so changing one makes the
// store refuse files written with the old value.
VESK_ENUM(HelperLifecycleExecutionEvidenceEvent, preparedReceipt, operationOutcome, postOperationInventory,
          classification)

VESK_ENUM(HelperLifecycleExecutionEvidenceError, emptyChain, malformedDigest)

// Made only by `make`, which computes `recordDigest`.
class HelperLifecycleExecutionEvidenceRecord {
public:
    // previousRecordDigest is the recordDigest of the record before, or genesisDigest at sequence
    // 0. The caller must supply the right one, since a single record cannot check it.
    static Result<HelperLifecycleExecutionEvidenceRecord, HelperLifecycleExecutionEvidenceError> make(
        std::int64_t sequence, HelperLifecycleExecutionEvidenceEvent event, std::string_view previousRecordDigest,
        std::string_view payloadDigest);

    std::int64_t sequence() const { return sequence_; }
    HelperLifecycleExecutionEvidenceEvent event() const { return event_; }
    const std::string& previousRecordDigest() const { return previousRecordDigest_; }
    const std::string& payloadDigest() const { return payloadDigest_; }
    const std::string& recordDigest() const { return recordDigest_; }

    bool operator==(const HelperLifecycleExecutionEvidenceRecord&) const = default;

private:
    friend struct HelperLifecycleTestAccess;
    HelperLifecycleExecutionEvidenceRecord() = default;
    std::int64_t sequence_ = 0;
    HelperLifecycleExecutionEvidenceEvent event_ = HelperLifecycleExecutionEvidenceEvent::preparedReceipt;
    std::string previousRecordDigest_, payloadDigest_, recordDigest_;
};

// At least one record, and a head digest equal to the last record's digest:
// made only by `make` and by the evidence store's decoder.
class HelperLifecycleExecutionEvidenceChain {
public:
    // Gives the first record a previous link of the same form as the others, so all records share
    // one hash layout and one text layout.
    static const std::string genesisDigest;

    // Pass the classification that classify gave for the same three values: make hashes what it is
    // given and does not classify again. The error of a record that cannot be made is passed on,
    // and no partial chain is returned.
    static Result<HelperLifecycleExecutionEvidenceChain, HelperLifecycleExecutionEvidenceError> make(
        const HelperLifecyclePreparedPlanReceipt& receipt, const HelperLifecycleOperationOutcomeObservation& outcome,
        const HelperLifecyclePostOperationInventoryObservation& postOperationInventory,
        const HelperLifecycleExecutionClassification& classification);

    // Whether this is exactly the chain `make` builds from these values.
    bool validates(const HelperLifecyclePreparedPlanReceipt& receipt,
                   const HelperLifecycleOperationOutcomeObservation& outcome,
                   const HelperLifecyclePostOperationInventoryObservation& postOperationInventory,
                   const HelperLifecycleExecutionClassification& classification) const;

    const std::vector<HelperLifecycleExecutionEvidenceRecord>& records() const { return records_; }
    // Through the links this digest depends on each record before it, so comparing heads compares
    // whole chains.
    const std::string& headDigest() const { return headDigest_; }

    // Compares records and head in full. The store uses this to tell a repeated publication from a
    // different chain, and to check what it reads back.
    bool operator==(const HelperLifecycleExecutionEvidenceChain&) const = default;

private:
    // The store's decodeState needs the private constructor to rebuild a chain from text.
    friend class HelperLifecycleExecutionEvidenceStore;
    friend struct HelperLifecycleTestAccess;
    // Takes its arguments as they are. The caller must pass at least one record, and the last
    // record's digest as the head: make ends its loop with that value, and decodeState compares
    // the two before calling.
    HelperLifecycleExecutionEvidenceChain(std::vector<HelperLifecycleExecutionEvidenceRecord> records,
                                          std::string headDigest)
        : records_(std::move(records)), headDigest_(std::move(headDigest)) {}
    std::vector<HelperLifecycleExecutionEvidenceRecord> records_;
    std::string headDigest_;
};

}  // namespace vesk
