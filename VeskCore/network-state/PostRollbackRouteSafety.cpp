/*
 * Defines the coders that the header declares for its three records.
 */
#include "VeskCore/network-state/PostRollbackRouteSafety.hpp"

namespace vesk {

VESK_DEFINE_CODER(PostRollbackRouteSafetyCheck)
VESK_DEFINE_CODER(PostRollbackRouteSafetyRuntimeMapping)
VESK_DEFINE_CODER(OperatorPromptRequirement)

}  // namespace vesk
