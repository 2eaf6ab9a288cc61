#include "VeskCore/contract/OperatorSessionSnapshot.hpp"

#include <algorithm>

namespace vesk {

inline auto jsonFields(json::Tag<OperatorSessionSnapshot::Fields>) {
    using R = OperatorSessionSnapshot::Fields;
    using json::field;
    const std::vector<std::string> noLines;
    return json::fields(
        field("sessionID", &R::sessionID), field("lifecycle", &R::lifecycle),
        field("internetSharingState", &R::internetSharingState).orDefault(OperatorInternetSharingState::unknown),
        field("phoneInterface", &R::phoneInterface), field("phoneAddress", &R::phoneAddress),
        field("connectedDevice", &R::connectedDevice), field("profileReceipt", &R::profileReceipt),
        field("upstreamInterface", &R::upstreamInterface), field("dnsGateRunning", &R::dnsGateRunning),
        field("dnsDecisionLog", &R::dnsDecisionLog), field("recentDNSDecisions", &R::recentDNSDecisions).orDefault(noLines),
        field("runtimeLogTail", &R::runtimeLogTail).orDefault(noLines),
        field("dnsActivityEvents", &R::dnsActivityEvents).orDefault({}),
        field("allowedServiceAddresses", &R::allowedServiceAddresses).sortedOnDecode(),
        field("captureInProgress", &R::captureInProgress).orDefault(false),
        field("captureMetadata", &R::captureMetadata), field("captureFailure", &R::captureFailure),
        field("teardownVerified", &R::teardownVerified), field("detail", &R::detail));
}

OperatorSessionSnapshot::OperatorSessionSnapshot(Fields fields) : f_(std::move(fields)) {
    std::sort(f_.allowedServiceAddresses.begin(), f_.allowedServiceAddresses.end());
}

}  // namespace vesk

namespace vesk::json {

Result<Value, EncodeError> Coder<OperatorSessionSnapshot>::encode(const OperatorSessionSnapshot& value, const Form& form,
                                                                  const PathNode* path) {
    return Coder<OperatorSessionSnapshot::Fields>::encode(value.fields(), form, path);
}

Result<OperatorSessionSnapshot, DecodeError> Coder<OperatorSessionSnapshot>::decode(const Value& value, const Form& form,
                                                                                    const PathNode* path) {
    VESK_TRY(OperatorSessionSnapshot::Fields fields, Coder<OperatorSessionSnapshot::Fields>::decode(value, form, path));
    return OperatorSessionSnapshot(std::move(fields));
}

}  // namespace vesk::json
