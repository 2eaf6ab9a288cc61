#include "VeskCore/contract/BoundedSessionCapturePlan.hpp"

#include "VeskCore/contract/OperatorHelperRequest.hpp"

namespace vesk {

Result<BoundedSessionCapturePlan, OperatorForensicToolError> BoundedSessionCapturePlan::make(
    std::string sessionID, std::string downstreamInterface, std::int64_t maximumPacketCount, std::int64_t maximumDuration,
    bool includesMacControlPlane) {
    // The session identifier obeys the request's token rule, and the capture
    // runs only on the device's interface ("en" and digits), never another family.
    const bool valid = OperatorHelperRequest::isSafeToken(sessionID) &&
                       OperatorHelperRequest::isInterfaceName(downstreamInterface) && maximumPacketCount >= 1 &&
                       maximumPacketCount <= maximumPackets && maximumDuration >= 1 &&
                       maximumDuration <= maximumDurationSeconds && !includesMacControlPlane;
    if (!valid) return fail(OperatorForensicToolError::invalidCapturePlan);
    return BoundedSessionCapturePlan{std::move(sessionID), std::move(downstreamInterface), maximumPacketCount,
                                     maximumDuration, includesMacControlPlane};
}

VESK_DEFINE_CODER(BoundedSessionCapturePlan)

}  // namespace vesk
