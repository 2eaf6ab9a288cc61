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

// Whether pfctl arguments change pf, read as pfctl's option parser reads them
// (flags may be bundled; a, D, f, F, i, k, K, p, s, t, T, x and X take the
// rest of their argument or the next one): any of d, e, E, f, F, k, K, X or
// z, or -T with a command other than show or test.
bool hasPFCtlMutationArgument(const std::vector<std::string>& arguments);

struct RuntimeCollectionCommand {
    std::string id;       // used in results, errors and second-pass lists
    std::string purpose;  // one sentence for the operator
    std::string executable;
    std::vector<std::string> arguments;  // without the program name
    bool requiresElevatedRead = false;
    bool mutatesSystemState = false;  // such a command is always rejected
    std::string capturedArtifact;     // name the output is kept under

    // A pfctl command whose arguments change pf. Never written.
    bool hasKnownMutationArgument() const {
        return commandProgramName(executable) == "pfctl" && hasPFCtlMutationArgument(arguments);
    }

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

    // No command is declared mutating or passes pfctl a mutation argument.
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
// command first, then a pfctl mutation argument.
Result<DynamicAnchorFidelityRuntimeProof, RuntimeCollectionFailure> makeProof(
    const PFAnchorFidelityCheck& anchorFidelity, const std::vector<RuntimeCollectionCommand>& commands,
    const std::vector<RuntimeCollectionResult>& commandResults);

}  // namespace PFReadOnlyRuntimeCollector

}  // namespace vesk
