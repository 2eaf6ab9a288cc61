#pragma once
// Turns a read-only collector contract and a named set of observed facts into
// one sealed output: the observed-state vector with its hash, the contract's
// hash and evidence lists, the evidence no command would capture, and flags
// stating the output is read-only, needs the owner's approval before anything
// runs and authorizes no live change. There is no live source of facts yet:
// the adapter serves four named fixtures.

#include <string>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/ReadOnlyObservedStateCollector.hpp"
#include "VeskCore/network-state/SessionStateDivezerava.hpp"

namespace vesk {

namespace ObservedStateAdapterSchema {
inline constexpr const char* outputVersion = "vesk.observed-state-adapter.output.v1";
}  // namespace ObservedStateAdapterSchema

VESK_ENUM_RAW(ObservedStateFixtureID,
              (clean, "clean"),
              (p9rCurrent, "p9r-current"),
              (unsafe, "unsafe"),
              (p9r038AccountedExternal, "p9r-038-accounted-external"))

// Checked in this order: a command that is not read-only wins.
VESK_ENUM(ObservedStateAdapterError, collectorContractNotReadOnly, collectorContractAuthorizesLiveMutation,
          collectorContractDoesNotProduceVector)

using ObservedStateAdapterFailure = std::variant<ObservedStateAdapterError, json::EncodeError>;

struct ObservedStateAdapterOutput {
    std::string schemaVersion;
    std::string source;  // "fixture:" and the fixture's raw value
    ObservedStateVector observedState;
    std::string observedStateHash;
    std::string collectorContractHash;
    std::vector<ObservedStateEvidenceField> requiredEvidenceFields;
    std::vector<std::string> secondPassCommandIDs;
    std::vector<ObservedStateEvidenceField> missingEvidenceFields;  // required, but no command captures them
    bool readOnly = false;
    bool ownerApprovalRequiredForExecution = false;
    bool liveMutationAuthorized = false;
    std::string adapterHash;  // stable hash of the other eleven fields, written without this one

    Result<std::string, json::EncodeError> recomputedAdapterHash() const;
    // False when the fields changed since sealing, or when hashing fails.
    bool adapterHashValid() const;

    bool operator==(const ObservedStateAdapterOutput&) const = default;
};
VESK_FIELDS(ObservedStateAdapterOutput, schemaVersion, source, observedState, observedStateHash, collectorContractHash,
            requiredEvidenceFields, secondPassCommandIDs, missingEvidenceFields, readOnly,
            ownerApprovalRequiredForExecution, liveMutationAuthorized, adapterHash)
VESK_DECLARE_CODER(ObservedStateAdapterOutput)

namespace ReadOnlyObservedStateAdapter {

// The fixed observation of a fixture.
ObservedStateVector observedStateFixture(ObservedStateFixtureID fixture);

// The sealed output of the fixture under the contract. A contract that misses
// evidence is reported, not refused.
Result<ObservedStateAdapterOutput, ObservedStateAdapterFailure> fixtureOutput(
    ObservedStateFixtureID fixture, const ReadOnlyObservedStateCollectorContract& contract);

}  // namespace ReadOnlyObservedStateAdapter

}  // namespace vesk
