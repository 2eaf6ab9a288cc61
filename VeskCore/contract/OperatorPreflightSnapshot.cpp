#include "VeskCore/contract/OperatorPreflightSnapshot.hpp"

#include <algorithm>

namespace vesk {

inline auto jsonFields(json::Tag<OperatorPreflightSnapshot::Fields>) {
    using R = OperatorPreflightSnapshot::Fields;
    using json::field;
    return json::fields(field("macReady", &R::macReady), field("defaultRouteInterface", &R::defaultRouteInterface),
                        field("phoneInterfaceCandidates", &R::phoneInterfaceCandidates).sortedOnDecode(),
                        field("connectedIPhoneDetected", &R::connectedIPhoneDetected),
                        field("connectedDevice", &R::connectedDevice),
                        field("connectedDevices", &R::connectedDevices).orDefault({}),
                        field("internetSharingActive", &R::internetSharingActive),
                        field("internetSharingState", &R::internetSharingState).orDefault(OperatorInternetSharingState::unknown),
                        field("blockingReasons", &R::blockingReasons));
}

OperatorPreflightSnapshot::OperatorPreflightSnapshot(Fields fields) : f_(std::move(fields)) {
    std::sort(f_.phoneInterfaceCandidates.begin(), f_.phoneInterfaceCandidates.end());
}

}  // namespace vesk

namespace vesk::json {

Result<Value, EncodeError> Coder<OperatorPreflightSnapshot>::encode(const OperatorPreflightSnapshot& value,
                                                                    const Form& form, const PathNode* path) {
    return Coder<OperatorPreflightSnapshot::Fields>::encode(value.fields(), form, path);
}

Result<OperatorPreflightSnapshot, DecodeError> Coder<OperatorPreflightSnapshot>::decode(const Value& value,
                                                                                        const Form& form,
                                                                                        const PathNode* path) {
    VESK_TRY(OperatorPreflightSnapshot::Fields fields, Coder<OperatorPreflightSnapshot::Fields>::decode(value, form, path));
    return OperatorPreflightSnapshot(std::move(fields));
}

}  // namespace vesk::json
