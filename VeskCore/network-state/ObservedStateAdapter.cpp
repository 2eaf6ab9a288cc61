/*
 * Builds a sealed adapter output from a fixture and a collector contract. The contract is checked
 * first, then the fixture's vector is made and hashed, and the required evidence is compared with
 * what the commands capture. The seal is computed last, over the otherwise finished output, and
 * the validity check later repeats that same computation.
 */
#include "VeskCore/network-state/ObservedStateAdapter.hpp"

#include <set>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/network-state/SealHash.hpp"

namespace vesk {

Result<std::string, json::EncodeError> ObservedStateAdapterOutput::recomputedAdapterHash() const {
    return hashWithoutSeal(*this, "adapterHash");
}

bool ObservedStateAdapterOutput::adapterHashValid() const {
    return sealMatches(recomputedAdapterHash(), adapterHash);
}

namespace ReadOnlyObservedStateAdapter {

ObservedStateVector observedStateFixture(ObservedStateFixtureID fixture) {
    using F = ObservedStateFixtureID;
    // Every fixture has the anchor proof complete and no sharing devices.
    ObservedStateVector vector;
    vector.sharingDevicesEmpty = true;
    vector.recursiveAnchorProofComplete = true;
    // The clean fixture stops here. The other three share the two facts set next, and p9rCurrent
    // adds nothing to them.
    if (fixture == F::clean) return vector;
    vector.oldPFStatePresent = true;
    vector.appleBridgeRulesResident = true;
    if (fixture == F::unsafe) {
        vector.targetAdjacentInterfaceActive = true;
        vector.oldPFStateCountersMoving = true;
    } else if (fixture == F::p9r038AccountedExternal) {
        vector.accountedExternalAnchors = {"amn"};
    }
    return vector;
}

Result<ObservedStateAdapterOutput, ObservedStateAdapterFailure> fixtureOutput(
    ObservedStateFixtureID fixture, const ReadOnlyObservedStateCollectorContract& contract) {
    // The order decides which error is reported: a contract that is both not read-only and
    // live-authorized fails here.
    if (!contract.readOnly()) return fail(ObservedStateAdapterError::collectorContractNotReadOnly);
    if (contract.liveMutationAuthorized) return fail(ObservedStateAdapterError::collectorContractAuthorizesLiveMutation);
    if (!contract.producesObservedStateVector)
        return fail(ObservedStateAdapterError::collectorContractDoesNotProduceVector);

    ObservedStateVector vector = observedStateFixture(fixture);
    std::set<std::string, std::less<>> captured;
    for (const RuntimeCollectionCommand& command : contract.commands) captured.insert(command.capturedArtifact);
    std::vector<ObservedStateEvidenceField> missing;
    // Missing fields keep the contract's order. With no command capturing dnsConfiguration, for
    // example, that one field is listed and the output is still produced.
    for (ObservedStateEvidenceField field : contract.requiredEvidenceFields)
        if (captured.count(rawValue(field)) == 0) missing.push_back(field);

    // Hashed before the vector is moved into the output below; afterwards the local would no
    // longer hold the facts.
    VESK_TRY(std::string vectorHash, StableHash::hash(vector));
    ObservedStateAdapterOutput output{ObservedStateAdapterSchema::outputVersion,
                                      "fixture:" + std::string(rawValue(fixture)),
                                      std::move(vector),
                                      std::move(vectorHash),
                                      contract.contractHash,
                                      contract.requiredEvidenceFields,
                                      contract.secondPassCommandIDs,
                                      std::move(missing),
                                      true,
                                      contract.ownerApprovalRequiredForExecution,
                                      contract.liveMutationAuthorized,
                                      ""};
    // Must stay the last change to the output, because altering another field afterwards would
    // break the seal.
    VESK_TRY(output.adapterHash, output.recomputedAdapterHash());
    return output;
}

}  // namespace ReadOnlyObservedStateAdapter

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(ObservedStateAdapterOutput)

}  // namespace vesk
