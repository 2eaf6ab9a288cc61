#include "VeskCore/wire-protocol/WireStrictDocument.hpp"

#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace vesk::wire {

Result<json::Value, HelperWireDecodeError> readObject(std::string_view bytes) {
    // The strict reader only screens: its tree is not the one decoded, but
    // whatever it refuses never reaches the parser.
    auto screened = ProfilePackSourceDecoder::decode(bytes, ProfilePackSourceFormat::json);
    if (!screened)
        return fail(screened.error() == ProfilePackSourceError::duplicateMappingKey ? HelperWireProtocolError::duplicateField
                                                                                     : HelperWireProtocolError::invalidPayload);
    auto parsed = json::parse(bytes);
    if (!parsed) return fail(std::move(parsed).error());
    // Peers parse only an object or an array at the top level: a bare scalar
    // is a parse failure there, not a malformed request.
    if (parsed->asObject() != nullptr) return std::move(parsed).value();
    if (parsed->asArray() != nullptr) return fail(HelperWireProtocolError::invalidPayload);
    return fail(json::ParseError{"the top-level value is neither an object nor an array"});
}

std::string writeReadable(const json::Value& document) {
    return json::write(document, json::WriteOptions{false, false, true});
}

}  // namespace vesk::wire
