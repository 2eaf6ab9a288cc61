/*
 * Declares the values that go into the removal decision and the plan or refusal that comes out.
 * Scope, target and inventory have private constructors and are obtained through make, which
 * returns an error instead of a partly valid object. Grant, request and decision are open structs
 * that anyone can fill, so agreement between their parts is established in the coordinator's
 * prepare. Every value type compares by all its members, which lets two decisions be compared as a
 * whole.
 */
#pragma once
// Whether the installed helper may be removed, or an interrupted uninstall
// recovered: validated records of the released artifacts, the installed
// target and an inventory observation, each sealed by its digest, and one
// pure decision that either refuses with the first reason met or prepares a
// plan bound by digest to everything it was taken from. Removes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/helper-lifecycle/HelperLifecycleCoordinator.hpp"

namespace vesk {

// These texts are hashed into the plan digest, so rewording one changes the digest of plans that
// are otherwise the same.
VESK_ENUM_RAW(HelperRemovalOperation, (uninstall, "uninstall"),
              (recoverInterruptedUninstall, "recover-interrupted-uninstall"))

VESK_ENUM(HelperRemovalRuntimeDisposition, quiescent, active, blocked, unknown, unresolved)

VESK_ENUM_RAW(HelperRemovalInventoryClassification, (verifiedInstalled, "verified-installed"),
              (verifiedAbsent, "verified-absent"), (verifiedInterruptedUninstall, "verified-interrupted-uninstall"),
              (stale, "stale"), (unknown, "unknown"), (partial, "partial"), (unattributed, "unattributed"),
              (inconsistent, "inconsistent"))

VESK_ENUM(HelperRemovalModelError, malformedSHA256, malformedCDHash, malformedIdentifier,
          malformedDesignatedRequirement, malformedIdentity, nonCanonicalBuild, inconsistentInventory)

// The shape rules of removal records.
namespace HelperRemovalShapes {
// Exactly 40 of "0"-"9" and "a"-"f".
bool isCDHash(std::string_view text);
// 1 to 4096 bytes without a NUL byte.
bool isRequirementText(std::string_view text);
// Tokens, requirement texts and a wire major of 0 to 2147483647.
bool isIdentity(const HelperLifecycleIdentity& identity);
}  // namespace HelperRemovalShapes

// The released artifacts a removal is scoped to; exists only after validation.
class HelperRemovalArtifactScope {
public:
    // The fifteen texts, in field order.
    struct Input {
        std::string candidateDigest;
        std::string configurationDigest;
        std::string divezeravaArtifactSHA256;
        // Must equal the target's artifact digest when a removal is prepared.
        std::string helperArtifactSHA256;
        std::string candidateManifestSHA256;
        std::string manifestDivezeravaHelperBinding;
        // A token and not a digest, unlike most of its neighbours.
        std::string recoveryArtifactID;
        std::string recoveryArtifactSHA256;
        // Follows the 40-character rule, as does the expected CDHash of the installed helper; a
        // 64-character digest would be refused.
        std::string recoveryArtifactCDHash;
        std::string recoveryArtifactLeafCertificateSHA256;
        // Free text within the requirement rule, so up to 4096 bytes go into the scope digest
        // unchanged.
        std::string recoveryArtifactDesignatedRequirement;
        std::string recoveryPacketSHA256;
        std::string recoveryScopeHash;
        // What the installed helper is expected to be. This and the certificate digest below are
        // compared with the target, and a difference refuses the removal as a target mismatch.
        std::string expectedInstalledHelperCDHash;
        std::string expectedInstalledHelperLeafCertificateSHA256;
        bool operator==(const Input&) const = default;
    };

    // Takes the fields by value, so a caller can move them in. They are stored as given, without
    // trimming or change of case.
    static Result<HelperRemovalArtifactScope, HelperRemovalModelError> make(Input input);

    // Returns a reference into this object, as the getters below do, so it must not outlive the
    // scope.
    const Input& fields() const { return fields_; }
    const std::string& candidateDigest() const { return fields_.candidateDigest; }
    const std::string& helperArtifactSHA256() const { return fields_.helperArtifactSHA256; }
    const std::string& recoveryPacketSHA256() const { return fields_.recoveryPacketSHA256; }
    const std::string& expectedInstalledHelperCDHash() const { return fields_.expectedInstalledHelperCDHash; }
    const std::string& expectedInstalledHelperLeafCertificateSHA256() const {
        return fields_.expectedInstalledHelperLeafCertificateSHA256;
    }
    // Covers all fifteen fields. Target and grant each repeat this value, which ties them to one
    // set of artifacts.
    const std::string& artifactScopeDigest() const { return artifactScopeDigest_; }

    bool operator==(const HelperRemovalArtifactScope&) const = default;

private:
    // Leaves the digest empty; make has to fill it before the scope is handed out.
    explicit HelperRemovalArtifactScope(Input fields) : fields_(std::move(fields)) {}
    Input fields_;
    std::string artifactScopeDigest_;
};

// The installed helper a removal acts on; exists only after validation.
class HelperRemovalInstalledTarget {
public:
    // The views are copied into strings owned by the target, so the caller's text needs to live
    // only until the call returns.
    static Result<HelperRemovalInstalledTarget, HelperRemovalModelError> make(
        HelperLifecycleIdentity identity, std::string_view buildVersion, std::string_view helperArtifactSHA256,
        std::string_view helperCDHash, std::string_view helperLeafCertificateSHA256,
        std::string_view artifactScopeDigest);

    const HelperLifecycleIdentity& identity() const { return identity_; }
    const CanonicalHelperBuild& buildVersion() const { return buildVersion_; }
    const std::string& helperArtifactSHA256() const { return helperArtifactSHA256_; }
    const std::string& helperCDHash() const { return helperCDHash_; }
    const std::string& helperLeafCertificateSHA256() const { return helperLeafCertificateSHA256_; }
    // The scope this target was made for. A request that pairs the target with another scope is
    // refused, even if the helper's own hashes agree.
    const std::string& artifactScopeDigest() const { return artifactScopeDigest_; }
    // Seals identity, build, the helper's hashes and the scope digest. The same helper under a
    // different scope therefore has a different binding.
    const std::string& targetBinding() const { return targetBinding_; }

    bool operator==(const HelperRemovalInstalledTarget&) const = default;

private:
    // Sets the two members that are passed in and leaves the five strings below empty until make
    // fills them.
    HelperRemovalInstalledTarget(HelperLifecycleIdentity identity, CanonicalHelperBuild build)
        : identity_(std::move(identity)), buildVersion_(std::move(build)) {}
    HelperLifecycleIdentity identity_;
    CanonicalHelperBuild buildVersion_;
    std::string helperArtifactSHA256_, helperCDHash_, helperLeafCertificateSHA256_, artifactScopeDigest_,
        targetBinding_;
};

// One observation of the helper's installation state; exists only after validation.
class HelperRemovalInventory {
public:
    // Which of the three optional arguments may be given depends on the classification; a
    // combination that does not fit returns inconsistentInventory.
    static Result<HelperRemovalInventory, HelperRemovalModelError> make(
        HelperRemovalRuntimeDisposition runtimeDisposition, HelperRemovalInventoryClassification classification,
        std::optional<HelperRemovalInstalledTarget> installedTarget,
        std::optional<std::string> interruptedTargetBinding, std::optional<std::string> componentStateDigest,
        std::string_view observationID, std::string_view observedStateDigest, std::string_view auditHeadDigest);

    HelperRemovalRuntimeDisposition runtimeDisposition() const { return runtimeDisposition_; }
    HelperRemovalInventoryClassification classification() const { return classification_; }
    // Holds a value exactly when the classification is verifiedInstalled.
    const std::optional<HelperRemovalInstalledTarget>& installedTarget() const { return installedTarget_; }
    // Holds a value exactly when the classification is verifiedInterruptedUninstall, and so does
    // the component digest. To be recovered, the uninstall must have recorded the binding of the
    // target in the request.
    const std::optional<std::string>& interruptedTargetBinding() const { return interruptedTargetBinding_; }
    const std::optional<std::string>& componentStateDigest() const { return componentStateDigest_; }
    const std::string& observationID() const { return observationID_; }
    const std::string& observedStateDigest() const { return observedStateDigest_; }
    const std::string& auditHeadDigest() const { return auditHeadDigest_; }
    // Identifies this one observation, including its id and runtime disposition. A grant that
    // names it does not carry over to a later observation.
    const std::string& inventoryFingerprint() const { return inventoryFingerprint_; }

    bool operator==(const HelperRemovalInventory&) const = default;

private:
    HelperRemovalInventory() = default;
    // Both enumerations start as unknown, which prepare refuses, until make overwrites them.
    HelperRemovalRuntimeDisposition runtimeDisposition_ = HelperRemovalRuntimeDisposition::unknown;
    HelperRemovalInventoryClassification classification_ = HelperRemovalInventoryClassification::unknown;
    std::optional<HelperRemovalInstalledTarget> installedTarget_;
    std::optional<std::string> interruptedTargetBinding_, componentStateDigest_;
    std::string observationID_, observedStateDigest_, auditHeadDigest_, inventoryFingerprint_;
};

// The operator's authorization of one removal; stored unchecked.
struct HelperRemovalAuthorizationGrant {
    // Has to be a token by the time a removal is prepared, and becomes part of the plan digest.
    std::string grantID;
    HelperRemovalOperation operation = HelperRemovalOperation::uninstall;
    // Must repeat the scope digest of the request, as the next field must repeat the fingerprint
    // of its inventory. Either difference refuses the request as authorizationScopeMismatch.
    std::string artifactScopeDigest;
    std::string inventoryFingerprint;
    // Starts as unknown, so a grant whose validity was not set is refused instead of being taken
    // as verified.
    HelperLifecycleGrantValidity validity = HelperLifecycleGrantValidity::unknown;
    // Refuses the grant even when its validity is verified.
    bool isTransferred = false;
    bool operator==(const HelperRemovalAuthorizationGrant&) const = default;
};

// Holds its parts by value and does not check that they belong together. Scope, target and
// inventory have no public default constructor, so a request cannot exist without validated ones.
struct HelperRemovalRequest {
    HelperRemovalOperation operation;
    HelperRemovalArtifactScope artifactScope;
    HelperRemovalInstalledTarget target;
    HelperRemovalAuthorizationGrant authorizationGrant;
    HelperRemovalInventory inventory;
    bool operator==(const HelperRemovalRequest&) const = default;
};

// Made only by the coordinator.
class HelperRemovalPreparedPlan {
public:
    HelperRemovalOperation operation() const { return operation_; }
    // Copied from the request like the other values here, so a plan stays complete after the
    // request is gone.
    const std::string& artifactScopeDigest() const { return artifactScopeDigest_; }
    const std::string& targetBinding() const { return targetBinding_; }
    const HelperLifecycleIdentity& identity() const { return identity_; }
    const CanonicalHelperBuild& buildVersion() const { return buildVersion_; }
    const std::string& helperArtifactSHA256() const { return helperArtifactSHA256_; }
    const std::string& helperCDHash() const { return helperCDHash_; }
    const std::string& helperLeafCertificateSHA256() const { return helperLeafCertificateSHA256_; }
    const std::string& inventoryFingerprint() const { return inventoryFingerprint_; }
    const std::string& authorizationGrantID() const { return authorizationGrantID_; }
    // Equals artifactScopeDigest() in a plan from the coordinator, because a grant that names
    // another scope is refused first. The same holds for the fingerprint below.
    const std::string& authorizationScopeArtifactDigest() const { return authorizationScopeArtifactDigest_; }
    const std::string& authorizationScopeInventoryFingerprint() const { return authorizationScopeInventoryFingerprint_; }
    // Covers the operation, scope, target, inventory and grant, so a change in any of them gives
    // another digest.
    const std::string& planDigest() const { return planDigest_; }

    bool operator==(const HelperRemovalPreparedPlan&) const = default;

private:
    friend class HelperRemovalCoordinator;
    // This friend reaches the private constructor and members as well, so renaming them can affect
    // it.
    friend struct HelperLifecycleTestAccess;
    // The build is the one member passed in here; the coordinator assigns the others afterwards.
    explicit HelperRemovalPreparedPlan(CanonicalHelperBuild build) : buildVersion_(std::move(build)) {}
    HelperRemovalOperation operation_ = HelperRemovalOperation::uninstall;
    std::string artifactScopeDigest_, targetBinding_;
    HelperLifecycleIdentity identity_;
    CanonicalHelperBuild buildVersion_;
    std::string helperArtifactSHA256_, helperCDHash_, helperLeafCertificateSHA256_, inventoryFingerprint_,
        authorizationGrantID_, authorizationScopeArtifactDigest_, authorizationScopeInventoryFingerprint_,
        planDigest_;
};

// The order of these names is not the order of the checks. Runtime state is listed first, yet the
// authorization reasons are decided before it.
VESK_ENUM(HelperRemovalRefusalReason, runtimeStateNotEligible, inventoryNotEligible, authorizationUnavailable,
          authorizationDenied, authorizationExpired, authorizationUnknown, authorizationTransferred,
          authorizationInvalid, authorizationScopeMismatch, targetBindingMismatch, operationInventoryMismatch)

// One reason, with the disposition or classification it saw where it names one.
struct HelperRemovalRefusal {
    HelperRemovalRefusalReason reason;
    // Set for runtimeStateNotEligible and empty for the other reasons.
    std::optional<HelperRemovalRuntimeDisposition> disposition;
    // Set for inventoryNotEligible and empty for the other reasons.
    std::optional<HelperRemovalInventoryClassification> classification;

    // For reasons that need no detail. The two that carry one are built directly with all three
    // members.
    static HelperRemovalRefusal of(HelperRemovalRefusalReason reason) { return {reason, std::nullopt, std::nullopt}; }
    bool operator==(const HelperRemovalRefusal&) const = default;
};

VESK_ENUM(HelperRemovalDecisionCase, refused, uninstallPrepared, interruptedUninstallRecoveryPrepared)

struct HelperRemovalDecision {
    // Tells which optional is filled: refused comes with a refusal and no plan, both prepared
    // cases with a plan and no refusal. The struct does not enforce this, so code that builds one
    // by hand has to keep to it.
    HelperRemovalDecisionCase decisionCase;
    std::optional<HelperRemovalRefusal> refusal;
    std::optional<HelperRemovalPreparedPlan> plan;
    bool operator==(const HelperRemovalDecision&) const = default;
};

// Has no members, so calls do not influence each other and equal requests give equal decisions.
class HelperRemovalCoordinator {
public:
    // The first refusal met, or the prepared plan; never fails, no side effects.
    static HelperRemovalDecision prepare(const HelperRemovalRequest& request);

private:
    // Empty when the grant covers the request, otherwise the first reason against it.
    static std::optional<HelperRemovalRefusal> authorizationRefusal(const HelperRemovalRequest& request);
    // To be called after all checks have passed, because it copies and hashes the request without
    // judging it.
    static HelperRemovalPreparedPlan preparedPlan(const HelperRemovalRequest& request);
};

}  // namespace vesk
