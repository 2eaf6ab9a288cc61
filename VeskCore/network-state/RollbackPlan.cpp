/*
 * Defines the coders declared with the rollback and isolation records.
 */
#include "VeskCore/network-state/RollbackPlan.hpp"

namespace vesk {

VESK_DEFINE_CODER(RollbackStep)
VESK_DEFINE_CODER(RollbackPlan)
VESK_DEFINE_CODER(EmergencyIsolationPlan)

}  // namespace vesk
