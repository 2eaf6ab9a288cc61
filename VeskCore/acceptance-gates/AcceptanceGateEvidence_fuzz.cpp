// The first byte picks one of the seven evaluated document kinds ("0" to "6"
// in the seeds: packet, packet set, product PF Gate B, Phase 19, owned-routing
// Gate A, Gate B, Phase 20; any other byte maps to one too), the rest is the
// document. A document that decodes re-encodes, in both forms, to text
// that decodes to an equal record, and evaluating it twice gives equal
// reports that are sealed with the record's own stable hash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "VeskCore/acceptance-gates/OperatorProfileValidationPacketReadiness.hpp"
#include "VeskCore/acceptance-gates/OperatorProfileValidationPacketSetReadiness.hpp"
#include "VeskCore/acceptance-gates/OwnedRoutingGateAAcceptance.hpp"
#include "VeskCore/acceptance-gates/OwnedRoutingGateBReadiness.hpp"
#include "VeskCore/acceptance-gates/OwnedRoutingPhase20Acceptance.hpp"
#include "VeskCore/acceptance-gates/ProductPFGateBReadiness.hpp"
#include "VeskCore/acceptance-gates/ProductPFPhase19Acceptance.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

template <class Input, class Evaluate>
void check(std::string_view text, Evaluate evaluate) {
    auto input = vesk::json::decode<Input>(text);
    if (!input) return;
    for (const vesk::json::Form& form : {vesk::json::standardForm, vesk::json::stableForm}) {
        auto encoded = vesk::json::encode(*input, form);
        require(encoded.ok());
        auto again = vesk::json::decode<Input>(*encoded, form);
        require(again.ok() && *again == *input);
    }
    const auto report = evaluate(*input);
    require(report == evaluate(*input));
    require(report.decisionInputSHA256 == vesk::StableHash::hash(*input).value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (static_cast<unsigned>(data[0] - '0') % 7) {
        case 0:
            check<OperatorProfileValidationPacketReadinessEvidence>(text,
                                                                    OperatorProfileValidationPacketReadinessBoundary::evaluate);
            break;
        case 1:
            check<std::vector<OperatorProfileValidationPacketReadinessEvidence>>(
                text, OperatorProfileValidationPacketSetReadinessBoundary::evaluate);
            break;
        case 2: check<ProductPFGateBReadinessRequest>(text, ProductPFGateBReadinessBoundary::evaluate); break;
        case 3: check<ProductPFPhase19AcceptanceEvidence>(text, ProductPFPhase19AcceptanceBoundary::evaluate); break;
        case 4: check<OwnedRoutingGateAAcceptanceEvidence>(text, OwnedRoutingGateAAcceptanceBoundary::evaluate); break;
        case 5: check<OwnedRoutingGateBReadinessRequest>(text, OwnedRoutingGateBReadinessBoundary::evaluate); break;
        default:
            check<OwnedRoutingPhase20AcceptanceEvidence>(text, OwnedRoutingPhase20AcceptanceBoundary::evaluate);
            break;
    }
    return 0;
}
