#pragma once
// Which session a wire request belongs to, in one of three stages: the first
// request only names the session and its policy; the snapshot request also
// carries the session epoch, a transition sequence and the barrier hash the
// controller expects; every later request also names its snapshot. Building a
// binding checks nothing; the request's validation asks `isValid`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/wire-protocol/HelperWireProtocolError.hpp"
#include "VeskCore/wire-protocol/WireTaggedValue.hpp"

namespace vesk {

// The three stages, in the order of the transitions they accompany; the raw
// values are the JSON tags.
VESK_ENUM_RAW(HelperWireBindingKind,
              (sessionInitiation, "SESSION_INITIATION"),
              (preSnapshotSession, "PRE_SNAPSHOT_SESSION"),
              (snapshotBoundSession, "SNAPSHOT_BOUND_SESSION"))

struct SessionInitiationBinding {
    std::string sessionID;
    std::string policyHash;
    bool operator==(const SessionInitiationBinding&) const = default;
};
VESK_FIELDS(SessionInitiationBinding, sessionID, policyHash)
VESK_DECLARE_CODER(SessionInitiationBinding)

struct PreSnapshotSessionBinding {
    static constexpr std::int64_t maximumTransitionSequence = HelperWireProtocol::maximumTransitionSequence;

    std::string sessionID;
    std::string policyHash;
    std::string sessionEpoch;
    std::int64_t transitionSequence = 0;  // 1 to maximumTransitionSequence
    std::string expectedBarrierHash;
    bool operator==(const PreSnapshotSessionBinding&) const = default;
};
VESK_FIELDS(PreSnapshotSessionBinding, sessionID, policyHash, sessionEpoch, transitionSequence, expectedBarrierHash)
VESK_DECLARE_CODER(PreSnapshotSessionBinding)

struct SnapshotBoundSessionBinding {
    std::string sessionID;
    std::string policyHash;
    std::string snapshotHash;
    std::string sessionEpoch;
    std::int64_t transitionSequence = 0;  // 1 to the pre-snapshot maximum
    std::string expectedBarrierHash;
    bool operator==(const SnapshotBoundSessionBinding&) const = default;
};
VESK_FIELDS(SnapshotBoundSessionBinding, sessionID, policyHash, snapshotHash, sessionEpoch, transitionSequence,
            expectedBarrierHash)
VESK_DECLARE_CODER(SnapshotBoundSessionBinding)

class HelperWireBinding {
public:
    using Value = std::variant<SessionInitiationBinding, PreSnapshotSessionBinding, SnapshotBoundSessionBinding>;

    HelperWireBinding(SessionInitiationBinding binding) : value_(std::move(binding)) {}
    HelperWireBinding(PreSnapshotSessionBinding binding) : value_(std::move(binding)) {}
    HelperWireBinding(SnapshotBoundSessionBinding binding) : value_(std::move(binding)) {}

    HelperWireBindingKind kind() const { return Tagged::kindOf(value_); }
    const Value& value() const { return value_; }
    const std::string& sessionID() const;
    const std::string& policyHash() const;
    // Only a snapshot-bound binding names a snapshot.
    const std::string* snapshotHash() const;

    // Every text is a safe token and a transition sequence lies in range.
    bool isValid() const;

    // "kind" first; a missing, non-text or unknown kind is unknownBindingTag,
    // a faulty "value" the codec's error. Other keys are not looked at.
    static Result<HelperWireBinding, HelperWireValueDecodeError> decode(const json::Value& value,
                                                                       const json::PathNode* path = nullptr);
    // The keys of the record a kind text names, or none for an unknown text.
    static std::optional<wire::KeySet> valueKeys(std::string_view kindText) { return Tagged::valueKeys(kindText); }

    bool operator==(const HelperWireBinding&) const = default;

    using Tagged = wire::Tagged<HelperWireBindingKind, Value>;

private:
    explicit HelperWireBinding(Value value) : value_(std::move(value)) {}

    Value value_;
};

}  // namespace vesk

namespace vesk::json {
// Written as {"kind", "value"}; read only through HelperWireBinding::decode.
template <>
struct Coder<HelperWireBinding> {
    static Result<Value, EncodeError> encode(const HelperWireBinding& binding, const Form& form, const PathNode* path) {
        return HelperWireBinding::Tagged::encode(binding.value(), form, path);
    }
};
}  // namespace vesk::json
