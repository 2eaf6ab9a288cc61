#pragma once
// The envelope of one helper transition request: who asks (a request
// identifier and an idempotency key), which session it belongs to (the
// binding), the transition asked for and its typed payload. A request exists
// only once it has passed validation: it comes from `make` or from
// `decodeStrict`, and there is no other decoder.
//
// The protocol checks syntax and agreement only: it compares no idempotency
// key across requests and orders nothing by epoch or sequence, so it checks
// no authorisation, replay or ordering.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/HelperTransition.hpp"
#include "VeskCore/wire-protocol/HelperWireBinding.hpp"
#include "VeskCore/wire-protocol/HelperWirePayload.hpp"
#include "VeskCore/wire-protocol/HelperWireProtocolError.hpp"
#include "VeskCore/wire-protocol/WireStrictDocument.hpp"

namespace vesk {

class HelperWireRequest {
public:
    static constexpr std::string_view protocolFamily = HelperWireProtocol::family;
    static constexpr std::int64_t protocolMajor = HelperWireProtocol::major;

    // Fills in the protocol's family and major version and validates, in
    // order: protocol, request identifier, idempotency key, binding, the
    // payload's transition, the payload's rules, then the binding kind's
    // pairing with the transition and the payload's agreement with the binding.
    static Result<HelperWireRequest, HelperWireProtocolError> make(std::string requestID, std::string idempotencyKey,
                                                                    HelperWireBinding binding, HelperTransition transition,
                                                                    HelperWirePayload payload);

    // The only way from bytes to a request: the strict reader's screening, the
    // exact key sets of the envelope, binding and payload, typed decoding and
    // the same validation as `make`.
    static Result<HelperWireRequest, HelperWireDecodeError> decodeStrict(std::string_view bytes);
    static Result<HelperWireRequest, HelperWireDecodeError> decodeStrict(std::span<const std::uint8_t> bytes);

    // The seven keys in declaration order, written as bytes that decodeStrict accepts.
    Result<std::string, json::EncodeError> encoded() const;

    const std::string& wireFamily() const { return wireFamily_; }
    std::int64_t majorVersion() const { return majorVersion_; }
    const std::string& requestID() const { return requestID_; }
    const std::string& idempotencyKey() const { return idempotencyKey_; }
    const HelperWireBinding& binding() const { return binding_; }
    HelperTransition transition() const { return transition_; }
    const HelperWirePayload& payload() const { return payload_; }

    bool operator==(const HelperWireRequest&) const = default;

private:
    HelperWireRequest(std::string wireFamily, std::int64_t majorVersion, std::string requestID,
                      std::string idempotencyKey, HelperWireBinding binding, HelperTransition transition,
                      HelperWirePayload payload)
        : wireFamily_(std::move(wireFamily)),
          majorVersion_(majorVersion),
          requestID_(std::move(requestID)),
          idempotencyKey_(std::move(idempotencyKey)),
          binding_(std::move(binding)),
          transition_(transition),
          payload_(std::move(payload)) {}
    // The seven envelope steps, shared by `make` and `decodeStrict`.
    static Result<HelperWireRequest, HelperWireProtocolError> validated(HelperWireRequest request);

    std::string wireFamily_;
    std::int64_t majorVersion_;
    std::string requestID_;
    std::string idempotencyKey_;
    HelperWireBinding binding_;
    HelperTransition transition_;
    HelperWirePayload payload_;
};

}  // namespace vesk
