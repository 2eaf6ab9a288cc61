/*
 * Supplies the coders that the header declares for its three trace records.
 */
#include "VeskCore/policy/PolicyReferenceTraces.hpp"

namespace vesk {

VESK_DEFINE_CODER(PolicyNegativeTrace)
VESK_DEFINE_CODER(PFReferencePolicyTrace)
VESK_DEFINE_CODER(ShellReferenceServiceTrace)

}  // namespace vesk
