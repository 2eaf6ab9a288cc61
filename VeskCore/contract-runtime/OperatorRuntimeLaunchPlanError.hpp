#pragma once
// Why the helper refuses to launch a controlled session: the fresh preflight
// or the request does not authorize it, or the profile's local-network or
// service-allowlist policy does not fit. The cases carry no codes; the helper
// answers each with an operator message of its own.

#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

VESK_ENUM(OperatorRuntimeLaunchPlanError,
          preflightNotAuthorized,
          localPolicyNotAuthorized,
          servicePolicyNotAuthorized)

}  // namespace vesk
