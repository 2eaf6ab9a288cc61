/*
 * Turns requests and decisions into length-framed canonical bytes and keeps one record for each
 * idempotency key. The request's bytes tell a replay from a conflict, the sizes of both forms
 * decide admission, and both enter the evidence digest together with the sequence number.
 * coordinate() measures the sizes before it takes the lock, then looks up, prepares and stores
 * under it. The size bound and the real decision go through the same PlanForm, so they cannot
 * drift apart in their fields. Adding, dropping or reordering a field changes the evidence
 * digests.
 */
#include "VeskCore/helper-lifecycle/HelperLifecycleEvidenceCoordinator.hpp"

#include <algorithm>
#include <array>

#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleDigest.hpp"

namespace vesk {

namespace {

// The canonical forms are the framed bytes themselves.
template <std::size_t Count, class... Fields>
std::string framedOf(const Fields&... fields) {
    return HelperLifecycleDigest::framingOf<Count>(fields...).bytes();
}

// The 21 fields of a prepared plan's canonical form; `plan` supplies the
// values that exist only once a plan is made.
struct PlanForm {
    // The form holds views and one reference, no copies, so it must be framed while its sources
    // live; both users do so within a single expression.
    std::string_view decisionCase;
    HelperLifecycleOperation operation;
    std::string_view idempotencyKey, candidateDigest, configurationDigest, divezeravaHelperBinding;
    const HelperLifecycleIdentity& identity;
    // Values are given by position and neighbours share a type, so two swapped arguments would
    // compile and silently change the canonical bytes.
    std::string_view priorBuild, proposedBuild, inventoryFingerprint, grantID, grantCandidateDigest,
        grantIdentityBinding, planDigest;

    std::string framed() const {
        // The identity is spread into its eight fields, which with the six before it and the seven
        // after it makes 21. The framing alone costs 21 × 8 = 168 bytes.
        return framedOf<21>(decisionCase, rawValue(operation), idempotencyKey, candidateDigest, configurationDigest,
                            divezeravaHelperBinding, identity.helperLabel, identity.appBundleID,
                            identity.helperBundleID, identity.teamID, identity.appDesignatedRequirement,
                            identity.helperDesignatedRequirement, identity.wireFamily,
                            std::to_string(identity.wireMajor), priorBuild, proposedBuild, inventoryFingerprint,
                            grantID, grantCandidateDigest, grantIdentityBinding, planDigest);
    }
};

// Stands in for the decision case while there is no decision yet. The texts must match those in
// canonicalTerminalDecision: they differ in length (15 and 16 bytes), so a wrong one would shift
// the size bound.
std::string_view decisionCaseText(HelperLifecycleOperation operation) {
    return operation == HelperLifecycleOperation::update ? "update-prepared" : "install-prepared";
}

}  // namespace

// With a capacity of 0 each new key is refused, as even the empty map has reached the limit.
HelperLifecycleEvidenceCoordinator::HelperLifecycleEvidenceCoordinator(std::int64_t capacity)
    : capacity_(std::clamp<std::int64_t>(capacity, 0, kMaximumCapacity)) {}

std::string HelperLifecycleEvidenceCoordinator::canonicalRequest(const HelperLifecycleRequest& request) {
    const auto& candidate = request.candidate;
    const auto& identity = candidate.identity();
    const auto& grant = request.authorizationGrant;
    const auto& inventory = request.inventory;
    // Stays ten empty strings when no helper is installed, so that the request has 36 fields in
    // either case.
    std::array<std::string, 10> installed{};
    if (const auto& helper = inventory.installedHelper()) {
        const auto& seen = helper->identity;
        installed = {seen.helperLabel,
                     seen.appBundleID,
                     seen.helperBundleID,
                     seen.teamID,
                     seen.appDesignatedRequirement,
                     seen.helperDesignatedRequirement,
                     seen.wireFamily,
                     std::to_string(seen.wireMajor),
                     helper->buildVersion,
                     helper->artifactBindingSHA256};
    }
    // These fields decide what counts as the same request: a changed observation ID alone turns a
    // repeated key into a conflict. The leading text marks the format, and 26 fields precede the
    // ten of the installed helper.
    return framedOf<36>("VESK-HELPER-LIFECYCLE-REQUEST-V1", rawValue(request.operation), request.idempotencyKey,
                        candidate.configurationDigest(), candidate.candidateDigest(),
                        candidate.divezeravaIdentityBinding(), candidate.divezeravaHelperBinding(),
                        candidate.divezeravaArtifactSHA256(), candidate.helperArtifactSHA256(), identity.helperLabel,
                        identity.appBundleID, identity.helperBundleID, identity.teamID,
                        identity.appDesignatedRequirement, identity.helperDesignatedRequirement, identity.wireFamily,
                        std::to_string(identity.wireMajor), candidate.proposedBuild().value(), grant.grantID,
                        rawValue(grant.operation), grant.candidateDigest, grant.divezeravaIdentityBinding,
                        rawValue(grant.validity), rawValue(inventory.classification()), inventory.observationID(),
                        inventory.observedStateDigest(), installed[0], installed[1], installed[2], installed[3],
                        installed[4], installed[5], installed[6], installed[7], installed[8], installed[9]);
}

std::string HelperLifecycleEvidenceCoordinator::canonicalTerminalDecision(const HelperLifecycleDecision& decision) {
    // A decision without a plan is taken to carry a refusal.
    if (!decision.prepared) {
        const auto& refusal = *decision.refusal;
        // Only an inventory refusal names a classification. For other reasons the third field is
        // framed empty, not left out, so the count stays three.
        const std::string_view classification =
            refusal.reason == HelperLifecycleRefusalReason::inventoryNotEligible && refusal.classification
                ? rawValue(*refusal.classification)
                : std::string_view();
        return framedOf<3>("refused", refusal.code(), classification);
    }
    const auto& plan = *decision.prepared;
    // Kept in a local because the form holds only a view of it. A plan without a prior build
    // frames an empty field.
    const std::string priorBuild = plan.priorBuild() ? plan.priorBuild()->value() : std::string();
    const std::string_view decisionCase = decision.decisionCase == HelperLifecycleDecisionCase::updatePrepared
                                              ? "update-prepared"
                                              : "install-prepared";
    return PlanForm{decisionCase,
                    plan.operation(),
                    plan.idempotencyKey(),
                    plan.candidateDigest(),
                    plan.configurationDigest(),
                    plan.divezeravaHelperBinding(),
                    plan.identity(),
                    priorBuild,
                    plan.proposedBuild().value(),
                    plan.inventoryFingerprint(),
                    plan.authorizationGrantID(),
                    plan.authorizationScopeCandidateDigest(),
                    plan.authorizationScopeDivezeravaIdentityBinding(),
                    plan.planDigest()}
        .framed();
}

// Works out the size of a prepared decision from the request alone, so that a request can be
// turned away before anything is decided.
std::size_t HelperLifecycleEvidenceCoordinator::maximumTerminalDecisionSize(const HelperLifecycleRequest& request) {
    const auto& candidate = request.candidate;
    const auto& grant = request.authorizationGrant;
    const auto& installed = request.inventory.installedHelper();
    // Takes the place of the inventory fingerprint and the plan digest, which exist only once a
    // plan is made. It has the 64 characters of a SHA-256 in hex; only its length matters here.
    const std::string placeholder(64, '0');
    return PlanForm{decisionCaseText(request.operation),
                    request.operation,
                    request.idempotencyKey,
                    candidate.candidateDigest(),
                    candidate.configurationDigest(),
                    candidate.divezeravaHelperBinding(),
                    candidate.identity(),
                    installed ? std::string_view(installed->buildVersion) : std::string_view(),
                    candidate.proposedBuild().value(),
                    placeholder,
                    grant.grantID,
                    grant.candidateDigest,
                    grant.divezeravaIdentityBinding,
                    placeholder}
        .framed()
        .size();
}

std::string HelperLifecycleEvidenceCoordinator::evidenceDigest(std::int64_t sequence,
                                                               const std::string& canonicalRequest,
                                                               const std::string& canonicalDecision) {
    LengthFraming framing;
    framing.field("VESK-HELPER-LIFECYCLE-LOCAL-EVIDENCE-V1").decimal(sequence);
    // The two forms are joined without a frame of their own. Each field inside them carries its
    // length and the request has a fixed 36 fields, so it stays clear where the decision begins.
    framing.raw(canonicalRequest).raw(canonicalDecision);
    return framing.sha256Hex();
}

HelperLifecycleEvidenceOutcome HelperLifecycleEvidenceCoordinator::coordinate(const HelperLifecycleRequest& request) {
    using Case = HelperLifecycleEvidenceOutcomeCase;
    const auto refused = [](Case outcomeCase) { return HelperLifecycleEvidenceOutcome{outcomeCase, {}, {}}; };
    std::string canonical = canonicalRequest(request);
    // Both limits are tested before the look-up, so an oversized request is refused without
    // waiting for the lock, and is never reported as a conflict even if its key is stored.
    if (canonical.size() > kMaximumCanonicalRequestBytes) return refused(Case::admissionRefused);
    if (maximumTerminalDecisionSize(request) > kMaximumCanonicalDecisionBytes) return refused(Case::admissionRefused);

    // The look-up, the capacity check and the store are one step under the lock.
    MutexLock lock(mutex_);
    // Comes before the capacity check, so a full coordinator still answers replays and conflicts
    // for the keys it knows.
    if (const auto found = records_.find(request.idempotencyKey); found != records_.end()) {
        if (found->second.canonicalRequest == canonical) return {Case::replayed, found->second.receipt, {}};
        return {Case::conflict, {}, found->second.receipt.evidenceDigest};
    }
    // Records are never removed, so once the limit is reached new keys stay refused for the life
    // of the object.
    if (static_cast<std::int64_t>(records_.size()) >= capacity_) return refused(Case::capacityRefused);

    auto decision = HelperLifecycleCoordinator::prepare(request);
    const std::string canonicalDecision = canonicalTerminalDecision(decision);
    // The real size is checked as well, before a sequence number is taken, so a refusal here
    // leaves no gap and no record.
    if (canonicalDecision.size() > kMaximumCanonicalDecisionBytes) return refused(Case::admissionRefused);

    const std::int64_t sequence = nextSequence_++;
    // The decision may be moved here because its canonical form was built above; `canonical` is
    // still needed for the digest and is moved only in the next step.
    HelperLifecycleEvidenceReceipt receipt{sequence, std::move(decision),
                                           evidenceDigest(sequence, canonical, canonicalDecision)};
    // The receipt is copied into the record, since the caller gets the original below.
    records_.emplace(request.idempotencyKey, Record{std::move(canonical), receipt});
    return {Case::recorded, std::move(receipt), {}};
}

}  // namespace vesk
