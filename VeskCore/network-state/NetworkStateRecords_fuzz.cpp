// Decodes arbitrary bytes as the network-state records that later readers take
// from evidence bundles and wire requests. Whatever decodes must re-encode and
// decode equal in both forms, and checking an evaluation's seal never crashes.
#include <cstdlib>
#include <string_view>

#include "VeskCore/network-state/NetworkSnapshot.hpp"
#include "VeskCore/network-state/SessionStateDivezerava.hpp"
#include "VeskCore/network-state/StateManagerRuntime.hpp"

namespace {

// The result points into one object per thread and per T, so a later call with the same T
// overwrites what an earlier pointer shows. Null means the tree does not decode as T, and that
// input is simply skipped.
template <class T>
const T* roundTrips(const vesk::json::Value& tree) {
    static thread_local T decoded;
    // A failed decode returns before the shared object is touched.
    auto first = vesk::json::fromValue<T>(tree);
    if (!first.ok()) return nullptr;
    decoded = std::move(first).value();
    for (const vesk::json::Form& form : {vesk::json::standardForm, vesk::json::stableForm}) {
        auto text = vesk::json::encode(decoded, form);
        if (!text.ok()) std::abort();
        auto again = vesk::json::decode<T>(*text, form);
        // Values are compared, not texts, so the input may differ in layout from what the encoder
        // writes.
        if (!again.ok() || !(*again == decoded)) std::abort();
    }
    return &decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto tree = vesk::json::parseDocument(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!tree.ok()) return 0;
    roundTrips<vesk::NetworkSnapshot>(*tree);
    if (const auto* observed = roundTrips<vesk::ObservedStateVector>(*tree)) {
        const vesk::TransitionDecision decision =
            vesk::SessionStateDivezerava::decide(vesk::SessionTransitionKind::gateBRecovery, *observed);
        // The decision must carry the same residuals that classify finds for the same vector.
        if (decision.residuals != vesk::SessionStateDivezerava::classify(*observed)) std::abort();
    }
    roundTrips<vesk::TransitionDecision>(*tree);
    if (const auto* evaluation = roundTrips<vesk::StateManagerRuntimeEvaluation>(*tree)) {
        const bool valid = evaluation->evaluationHashValid();
        auto recomputed = evaluation->recomputedEvaluationHash();
        // A hash that cannot be computed has to count as invalid; the ok() test also guards the
        // dereference.
        if (valid != (recomputed.ok() && *recomputed == evaluation->evaluationHash)) std::abort();
    }
    return 0;
}
