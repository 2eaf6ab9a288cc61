/*
 * Settles a finished execution against the evidence store. The execution is classified and turned
 * into a chain, and the chain is checked before the store is touched. Then the store is read, and
 * a publication follows only when it holds no chain. If another chain got there first, a second
 * read supplies the one to compare with. Each call ends in one decision with one matching part
 * filled in.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleDurableExecutionCoordinator.hpp"

namespace vesk {

namespace {

using Case = HelperLifecycleDurableExecutionDecisionCase;
using Uncertainty = HelperLifecycleDurableExecutionUncertainty;
using StoreError = HelperLifecycleExecutionEvidenceStoreError;

HelperLifecycleDurableExecutionDecision uncertain(Uncertainty uncertainty) {
    return {Case::uncertain, std::nullopt, std::nullopt, uncertainty};
}

// The failure is a variant that may hold something else than a StoreError; get_if then gives null
// and the answer is false, so such a failure ends as an uncertainty.
bool isStoreError(const HelperLifecycleExecutionEvidenceStoreFailure& failure, StoreError error) {
    const auto* storeError = std::get_if<StoreError>(&failure);
    return storeError != nullptr && *storeError == error;
}

}  // namespace

HelperLifecycleDurableExecutionDecision HelperLifecycleDurableExecutionCoordinator::record(
    const HelperLifecyclePreparedPlanReceipt& receipt, const HelperLifecycleOperationOutcomeObservation& outcome,
    const HelperLifecyclePostOperationInventoryObservation& postOperationInventory,
    HelperLifecycleExecutionEvidencePersisting& evidenceStore) {
    const auto classification = HelperLifecycleExecutionCoordinator::classify(receipt, outcome, postOperationInventory);
    const auto chain =
        HelperLifecycleExecutionEvidenceChain::make(receipt, outcome, postOperationInventory, classification);
    // A chain that does not validate against its own inputs stops here, before any read or write
    // of the store.
    if (!chain || !chain->validates(receipt, outcome, postOperationInventory, classification))
        return uncertain(Uncertainty::internalEvidenceValidationFailed);

    // Reads `chain`, so it may be called only after the check above.
    const auto executed = [&](Case decisionCase, std::optional<std::int64_t> byteCount) {
        return HelperLifecycleDurableExecutionDecision{
            decisionCase,
            HelperLifecycleDurableExecutionRecord{receipt.operation(), receipt.idempotencyKey(), classification,
                                                  chain->headDigest(), byteCount},
            std::nullopt, std::nullopt};
    };
    // The stored chain, compared with the new one.
    const auto judgeStored = [&](const HelperLifecycleExecutionEvidenceChain& stored) {
        // Both the records and the head must agree for a replay; a difference in either is a
        // conflict.
        if (stored.records() == chain->records() && stored.headDigest() == chain->headDigest())
            return executed(Case::replayed, std::nullopt);
        return HelperLifecycleDurableExecutionDecision{
            Case::conflict, std::nullopt,
            HelperLifecycleDurableExecutionConflict{receipt.operation(), receipt.idempotencyKey(), stored.headDigest(),
                                                    chain->headDigest()},
            std::nullopt};
    };

    const auto stored = evidenceStore.readLifecycleExecutionEvidenceChain();
    if (stored) return judgeStored(*stored);
    // Only a definite missingState leads on to a publication. After any other read failure a chain
    // may still be stored, so nothing is published.
    if (!isStoreError(stored.error(), StoreError::missingState)) return uncertain(Uncertainty::storedEvidenceUnavailable);

    const auto published = evidenceStore.publishLifecycleExecutionEvidenceChain(*chain);
    if (!published) {
        // Another execution stored its chain between our read and our
        // publication; the store refused to overwrite it. Answer from what is
        // stored now.
        if (isStoreError(published.error(), StoreError::storedChainDiffers)) {
            const auto current = evidenceStore.readLifecycleExecutionEvidenceChain();
            if (!current) return uncertain(Uncertainty::storedEvidenceUnavailable);
            return judgeStored(*current);
        }
        return uncertain(Uncertainty::evidencePublicationUnavailable);
    }
    // A successful publication counts only if its receipt names the head just handed over.
    if (published->headDigest != chain->headDigest()) return uncertain(Uncertainty::evidencePublicationUnavailable);
    return executed(Case::recorded, published->byteCount);
}

}  // namespace vesk
