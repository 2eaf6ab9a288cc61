#include "VeskCore/network-state/SessionState.hpp"

namespace vesk {

VESK_DEFINE_CODER(SessionLease)
VESK_DEFINE_CODER(SessionState)

}  // namespace vesk
