/*
 * Turns raw removal records into checked, digest-sealed values and decides from them whether a
 * removal may be prepared. Each make checks shapes first and then hashes labelled fields under a
 * domain text of its own. The digests build on each other: the scope digest enters the target
 * binding, that binding enters the fingerprint of an installed inventory, and all three enter the
 * plan digest. A caller therefore builds scope, target and inventory in that order, and the grant
 * last, since it names the scope digest and the fingerprint. The decision reads its request and
 * keeps no state between calls.
 */
#include "VeskCore/helper-lifecycle/HelperRemovalCoordinator.hpp"

#include <algorithm>

#include "VeskCore/helper-lifecycle/HelperLifecycleDigest.hpp"

namespace vesk {

namespace {

using Error = HelperRemovalModelError;
using Classification = HelperRemovalInventoryClassification;
using Reason = HelperRemovalRefusalReason;
using HelperLifecycleDigest::isDigest;
using HelperLifecycleDigest::isToken;

// Hashed both as a presence flag and in place of a value that does not exist, so the number of
// hashed texts stays the same for every inventory.
constexpr std::string_view kAbsent = "absent";
constexpr std::string_view kPresent = "present";

}  // namespace

namespace HelperRemovalShapes {

// The length test comes first, so a 64-character digest fails without a look at its characters.
// Upper-case hex fails as well, which leaves one spelling for each hash and makes plain string
// comparison enough later on.
bool isCDHash(std::string_view text) {
    return text.size() == 40 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Counts bytes, not characters: 4096 pass and 4097 fail. The search covers the whole view, so a
// NUL in the last position is refused too.
bool isRequirementText(std::string_view text) {
    return !text.empty() && text.size() <= 4096 && text.find('\0') == std::string_view::npos;
}

// Checks the same eight fields that the target binding and the plan digest hash. A field added to
// the identity would have to be added in all three places to be both checked and sealed.
bool isIdentity(const HelperLifecycleIdentity& identity) {
    return isToken(identity.helperLabel) && isToken(identity.appBundleID) && isToken(identity.helperBundleID) &&
           isToken(identity.teamID) && isRequirementText(identity.appDesignatedRequirement) &&
           isRequirementText(identity.helperDesignatedRequirement) && isToken(identity.wireFamily) &&
           identity.wireMajor >= 0 && identity.wireMajor <= 2147483647;
}

}  // namespace HelperRemovalShapes

Result<HelperRemovalArtifactScope, HelperRemovalModelError> HelperRemovalArtifactScope::make(Input in) {
    // Eleven of the fifteen fields are digests and share this check. The list holds pointers so
    // that the strings are not copied. Digests are checked before the other shapes, so an input
    // with a bad digest and a bad CDHash reports malformedSHA256.
    for (const std::string* digest :
         {&in.candidateDigest, &in.configurationDigest, &in.divezeravaArtifactSHA256, &in.helperArtifactSHA256,
          &in.candidateManifestSHA256, &in.manifestDivezeravaHelperBinding, &in.recoveryArtifactSHA256,
          &in.recoveryArtifactLeafCertificateSHA256, &in.recoveryPacketSHA256, &in.recoveryScopeHash,
          &in.expectedInstalledHelperLeafCertificateSHA256})
        if (!isDigest(*digest)) return fail(Error::malformedSHA256);
    if (!HelperRemovalShapes::isCDHash(in.recoveryArtifactCDHash) ||
        !HelperRemovalShapes::isCDHash(in.expectedInstalledHelperCDHash))
        return fail(Error::malformedCDHash);
    if (!isToken(in.recoveryArtifactID)) return fail(Error::malformedIdentifier);
    if (!HelperRemovalShapes::isRequirementText(in.recoveryArtifactDesignatedRequirement))
        return fail(Error::malformedDesignatedRequirement);
    // The input is moved from here on, so the hash below reads the stored fields through f and not
    // the parameter.
    HelperRemovalArtifactScope scope(std::move(in));
    const auto& f = scope.fields_;
    // The count 33 is the domain text, the schema pair and fifteen label and value pairs: 1 + 2 +
    // 30. Labels are hashed along with the values, so rewording one changes the digest even though
    // no field changed.
    scope.artifactScopeDigest_ = HelperLifecycleDigest::hashOf<33>(
        "VESK-HELPER-REMOVAL-ARTIFACT-SCOPE-V1", "schema", "1", "candidate-digest", f.candidateDigest,
        "configuration-digest", f.configurationDigest, "divezerava-artifact-sha256", f.divezeravaArtifactSHA256,
        "helper-artifact-sha256", f.helperArtifactSHA256, "candidate-manifest-sha256", f.candidateManifestSHA256,
        "manifest-controller-helper-binding", f.manifestDivezeravaHelperBinding, "recovery-artifact-id",
        f.recoveryArtifactID, "recovery-artifact-sha256", f.recoveryArtifactSHA256, "recovery-artifact-cdhash",
        f.recoveryArtifactCDHash, "recovery-artifact-leaf-certificate-sha256", f.recoveryArtifactLeafCertificateSHA256,
        "recovery-artifact-designated-requirement", f.recoveryArtifactDesignatedRequirement, "recovery-packet-sha256",
        f.recoveryPacketSHA256, "recovery-scope-hash", f.recoveryScopeHash, "expected-installed-helper-cdhash",
        f.expectedInstalledHelperCDHash, "expected-installed-helper-leaf-certificate-sha256",
        f.expectedInstalledHelperLeafCertificateSHA256);
    return scope;
}

Result<HelperRemovalInstalledTarget, HelperRemovalModelError> HelperRemovalInstalledTarget::make(
    HelperLifecycleIdentity identity, std::string_view buildVersion, std::string_view helperArtifactSHA256,
    std::string_view helperCDHash, std::string_view helperLeafCertificateSHA256, std::string_view artifactScopeDigest) {
    // The identity is judged before the build, the digests and the CDHash, and the first failure
    // is returned. Nothing is moved until all have passed.
    if (!HelperRemovalShapes::isIdentity(identity)) return fail(Error::malformedIdentity);
    auto build = CanonicalHelperBuild::make(buildVersion);
    if (!build) return fail(Error::nonCanonicalBuild);
    // Only the shape of the scope digest is checked at this point. Whether it names the scope of
    // the request is decided in prepare.
    if (!isDigest(helperArtifactSHA256) || !isDigest(helperLeafCertificateSHA256) || !isDigest(artifactScopeDigest))
        return fail(Error::malformedSHA256);
    if (!HelperRemovalShapes::isCDHash(helperCDHash)) return fail(Error::malformedCDHash);
    HelperRemovalInstalledTarget target(std::move(identity), std::move(build).value());
    target.helperArtifactSHA256_ = helperArtifactSHA256;
    target.helperCDHash_ = helperCDHash;
    target.helperLeafCertificateSHA256_ = helperLeafCertificateSHA256;
    target.artifactScopeDigest_ = artifactScopeDigest;
    // Refers to the stored identity, because the parameter was moved into the target above.
    const auto& id = target.identity_;
    // Here the count is 1 + 2 + 26, for thirteen pairs. The wire major goes in as decimal text, so
    // 7 is hashed as "7".
    target.targetBinding_ = HelperLifecycleDigest::hashOf<29>(
        "VESK-HELPER-REMOVAL-TARGET-V1", "schema", "1", "helper-label", id.helperLabel, "app-bundle-id",
        id.appBundleID, "helper-bundle-id", id.helperBundleID, "team-id", id.teamID, "app-requirement",
        id.appDesignatedRequirement, "helper-requirement", id.helperDesignatedRequirement, "wire-family",
        id.wireFamily, "wire-major", std::to_string(id.wireMajor), "build", target.buildVersion_.value(),
        "helper-artifact-sha256", target.helperArtifactSHA256_, "helper-cdhash", target.helperCDHash_,
        "helper-leaf-certificate-sha256", target.helperLeafCertificateSHA256_, "artifact-scope-digest",
        target.artifactScopeDigest_);
    return target;
}

Result<HelperRemovalInventory, HelperRemovalModelError> HelperRemovalInventory::make(
    HelperRemovalRuntimeDisposition runtimeDisposition, HelperRemovalInventoryClassification classification,
    std::optional<HelperRemovalInstalledTarget> installedTarget, std::optional<std::string> interruptedTargetBinding,
    std::optional<std::string> componentStateDigest, std::string_view observationID,
    std::string_view observedStateDigest, std::string_view auditHeadDigest) {
    // Id and digests are checked before the optional parts, so a malformed id is reported even
    // when the parts do not fit the classification.
    if (!isToken(observationID)) return fail(Error::malformedIdentifier);
    if (!isDigest(observedStateDigest) || !isDigest(auditHeadDigest)) return fail(Error::malformedSHA256);
    const bool target = installedTarget.has_value();
    const bool interrupted = interruptedTargetBinding.has_value();
    const bool component = componentStateDigest.has_value();
    // Each classification fixes which optional parts may exist. An installed helper comes with its
    // target alone; an interrupted uninstall comes with a target binding and a component digest
    // but no target; the other classifications carry none. Any other mix is refused, so later code
    // can infer the parts from the classification.
    if (classification == Classification::verifiedInstalled) {
        if (!target || interrupted || component) return fail(Error::inconsistentInventory);
    } else if (classification == Classification::verifiedInterruptedUninstall) {
        if (target || !interrupted || !component) return fail(Error::inconsistentInventory);
        // The dereferences depend on the presence test just before, which has already returned if
        // either value is empty.
        if (!isDigest(*interruptedTargetBinding) || !isDigest(*componentStateDigest))
            return fail(Error::malformedSHA256);
    } else if (target || interrupted || component) {
        return fail(Error::inconsistentInventory);
    }
    HelperRemovalInventory inventory;
    inventory.runtimeDisposition_ = runtimeDisposition;
    inventory.classification_ = classification;
    inventory.installedTarget_ = std::move(installedTarget);
    inventory.interruptedTargetBinding_ = std::move(interruptedTargetBinding);
    inventory.componentStateDigest_ = std::move(componentStateDigest);
    inventory.observationID_ = observationID;
    inventory.observedStateDigest_ = observedStateDigest;
    inventory.auditHeadDigest_ = auditHeadDigest;
    const auto presence = [](bool present) { return present ? kPresent : kAbsent; };
    // Counts 1 + 2 + 22 texts. An installed inventory hashes "present" and the target's binding,
    // then "absent" twice for each of the two missing values. The observation id and the runtime
    // disposition are included, so a later look at the same state under a new id gets another
    // fingerprint and needs a grant of its own.
    inventory.inventoryFingerprint_ = HelperLifecycleDigest::hashOf<25>(
        "VESK-HELPER-REMOVAL-INVENTORY-V1", "schema", "1", "runtime-disposition", rawValue(runtimeDisposition),
        "classification", rawValue(classification), "observation-id", observationID, "observed-state-digest",
        observedStateDigest, "audit-head-digest", auditHeadDigest, "installed-target", presence(target),
        "installed-target-binding",
        target ? std::string_view(inventory.installedTarget_->targetBinding()) : kAbsent,
        "interrupted-target-binding", presence(interrupted), "interrupted-target-binding-value",
        interrupted ? std::string_view(*inventory.interruptedTargetBinding_) : kAbsent, "component-state-digest",
        presence(component), "component-state-digest-value",
        component ? std::string_view(*inventory.componentStateDigest_) : kAbsent);
    return inventory;
}

// An empty result means that the grant covers this request. The stated validity comes first, then
// transfer, shape and scope, so an expired grant with a malformed id is reported as expired.
std::optional<HelperRemovalRefusal> HelperRemovalCoordinator::authorizationRefusal(const HelperRemovalRequest& request) {
    const auto& grant = request.authorizationGrant;
    switch (grant.validity) {
        case HelperLifecycleGrantValidity::unavailable: return HelperRemovalRefusal::of(Reason::authorizationUnavailable);
        case HelperLifecycleGrantValidity::denied: return HelperRemovalRefusal::of(Reason::authorizationDenied);
        case HelperLifecycleGrantValidity::expired: return HelperRemovalRefusal::of(Reason::authorizationExpired);
        case HelperLifecycleGrantValidity::unknown: return HelperRemovalRefusal::of(Reason::authorizationUnknown);
        case HelperLifecycleGrantValidity::verified: break;
    }
    if (grant.isTransferred) return HelperRemovalRefusal::of(Reason::authorizationTransferred);
    // The grant is a plain struct that nobody has validated before this point. Checking its shape
    // first keeps a garbled grant, reported as invalid, apart from a well-formed one made for
    // something else.
    if (!isToken(grant.grantID) || !isDigest(grant.artifactScopeDigest) || !isDigest(grant.inventoryFingerprint))
        return HelperRemovalRefusal::of(Reason::authorizationInvalid);
    // All three have to agree. A grant to uninstall does not cover recovery of an interrupted
    // uninstall, even with the same scope and inventory.
    if (grant.operation != request.operation ||
        grant.artifactScopeDigest != request.artifactScope.artifactScopeDigest() ||
        grant.inventoryFingerprint != request.inventory.inventoryFingerprint())
        return HelperRemovalRefusal::of(Reason::authorizationScopeMismatch);
    return std::nullopt;
}

// Makes no checks of its own and relies on prepare having passed all of them.
HelperRemovalPreparedPlan HelperRemovalCoordinator::preparedPlan(const HelperRemovalRequest& request) {
    const auto& target = request.target;
    const auto& grant = request.authorizationGrant;
    // The build is given at construction because the plan has no default constructor; the
    // remaining members are filled in below.
    HelperRemovalPreparedPlan plan(target.buildVersion());
    plan.operation_ = request.operation;
    plan.artifactScopeDigest_ = request.artifactScope.artifactScopeDigest();
    plan.targetBinding_ = target.targetBinding();
    plan.identity_ = target.identity();
    plan.helperArtifactSHA256_ = target.helperArtifactSHA256();
    plan.helperCDHash_ = target.helperCDHash();
    plan.helperLeafCertificateSHA256_ = target.helperLeafCertificateSHA256();
    plan.inventoryFingerprint_ = request.inventory.inventoryFingerprint();
    plan.authorizationGrantID_ = grant.grantID;
    plan.authorizationScopeArtifactDigest_ = grant.artifactScopeDigest;
    plan.authorizationScopeInventoryFingerprint_ = grant.inventoryFingerprint;
    const auto& id = plan.identity_;
    // Twenty pairs give 1 + 2 + 40 texts. The grant's operation, scope digest and fingerprint
    // equal the request's by now and are still hashed under labels of their own. The grant id is
    // included, so the same removal under two grants yields two plan digests.
    plan.planDigest_ = HelperLifecycleDigest::hashOf<43>(
        "VESK-HELPER-REMOVAL-PLAN-V1", "schema", "1", "operation", rawValue(plan.operation_),
        "artifact-scope-digest", plan.artifactScopeDigest_, "target-binding", plan.targetBinding_, "helper-label",
        id.helperLabel, "app-bundle-id", id.appBundleID, "helper-bundle-id", id.helperBundleID, "team-id", id.teamID,
        "app-requirement", id.appDesignatedRequirement, "helper-requirement", id.helperDesignatedRequirement,
        "wire-family", id.wireFamily, "wire-major", std::to_string(id.wireMajor), "build",
        plan.buildVersion_.value(), "helper-artifact-sha256", plan.helperArtifactSHA256_, "helper-cdhash",
        plan.helperCDHash_, "helper-leaf-certificate-sha256", plan.helperLeafCertificateSHA256_,
        "inventory-fingerprint", plan.inventoryFingerprint_, "grant-id", grant.grantID, "grant-operation",
        rawValue(grant.operation), "grant-artifact-scope-digest", grant.artifactScopeDigest,
        "grant-inventory-fingerprint", grant.inventoryFingerprint);
    return plan;
}

HelperRemovalDecision HelperRemovalCoordinator::prepare(const HelperRemovalRequest& request) {
    const auto refused = [](HelperRemovalRefusal refusal) {
        return HelperRemovalDecision{HelperRemovalDecisionCase::refused, refusal, std::nullopt};
    };
    // Comes before every look at the inventory, so a denied grant for a helper that is still
    // active is refused as denied and not for its runtime state.
    if (auto refusal = authorizationRefusal(request)) return refused(*refusal);

    const auto& inventory = request.inventory;
    // Any disposition other than quiescent stops here, and the refusal carries the one that was
    // seen.
    if (inventory.runtimeDisposition() != HelperRemovalRuntimeDisposition::quiescent)
        return refused({Reason::runtimeStateNotEligible, inventory.runtimeDisposition(), std::nullopt});

    const auto& target = request.target;
    const auto mismatch = HelperRemovalRefusal::of(Reason::targetBindingMismatch);
    const auto classification = inventory.classification();
    // The presence test has to stand before the comparison, which dereferences the target.
    if (classification == Classification::verifiedInstalled &&
        (!inventory.installedTarget() || inventory.installedTarget()->targetBinding() != target.targetBinding()))
        return refused(mismatch);
    // No installed target exists in this state, so the recorded binding is compared instead. An
    // empty optional compares unequal to a string, so a missing binding is refused as well.
    if (classification == Classification::verifiedInterruptedUninstall &&
        inventory.interruptedTargetBinding() != target.targetBinding())
        return refused(mismatch);

    const auto& scope = request.artifactScope;
    // Connects the target to the released artifacts, since make checked only shapes. It runs for
    // every classification, so a stale inventory with a target from another scope is refused for
    // the mismatch and not for the inventory.
    if (target.artifactScopeDigest() != scope.artifactScopeDigest() ||
        target.helperArtifactSHA256() != scope.helperArtifactSHA256() ||
        target.helperCDHash() != scope.expectedInstalledHelperCDHash() ||
        target.helperLeafCertificateSHA256() != scope.expectedInstalledHelperLeafCertificateSHA256())
        return refused(mismatch);

    // The operation has two values, so not uninstall means recovery below.
    const bool uninstall = request.operation == HelperRemovalOperation::uninstall;
    // An installed helper can be uninstalled and an interrupted uninstall can be recovered. The
    // crossed pairs are refused as operationInventoryMismatch.
    if (classification == Classification::verifiedInstalled) {
        if (!uninstall) return refused(HelperRemovalRefusal::of(Reason::operationInventoryMismatch));
        return {HelperRemovalDecisionCase::uninstallPrepared, std::nullopt, preparedPlan(request)};
    }
    if (classification == Classification::verifiedInterruptedUninstall) {
        if (uninstall) return refused(HelperRemovalRefusal::of(Reason::operationInventoryMismatch));
        return {HelperRemovalDecisionCase::interruptedUninstallRecoveryPrepared, std::nullopt, preparedPlan(request)};
    }
    // Reached by the remaining classifications, verifiedAbsent among them: with no helper observed
    // there is nothing to remove.
    return refused({Reason::inventoryNotEligible, std::nullopt, classification});
}

}  // namespace vesk
