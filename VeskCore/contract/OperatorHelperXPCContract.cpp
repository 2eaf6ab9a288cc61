/*
 * Answers two yes-or-no questions from fixed constants: whether a profile identifier is built in,
 * and whether a family, major version and revision match this contract exactly.
 */
#include "VeskCore/contract/OperatorHelperXPCContract.hpp"

namespace vesk {

const std::set<std::string, std::less<>>& OperatorHelperXPCContract::builtInRuntimeProfileIDs() {
    static const std::set<std::string, std::less<>> ids{
        std::string(firstProfileID),
        std::string(fullInternetIPv4ProfileID),
        std::string(localNetworkRFC1918ProfileID),
    };
    return ids;
}

bool OperatorHelperXPCContract::isBuiltInRuntimeProfileID(std::string_view profileID) {
    // The transparent std::less<> lets contains compare the string_view directly, without building
    // a temporary string; case and length must match.
    return builtInRuntimeProfileIDs().contains(profileID);
}

bool OperatorHelperXPCContract::isCompatible(std::string_view family, std::int64_t major,
                                             std::optional<std::int64_t> compatibilityRevision) {
    // No range of revisions: a helper either speaks exactly this revision or is refused.
    return family == protocolFamily && major == majorVersion && compatibilityRevision.has_value() &&
           *compatibilityRevision == helperCompatibilityRevision;
}

}  // namespace vesk
