// The sample network snapshot and the PF records over it: anchor fidelity,
// the runtime restoration boundary, the read-only inventory proof and the
// drift simulations.

#include "VeskCore/dry-run/DryRunEngine.hpp"

#include "VeskCore/dry-run/DryRunEngineSupport.hpp"

namespace vesk::DryRunEngine {

using namespace support;

// Fills the snapshot from literals alone and reads nothing from the machine, so each call returns
// an equal value and a hash taken over it stays comparable between runs. The parts have to agree
// with one another: en0 is the sharing upstream, a listed interface and the interface of the
// default route.
NetworkSnapshot sampleSnapshot() {
    NetworkSnapshot snapshot;
    // Both anchor names are repeated in anchorOwnership and again in makePFAnchorFidelityCheck, so
    // renaming one means changing all of those places.
    snapshot.davurero =
        DavureroState{.pfEnabled = true,
                      .pfConfChecksum = "dry-run-pf-conf",
                      .loadedAnchors = {"com.apple/*", "amn/*"},
                      .loadedTables = {},
                      .anchorOwnership = {{"com.apple/*", "apple_system"}, {"amn/*", "external_dynamic"}},
                      .activeRulesHash = "dry-run-rules"};
    // Sharing is off, so the downstream interface, the mode and the operator action stay nullopt
    // instead of holding placeholder text.
    snapshot.internetSharing = InternetSharingState{.enabled = false,
                                                    .upstreamInterface = "en0",
                                                    .downstreamInterface = std::nullopt,
                                                    .sharingMode = std::nullopt,
                                                    .operatorControlled = true,
                                                    .veskGated = true,
                                                    .controlSurface = InternetSharingControlSurface::veskUICLI,
                                                    .explicitOperatorActionID = std::nullopt};
    snapshot.interfaces.interfaces = {InterfaceState{"en0", "physical", true, {}},
                                      InterfaceState{"bridge100", "bridge", false, {}}};
    snapshot.routes.defaultRouteInterface = "en0";
    // The numeric resolver address lies in a range reserved for documentation, so it names no real
    // server.
    snapshot.dns = DNSConfigurationState{{"system"}, {"192.0.2.53"}, {}, {}};
    snapshot.ipv6 = IPv6State{true, "automatic"};
    snapshot.networkServices = NetworkServicesState{};
    snapshot.macLocalBaseline = MacLocalBaseline{true, true, {}};
    return snapshot;
}

PFAnchorFidelityCheck makePFAnchorFidelityCheck() {
    PFAnchorFidelityCheck check;
    check.rootRulesetEntries = {
        {R"(scrub-anchor "com.apple/*" all fragment reassemble)", PFRootRulesetEntryKind::scrubAnchor, "com.apple/*", 0,
         "root-entry-apple-scrub"},
        {R"(anchor "com.apple/*" all)", PFRootRulesetEntryKind::anchor, "com.apple/*", 1, "root-entry-apple-anchor"},
        {R"(anchor "amn/*" all)", PFRootRulesetEntryKind::anchor, "amn/*", 2, "root-entry-amn-anchor"},
    };
    check.anchors = {
        {"com.apple/*", PFAnchorOwner::appleSystem, R"(anchor "com.apple/*" all)", true, "apple-system-anchor-hash",
         PFRestoreCapability::preserveInPlace, true, true},
        {"com.vesk.davurero", PFAnchorOwner::vesk, R"(anchor "com.vesk.davurero" all)", true, "vesk-anchor-hash",
         PFRestoreCapability::reloadFromSnapshot, false, true},
        {"amn/*", PFAnchorOwner::externalDynamic, R"(anchor "amn/*" all)", true, "external-amn-anchor-hash",
         PFRestoreCapability::notRestorableStopBeforeLive, true, false},
    };
    check.residualDifferences = {{PFResidualDifferenceKind::missingAnchor, "amn/*", DriftSeverity::critical,
                                  "Pre-existing external dynamic pf anchor amn/* disappeared after rollback."}};
    check.unknownBeforeLiveLoad = {};
    check.externalDynamicPreserved = false;
    check.verdict = PFAnchorFidelityVerdict::rollbackResidualDifference;
    check.operatorVisibleMessage =
        "Pre-existing external dynamic pf anchor amn/* would be lost by generic /etc/pf.conf rollback.";
    return check;
}

// Builds ready-made drift records; no two states are compared to find them.
std::vector<StateDrift> makeDriftSimulations() {
    // The lambda fixes the severity and the final flag, so the cases can differ only in kind and
    // message.
    const auto drift = [](DriftKind kind, std::string message) {
        return StateDrift{kind, DriftSeverity::critical, std::move(message), true};
    };
    return {
        drift(DriftKind::downstreamDisappeared, "Controlled interface or owned route disappeared; terminate session."),
        drift(DriftKind::deviceDisconnected, "Device disconnected; clear allowlist and release owned route."),
        drift(DriftKind::controlledInterfaceRecreated, "Recreated interface is a new untrusted network object."),
        drift(DriftKind::routeChanged, "Default route changed during active session."),
        drift(DriftKind::dnsChanged, "Scoped DNS resolver changed during active session."),
        drift(DriftKind::pfDisabled, "pf disabled outside VESK."),
        drift(DriftKind::ipv6Enabled, "IPv6 enabled while MVP expects IPv6 blocked."),
    };
}

// The hash is taken as given and not recomputed here, so the caller must pass the one that belongs
// to this snapshot. An empty observedAfterRollbackEnabled is handed on as empty, which keeps a
// missing observation apart from one that found pf disabled.
PFRuntimeRestorationBoundary makePFRuntimeRestorationBoundary(const NetworkSnapshot& snapshot,
                                                              std::string_view snapshotHash,
                                                              const PFAnchorFidelityCheck& anchorFidelity,
                                                              bool veskEnabledPFDuringSession,
                                                              std::optional<bool> observedAfterRollbackEnabled) {
    return PFRuntimeRestorationBoundary::make(snapshot, text(snapshotHash), veskEnabledPFDuringSession,
                                              observedAfterRollbackEnabled, anchorFidelity);
}

// The last argument of makeProof is left empty, so this function supplies nothing beyond the
// fidelity check and the collector's own command plan. A collection failure goes back to the
// caller as the error of the result.
Result<DynamicAnchorFidelityRuntimeProof, RuntimeCollectionFailure> makeDynamicAnchorFidelityRuntimeProof(
    const PFAnchorFidelityCheck& anchorFidelity) {
    return PFReadOnlyRuntimeCollector::makeProof(anchorFidelity, PFReadOnlyRuntimeCollector::commandPlan(), {});
}

}  // namespace vesk::DryRunEngine
