/*
 * Defines the coder that the header declares for the teardown record.
 */
#include "VeskCore/contract/OperatorTeardownTruth.hpp"

namespace vesk {

VESK_DEFINE_CODER(OperatorTeardownTruth)

}  // namespace vesk
