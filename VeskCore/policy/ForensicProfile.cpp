/*
 * Holds the out-of-line coder definitions that the header declares.
 */
#include "VeskCore/policy/ForensicProfile.hpp"

namespace vesk {

VESK_DEFINE_CODER(ForensicProfile)
VESK_DEFINE_CODER(EnforcementPlan)

}  // namespace vesk
