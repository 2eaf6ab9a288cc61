/*
 * Builds the standard list of state-reading commands, checks a list against the read-only and
 * completeness rules, and seals an accepted list in a hashed contract. Control runs from the plan
 * through validate into makeContract, which fills in the hash last because the hash covers the
 * other fields. The contract's readOnly applies the same three command tests as validate, so a
 * list changed after sealing can be judged again. No function here runs a command or keeps state
 * between calls.
 */
#include "VeskCore/network-state/ReadOnlyObservedStateCollector.hpp"

#include <algorithm>
#include <set>

#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

bool ReadOnlyObservedStateCollectorContract::readOnly() const {
    return std::none_of(commands.begin(), commands.end(), [](const RuntimeCollectionCommand& command) {
        // The three tests cover different ground: the declared flag, pfctl arguments, and the
        // forms of other programs. An empty list passes, since none_of holds for it.
        return command.mutatesSystemState || command.hasKnownMutationArgument() ||
               command.hasOtherProgramMutationForm();
    });
}

Result<std::string, json::EncodeError> ReadOnlyObservedStateCollectorContract::recomputedContractHash() const {
    // The member pointer names the field the helper treats as empty, so the result does not depend
    // on the stored hash and a sealed contract can be checked against itself.
    return hashWithEmptySeal(*this, &ReadOnlyObservedStateCollectorContract::contractHash);
}

namespace ReadOnlyObservedStateCollector {

// Entries follow the order of ObservedStateEvidenceField, and the last text of each must equal
// that field's raw value or validate reports the field as missing. The two flags are
// requiresElevatedRead and mutatesSystemState, in that order; only "pf-states" sets the first.
std::vector<RuntimeCollectionCommand> commandPlan() {
    // "<discovered-anchor>" stands for each anchor that "pf-anchors" lists;
    // whoever runs the plan expands it.
    return {
        {"pf-info", "Capture pf status without changing live rules.", "/sbin/pfctl", {"-s", "info"}, false, false, "pf_info"},
        {"pf-root-rules", "Capture root rules and anchor declarations.", "/sbin/pfctl", {"-s", "rules"}, false, false, "pf_root_rules"},
        {"pf-anchors", "Capture loaded anchor names before recursive anchor reads.", "/sbin/pfctl", {"-s", "Anchors"}, false, false, "pf_loaded_anchors"},
        {"pf-recursive-anchor-rules", "Capture discovered anchor rules recursively with explicit anchor names.", "/sbin/pfctl", {"-a", "<discovered-anchor>", "-s", "rules"}, false, false, "pf_recursive_anchor_rules"},
        {"pf-tables", "Capture loaded table names.", "/sbin/pfctl", {"-s", "Tables"}, false, false, "pf_loaded_tables"},
        {"pf-vesk-allowed-table", "Capture VESK allowed table contents without flushing or replacing it.", "/sbin/pfctl", {"-t", "vesk_allowed_v4", "-T", "show"}, false, false, "pf_vesk_allowed_table"},
        {"pf-operator-control-table", "Capture VESK operator control table contents without flushing or replacing it.", "/sbin/pfctl", {"-t", "vesk_operator_control_v4", "-T", "show"}, false, false, "pf_operator_control_table"},
        {"pf-states", "Capture live pf states for old downstream client evidence and counter comparison.", "/sbin/pfctl", {"-s", "states"}, true, false, "pf_states"},
        {"interfaces", "Capture bridge and interface inventory.", "/sbin/ifconfig", {"-a"}, false, false, "bridge_and_interface_inventory"},
        {"routes", "Capture route table for downstream and old-client path evidence.", "/usr/sbin/netstat", {"-rn"}, false, false, "route_table"},
        {"internet-sharing-plist", "Capture Apple Internet Sharing NAT preference state.", "/usr/bin/defaults", {"read", "/Library/Preferences/SystemConfiguration/com.apple.nat"}, false, false, "internet_sharing_plist"},
        {"sharing-process", "Capture whether Apple NetworkSharing is loaded/running.", "/bin/launchctl", {"print", "system/com.apple.NetworkSharing"}, false, false, "sharing_process_state"},
        {"dns", "Capture resolver and scoped DNS state.", "/usr/sbin/scutil", {"--dns"}, false, false, "dns_configuration"},
        {"hardware-ports", "Capture hardware-port mapping for interface classification.", "/usr/sbin/networksetup", {"-listallhardwareports"}, false, false, "hardware_ports"},
    };
}

bool hasKnownObservedStateMutationArgument(const RuntimeCollectionCommand& command) {
    // Does not judge pfctl: "-F all" gives false here, so callers need hasKnownMutationArgument as
    // well.
    return command.hasOtherProgramMutationForm();
}

Result<void, RuntimeCollectionError> validate(const std::vector<RuntimeCollectionCommand>& commands) {
    using Kind = RuntimeCollectionErrorKind;
    std::set<std::string, std::less<>> captured;
    // A command goes through all three tests before the next one is looked at, so position in the
    // list decides between two offenders, and test order decides within one command.
    for (const RuntimeCollectionCommand& command : commands) {
        if (command.mutatesSystemState) return fail(RuntimeCollectionError{Kind::mutatingCommandRejected, command.id});
        if (command.hasKnownMutationArgument())
            return fail(RuntimeCollectionError{Kind::mutatingArgumentRejected, command.id});
        if (hasKnownObservedStateMutationArgument(command))
            return fail(RuntimeCollectionError{Kind::prohibitedCollectorCommand, command.id});
        // Duplicates collapse in the set, and an artifact that matches no evidence field is
        // ignored.
        captured.insert(command.capturedArtifact);
    }
    // Runs after the loop, so an offending command outranks missing evidence. An empty list fails
    // here with "pf_info", the first field.
    for (ObservedStateEvidenceField field : allCases<ObservedStateEvidenceField>())
        if (captured.count(rawValue(field)) == 0)
            return fail(RuntimeCollectionError{Kind::missingRequiredEvidence, std::string(rawValue(field))});
    return {};
}

Result<ReadOnlyObservedStateCollectorContract, RuntimeCollectionFailure> makeContract(
    const std::vector<RuntimeCollectionCommand>& commands) {
    // Nothing is sealed unless the list passes.
    if (auto valid = validate(commands); !valid) return fail(valid.error());
    const auto fields = allCases<ObservedStateEvidenceField>();
    // Initialised by position, so the values must keep the order of the struct's members. The
    // second-pass ids are fixed text and are not derived from the commands.
    ReadOnlyObservedStateCollectorContract contract{
        "vesk.read-only-observed-state-collector.v1",
        "owner_approved_gate_a_read_only_refresh",
        commands,
        std::vector<ObservedStateEvidenceField>(fields.begin(), fields.end()),
        {"pf-states", "interfaces", "routes", "internet-sharing-plist", "sharing-process"},
        true,
        true,
        false,
        ""};
    // Must stay after every other field is set; a later change would leave the hash out of step
    // with the contents.
    VESK_TRY(contract.contractHash, contract.recomputedContractHash());
    return contract;
}

}  // namespace ReadOnlyObservedStateCollector

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(ReadOnlyObservedStateCollectorContract)

}  // namespace vesk
