// The canonical writer's round trip: any JSON value that the canonical model
// can hold renders to text that a standard parser reads back as the same
// value, and rendering that again gives the same bytes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/signed-profiles/JCSValue.hpp"

using vesk::SignedProfilePack::JCSValue;
namespace json = vesk::json;

namespace {

// The canonical value of a parsed value; none for null, fractions and
// integers beyond 64 signed bits, which the model does not have.
std::optional<JCSValue> canonical(const json::Value& value) {
    if (const std::string* text = value.asString()) return JCSValue(*text);
    if (const std::int64_t* integer = value.asInteger()) return JCSValue(*integer);
    if (const bool* flag = value.asBool()) return JCSValue(*flag);
    if (const json::Array* array = value.asArray()) {
        JCSValue::Array elements;
        for (const json::Value& element : *array) {
            auto converted = canonical(element);
            if (!converted) return std::nullopt;
            elements.push_back(std::move(*converted));
        }
        return JCSValue(std::move(elements));
    }
    if (const json::Object* object = value.asObject()) {
        JCSValue result = JCSValue::object();
        for (const auto& [key, member] : *object) {
            auto converted = canonical(member);
            if (!converted) return std::nullopt;
            result.set(key, std::move(*converted));
        }
        return result;
    }
    return std::nullopt;
}

[[noreturn]] void failure(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    const std::optional<JCSValue> value = canonical(*parsed);
    if (!value) return 0;
    const std::string text = value->serialized();
    auto reparsed = json::parse(text);
    if (!reparsed) failure("canonical text does not parse");
    const std::optional<JCSValue> again = canonical(*reparsed);
    if (!again || !(*again == *value)) failure("canonical text reads back as another value");
    if (again->serialized() != text) failure("canonical text is not stable");
    return 0;
}
