/*
 * Tests the fixtures, the contract checks and the seal of the adapter output. A fresh standard
 * contract is the baseline: the tests either use it as it is or change a copy and look at the
 * error or output that results. The fixture hashes are pinned as literals, so a change to the
 * facts or to the stable encoding shows up here. The seal is tested by altering a sealed output
 * one field at a time and by sending it through both JSON forms.
 */
#include "VeskCore/network-state/ObservedStateAdapter.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

using F = ObservedStateFixtureID;
using Error = ObservedStateAdapterError;

// Builds the contract anew on each call, so a test may alter its copy freely. The result is
// dereferenced unchecked, which relies on the standard command plan being accepted.
ReadOnlyObservedStateCollectorContract standardContract() {
    return *ReadOnlyObservedStateCollector::makeContract(ReadOnlyObservedStateCollector::commandPlan());
}

// The failure may hold an encode error instead. The expectation then fails the test, and the
// returned value merely lets the function finish without reading a null pointer.
ObservedStateAdapterError adapterError(const ObservedStateAdapterFailure& failure) {
    const auto* error = std::get_if<ObservedStateAdapterError>(&failure);
    EXPECT_NE(error, nullptr);
    return error ? *error : Error::collectorContractDoesNotProduceVector;
}

TEST(ReadOnlyObservedStateAdapter, FixturesHaveTheirPinnedHashes) {
    const std::pair<F, const char*> hashes[] = {
        {F::clean, "d65f7833cd6f8d0ad1563978c13d19b20931cadb9f14eb8a0e48d7753e184698"},
        {F::p9rCurrent, "2224a3492421587c4baeaf392ba4e9d30e9be7d3fa9654161a2308a7f86122b3"},
        {F::unsafe, "7bd6648743719d4b8fb6332abf273aa60b60f43ec31ac5c372b3b914056c5c69"},
        {F::p9r038AccountedExternal, "80ebcc08d5722803af73c43a9dd15a8c9355adaf067e62930564e06312a90f14"},
    };
    for (const auto& [fixture, hash] : hashes) {
        const ObservedStateVector vector = ReadOnlyObservedStateAdapter::observedStateFixture(fixture);
        // The vector is hashed here independently, so the output's observedStateHash below is
        // compared with the same literal by a second route.
        EXPECT_EQ(*StableHash::hash(vector), hash) << rawValue(fixture);

        auto output = ReadOnlyObservedStateAdapter::fixtureOutput(fixture, standardContract());
        ASSERT_TRUE(output.ok()) << rawValue(fixture);
        EXPECT_EQ(output->schemaVersion, "vesk.observed-state-adapter.output.v1");
        EXPECT_EQ(output->source, "fixture:" + std::string(rawValue(fixture)));
        EXPECT_EQ(output->observedState, vector);
        EXPECT_EQ(output->observedStateHash, hash);
        // A second contract is built for the comparison, so this also needs contract building to
        // give the same hash each time.
        EXPECT_EQ(output->collectorContractHash, standardContract().contractHash);
        EXPECT_EQ(output->requiredEvidenceFields, standardContract().requiredEvidenceFields);
        EXPECT_EQ(output->secondPassCommandIDs, standardContract().secondPassCommandIDs);
        EXPECT_TRUE(output->missingEvidenceFields.empty());
        EXPECT_TRUE(output->readOnly);
        EXPECT_TRUE(output->ownerApprovalRequiredForExecution);
        EXPECT_FALSE(output->liveMutationAuthorized);
        EXPECT_TRUE(output->adapterHashValid());
    }
    ObservedStateVector accounted = ReadOnlyObservedStateAdapter::observedStateFixture(F::p9r038AccountedExternal);
    EXPECT_EQ(accounted.accountedExternalAnchors, std::vector<std::string>{"amn"});
    // With the anchor list emptied, the accounted fixture must equal p9rCurrent, so the list is
    // the sole difference between the two.
    accounted.accountedExternalAnchors.clear();
    EXPECT_EQ(accounted, ReadOnlyObservedStateAdapter::observedStateFixture(F::p9rCurrent));
}

TEST(ReadOnlyObservedStateAdapter, ReportsMissingEvidenceAndRefusesUnsafeContractsInOrder) {
    ReadOnlyObservedStateCollectorContract noDNS = standardContract();
    // Dropping the dns command leaves one required field uncaptured. The output must still succeed
    // and name exactly that field.
    std::erase_if(noDNS.commands, [](const RuntimeCollectionCommand& c) { return c.id == "dns"; });
    auto reported = ReadOnlyObservedStateAdapter::fixtureOutput(F::clean, noDNS);
    ASSERT_TRUE(reported.ok());
    EXPECT_EQ(reported->missingEvidenceFields, std::vector{ObservedStateEvidenceField::dnsConfiguration});

    // Both commands pass false for their two flags, yet the cases below expect a refusal. What
    // they would run has to be enough, whatever they declare.
    const RuntimeCollectionCommand downing{"downing", "p", "/sbin/ifconfig", {"en5", "down"}, false, false, "x"};
    const RuntimeCollectionCommand flushing{"flushing", "p", "/sbin/pfctl", {"-Fa"}, false, false, "x"};
    using Change = std::function<void(ReadOnlyObservedStateCollectorContract&)>;
    // Two cases carry two faults at once to fix the order of the checks. A downing command plus
    // live authorization reports the not read-only error, and live authorization plus no vector
    // reports the live mutation error.
    const std::tuple<const char*, Change, Error> cases[] = {
        {"ifconfig down and live", [&](auto& c) { c.commands.push_back(downing); c.liveMutationAuthorized = true; },
         Error::collectorContractNotReadOnly},
        {"pfctl flush", [&](auto& c) { c.commands.push_back(flushing); }, Error::collectorContractNotReadOnly},
        {"declared mutating", [](auto& c) { c.commands[0].mutatesSystemState = true; }, Error::collectorContractNotReadOnly},
        {"live and no vector", [](auto& c) { c.liveMutationAuthorized = true; c.producesObservedStateVector = false; },
         Error::collectorContractAuthorizesLiveMutation},
        {"no vector", [](auto& c) { c.producesObservedStateVector = false; }, Error::collectorContractDoesNotProduceVector},
    };
    for (const auto& [name, change, error] : cases) {
        // A new contract per case keeps one change from leaking into the next.
        ReadOnlyObservedStateCollectorContract contract = standardContract();
        change(contract);
        auto output = ReadOnlyObservedStateAdapter::fixtureOutput(F::unsafe, contract);
        ASSERT_FALSE(output.ok()) << name;
        EXPECT_EQ(adapterError(output.error()), error) << name;
    }
    // Neither a missing owner approval nor a wrong contract hash is a reason to refuse. Both
    // values are copied into the output as they stand, so a reader must not take a successful
    // output as proof of either.
    ReadOnlyObservedStateCollectorContract unapproved = standardContract();
    unapproved.ownerApprovalRequiredForExecution = false;
    unapproved.contractHash = "not checked";
    auto copied = ReadOnlyObservedStateAdapter::fixtureOutput(F::clean, unapproved);
    ASSERT_TRUE(copied.ok());
    EXPECT_FALSE(copied->ownerApprovalRequiredForExecution);
    EXPECT_EQ(copied->collectorContractHash, "not checked");
}

TEST(ObservedStateAdapterOutput, TheAdapterHashSealsTheOtherElevenFields) {
    const ObservedStateAdapterOutput sealed = *ReadOnlyObservedStateAdapter::fixtureOutput(F::p9rCurrent, standardContract());
    ObservedStateAdapterOutput emptied = sealed;
    emptied.adapterHash.clear();
    // The seal leaves the adapterHash key out altogether. Hashing a copy whose key is present but
    // empty gives another value, so the two styles cannot be swapped without invalidating existing
    // seals.
    EXPECT_NE(sealed.adapterHash, *StableHash::hash(emptied));  // not the empty-field style

    using Change = std::function<void(ObservedStateAdapterOutput&)>;
    // One change for each of the twelve fields. The first eleven alter sealed content while the
    // old seal stays; the last keeps the content and replaces the seal with 64 letters. The
    // starting fixture is p9rCurrent, so setting the source to "fixture:clean" is a real change.
    const std::pair<const char*, Change> changes[] = {
        {"schemaVersion", [](auto& o) { o.schemaVersion += "x"; }},
        {"source", [](auto& o) { o.source = "fixture:clean"; }},
        {"observedState", [](auto& o) { o.observedState.natEnabled = true; }},
        {"observedStateHash", [](auto& o) { o.observedStateHash.clear(); }},
        {"collectorContractHash", [](auto& o) { o.collectorContractHash.clear(); }},
        {"requiredEvidenceFields", [](auto& o) { o.requiredEvidenceFields.pop_back(); }},
        {"secondPassCommandIDs", [](auto& o) { o.secondPassCommandIDs.pop_back(); }},
        {"missingEvidenceFields", [](auto& o) { o.missingEvidenceFields.push_back(ObservedStateEvidenceField::pfInfo); }},
        {"readOnly", [](auto& o) { o.readOnly = false; }},
        {"ownerApproval", [](auto& o) { o.ownerApprovalRequiredForExecution = false; }},
        {"liveMutation", [](auto& o) { o.liveMutationAuthorized = true; }},
        {"adapterHash", [](auto& o) { o.adapterHash = std::string(64, 'a'); }},
    };
    for (const auto& [name, change] : changes) {
        ObservedStateAdapterOutput changed = sealed;
        change(changed);
        EXPECT_FALSE(changed.adapterHashValid()) << name;
    }
    // The seal is recomputed from the decoded fields, not from the received text, so it must hold
    // after either form.
    for (const json::Form& form : {json::standardForm, json::stableForm}) {
        auto decoded = json::decode<ObservedStateAdapterOutput>(*json::encode(sealed, form), form);
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, sealed);
        EXPECT_TRUE(decoded->adapterHashValid());
    }
}

}  // namespace
}  // namespace vesk
