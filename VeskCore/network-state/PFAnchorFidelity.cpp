/*
 * Defines the coders that the header declares for its pf anchor records.
 */
#include "VeskCore/network-state/PFAnchorFidelity.hpp"

namespace vesk {

VESK_DEFINE_CODER(PFRootRulesetEntry)
VESK_DEFINE_CODER(PFAnchorSnapshot)
VESK_DEFINE_CODER(PFResidualDifference)
VESK_DEFINE_CODER(PFAnchorFidelityCheck)

}  // namespace vesk
