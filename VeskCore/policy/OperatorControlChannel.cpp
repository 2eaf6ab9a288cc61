/*
 * Defines here, once, the two coders that the header declares.
 */
#include "VeskCore/policy/OperatorControlChannel.hpp"

namespace vesk {

VESK_DEFINE_CODER(OperatorControlDestination)
VESK_DEFINE_CODER(OperatorControlChannel)

}  // namespace vesk
