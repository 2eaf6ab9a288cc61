/*
 * Asks whichever error the variant holds for its own text; a further alternative needs its own
 * branch before the final std::get, which would throw.
 */
#include "dns-gate/daemon/GateFailure.hpp"

namespace vesk::dnsgate {

std::string rendered(const GateFailure& failure) {
    if (const auto* error = std::get_if<GateError>(&failure)) return error->rendering();
    if (const auto* error = std::get_if<SystemError>(&failure)) return error->rendered();
    return std::get<RuntimeError>(failure).rendered();
}

}  // namespace vesk::dnsgate
