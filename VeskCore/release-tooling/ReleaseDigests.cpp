/*
 * Reduces a list of fields to one digest, either by framing each field with its length or by
 * joining them around a separator.
 */
#include "VeskCore/release-tooling/ReleaseDigests.hpp"

#include "VeskCore/foundations/LengthFraming.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk::release {

std::string lengthFramedSHA256(std::span<const std::string_view> fields) {
    LengthFraming framing;
    for (const auto field : fields) framing.field(field);
    return framing.sha256Hex();
}

std::string lengthFramedSHA256(std::span<const std::string> fields) {
    LengthFraming framing;
    for (const auto& field : fields) framing.field(field);
    return framing.sha256Hex();
}

std::string unitSeparatedSHA256(std::span<const std::string> fields) {
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Separators stand only between fields: {"a", "", "b"} gives two in a row, while {} and
        // {""} both join to the empty string.
        if (i > 0) joined.push_back('\x1f');
        joined.append(fields[i]);
    }
    return StableHash::hashString(joined);
}

}  // namespace vesk::release
