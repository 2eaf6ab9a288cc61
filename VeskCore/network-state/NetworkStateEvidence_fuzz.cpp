// Decodes arbitrary bytes as the sealed records that evidence import and the
// preview shell read back: the collector contract, the pf runtime proof and
// the adapter output, and the owned-routing lifecycle request that a claim
// carries with its whole session plan. Whatever decodes must re-encode and decode equal in
// both forms, and checking each seal never crashes and agrees with a
// recomputation.
#include <cstdlib>
#include <string_view>

#include "VeskCore/network-state/ObservedStateAdapter.hpp"
#include "VeskCore/network-state/OwnedRoutingLifecycle.hpp"
#include "VeskCore/network-state/ReadOnlyObservedStateCollector.hpp"
#include "VeskCore/network-state/RuntimeCollection.hpp"

namespace {

template <class T>
std::optional<T> roundTrips(const vesk::json::Value& tree) {
    auto first = vesk::json::fromValue<T>(tree);
    if (!first.ok()) return std::nullopt;
    for (const vesk::json::Form& form : {vesk::json::standardForm, vesk::json::stableForm}) {
        auto text = vesk::json::encode(*first, form);
        if (!text.ok()) std::abort();
        auto again = vesk::json::decode<T>(*text, form);
        if (!again.ok() || !(*again == *first)) std::abort();
    }
    return std::move(first).value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tree = vesk::json::parseDocument(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!tree.ok()) return 0;
    if (auto contract = roundTrips<vesk::ReadOnlyObservedStateCollectorContract>(*tree)) {
        (void)contract->readOnly();
        if (!contract->recomputedContractHash().ok()) std::abort();
        // The adapter accepts only what is read-only, and then reports honestly.
        auto output = vesk::ReadOnlyObservedStateAdapter::fixtureOutput(vesk::ObservedStateFixtureID::clean, *contract);
        if (output.ok() && (!contract->readOnly() || !output->adapterHashValid())) std::abort();
    }
    if (auto proof = roundTrips<vesk::DynamicAnchorFidelityRuntimeProof>(*tree)) {
        if (proof->safeToUseForLiveApply() && !(proof->readOnly() && proof->coversNonVESKAnchors())) std::abort();
        if (!proof->recomputedProofHash().ok()) std::abort();
    }
    if (auto output = roundTrips<vesk::ObservedStateAdapterOutput>(*tree)) {
        auto recomputed = output->recomputedAdapterHash();
        if (output->adapterHashValid() != (recomputed.ok() && *recomputed == output->adapterHash)) std::abort();
    }
    (void)roundTrips<vesk::OwnedRoutingLifecycleRequest>(*tree);
    return 0;
}
