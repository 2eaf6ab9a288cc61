#pragma once
// What the packet filter looked like around a session and whether a rollback
// gives it back faithfully: the root ruleset in order, one snapshot per loaded
// anchor, the residual differences after a rollback, the anchors still
// unaccounted for before any live rule load, and a verdict. The restoration
// boundary and the read-only runtime proof read these records alike, through
// the rules below.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/network-state/ExpectedState.hpp"

namespace vesk {

VESK_ENUM_RAW(PFAnchorOwner,
              (vesk, "vesk"),
              (appleSystem, "apple_system"),
              (externalDynamic, "external_dynamic"),
              (unknown, "unknown"))

VESK_ENUM_RAW(PFRootRulesetEntryKind,
              (rule, "rule"),
              (anchor, "anchor"),
              (scrubAnchor, "scrub_anchor"),
              (table, "table"),
              (set, "set"),
              (unknown, "unknown"))

VESK_ENUM_RAW(PFRestoreCapability,
              (preserveInPlace, "preserve_in_place"),
              (reloadFromSnapshot, "reload_from_snapshot"),
              (externalSystemMustRestore, "external_system_must_restore"),
              (notRestorableStopBeforeLive, "not_restorable_stop_before_live"),
              (unknownStopBeforeLive, "unknown_stop_before_live"))

VESK_ENUM_RAW(PFResidualDifferenceKind,
              (missingAnchor, "missing_anchor"),
              (changedAnchorContents, "changed_anchor_contents"),
              (unknownAnchor, "unknown_anchor"),
              (rootRulesetOrderChanged, "root_ruleset_order_changed"))

VESK_ENUM_RAW(PFAnchorFidelityVerdict,
              (safeToProceed, "safe_to_proceed"),
              (stopBeforeLiveLoad, "stop_before_live_load"),
              (rollbackResidualDifference, "rollback_residual_difference"),
              (manualRecoveryRequired, "manual_recovery_required"))

struct PFRootRulesetEntry {
    std::string rawText;  // as it stands in the root ruleset, e.g. anchor "com.apple/*" all
    PFRootRulesetEntryKind kind = PFRootRulesetEntryKind::unknown;
    std::optional<std::string> anchorPattern;  // what an anchor entry refers to
    std::int64_t orderIndex = 0;
    std::string hash;

    bool operator==(const PFRootRulesetEntry&) const = default;
};
VESK_FIELDS(PFRootRulesetEntry, rawText, kind, anchorPattern, orderIndex, hash)
VESK_DECLARE_CODER(PFRootRulesetEntry)

struct PFAnchorSnapshot {
    std::string name;  // as pf lists it
    PFAnchorOwner owner = PFAnchorOwner::unknown;
    std::string declarationText;  // the root ruleset text declaring it; empty when none was found
    bool rootRulesetEntryPresent = false;
    std::optional<std::string> contentHash;
    PFRestoreCapability restoreCapability = PFRestoreCapability::unknownStopBeforeLive;
    bool preservationRequired = false;
    bool restorationProven = false;

    // Every owner but this system makes an anchor foreign.
    bool isForeign() const { return owner != PFAnchorOwner::vesk; }
    // Declared in the root ruleset with a known way back; a capability that
    // says the anchor cannot be restored is still known.
    bool isCoveredForeign() const {
        return isForeign() && rootRulesetEntryPresent && !declarationText.empty() &&
               restoreCapability != PFRestoreCapability::unknownStopBeforeLive;
    }

    bool operator==(const PFAnchorSnapshot&) const = default;
};
VESK_FIELDS(PFAnchorSnapshot, name, owner, declarationText, rootRulesetEntryPresent, contentHash, restoreCapability,
            preservationRequired, restorationProven)
VESK_DECLARE_CODER(PFAnchorSnapshot)

struct PFResidualDifference {
    PFResidualDifferenceKind kind = PFResidualDifferenceKind::unknownAnchor;
    std::optional<std::string> anchorName;  // absent for the root ruleset as a whole
    DriftSeverity severity = DriftSeverity::critical;  // critical means manual recovery
    std::string operatorVisibleMessage;

    bool operator==(const PFResidualDifference&) const = default;
};
VESK_FIELDS(PFResidualDifference, kind, anchorName, severity, operatorVisibleMessage)
VESK_DECLARE_CODER(PFResidualDifference)

struct PFAnchorFidelityCheck {
    std::vector<PFRootRulesetEntry> rootRulesetEntries;  // in root ruleset order
    std::vector<PFAnchorSnapshot> anchors;
    std::vector<PFResidualDifference> residualDifferences;
    std::vector<std::string> unknownBeforeLiveLoad;  // names unaccounted for before a live load
    bool externalDynamicPreserved = false;  // the only statement on foreign runtime state surviving
    PFAnchorFidelityVerdict verdict = PFAnchorFidelityVerdict::stopBeforeLiveLoad;
    std::string operatorVisibleMessage;

    // Only a safe-to-proceed verdict says the root ruleset matches its snapshot.
    bool rootRulesetMatchesSnapshot() const { return verdict == PFAnchorFidelityVerdict::safeToProceed; }
    // Nothing left over and nothing unknown.
    bool anchorEquivalenceProven() const { return residualDifferences.empty() && unknownBeforeLiveLoad.empty(); }

    bool operator==(const PFAnchorFidelityCheck&) const = default;
};
VESK_FIELDS(PFAnchorFidelityCheck, rootRulesetEntries, anchors, residualDifferences, unknownBeforeLiveLoad,
            externalDynamicPreserved, verdict, operatorVisibleMessage)
VESK_DECLARE_CODER(PFAnchorFidelityCheck)

}  // namespace vesk
