#pragma once
// The controller's capability handshake request, the helper's answer and the
// helper's result of beginning a session. Each exists only once its
// constructor has checked it; the request comes from bytes only through its
// strict decoding, while the answer and the result decode plainly and are
// checked by nothing but their constructors.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/wire-protocol/HelperWireProtocolError.hpp"
#include "VeskCore/wire-protocol/WireStrictDocument.hpp"

namespace vesk {

class HelperCapabilityHandshakeRequest {
public:
    struct Fields {
        std::string wireFamily;
        std::int64_t majorVersion = 0;
        std::string requestID;
        std::string divezeravaBuildID;  // the controller's build
        bool operator==(const Fields&) const = default;
    };

    // The protocol first (unsupportedProtocol), then the request and build
    // identifiers (missingRequestIdentity).
    static Result<HelperCapabilityHandshakeRequest, HelperWireProtocolError> make(
        std::string requestID, std::string divezeravaBuildID, std::string wireFamily = std::string(HelperWireProtocol::family),
        std::int64_t majorVersion = HelperWireProtocol::major);

    // The strict reader's screening, exactly the four keys, typed decoding,
    // then `make`.
    static Result<HelperCapabilityHandshakeRequest, HelperWireDecodeError> decodeStrict(std::string_view bytes);
    static Result<HelperCapabilityHandshakeRequest, HelperWireDecodeError> decodeStrict(
        std::span<const std::uint8_t> bytes);

    // Bytes that decodeStrict accepts.
    Result<std::string, json::EncodeError> encoded() const;

    const std::string& wireFamily() const { return f_.wireFamily; }
    std::int64_t majorVersion() const { return f_.majorVersion; }
    const std::string& requestID() const { return f_.requestID; }
    const std::string& divezeravaBuildID() const { return f_.divezeravaBuildID; }
    const Fields& fields() const { return f_; }

    bool operator==(const HelperCapabilityHandshakeRequest&) const = default;

private:
    explicit HelperCapabilityHandshakeRequest(Fields fields) : f_(std::move(fields)) {}
    Fields f_;
};
VESK_FIELDS(HelperCapabilityHandshakeRequest::Fields, wireFamily, majorVersion, requestID, divezeravaBuildID)

class HelperCapabilityHandshakeResponse {
public:
    struct Fields {
        std::string wireFamily;
        std::int64_t majorVersion = 0;
        std::string helperInstanceID;  // the running helper instance
        std::string helperBuildID;
        bool operator==(const Fields&) const = default;
    };

    // Any fault, a bad identifier included, is unsupportedProtocol.
    static Result<HelperCapabilityHandshakeResponse, HelperWireProtocolError> make(
        std::string helperInstanceID, std::string helperBuildID,
        std::string wireFamily = std::string(HelperWireProtocol::family),
        std::int64_t majorVersion = HelperWireProtocol::major);

    const std::string& wireFamily() const { return f_.wireFamily; }
    std::int64_t majorVersion() const { return f_.majorVersion; }
    const std::string& helperInstanceID() const { return f_.helperInstanceID; }
    const std::string& helperBuildID() const { return f_.helperBuildID; }
    const Fields& fields() const { return f_; }

    bool operator==(const HelperCapabilityHandshakeResponse&) const = default;

private:
    friend HelperCapabilityHandshakeResponse jsonFromFields(json::Tag<HelperCapabilityHandshakeResponse>, Fields&& fields) {
        return HelperCapabilityHandshakeResponse(std::move(fields));
    }
    explicit HelperCapabilityHandshakeResponse(Fields fields) : f_(std::move(fields)) {}
    Fields f_;
};
VESK_FIELDS(HelperCapabilityHandshakeResponse::Fields, wireFamily, majorVersion, helperInstanceID, helperBuildID)

class HelperBeginSessionResult {
public:
    struct Fields {
        std::string sessionID;
        std::string policyHash;
        std::string helperIssuedSessionEpoch;
        std::int64_t nextTransitionSequence = 0;  // 1 to the protocol's maximum
        std::string barrierHash;
        bool operator==(const Fields&) const = default;
    };

    // The sequence first, then the four texts; any fault is invalidBinding.
    static Result<HelperBeginSessionResult, HelperWireProtocolError> make(Fields fields);

    const std::string& sessionID() const { return f_.sessionID; }
    const std::string& policyHash() const { return f_.policyHash; }
    const std::string& helperIssuedSessionEpoch() const { return f_.helperIssuedSessionEpoch; }
    std::int64_t nextTransitionSequence() const { return f_.nextTransitionSequence; }
    const std::string& barrierHash() const { return f_.barrierHash; }
    const Fields& fields() const { return f_; }

    bool operator==(const HelperBeginSessionResult&) const = default;

private:
    friend HelperBeginSessionResult jsonFromFields(json::Tag<HelperBeginSessionResult>, Fields&& fields) {
        return HelperBeginSessionResult(std::move(fields));
    }
    explicit HelperBeginSessionResult(Fields fields) : f_(std::move(fields)) {}
    Fields f_;
};
VESK_FIELDS(HelperBeginSessionResult::Fields, sessionID, policyHash, helperIssuedSessionEpoch, nextTransitionSequence,
            barrierHash)

}  // namespace vesk
