#include "VeskCore/network-state/RuntimeCollection.hpp"

#include <algorithm>

#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

std::string_view commandProgramName(std::string_view executable) {
    const std::size_t slash = executable.rfind('/');
    return slash == std::string_view::npos ? executable : executable.substr(slash + 1);
}

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), asciiLower);
    return lowered;
}

bool isOneOf(std::string_view word, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// Every argument from `first` on is an operand, not an option.
bool onlyOperandsFrom(const std::vector<std::string>& arguments, std::size_t first) {
    return std::none_of(arguments.begin() + static_cast<std::ptrdiff_t>(std::min(first, arguments.size())), arguments.end(),
                        [](const std::string& argument) { return argument.starts_with('-'); });
}

// Each argument is "-" and letters from `flags`.
bool onlyFlagsFrom(const std::vector<std::string>& arguments, std::string_view flags) {
    return std::all_of(arguments.begin(), arguments.end(), [flags](const std::string& argument) {
        return argument.size() >= 2 && argument[0] == '-' &&
               argument.find_first_not_of(flags, 1) == std::string::npos;
    });
}

bool isReadOnlyShasum(const std::vector<std::string>& arguments) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "-a" && i + 1 < arguments.size() &&
            isOneOf(arguments[i + 1], {"1", "224", "256", "384", "512", "512224", "512256"})) {
            ++i;
            continue;
        }
        if (arguments[i].starts_with('-')) return false;
    }
    return true;
}

bool isReadOnlyIfconfig(const std::vector<std::string>& arguments) {
    std::vector<std::string> flags;
    std::vector<std::string> operands;
    for (const std::string& argument : arguments) (argument.starts_with('-') ? flags : operands).push_back(argument);
    if (!std::all_of(flags.begin(), flags.end(),
                     [](const std::string& f) { return isOneOf(f, {"-a", "-l", "-L", "-m", "-u", "-d", "-v"}); }))
        return false;
    if (operands.empty()) return true;
    // One interface to show, on its own: with -a or -l a further word would
    // apply to every interface, and a second word is a setting.
    const bool listsAll = std::any_of(flags.begin(), flags.end(), [](const std::string& f) { return f == "-a" || f == "-l"; });
    return operands.size() == 1 && !listsAll &&
           !isOneOf(operands.front(), {"up", "down", "create", "destroy", "delete", "add"});
}

}  // namespace

bool isCommandProgram(std::string_view executable, std::string_view program) {
    return asciiLowercased(commandProgramName(executable)) == program;
}

bool hasPFCtlMutationArgument(const std::vector<std::string>& arguments) {
    constexpr std::string_view readOnlyWithValue = "ast";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") return false;  // only operands follow
        // An operand (a table address, or text pfctl refuses): options may
        // still follow it, so the scan goes on.
        if (argument.size() < 2 || argument[0] != '-') continue;
        for (std::size_t j = 1; j < argument.size(); ++j) {
            const char flag = argument[j];
            if (flag == 'v') continue;
            const bool tableCommand = flag == 'T';
            if (!tableCommand && readOnlyWithValue.find(flag) == std::string_view::npos) return true;
            std::string_view value;
            if (j + 1 < argument.size()) value = std::string_view(argument).substr(j + 1);
            else if (i + 1 < arguments.size()) value = arguments[++i];
            // A table command that only reads; anything else, or none, may change the table.
            if (tableCommand && value != "show" && value != "test") return true;
            break;
        }
    }
    return false;
}

bool hasNonPFCtlMutationForm(std::string_view executable, const std::vector<std::string>& arguments) {
    const std::string program = asciiLowercased(commandProgramName(executable));
    const std::string_view command = arguments.empty() ? std::string_view() : std::string_view(arguments.front());
    if (program == "pfctl") return false;
    if (program == "shasum") return !isReadOnlyShasum(arguments);
    if (program == "ifconfig") return !isReadOnlyIfconfig(arguments);
    if (program == "netstat") return !onlyFlagsFrom(arguments, "anrlvWsibdA");
    if (program == "defaults") return !isOneOf(command, {"read", "read-type", "domains", "find"}) || !onlyOperandsFrom(arguments, 1);
    if (program == "launchctl")
        return !isOneOf(command, {"print", "print-cache", "print-disabled", "list", "blame"}) || !onlyOperandsFrom(arguments, 1);
    if (program == "scutil")
        return !((arguments.size() == 1 && isOneOf(command, {"--dns", "--proxy", "--nwi"})) ||
                 (arguments.size() == 2 && command == "--get" && onlyOperandsFrom(arguments, 1)));
    if (program == "networksetup") {
        const std::string lowered = asciiLowercased(command);
        return !(lowered.starts_with("-get") || lowered.starts_with("-list")) || !onlyOperandsFrom(arguments, 1);
    }
    return true;  // a program the collector plans never run
}

bool DynamicAnchorFidelityRuntimeProof::readOnly() const {
    return std::none_of(commands.begin(), commands.end(), [](const RuntimeCollectionCommand& command) {
        return command.mutatesSystemState || command.hasKnownMutationArgument() || command.hasOtherProgramMutationForm();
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
    for (const RuntimeCollectionCommand& command : commands)
        if (command.hasOtherProgramMutationForm())
            return fail(RuntimeCollectionError{RuntimeCollectionErrorKind::prohibitedCollectorCommand, command.id});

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
