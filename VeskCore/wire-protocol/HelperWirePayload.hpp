#pragma once
// The typed body of a wire request: one case per helper transition, in the
// transitions' order, each carrying its request record. Building a payload
// checks nothing; the request's validation asks which transition it belongs
// to, whether it keeps its kind's rules and whether it agrees with the
// request's binding.

#include <optional>
#include <string_view>
#include <variant>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/HelperTransition.hpp"
#include "VeskCore/wire-protocol/HelperWireBinding.hpp"
#include "VeskCore/wire-protocol/HelperWirePayloadRecords.hpp"
#include "VeskCore/wire-protocol/WireTaggedValue.hpp"

namespace vesk {

class HelperWirePayload {
public:
    // Position by position the cases of HelperTransition; the tags are the
    // transitions' raw values.
    using Value = std::variant<SessionBindingRequest, SnapshotCollectionRequest, VerifyRequest,
                               ArmEmergencyBarrierRequest, ClaimRoutingInterfaceRequest, StartPrivateDHCPRequest,
                               StartRestrictedDNSRequest, ConfigureForwardingAndNATRequest,
                               RefreshAllowedDestinationsRequest, VerifyDeviceLeaseRequest, RestoreSnapshotRequest,
                               EmergencyIsolationRequest, StopRoutingSessionRequest>;
    using Tagged = wire::Tagged<HelperTransition, Value>;

    // One constructor per record; the record decides the case.
    template <class Record>
        requires std::is_constructible_v<Value, Record&&> && (!std::is_same_v<std::decay_t<Record>, Value>)
    HelperWirePayload(Record&& record) : value_(std::forward<Record>(record)) {}

    const Value& value() const { return value_; }
    // The transition of the payload's position.
    HelperTransition transition() const { return Tagged::kindOf(value_); }

    // The kind's token fields in order, then its further conditions in order;
    // nothing else is examined.
    bool isValid() const;
    // The repeated session, policy and snapshot fields agree with the binding.
    bool matches(const HelperWireBinding& binding) const;

    // "kind" first; a missing, non-text or unknown kind is unknownPayloadTag,
    // a faulty "value" the codec's error. Other keys are not looked at.
    static Result<HelperWirePayload, HelperWireValueDecodeError> decode(const json::Value& value,
                                                                       const json::PathNode* path = nullptr);
    // The keys of the record a kind text names, or none for an unknown text.
    static std::optional<wire::KeySet> valueKeys(std::string_view kindText) { return Tagged::valueKeys(kindText); }

    bool operator==(const HelperWirePayload&) const = default;

private:
    struct FromValue {};
    HelperWirePayload(FromValue, Value value) : value_(std::move(value)) {}

    Value value_;
};

}  // namespace vesk

namespace vesk::json {
// Written as {"kind", "value"}; read only through HelperWirePayload::decode.
template <>
struct Coder<HelperWirePayload> {
    static Result<Value, EncodeError> encode(const HelperWirePayload& payload, const Form& form, const PathNode* path) {
        return HelperWirePayload::Tagged::encode(payload.value(), form, path);
    }
};
}  // namespace vesk::json
