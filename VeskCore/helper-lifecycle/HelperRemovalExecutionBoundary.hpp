/*
 * Models the last decision before a helper removal as values passed to one function. Each proof
 * type has a private default constructor and a `make` that checks the shape of its input and seals
 * the fields with a digest, so a malformed proof ends as an error before a request can hold it.
 * The caller gathers the proofs, the plan and the grant in a HelperRemovalExecutionRequest and
 * passes it to HelperRemovalExecutionBoundary::prepare, which compares them and returns either a
 * sealed record or one refusal. The grant has no `make`, so its shape is judged inside `prepare`
 * and a bad one appears as a refusal, not as an error.
 */
#pragma once
// The gate between a prepared removal plan and the removal itself: the packet
// grant of this execution, a replay proof, a fresh-state proof with one
// descriptor proof per closed component, a retention proof and, for a
// recovery, the crash journal of the interrupted uninstall must each be well
// formed, bound to one another and to the plan, and state what a removal
// needs. Pure: the proofs are records the caller built from its observations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/helper-lifecycle/HelperRemovalCoordinator.hpp"

namespace vesk {

// The declaration order matches the order in which HelperRemovalFreshStateProof::make expects the
// proofs; keep the two in step when adding a component.
VESK_ENUM_RAW(HelperRemovalClosedComponent, (helperBundle, "helper-bundle"), (launchdJob, "launchd-job"),
              (machListener, "mach-listener"))

VESK_ENUM(HelperRemovalExecutionBoundaryError, malformedDigest, malformedIdentifier, incompleteComponentProofSet)

// What was observed about one closed component; sealed by `proofDigest`.
class HelperRemovalDescriptorProof {
public:
    // Checks the shape of the two digests but not the flags: a proof with all three flags false is
    // still made, because it records what was seen. Such a proof is turned down later by
    // `prepare`, as descriptorProofIncomplete or finalAbsenceNotVerified. A digest of 64 uppercase
    // letters counts as malformed.
    static Result<HelperRemovalDescriptorProof, HelperRemovalExecutionBoundaryError> make(
        HelperRemovalClosedComponent component, bool rootOwnedNoFollowTraversal, bool descriptorOpenedNoFollow,
        bool absenceVerified, std::string_view parentTraversalDigest, std::string_view descriptorInodeDigest);

    HelperRemovalClosedComponent component() const { return component_; }
    bool rootOwnedNoFollowTraversal() const { return rootOwnedNoFollowTraversal_; }
    bool descriptorOpenedNoFollow() const { return descriptorOpenedNoFollow_; }
    bool absenceVerified() const { return absenceVerified_; }
    const std::string& parentTraversalDigest() const { return parentTraversalDigest_; }
    const std::string& descriptorInodeDigest() const { return descriptorInodeDigest_; }
    const std::string& proofDigest() const { return proofDigest_; }

    bool operator==(const HelperRemovalDescriptorProof&) const = default;

private:
    HelperRemovalDescriptorProof() = default;
    HelperRemovalClosedComponent component_ = HelperRemovalClosedComponent::helperBundle;
    // The flags start as false, so a value that `make` has not yet filled claims nothing in favour
    // of a removal.
    bool rootOwnedNoFollowTraversal_ = false, descriptorOpenedNoFollow_ = false, absenceVerified_ = false;
    std::string parentTraversalDigest_, descriptorInodeDigest_, proofDigest_;
};

// The fresh observation the execution relies on: one descriptor proof per
// closed component, in the order helper bundle, launchd job, Mach listener.
class HelperRemovalFreshStateProof {
public:
    // Digest shapes are checked before the component set, so a bad fingerprint together with an
    // empty vector gives malformedDigest, not incompleteComponentProofSet. The set must hold
    // exactly three proofs in the fixed order; a swapped, repeated, missing or fourth proof is an
    // error.
    static Result<HelperRemovalFreshStateProof, HelperRemovalExecutionBoundaryError> make(
        std::string_view lifecycleExclusionDigest, std::string_view inventoryFingerprint,
        std::string_view observedStateDigest, std::string_view auditHeadDigest, std::string_view snapshotDigest,
        std::vector<HelperRemovalDescriptorProof> componentProofs);

    const std::string& lifecycleExclusionDigest() const { return lifecycleExclusionDigest_; }
    const std::string& inventoryFingerprint() const { return inventoryFingerprint_; }
    const std::string& observedStateDigest() const { return observedStateDigest_; }
    const std::string& auditHeadDigest() const { return auditHeadDigest_; }
    const std::string& snapshotDigest() const { return snapshotDigest_; }
    const std::vector<HelperRemovalDescriptorProof>& componentProofs() const { return componentProofs_; }
    const std::string& proofDigest() const { return proofDigest_; }

    bool operator==(const HelperRemovalFreshStateProof&) const = default;

private:
    HelperRemovalFreshStateProof() = default;
    std::string lifecycleExclusionDigest_, inventoryFingerprint_, observedStateDigest_, auditHeadDigest_,
        snapshotDigest_;
    // After a successful `make` this holds one proof per component in declaration order, so a
    // reader may walk it without looking for gaps or duplicates.
    std::vector<HelperRemovalDescriptorProof> componentProofs_;
    std::string proofDigest_;
};

// States that the evidence needed after the removal is kept, and ties each claim to a digest. A
// false flag does not stop `make`; it leads to retentionProofMissing in `prepare`. The same
// refusal comes when the audit digest names another head than the rest of the request.
class HelperRemovalRetentionProof {
public:
    static Result<HelperRemovalRetentionProof, HelperRemovalExecutionBoundaryError> make(
        bool preOperationEvidenceRetained, bool auditHistoryRetained, bool snapshotRetained,
        std::string_view preOperationEvidenceDigest, std::string_view auditHistoryDigest,
        std::string_view snapshotRetentionDigest);

    bool preOperationEvidenceRetained() const { return preOperationEvidenceRetained_; }
    bool auditHistoryRetained() const { return auditHistoryRetained_; }
    bool snapshotRetained() const { return snapshotRetained_; }
    const std::string& preOperationEvidenceDigest() const { return preOperationEvidenceDigest_; }
    const std::string& auditHistoryDigest() const { return auditHistoryDigest_; }
    const std::string& snapshotRetentionDigest() const { return snapshotRetentionDigest_; }
    const std::string& retentionDigest() const { return retentionDigest_; }

    bool operator==(const HelperRemovalRetentionProof&) const = default;

private:
    HelperRemovalRetentionProof() = default;
    bool preOperationEvidenceRetained_ = false, auditHistoryRetained_ = false, snapshotRetained_ = false;
    std::string preOperationEvidenceDigest_, auditHistoryDigest_, snapshotRetentionDigest_, retentionDigest_;
};

// The authorization of this execution; stored unchecked.
struct HelperRemovalExecutionGrant {
    // Must equal the packetGrantID of the replay proof, or the request is refused with
    // replayProofMismatch.
    std::string grantID;
    HelperRemovalOperation operation = HelperRemovalOperation::uninstall;
    std::string planDigest;
    std::string artifactScopeDigest;
    std::string inventoryFingerprint;
    // Compared with the packet digest of the request's artifact scope; a difference is a
    // packetGrantScopeMismatch.
    std::string recoveryPacketSHA256;
    std::string lifecycleExclusionDigest;
    std::string snapshotDigest;
    // Defaults to unknown, so a grant whose validity was never set is refused with
    // packetGrantUnknown.
    HelperLifecycleGrantValidity validity = HelperLifecycleGrantValidity::unknown;
    // A transferred grant is refused even when its validity is verified, and before its digests
    // are checked for shape.
    bool isTransferred = false;
    bool operator==(const HelperRemovalExecutionGrant&) const = default;
};

class HelperRemovalReplayProof {
public:
    // The plan digest is checked before the grant id: a malformed plan digest with an empty id
    // reports malformedDigest, while an empty id with good digests reports malformedIdentifier.
    static Result<HelperRemovalReplayProof, HelperRemovalExecutionBoundaryError> make(
        std::string_view planDigest, std::string_view packetGrantID, std::string_view replayEvidenceHeadDigest);

    const std::string& planDigest() const { return planDigest_; }
    const std::string& packetGrantID() const { return packetGrantID_; }
    const std::string& replayEvidenceHeadDigest() const { return replayEvidenceHeadDigest_; }
    const std::string& replayProofDigest() const { return replayProofDigest_; }

    bool operator==(const HelperRemovalReplayProof&) const = default;

private:
    HelperRemovalReplayProof() = default;
    std::string planDigest_, packetGrantID_, replayEvidenceHeadDigest_, replayProofDigest_;
};

class HelperRemovalCrashJournal {
public:
    // Accepts either operation, even though a journal that names an uninstall is of no use to
    // `prepare`, which answers it with unsupportedCrashJournalOperation.
    static Result<HelperRemovalCrashJournal, HelperRemovalExecutionBoundaryError> make(
        HelperRemovalOperation operation, std::string_view interruptedPlanDigest, std::string_view journalEntryDigest);

    HelperRemovalOperation operation() const { return operation_; }
    const std::string& interruptedPlanDigest() const { return interruptedPlanDigest_; }
    const std::string& journalEntryDigest() const { return journalEntryDigest_; }
    const std::string& journalDigest() const { return journalDigest_; }

    bool operator==(const HelperRemovalCrashJournal&) const = default;

private:
    HelperRemovalCrashJournal() = default;
    HelperRemovalOperation operation_ = HelperRemovalOperation::uninstall;
    std::string interruptedPlanDigest_, journalEntryDigest_, journalDigest_;
};

// Cannot be default-constructed, since the proof members have private default constructors; a
// caller has to supply all of them at once.
struct HelperRemovalExecutionRequest {
    HelperRemovalPreparedPlan preparedPlan;
    HelperRemovalArtifactScope artifactScope;
    HelperRemovalInventory freshInventory;
    HelperRemovalExecutionGrant packetGrant;
    HelperRemovalReplayProof replayProof;
    HelperRemovalFreshStateProof freshStateProof;
    HelperRemovalRetentionProof retentionProof;
    // Must be empty for an uninstall and present for a recovery, where its interrupted plan digest
    // has to equal the digest of the prepared plan.
    std::optional<HelperRemovalCrashJournal> crashJournal;
    bool operator==(const HelperRemovalExecutionRequest&) const = default;
};

// The three journal reasons differ in cause: missing when a recovery has no journal, unsupported
// when an uninstall carries one or the journal itself names an uninstall, mismatch when it names
// another plan.
VESK_ENUM(HelperRemovalExecutionRefusalReason, descriptorProofIncomplete, finalAbsenceNotVerified,
          packetGrantUnavailable, packetGrantDenied, packetGrantExpired, packetGrantUnknown, packetGrantTransferred,
          packetGrantInvalid, packetGrantScopeMismatch, replayProofMismatch, freshStateMismatch,
          retentionProofMissing, missingRecoveryCrashJournal, unsupportedCrashJournalOperation, crashJournalMismatch)

// One reason; the two descriptor reasons name their component.
struct HelperRemovalExecutionRefusal {
    HelperRemovalExecutionRefusalReason reason;
    std::optional<HelperRemovalClosedComponent> component;

    // Leaves the component empty. The two descriptor reasons are built with braces instead, and
    // since equality compares the component too, a refusal that names the wrong one is not equal.
    static HelperRemovalExecutionRefusal of(HelperRemovalExecutionRefusalReason reason) { return {reason, std::nullopt}; }
    bool operator==(const HelperRemovalExecutionRefusal&) const = default;
};

// Made only by the boundary.
class HelperRemovalExecutionRecord {
public:
    HelperRemovalOperation operation() const { return operation_; }
    const std::string& planDigest() const { return planDigest_; }
    const std::string& packetGrantID() const { return packetGrantID_; }
    const std::string& replayEvidenceHeadDigest() const { return replayEvidenceHeadDigest_; }
    const std::string& freshStateProofDigest() const { return freshStateProofDigest_; }
    const std::string& retentionDigest() const { return retentionDigest_; }
    const std::optional<std::string>& crashJournalDigest() const { return crashJournalDigest_; }
    const std::string& boundaryDigest() const { return boundaryDigest_; }

    bool operator==(const HelperRemovalExecutionRecord&) const = default;

private:
    friend class HelperRemovalExecutionBoundary;
    HelperRemovalExecutionRecord() = default;
    HelperRemovalOperation operation_ = HelperRemovalOperation::uninstall;
    std::string planDigest_, packetGrantID_, replayEvidenceHeadDigest_, freshStateProofDigest_, retentionDigest_;
    // Empty for an uninstall and set for a recovery, so its presence tells the two kinds of record
    // apart.
    std::optional<std::string> crashJournalDigest_;
    std::string boundaryDigest_;
};

VESK_ENUM(HelperRemovalExecutionDecisionCase, prepared, refused)

struct HelperRemovalExecutionDecision {
    // Read this first: `prepared` comes with `record` and `refused` with `refusal`. The struct
    // does not enforce the pairing, so code that builds a decision must keep it.
    HelperRemovalExecutionDecisionCase decisionCase;
    std::optional<HelperRemovalExecutionRecord> record;
    std::optional<HelperRemovalExecutionRefusal> refusal;
    bool operator==(const HelperRemovalExecutionDecision&) const = default;
};

class HelperRemovalExecutionBoundary {
public:
    // The first refusal met, or the sealed record; never fails, no side effects.
    static HelperRemovalExecutionDecision prepare(const HelperRemovalExecutionRequest& request);

private:
    // Validity and transfer outrank shape: a denied grant with an empty id is reported as denied,
    // not as invalid.
    static std::optional<HelperRemovalExecutionRefusal> grantRefusal(const HelperRemovalExecutionRequest& request);
    static std::optional<HelperRemovalExecutionRefusal> crashJournalRefusal(const HelperRemovalExecutionRequest& request);
    // Returns a plain record and so has no way to refuse; it belongs after the checks have passed.
    static HelperRemovalExecutionRecord record(const HelperRemovalExecutionRequest& request);
};

}  // namespace vesk
