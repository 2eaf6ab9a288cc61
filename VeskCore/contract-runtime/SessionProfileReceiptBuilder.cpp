/*
 * Fills a session receipt from a launch plan, the caller's device details and a time. Version,
 * hash and tier are taken together from one source, so they cannot be mixed, while the mode is
 * derived from the plan's mode text. Nothing is checked here.
 */
#include "VeskCore/contract-runtime/SessionProfileReceiptBuilder.hpp"

#include "VeskCore/foundations/InternetDateTime.hpp"

namespace vesk {

namespace {

ProfileEffectMode receiptMode(const std::string& planMode) {
    // The built-in local-network profile selects the three private networks.
    if (planMode == OperatorRuntimeLaunchPlan::localPrivateNetworksMode) return ProfileEffectMode::localSelectedNetworks;
    // Text that matches no enum value becomes appleActivation without an error, so a new plan mode
    // needs a matching raw value or its own case above.
    return enumFromRaw<ProfileEffectMode>(planMode).value_or(ProfileEffectMode::appleActivation);
}

}  // namespace

OperatorSessionProfileReceipt makeSessionProfileReceipt(
    const OperatorRuntimeLaunchPlan& plan, std::optional<OperatorUSBDeviceIdentity> connectedDevice,
    std::optional<OperatorDeviceConnectionObservation> deviceConnectionObservation, Date verifiedAt) {
    OperatorSessionProfileReceipt receipt;
    receipt.schemaVersion = OperatorSessionProfileReceipt::currentSchemaVersion;
    receipt.sessionID = plan.sessionID();
    receipt.profileID = plan.profileID();
    receipt.profileMode = receiptMode(plan.profileMode());
    if (const auto& local = plan.localNetworkPolicy()) {
        receipt.profileVersion = local->profileVersion();
        receipt.profileHash = local->profileHash();
        receipt.trustTier = local->trustTier();
    } else if (const auto& service = plan.serviceAllowlistPolicy()) {
        receipt.profileVersion = service->profileVersion();
        receipt.profileHash = service->profileHash();
        receipt.trustTier = service->trustTier();
    } else {
        // Reached by plans without a policy. The built-in local-network profile does not come
        // here: it has a policy, and so a hash, although its tier is builtIn as well.
        receipt.profileVersion = 1;
        receipt.profileHash = std::nullopt;
        receipt.trustTier = OperatorTrustTier::builtIn;
    }
    receipt.verifiedAt = formatInternetDateTime(verifiedAt);
    receipt.connectedDevice = std::move(connectedDevice);
    receipt.deviceConnectionObservation = std::move(deviceConnectionObservation);
    return receipt;
}

}  // namespace vesk
