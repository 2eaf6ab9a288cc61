#pragma once
// The fixed list of read-only commands that refreshes what the system knows
// of the Mac's network state, the rules that keep any such list read-only and
// complete, and the contract that seals a list under a hash. The evidence
// bundle reader rebuilds the contract of the standard plan and compares its
// hash with the recorded one, so the plan's texts are byte-stable.

#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/RuntimeCollection.hpp"

namespace vesk {

// What a collector must capture, in the order of a contract's required list.
VESK_ENUM_RAW(ObservedStateEvidenceField,
              (pfInfo, "pf_info"),
              (pfRootRules, "pf_root_rules"),
              (pfLoadedAnchors, "pf_loaded_anchors"),
              (pfRecursiveAnchorRules, "pf_recursive_anchor_rules"),
              (pfLoadedTables, "pf_loaded_tables"),
              (pfVESKAllowedTable, "pf_vesk_allowed_table"),
              (pfOperatorControlTable, "pf_operator_control_table"),
              (pfStates, "pf_states"),
              (bridgeAndInterfaceInventory, "bridge_and_interface_inventory"),
              (routeTable, "route_table"),
              (internetSharingPlist, "internet_sharing_plist"),
              (sharingProcessState, "sharing_process_state"),
              (dnsConfiguration, "dns_configuration"),
              (hardwarePorts, "hardware_ports"))

struct ReadOnlyObservedStateCollectorContract {
    std::string schemaVersion;
    std::string collectionMode;
    std::vector<RuntimeCollectionCommand> commands;
    std::vector<ObservedStateEvidenceField> requiredEvidenceFields;
    std::vector<std::string> secondPassCommandIDs;  // commands an evidence bundle captures twice
    bool producesObservedStateVector = false;
    bool ownerApprovalRequiredForExecution = false;
    bool liveMutationAuthorized = false;
    std::string contractHash;  // stable hash of the contract with this field empty

    // No command is declared mutating, passes pfctl a mutation argument or
    // passes its program a mutating argument. Ignores liveMutationAuthorized.
    bool readOnly() const;
    // The stable hash of the contract with contractHash set to the empty text.
    Result<std::string, json::EncodeError> recomputedContractHash() const;

    bool operator==(const ReadOnlyObservedStateCollectorContract&) const = default;
};
VESK_FIELDS(ReadOnlyObservedStateCollectorContract, schemaVersion, collectionMode, commands, requiredEvidenceFields,
            secondPassCommandIDs, producesObservedStateVector, ownerApprovalRequiredForExecution, liveMutationAuthorized,
            contractHash)
VESK_DECLARE_CODER(ReadOnlyObservedStateCollectorContract)

namespace ReadOnlyObservedStateCollector {

// The fourteen commands of the standard plan, one per evidence field.
std::vector<RuntimeCollectionCommand> commandPlan();

// Whether the command runs a program other than pfctl in anything but one of
// the read-only forms the collector plans use (see hasNonPFCtlMutationForm);
// a program they never run counts as a change.
bool hasKnownObservedStateMutationArgument(const RuntimeCollectionCommand& command);

// The first offending command (declared mutating, then pfctl mutation, then
// a mutating argument for its program), else the first evidence field that
// no command captures.
Result<void, RuntimeCollectionError> validate(const std::vector<RuntimeCollectionCommand>& commands);

// The sealed contract of a valid command list.
Result<ReadOnlyObservedStateCollectorContract, RuntimeCollectionFailure> makeContract(
    const std::vector<RuntimeCollectionCommand>& commands);

}  // namespace ReadOnlyObservedStateCollector

}  // namespace vesk
