/*
 * Builds the fixed rejection for bytes that could not be decoded, and judges and words the
 * compatibility of a response. The two queries read nothing but the response's own fields, so they
 * work equally on one just decoded.
 */
#include "VeskCore/contract/OperatorHelperResponse.hpp"

namespace vesk {

OperatorHelperResponse OperatorHelperResponse::rejectedUntrustedRequest(bool stateSubscription) {
    OperatorHelperResponse response;
    // The field is absent by default, and a response without it counts as incompatible, which
    // would hide the rejection itself.
    response.compatibilityRevision = OperatorHelperXPCContract::helperCompatibilityRevision;
    response.requestID = std::string(OperatorHelperResponseTexts::untrustedRequestID);
    response.operation = stateSubscription ? OperatorHelperOperation::preflight : OperatorHelperOperation::status;
    response.outcome = OperatorHelperOutcome::rejected;
    response.message = std::string(stateSubscription ? OperatorHelperResponseTexts::rejectedStateSubscription
                                                     : OperatorHelperResponseTexts::rejectedTypedRequest);
    return response;
}

bool OperatorHelperResponse::isCompatible() const {
    return OperatorHelperXPCContract::isCompatible(protocolFamily, majorVersion, compatibilityRevision);
}

std::string OperatorHelperResponse::incompatibilityMessage() const {
    using T = OperatorHelperResponseTexts;
    std::string text(T::incompatiblePrefix);
    text += protocolFamily;
    text += T::incompatibleVersion;
    text += std::to_string(majorVersion);
    text += T::incompatibleRevision;
    // Presence decides, not the value: a revision of 0 would be printed as 0.
    if (compatibilityRevision) text += std::to_string(*compatibilityRevision);
    else text += T::incompatibleRevisionMissing;
    text += T::incompatibleSuffix;
    return text;
}

VESK_DEFINE_CODER(OperatorHelperResponse)

}  // namespace vesk
