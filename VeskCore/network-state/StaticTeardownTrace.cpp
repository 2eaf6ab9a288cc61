/*
 * Defines the coders for the teardown step and trace records.
 */
#include "VeskCore/network-state/StaticTeardownTrace.hpp"

namespace vesk {

VESK_DEFINE_CODER(StaticTeardownTraceStep)
VESK_DEFINE_CODER(StaticTeardownTrace)

}  // namespace vesk
