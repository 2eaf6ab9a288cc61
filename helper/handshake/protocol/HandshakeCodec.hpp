#pragma once
// The handshake messages' strict JSON: compact, keys sorted, at most 4096
// bytes, exactly the message's keys, each once. The decoders list the
// top-level keys with a strict scanner of their own before the JSON parser
// runs, so a repeated key (also one spelled with escapes) cannot hide behind
// the parser's choice of one value; integers are read exactly from their
// literal, and a fraction or exponent form only when it names a whole number
// in range ("1.0" is 1).

#include <string>
#include <string_view>
#include <variant>

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "helper/handshake/protocol/HandshakeMessages.hpp"

namespace vesk {

// A refusal of the codec, or the JSON parser's own error, which reaches the
// caller unchanged.
using HandshakeDecodeError = std::variant<HandshakeProtocolError, json::ParseError>;

template <class T>
using HandshakeDecodeResult = Result<T, HandshakeDecodeError>;

namespace HandshakeCodec {

inline constexpr std::size_t maximumBytes = 4096;

std::string encode(const HandshakeHello& hello);
std::string encode(const HandshakeChallenge& challenge);
std::string encode(const AuthenticatedHandshakeRequest& request);
std::string encode(const AuthenticatedHandshakeReply& reply);

HandshakeDecodeResult<HandshakeHello> decodeHello(std::string_view bytes);
HandshakeDecodeResult<HandshakeChallenge> decodeChallenge(std::string_view bytes);
HandshakeDecodeResult<AuthenticatedHandshakeRequest> decodeAuthenticatedRequest(std::string_view bytes);
HandshakeDecodeResult<AuthenticatedHandshakeReply> decodeAuthenticatedReply(std::string_view bytes);

}  // namespace HandshakeCodec
}  // namespace vesk
