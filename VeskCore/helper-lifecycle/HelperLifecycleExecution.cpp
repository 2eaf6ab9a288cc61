/*
 * Judges a reported helper operation against the plan receipt it was prepared from, and turns that
 * judgement into digest-linked evidence. The two observation factories check the shape of their
 * input and seal it under a digest. classify then compares outcome and inventory with the receipt
 * in a fixed order and yields the verified state or one refusal. The chain's make hashes receipt,
 * outcome, inventory and classification into four payload digests and links one record to the
 * next; validates repeats that work to compare. The outcome must be observed first, because the
 * post-operation observation quotes its digest.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleExecution.hpp"

#include <array>

#include "VeskCore/helper-lifecycle/HelperLifecycleDigest.hpp"

namespace vesk {

namespace {

using Reason = HelperLifecycleExecutionRefusalReason;
using Event = HelperLifecycleExecutionEvidenceEvent;
using HelperLifecycleDigest::isDigest;
using HelperLifecycleDigest::isToken;

// Indexed by the numeric value of Reason, so the entries must stand in the enum's order. The first
// entry ends in a colon because evidenceCode appends the inventory classification to it. These
// texts are hashed into the classification payload, so changing one makes validates reject a chain
// built earlier with that refusal.
constexpr std::string_view kEvidenceCodes[] = {
    "post-operation-inventory-not-verified-idle:",
    "outcome-operation-mismatch",
    "outcome-idempotency-key-mismatch",
    "outcome-plan-digest-mismatch",
    "outcome-candidate-digest-mismatch",
    "outcome-controller-helper-binding-mismatch",
    "outcome-unavailable",
    "outcome-denied",
    "outcome-ambiguous",
    "post-operation-operation-mismatch",
    "post-operation-idempotency-key-mismatch",
    "post-operation-plan-digest-mismatch",
    "post-operation-candidate-digest-mismatch",
    "post-operation-controller-helper-binding-mismatch",
    "post-operation-outcome-digest-mismatch",
    "post-operation-inventory-reuses-preparation-observation",
    "post-operation-observation-reuses-preparation-observation",
    "update-cannot-fall-back-to-install",
    "post-operation-identity-mismatch",
    "post-operation-build-mismatch",
    "post-operation-artifact-binding-mismatch",
};
// Catches a reason added without a text, but compares counts only: two swapped entries would still
// compile and report the wrong code.
static_assert(std::size(kEvidenceCodes) == enumTable<Reason>.size());

// Wraps a bare reason with no inventory classification attached. The one refusal that carries a
// classification is built directly at the end of classify.
HelperLifecycleExecutionClassification refused(Reason reason) {
    return HelperLifecycleExecutionClassification::refused(HelperLifecycleExecutionRefusal::of(reason));
}

// The four payload digests in event order.
std::array<std::string, 4> payloadDigests(const HelperLifecyclePreparedPlanReceipt& receipt,
                                          const HelperLifecycleOperationOutcomeObservation& outcome,
                                          const HelperLifecyclePostOperationInventoryObservation& post,
                                          const HelperLifecycleExecutionClassification& classification) {
    // Each hash takes a tag and then name and value pairs, and the template number equals the
    // count of parts: 1 tag and 7 pairs make 15, 8 pairs make 17, 2 pairs make 5. Adding a pair
    // raises the number by 2. The outcome value and the inventory's contents are not listed, since
    // outcomeDigest and postOperationDigest already cover them. The array positions must match
    // kEventOrder, because make and validates pair the two by index.
    const auto& plan = receipt.plan();
    return {
        HelperLifecycleDigest::countColonHashOf<15>(
            "VESK-HELPER-LIFECYCLE-EXECUTION-EVIDENCE-RECEIPT-V1", "schema", "1", "operation",
            rawValue(receipt.operation()), "idempotency-key", receipt.idempotencyKey(), "plan-digest",
            receipt.planDigest(), "candidate-digest", plan.candidateDigest(), "divezerava-helper-binding",
            plan.divezeravaHelperBinding(), "preparation-inventory-observation-id",
            receipt.preparationInventoryObservationID()),
        HelperLifecycleDigest::countColonHashOf<15>(
            "VESK-HELPER-LIFECYCLE-EXECUTION-EVIDENCE-OUTCOME-V1", "schema", "1", "operation",
            rawValue(outcome.operation()), "idempotency-key", outcome.idempotencyKey(), "plan-digest",
            outcome.planDigest(), "candidate-digest", outcome.candidateDigest(), "divezerava-helper-binding",
            outcome.divezeravaHelperBinding(), "outcome-digest", outcome.outcomeDigest()),
        HelperLifecycleDigest::countColonHashOf<17>(
            "VESK-HELPER-LIFECYCLE-EXECUTION-EVIDENCE-POST-OP-INVENTORY-V1", "schema", "1", "operation",
            rawValue(post.operation()), "idempotency-key", post.idempotencyKey(), "plan-digest", post.planDigest(),
            "candidate-digest", post.candidateDigest(), "divezerava-helper-binding", post.divezeravaHelperBinding(),
            "outcome-digest", post.outcomeDigest(), "post-operation-digest", post.postOperationDigest()),
        HelperLifecycleDigest::countColonHashOf<5>("VESK-HELPER-LIFECYCLE-EXECUTION-EVIDENCE-CLASSIFICATION-V1",
                                                   "schema", "1", "classification", classification.evidenceText()),
    };
}

// The position is also the record's sequence number and the index into payloadDigests: 0 is the
// receipt, 3 the classification. A new order would change the record digests and make validates
// refuse chains built in the old one.
constexpr std::array<Event, 4> kEventOrder = {Event::preparedReceipt, Event::operationOutcome,
                                              Event::postOperationInventory, Event::classification};

}  // namespace

std::string HelperLifecycleExecutionRefusal::evidenceCode() const {
    std::string code(kEvidenceCodes[static_cast<std::size_t>(reason)]);
    // Other reasons ignore the classification even if one is set. Without one, this code simply
    // ends at its colon.
    if (reason == Reason::postOperationInventoryNotVerifiedIdle && classification) code += rawValue(*classification);
    return code;
}

// The text is hashed as the classification payload, so equal classifications must give it byte for
// byte alike. A denied outcome, for example, gives "refused:outcome-denied".
std::string HelperLifecycleExecutionClassification::evidenceText() const {
    if (!refusal) return "verified-exact-post-operation-state";
    return "refused:" + refusal->evidenceCode();
}

Result<HelperLifecycleOperationOutcomeObservation, HelperLifecycleExecutionObservationError>
HelperLifecycleOperationOutcomeObservation::make(HelperLifecycleOperation operation, std::string_view idempotencyKey,
                                                 std::string_view planDigest, std::string_view candidateDigest,
                                                 std::string_view divezeravaHelperBinding,
                                                 HelperLifecycleOperationOutcome outcome,
                                                 std::string_view observationID) {
    // The binding values are tested before the observation ID, so input with both a bad digest and
    // a bad ID reports malformedBinding. Only the shape is tested here; agreement with a receipt
    // is left to classify.
    if (!isToken(idempotencyKey) || !isDigest(planDigest) || !isDigest(candidateDigest) ||
        !isDigest(divezeravaHelperBinding))
        return fail(HelperLifecycleExecutionObservationError::malformedBinding);
    if (!isToken(observationID)) return fail(HelperLifecycleExecutionObservationError::malformedObservationID);
    HelperLifecycleOperationOutcomeObservation observation;
    observation.operation_ = operation;
    observation.idempotencyKey_ = idempotencyKey;
    observation.planDigest_ = planDigest;
    observation.candidateDigest_ = candidateDigest;
    observation.divezeravaHelperBinding_ = divezeravaHelperBinding;
    observation.outcome_ = outcome;
    observation.observationID_ = observationID;
    // Covers each field set above, the observation ID included. Two reports that differ only in
    // that ID get different digests, so a post-operation observation made for one does not fit the
    // other.
    observation.outcomeDigest_ = HelperLifecycleDigest::hashOf<17>(
        "VESK-HELPER-LIFECYCLE-OUTCOME-OBSERVATION-V1", "schema", "1", "operation", rawValue(operation),
        "idempotency-key", idempotencyKey, "plan-digest", planDigest, "candidate-digest", candidateDigest,
        "divezerava-helper-binding", divezeravaHelperBinding, "outcome", rawValue(outcome), "observation-id",
        observationID);
    return observation;
}

Result<HelperLifecyclePostOperationInventoryObservation, HelperLifecycleExecutionObservationError>
HelperLifecyclePostOperationInventoryObservation::make(HelperLifecycleOperation operation,
                                                       std::string_view idempotencyKey, std::string_view planDigest,
                                                       std::string_view candidateDigest,
                                                       std::string_view divezeravaHelperBinding,
                                                       std::string_view outcomeDigest,
                                                       HelperLifecycleInventory inventory,
                                                       std::string_view observationID) {
    // The outcome digest joins the binding values here. Any well-formed digest passes; classify is
    // what finds one that belongs to another outcome.
    if (!isToken(idempotencyKey) || !isDigest(planDigest) || !isDigest(candidateDigest) ||
        !isDigest(divezeravaHelperBinding) || !isDigest(outcomeDigest))
        return fail(HelperLifecycleExecutionObservationError::malformedBinding);
    if (!isToken(observationID)) return fail(HelperLifecycleExecutionObservationError::malformedObservationID);
    HelperLifecyclePostOperationInventoryObservation observation(std::move(inventory));
    observation.operation_ = operation;
    observation.idempotencyKey_ = idempotencyKey;
    observation.planDigest_ = planDigest;
    observation.candidateDigest_ = candidateDigest;
    observation.divezeravaHelperBinding_ = divezeravaHelperBinding;
    observation.outcomeDigest_ = outcomeDigest;
    observation.observationID_ = observationID;
    // Reads the inventory through the new observation, because the parameter was moved from above
    // and its contents can no longer be relied on.
    const auto& seen = observation.inventory_;
    // The inventory enters as its observation ID, state digest and classification. Its own ID and
    // the ID of this observation are hashed under separate names, and classify tests both against
    // the preparation's ID.
    observation.postOperationDigest_ = HelperLifecycleDigest::hashOf<23>(
        "VESK-HELPER-LIFECYCLE-POST-OP-INVENTORY-V1", "schema", "1", "operation", rawValue(operation),
        "idempotency-key", idempotencyKey, "plan-digest", planDigest, "candidate-digest", candidateDigest,
        "divezerava-helper-binding", divezeravaHelperBinding, "outcome-digest", outcomeDigest,
        "inventory-observation-id", seen.observationID(), "inventory-state-digest", seen.observedStateDigest(),
        "inventory-classification", rawValue(seen.classification()), "post-operation-observation-id",
        observationID);
    return observation;
}

// Works in three stages: outcome against receipt, post-operation observation against receipt and
// outcome, then inventory against plan. The order is part of the result, since the reason found
// first is hashed into the evidence. A denied outcome whose post-operation plan digest is also
// wrong yields outcomeDenied; with the stages swapped it would yield another reason and another
// digest.
HelperLifecycleExecutionClassification HelperLifecycleExecutionCoordinator::classify(
    const HelperLifecyclePreparedPlanReceipt& receipt, const HelperLifecycleOperationOutcomeObservation& outcome,
    const HelperLifecyclePostOperationInventoryObservation& post) {
    const auto& plan = receipt.plan();
    if (outcome.operation() != receipt.operation()) return refused(Reason::outcomeOperationMismatch);
    if (outcome.idempotencyKey() != receipt.idempotencyKey()) return refused(Reason::outcomeIdempotencyKeyMismatch);
    if (outcome.candidateDigest() != plan.candidateDigest()) return refused(Reason::outcomeCandidateDigestMismatch);
    if (outcome.divezeravaHelperBinding() != plan.divezeravaHelperBinding())
        return refused(Reason::outcomeDivezeravaHelperBindingMismatch);
    if (outcome.planDigest() != receipt.planDigest()) return refused(Reason::outcomePlanDigestMismatch);
    // Reached once the outcome is known to belong to this receipt. Only completed goes on to the
    // inventory; the other three values end here even if the inventory would show the expected
    // helper.
    switch (outcome.outcome()) {
        case HelperLifecycleOperationOutcome::unavailable: return refused(Reason::outcomeUnavailable);
        case HelperLifecycleOperationOutcome::denied: return refused(Reason::outcomeDenied);
        case HelperLifecycleOperationOutcome::ambiguous: return refused(Reason::outcomeAmbiguous);
        case HelperLifecycleOperationOutcome::completed: break;
    }
    // The second observation holds its own copies of the binding values, which its factory did not
    // compare with anything, so they are tested against the receipt again.
    if (post.operation() != receipt.operation()) return refused(Reason::postOperationOperationMismatch);
    if (post.idempotencyKey() != receipt.idempotencyKey()) return refused(Reason::postOperationIdempotencyKeyMismatch);
    if (post.candidateDigest() != plan.candidateDigest()) return refused(Reason::postOperationCandidateDigestMismatch);
    if (post.divezeravaHelperBinding() != plan.divezeravaHelperBinding())
        return refused(Reason::postOperationDivezeravaHelperBindingMismatch);
    if (post.planDigest() != receipt.planDigest()) return refused(Reason::postOperationPlanDigestMismatch);
    // Ties the inventory to this very report. An observation made for an earlier report of the
    // same plan, under another observation ID, passes the tests above and stops here.
    if (post.outcomeDigest() != outcome.outcomeDigest()) return refused(Reason::postOperationOutcomeDigestMismatch);
    const auto& inventory = post.inventory();
    // An inventory with the preparation's ID is the reading taken before the operation, so it
    // cannot show what the operation left behind.
    if (inventory.observationID() == receipt.preparationInventoryObservationID())
        return refused(Reason::postOperationInventoryReusesPreparationObservation);
    if (post.observationID() == receipt.preparationInventoryObservationID())
        return refused(Reason::postOperationObservationReusesPreparationObservation);
    const auto classification = inventory.classification();
    // The helper must be present before it is dereferenced. An idle-installed classification
    // without one skips this block and ends in the last refusal, with verifiedIdleInstalled as the
    // state seen.
    if (classification == HelperLifecycleInventoryClassification::verifiedIdleInstalled && inventory.installedHelper()) {
        const auto& installed = *inventory.installedHelper();
        if (installed.identity != plan.identity()) return refused(Reason::postOperationIdentityMismatch);
        if (installed.buildVersion != plan.proposedBuild().value()) return refused(Reason::postOperationBuildMismatch);
        if (installed.artifactBindingSHA256 != plan.divezeravaHelperBinding())
            return refused(Reason::postOperationArtifactBindingMismatch);
        return HelperLifecycleExecutionClassification::verifiedExactPostOperationState();
    }
    // An update that finds no helper gets a reason of its own. An install that finds cleanAbsent
    // goes on to the general refusal below.
    if (classification == HelperLifecycleInventoryClassification::cleanAbsent &&
        receipt.operation() == HelperLifecycleOperation::update)
        return refused(Reason::updateCannotFallBackToInstall);
    // Keeps the classification seen, so that evidenceCode can append it and different states leave
    // different evidence texts.
    return HelperLifecycleExecutionClassification::refused(
        {Reason::postOperationInventoryNotVerifiedIdle, classification});
}

Result<HelperLifecycleExecutionEvidenceRecord, HelperLifecycleExecutionEvidenceError>
HelperLifecycleExecutionEvidenceRecord::make(std::int64_t sequence, HelperLifecycleExecutionEvidenceEvent event,
                                             std::string_view previousRecordDigest, std::string_view payloadDigest) {
    // A negative sequence is refused under the same error as a bad digest. The link to the
    // previous record is tested for shape only; the chain has to supply the right one.
    if (sequence < 0 || !isDigest(previousRecordDigest) || !isDigest(payloadDigest))
        return fail(HelperLifecycleExecutionEvidenceError::malformedDigest);
    HelperLifecycleExecutionEvidenceRecord record;
    record.sequence_ = sequence;
    record.event_ = event;
    record.previousRecordDigest_ = previousRecordDigest;
    record.payloadDigest_ = payloadDigest;
    // The previous digest is part of the hash, so a change in record 1 alters its digest, then
    // those of records 2 and 3, and with them the head.
    record.recordDigest_ = HelperLifecycleDigest::countColonHashOf<11>(
        "VESK-HELPER-LIFECYCLE-EXECUTION-EVIDENCE-RECORD-V1", "schema", "1", "sequence", std::to_string(sequence),
        "event", rawValue(event), "previous-record-digest", previousRecordDigest, "payload-digest", payloadDigest);
    return record;
}

// Serves as the previous digest of record 0, which has no predecessor. make, validates and the
// store's continuity check all start from it, so they must keep sharing this one constant.
const std::string HelperLifecycleExecutionEvidenceChain::genesisDigest(64, '0');

Result<HelperLifecycleExecutionEvidenceChain, HelperLifecycleExecutionEvidenceError>
HelperLifecycleExecutionEvidenceChain::make(const HelperLifecyclePreparedPlanReceipt& receipt,
                                            const HelperLifecycleOperationOutcomeObservation& outcome,
                                            const HelperLifecyclePostOperationInventoryObservation& post,
                                            const HelperLifecycleExecutionClassification& classification) {
    const auto payloads = payloadDigests(receipt, outcome, post, classification);
    std::vector<HelperLifecycleExecutionEvidenceRecord> records;
    std::string previous = genesisDigest;
    for (std::size_t i = 0; i < kEventOrder.size(); ++i) {
        auto record =
            HelperLifecycleExecutionEvidenceRecord::make(static_cast<std::int64_t>(i), kEventOrder[i], previous, payloads[i]);
        if (!record) return fail(record.error());
        // The next record links to this digest. After the last pass it is the digest of record 3,
        // which becomes the head.
        previous = record->recordDigest();
        records.push_back(std::move(record).value());
    }
    return HelperLifecycleExecutionEvidenceChain(std::move(records), previous);
}

bool HelperLifecycleExecutionEvidenceChain::validates(const HelperLifecyclePreparedPlanReceipt& receipt,
                                                      const HelperLifecycleOperationOutcomeObservation& outcome,
                                                      const HelperLifecyclePostOperationInventoryObservation& post,
                                                      const HelperLifecycleExecutionClassification& classification) const {
    // The size test comes first so that back() is not called on an empty vector. It also matters
    // because the store's decoder accepts chains with other record counts.
    if (records_.size() != kEventOrder.size() || headDigest_ != records_.back().recordDigest()) return false;
    const auto payloads = payloadDigests(receipt, outcome, post, classification);
    std::string previous = genesisDigest;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        const auto& record = records_[i];
        // The payloads are computed afresh from the arguments, so a chain that is consistent in
        // itself but describes another execution fails here.
        if (record.sequence() != static_cast<std::int64_t>(i) || record.event() != kEventOrder[i] ||
            record.previousRecordDigest() != previous || record.payloadDigest() != payloads[i])
            return false;
        // Hashes the record's fields again to show that its digest belongs to them, before the
        // next record's link is compared with that digest.
        const auto rebuilt = HelperLifecycleExecutionEvidenceRecord::make(record.sequence(), record.event(),
                                                                          record.previousRecordDigest(),
                                                                          record.payloadDigest());
        if (!rebuilt || rebuilt->recordDigest() != record.recordDigest()) return false;
        previous = record.recordDigest();
    }
    return true;
}

}  // namespace vesk
