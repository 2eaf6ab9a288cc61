/*
 * Builds a session plan with its capabilities in ascending order, so plans built from the same
 * capabilities in a different order compare equal.
 */
#include "VeskCore/contract/OperatorSessionPlan.hpp"

#include <algorithm>

namespace vesk {

OperatorSessionPlan OperatorSessionPlan::make(std::string schemaVersion, std::string sessionID,
                                              OperatorProfileEffect profile, std::string deviceIdentity,
                                              std::string downstreamInterfaceIdentity,
                                              std::string upstreamInterfaceIdentity,
                                              std::vector<std::string> requiredCapabilities, Date createdAt) {
    std::sort(requiredCapabilities.begin(), requiredCapabilities.end());
    // Members are filled by position in declaration order. The three identities are all strings,
    // so swapping downstream and upstream here would still compile. The arguments are owned
    // copies, which is why they can be moved.
    return OperatorSessionPlan{std::move(schemaVersion),
                               std::move(sessionID),
                               std::move(profile),
                               std::move(deviceIdentity),
                               std::move(downstreamInterfaceIdentity),
                               std::move(upstreamInterfaceIdentity),
                               std::move(requiredCapabilities),
                               createdAt};
}

VESK_DEFINE_CODER(OperatorSessionPlan)

}  // namespace vesk
