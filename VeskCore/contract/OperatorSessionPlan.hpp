#pragma once
// What a session was planned with, from the operator's side: the profile's
// effect, the device and interface identities and the capabilities it needs.

#include <string>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"

namespace vesk {

struct OperatorSessionPlan {
    std::string schemaVersion;
    std::string sessionID;
    OperatorProfileEffect profile;
    std::string deviceIdentity;
    std::string downstreamInterfaceIdentity;
    std::string upstreamInterfaceIdentity;
    std::vector<std::string> requiredCapabilities;
    Date createdAt;

    // The initializer: stores `requiredCapabilities` sorted ascending by text
    // (duplicates kept) and every other field unchanged. Decoding does not sort.
    static OperatorSessionPlan make(std::string schemaVersion, std::string sessionID, OperatorProfileEffect profile,
                                    std::string deviceIdentity, std::string downstreamInterfaceIdentity,
                                    std::string upstreamInterfaceIdentity, std::vector<std::string> requiredCapabilities,
                                    Date createdAt);

    bool operator==(const OperatorSessionPlan&) const = default;
};
VESK_FIELDS(OperatorSessionPlan, schemaVersion, sessionID, profile, deviceIdentity, downstreamInterfaceIdentity,
            upstreamInterfaceIdentity, requiredCapabilities, createdAt)
VESK_DECLARE_CODER(OperatorSessionPlan)

}  // namespace vesk
