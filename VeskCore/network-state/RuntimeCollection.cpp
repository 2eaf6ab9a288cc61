#include "VeskCore/network-state/RuntimeCollection.hpp"

#include <algorithm>

#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

std::string_view commandProgramName(std::string_view executable) {
    const std::size_t slash = executable.rfind('/');
    return slash == std::string_view::npos ? executable : executable.substr(slash + 1);
}

bool hasPFCtlMutationArgument(const std::vector<std::string>& arguments) {
    constexpr std::string_view takesValue = "aDfFikKpstTxX";
    constexpr std::string_view mutating = "deEfFkKXz";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") return false;  // only operands follow
        // An operand (a table address, or text pfctl refuses): options may
        // still follow it, so the scan goes on.
        if (argument.size() < 2 || argument[0] != '-') continue;
        for (std::size_t j = 1; j < argument.size(); ++j) {
            const char flag = argument[j];
            if (mutating.find(flag) != std::string_view::npos) return true;
            if (takesValue.find(flag) == std::string_view::npos) continue;
            std::string_view value;
            if (j + 1 < argument.size()) value = std::string_view(argument).substr(j + 1);
            else if (i + 1 < arguments.size()) value = arguments[++i];
            // A table command that only reads; anything else, or none, may change the table.
            if (flag == 'T' && value != "show" && value != "test") return true;
            break;
        }
    }
    return false;
}

bool DynamicAnchorFidelityRuntimeProof::readOnly() const {
    return std::none_of(commands.begin(), commands.end(), [](const RuntimeCollectionCommand& command) {
        return command.mutatesSystemState || command.hasKnownMutationArgument();
    });
}

bool DynamicAnchorFidelityRuntimeProof::coversNonVESKAnchors() const {
    const auto& anchors = anchorFidelity.anchors;
    const bool anyForeign = std::any_of(anchors.begin(), anchors.end(), [](const auto& a) { return a.isForeign(); });
    return anyForeign && std::all_of(anchors.begin(), anchors.end(),
                                     [](const auto& a) { return !a.isForeign() || a.isCoveredForeign(); });
}

bool DynamicAnchorFidelityRuntimeProof::safeToUseForLiveApply() const {
    return readOnly() && coversNonVESKAnchors() && anchorFidelity.unknownBeforeLiveLoad.empty() &&
           anchorFidelity.verdict == PFAnchorFidelityVerdict::safeToProceed;
}

Result<std::string, json::EncodeError> DynamicAnchorFidelityRuntimeProof::recomputedProofHash() const {
    return hashWithEmptySeal(*this, &DynamicAnchorFidelityRuntimeProof::proofHash);
}

namespace PFReadOnlyRuntimeCollector {

std::vector<RuntimeCollectionCommand> commandPlan() {
    return {
        {"pf-info", "Capture pf enabled/status metadata without changing live rules.", "/sbin/pfctl", {"-s", "info"},
         false, false, "pf_info"},
        {"pf-root-rules", "Capture root ruleset order and anchor declarations.", "/sbin/pfctl", {"-s", "rules"}, false,
         false, "pf_root_rules"},
        {"pf-anchors", "Capture loaded anchor inventory.", "/sbin/pfctl", {"-s", "Anchors"}, false, false,
         "pf_loaded_anchors"},
        {"pf-tables", "Capture loaded table inventory.", "/sbin/pfctl", {"-s", "Tables"}, false, false,
         "pf_loaded_tables"},
        {"pf-etc-conf-checksum", "Capture /etc/pf.conf checksum for rollback target comparison.", "/usr/bin/shasum",
         {"-a", "256", "/etc/pf.conf"}, false, false, "pf_conf_checksum"},
    };
}

Result<DynamicAnchorFidelityRuntimeProof, RuntimeCollectionFailure> makeProof(
    const PFAnchorFidelityCheck& anchorFidelity, const std::vector<RuntimeCollectionCommand>& commands,
    const std::vector<RuntimeCollectionResult>& commandResults) {
    for (const RuntimeCollectionCommand& command : commands)
        if (command.mutatesSystemState)
            return fail(RuntimeCollectionError{RuntimeCollectionErrorKind::mutatingCommandRejected, command.id});
    for (const RuntimeCollectionCommand& command : commands)
        if (command.hasKnownMutationArgument())
            return fail(RuntimeCollectionError{RuntimeCollectionErrorKind::mutatingArgumentRejected, command.id});

    std::vector<std::string> anchorNames;
    for (const PFAnchorSnapshot& anchor : anchorFidelity.anchors) anchorNames.push_back(anchor.name);
    std::sort(anchorNames.begin(), anchorNames.end());

    DynamicAnchorFidelityRuntimeProof proof{"read_only_runtime_inventory",
                                            commands,
                                            anchorFidelity.rootRulesetEntries,
                                            std::move(anchorNames),
                                            {},
                                            anchorFidelity,
                                            commandResults,
                                            ""};
    VESK_TRY(proof.proofHash, proof.recomputedProofHash());
    return proof;
}

}  // namespace PFReadOnlyRuntimeCollector

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(RuntimeCollectionCommand)
VESK_DEFINE_CODER(RuntimeCollectionResult)
VESK_DEFINE_CODER(DynamicAnchorFidelityRuntimeProof)

}  // namespace vesk
