#pragma once
// Read-only collection of the packet filter's runtime state: a command is a
// fixed program with fixed arguments and the name of what it captures, a
// result records how it ran, and the dynamic anchor fidelity proof seals a
// fidelity check with the commands and their results under one hash. Nothing
// here runs a command; callers pass the results in.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/PFAnchorFidelity.hpp"

namespace vesk {

// The program a command runs: the last component of its executable path, so
// "/sbin//pfctl" and "/usr/local/sbin/pfctl" are pfctl too.
std::string_view commandProgramName(std::string_view executable);

// Whether the executable runs `program` (written in lower case): the last
// component compared without regard to ASCII case, since the desktop OS's
// default volume finds "/SBIN/PFCTL" as /sbin/pfctl.
bool isCommandProgram(std::string_view executable, std::string_view program);

// Whether pfctl arguments may change pf, read as pfctl's option parser reads
// them (flags may be bundled; a value follows its flag in the same argument
// or the next one). Only the read-only options are recognised: -s, -a and
// -t with their values, -v, and -T show or -T test; every other option (the
// loading, flushing, enabling, killing, debug-level ones and any pfctl may
// add) counts as a change.
bool hasPFCtlMutationArgument(const std::vector<std::string>& arguments);

// Whether a command of a program other than pfctl is anything but one of the
// read-only forms the collector plans use, deny by default: shasum -a <bits>
// and files; ifconfig with listing flags (-a -l -L -m -u -d -v) and at most
// one interface to show; netstat with display flags (-r -n -a -l -v -W -s -i
// -b -d -A); defaults read, read-type, domains or find; launchctl print,
// print-cache, print-disabled, list or blame; scutil --dns, --proxy, --nwi or
// --get <key>; networksetup with a -get... or -list... command (in any case,
// as it reads them). Operands after the command never begin with "-". Any
// other program counts as a change; pfctl is judged by hasPFCtlMutationArgument.
bool hasNonPFCtlMutationForm(std::string_view executable, const std::vector<std::string>& arguments);

struct RuntimeCollectionCommand {
    std::string id;       // used in results, errors and second-pass lists
    std::string purpose;  // one sentence for the operator
    std::string executable;
    std::vector<std::string> arguments;  // without the program name
    bool requiresElevatedRead = false;
    bool mutatesSystemState = false;  // such a command is always rejected
    std::string capturedArtifact;     // name the output is kept under

    // A pfctl command whose arguments may change pf. Never written.
    bool hasKnownMutationArgument() const {
        return isCommandProgram(executable, "pfctl") && hasPFCtlMutationArgument(arguments);
    }
    // A command of another program that is not one of its read-only forms. Never written.
    bool hasOtherProgramMutationForm() const { return hasNonPFCtlMutationForm(executable, arguments); }

    bool operator==(const RuntimeCollectionCommand&) const = default;
};
VESK_FIELDS(RuntimeCollectionCommand, id, purpose, executable, arguments, requiresElevatedRead, mutatesSystemState,
            capturedArtifact)
VESK_DECLARE_CODER(RuntimeCollectionCommand)

struct RuntimeCollectionResult {
    std::string commandID;
    std::int32_t exitCode = 0;
    std::string stdoutHash;
    std::string stderrHash;

    bool operator==(const RuntimeCollectionResult&) const = default;
};
VESK_FIELDS(RuntimeCollectionResult, commandID, exitCode, stdoutHash, stderrHash)
VESK_DECLARE_CODER(RuntimeCollectionResult)

VESK_ENUM(RuntimeCollectionErrorKind, mutatingCommandRejected, mutatingArgumentRejected, prohibitedCollectorCommand,
          missingRequiredEvidence)

// A command list that is not read-only or not complete: the offending
// command's id, or the raw value of the missing evidence field.
struct RuntimeCollectionError {
    RuntimeCollectionErrorKind kind = RuntimeCollectionErrorKind::mutatingCommandRejected;
    std::string subject;

    bool operator==(const RuntimeCollectionError&) const = default;
};

// Building a sealed record: a refused command list, or the stable hash's failure.
using RuntimeCollectionFailure = std::variant<RuntimeCollectionError, json::EncodeError>;

struct DynamicAnchorFidelityRuntimeProof {
    std::string collectionMode;  // "read_only_runtime_inventory" when built here
    std::vector<RuntimeCollectionCommand> commands;
    std::vector<PFRootRulesetEntry> observedRootRulesetEntries;
    std::vector<std::string> observedLoadedAnchors;  // sorted
    std::vector<std::string> observedLoadedTables;
    PFAnchorFidelityCheck anchorFidelity;
    std::vector<RuntimeCollectionResult> commandResults;
    std::string proofHash;  // stable hash of the proof with this field empty

    // No command is declared mutating, passes pfctl a mutation argument or
    // runs another program in anything but a read-only form.
    bool readOnly() const;
    // At least one foreign anchor, and every foreign anchor covered.
    bool coversNonVESKAnchors() const;
    bool safeToUseForLiveApply() const;
    // The stable hash of the proof with proofHash set to the empty text.
    Result<std::string, json::EncodeError> recomputedProofHash() const;

    bool operator==(const DynamicAnchorFidelityRuntimeProof&) const = default;
};
VESK_FIELDS(DynamicAnchorFidelityRuntimeProof, collectionMode, commands, observedRootRulesetEntries,
            observedLoadedAnchors, observedLoadedTables, anchorFidelity, commandResults, proofHash)
VESK_DECLARE_CODER(DynamicAnchorFidelityRuntimeProof)

namespace PFReadOnlyRuntimeCollector {

// The five read-only commands of the pf inventory.
std::vector<RuntimeCollectionCommand> commandPlan();

// The sealed proof of a read-only command list; refuses a declared mutating
// command first, then a pfctl mutation argument, then another program's
// command in a form that is not read-only.
Result<DynamicAnchorFidelityRuntimeProof, RuntimeCollectionFailure> makeProof(
    const PFAnchorFidelityCheck& anchorFidelity, const std::vector<RuntimeCollectionCommand>& commands,
    const std::vector<RuntimeCollectionResult>& commandResults);

}  // namespace PFReadOnlyRuntimeCollector

}  // namespace vesk
