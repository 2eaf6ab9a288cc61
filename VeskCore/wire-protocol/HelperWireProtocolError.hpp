#pragma once
// The refusals of the helper wire protocol. Every document that is not a valid
// request, handshake or begin-session result is exactly one of these (or, in
// strict decoding, the JSON layer's own parse or decoding error). The cases
// carry no text: callers show sentences of their own or the case name.

#include <cstdint>
#include <string_view>

#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

VESK_ENUM(HelperWireProtocolError,
          unsupportedProtocol,        // the family or the major version is not the protocol's
          missingRequestIdentity,     // an identity of the request is no safe token
          invalidBinding,             // the session binding (or begin-session result) breaks its rules
          transitionPayloadMismatch,  // the payload belongs to another transition than the request's
          bindingPayloadMismatch,     // the binding kind or its repeated session fields disagree
          unknownBindingTag,          // a binding's kind is missing, not text or unknown
          unknownPayloadTag,          // a payload's kind is missing, not text or unknown
          invalidPayload,             // the payload breaks its kind's rules, or the input is malformed
          unknownField,               // an object's key set differs from the expected one
          duplicateField)             // an object repeats a key

// The protocol's identity, shared by the requests and the handshake.
struct HelperWireProtocol {
    static constexpr std::string_view family = "vesk.helper.xpc.v1";
    static constexpr std::int64_t major = 1;
    // The highest transition sequence a binding or begin-session result may name.
    static constexpr std::int64_t maximumTransitionSequence = 1000000000;

    static bool isProtocol(std::string_view wireFamily, std::int64_t majorVersion) {
        return wireFamily == family && majorVersion == major;
    }
    static bool isTransitionSequence(std::int64_t sequence) {
        return sequence >= 1 && sequence <= maximumTransitionSequence;
    }
};

}  // namespace vesk
