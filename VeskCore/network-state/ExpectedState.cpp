/*
 * Defines the coders that the header declares for both records.
 */
#include "VeskCore/network-state/ExpectedState.hpp"

namespace vesk {

VESK_DEFINE_CODER(ExpectedState)
VESK_DEFINE_CODER(StateDrift)

}  // namespace vesk
