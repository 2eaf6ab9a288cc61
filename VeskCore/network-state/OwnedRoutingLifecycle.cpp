/*
 * Defines the JSON coders that the header declares for its four record types.
 */
#include "VeskCore/network-state/OwnedRoutingLifecycle.hpp"

namespace vesk {

VESK_DEFINE_CODER(OwnedRoutingLifecycleRequest)
VESK_DEFINE_CODER(OwnedRoutingLifecycleDecision)
VESK_DEFINE_CODER(OwnedRoutingObservation)
VESK_DEFINE_CODER(OwnedRoutingRuntimeMapping)

}  // namespace vesk
