/*
 * Holds the coder macro expansions for DNSObservation and AllowedDestination.
 */
#include "VeskCore/policy/DNSObservation.hpp"

namespace vesk {

VESK_DEFINE_CODER(DNSObservation)
VESK_DEFINE_CODER(AllowedDestination)

}  // namespace vesk
