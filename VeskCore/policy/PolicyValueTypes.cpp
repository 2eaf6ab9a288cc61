/*
 * Supplies the coders for addresses and the two DNS sub-policies.
 */
#include "VeskCore/policy/PolicyValueTypes.hpp"

namespace vesk {

VESK_DEFINE_CODER(IPAddress)
VESK_DEFINE_CODER(TTLPolicy)
VESK_DEFINE_CODER(CNAMEPolicy)

}  // namespace vesk
