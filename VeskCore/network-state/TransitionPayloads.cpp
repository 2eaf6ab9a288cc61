/*
 * Holds the coder definitions for the five helper-transition payload records, which their header
 * only declares.
 */
#include "VeskCore/network-state/TransitionPayloads.hpp"

namespace vesk {

VESK_DEFINE_CODER(VerifyTransitionPayload)
VESK_DEFINE_CODER(VerifyTransitionResultPayload)
VESK_DEFINE_CODER(ClaimRoutingInterfaceTransitionPayload)
VESK_DEFINE_CODER(EmergencyIsolationTransitionPayload)
VESK_DEFINE_CODER(RollbackTransitionPayload)

}  // namespace vesk
