#pragma once
// What the wire protocol's strict decoders share: screening the bytes with the
// system's strict reader, parsing them as an object, comparing key sets, and
// writing documents back into bytes that the same reader accepts.

#include <string>
#include <string_view>
#include <variant>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/wire-protocol/HelperWireProtocolError.hpp"
#include "VeskCore/wire-protocol/WireTaggedValue.hpp"

namespace vesk {

// Strict decoding refuses a document with a protocol error, with the JSON
// parser's own error (a top-level scalar), or with the codec's decoding error
// (a value of the wrong type, an unknown name, an integer out of range).
using HelperWireDecodeError = std::variant<HelperWireProtocolError, json::ParseError, json::DecodeError>;

namespace wire {

// The strict reader's verdict (a repeated key at any depth is duplicateField,
// every other refusal invalidPayload), then the parsed document, which must
// be an object (an array is invalidPayload, a bare scalar the parser's error).
Result<json::Value, HelperWireDecodeError> readObject(std::string_view bytes);

// Compact JSON in declaration order that the strict reader reads back to the
// same tree: "/" plain, strict-readable (json::WriteOptions), every other
// non-ASCII character as UTF-8.
std::string writeReadable(const json::Value& document);

}  // namespace wire
}  // namespace vesk
