/*
 * Builds uninstall and recovery requests whose parts agree with one another. A scope made from
 * fixed input supplies the digests for the installed target, the target goes into an inventory as
 * a whole or as its binding, and the grant copies the scope digest and the inventory's
 * fingerprint. The builders take fixed values and keep no state of their own, so a scope or target
 * built twice from the defaults matches.
 */
#pragma once
// Test-only: an artifact scope, the installed target it expects, a verified
// inventory of that target and a grant for its uninstall, which tests change
// one field at a time.

#include <string>

#include "VeskCore/helper-lifecycle/HelperRemovalCoordinator.hpp"
#include "VeskCore/helper-lifecycle/testing/HelperLifecycleFixtures.hpp"

namespace vesk::removal_fixtures {

using lifecycle_fixtures::digestOf;

// Positional, and many neighbours are digests, so the order must follow Input. Every digestOf call
// gets a character of its own, which lets a test tell swapped fields apart.
inline HelperRemovalArtifactScope::Input scopeInput() {
    return {digestOf('1'), digestOf('2'), digestOf('3'),          digestOf('4'),
            digestOf('5'), digestOf('6'), "recovery-1",           digestOf('7'),
            std::string(40, 'a'),         digestOf('8'),          "identifier \"recovery\"",
            digestOf('9'), digestOf('b'), std::string(40, 'c'),   digestOf('d')};
}

inline HelperRemovalArtifactScope scope() { return HelperRemovalArtifactScope::make(scopeInput()).value(); }

// The default argument is qualified because the parameter is already in scope there, and a plain
// scope() would name the parameter itself. Pass a changed scope to get a target that follows it.
inline HelperRemovalInstalledTarget target(const HelperRemovalArtifactScope& scope = removal_fixtures::scope()) {
    return HelperRemovalInstalledTarget::make(lifecycle_fixtures::candidate().identity(), "413",
                                              scope.helperArtifactSHA256(), scope.expectedInstalledHelperCDHash(),
                                              scope.expectedInstalledHelperLeafCertificateSHA256(),
                                              scope.artifactScopeDigest())
        .value();
}

inline HelperRemovalInventory installedInventory(
    HelperRemovalRuntimeDisposition disposition = HelperRemovalRuntimeDisposition::quiescent) {
    return HelperRemovalInventory::make(disposition, HelperRemovalInventoryClassification::verifiedInstalled, target(),
                                        std::nullopt, std::nullopt, "removal-observation-1", digestOf('e'),
                                        digestOf('f'))
        .value();
}

// An interrupted uninstall carries the target's binding and a further digest in place of the
// target itself.
inline HelperRemovalInventory interruptedInventory() {
    return HelperRemovalInventory::make(HelperRemovalRuntimeDisposition::quiescent,
                                        HelperRemovalInventoryClassification::verifiedInterruptedUninstall,
                                        std::nullopt, target().targetBinding(), digestOf('0'),
                                        "removal-observation-1", digestOf('e'), digestOf('f'))
        .value();
}

// Leaves out target, binding and the digest that goes with the binding, for classifications that
// need none of them.
inline HelperRemovalInventory inventoryOf(HelperRemovalInventoryClassification classification,
                                          HelperRemovalRuntimeDisposition disposition =
                                              HelperRemovalRuntimeDisposition::quiescent) {
    return HelperRemovalInventory::make(disposition, classification, std::nullopt, std::nullopt, std::nullopt,
                                        "removal-observation-1", digestOf('e'), digestOf('f'))
        .value();
}

// The fingerprint is copied here, so an inventory replaced later in a request no longer matches
// its grant.
inline HelperRemovalAuthorizationGrant grantFor(HelperRemovalOperation operation,
                                                const HelperRemovalInventory& inventory) {
    return {"removal-grant-1", operation, scope().artifactScopeDigest(), inventory.inventoryFingerprint(),
            HelperLifecycleGrantValidity::verified, false};
}

inline HelperRemovalRequest uninstallRequest() {
    const auto inventory = installedInventory();
    return {HelperRemovalOperation::uninstall, scope(), target(), grantFor(HelperRemovalOperation::uninstall, inventory),
            inventory};
}

// The request still names the full target; its binding equals the one in the inventory because
// both come from target().
inline HelperRemovalRequest recoveryRequest() {
    const auto inventory = interruptedInventory();
    return {HelperRemovalOperation::recoverInterruptedUninstall, scope(), target(),
            grantFor(HelperRemovalOperation::recoverInterruptedUninstall, inventory), inventory};
}

}  // namespace vesk::removal_fixtures
