#pragma once
// Where a controlled session stands, as the helper's session runtime derives
// it from the runtime script's last phase and whether its process still runs.
// Reached as OperatorSessionSnapshot::Lifecycle.

#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

VESK_ENUM_RAW(OperatorSessionLifecycle,
              (starting, "STARTING"),
              (awaitingLease, "AWAITING_LEASE"),
              (active, "ACTIVE"),
              (stopping, "STOPPING"),
              (stopped, "STOPPED"),
              (failed, "FAILED"),
              (manualRecoveryRequired, "MANUAL_RECOVERY_REQUIRED"))

}  // namespace vesk
