#include "VeskCore/wire-protocol/WireStrictDocument.hpp"

#include <algorithm>

#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace vesk::wire {

bool hasExactKeys(const json::Object& object, const KeySet& keys) {
    const auto known = [&](std::string_view key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); };
    const auto present = [&](std::string_view key) {
        return std::any_of(object.begin(), object.end(), [&](const auto& member) { return member.first == key; });
    };
    return std::all_of(object.begin(), object.end(), [&](const auto& member) { return known(member.first); }) &&
           std::all_of(keys.begin(), keys.end(), present);
}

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
    const std::string text = json::write(document, json::WriteOptions{false, false});
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned codePoint) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(codePoint >> shift) & 0xF]);
    };
    // The characters to escape can only stand inside strings, and the lead
    // bytes matched here never occur inside another character's encoding.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
        const unsigned c = byte(i);
        if (c == 0x7F) {
            escape(0x7F);
        } else if (c == 0xC2 && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x9F) {
            escape(byte(i + 1));
            i += 1;
        } else if (c == 0xE2 && byte(i + 1) == 0x80 && (byte(i + 2) == 0xA8 || byte(i + 2) == 0xA9)) {
            escape(0x2000 | (byte(i + 2) - 0xA8 + 0x28));
            i += 2;
        } else if (c == 0xEF && byte(i + 1) == 0xBF && (byte(i + 2) == 0xBE || byte(i + 2) == 0xBF)) {
            escape(0xFF00 | (byte(i + 2) - 0xBE + 0xFE));
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace vesk::wire
