#pragma once
// The JSON form shared by a request's binding and its payload: an object
// {"kind": tag, "value": record}, "kind" first, where the tag is the raw value
// of the case of `Kind` at the record's position in the variant. Also the key
// sets that strict decoding compares objects against, read from the records'
// own field lists so that no key is written down twice.

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/wire-protocol/HelperWireProtocolError.hpp"

namespace vesk {

// A tagged value that could not be read: its tag (a protocol error), or its
// record (the codec's error, unchanged).
using HelperWireValueDecodeError = std::variant<HelperWireProtocolError, json::DecodeError>;

namespace wire {

using KeySet = std::vector<std::string_view>;

// The JSON keys of a record, in declaration order.
template <json::Record R>
KeySet recordKeys() {
    return jsonFields(json::Tag<R>{}).apply([](const auto&... f) { return KeySet{f.key...}; });
}

inline constexpr std::string_view kindKey = "kind";
inline constexpr std::string_view valueKey = "value";

template <DeclaredEnum Kind, class Variant>
struct Tagged {
    static constexpr auto kinds = allCases<Kind>();
    static_assert(kinds.size() == std::variant_size_v<Variant>, "one record per kind, in the kind's order");

    static Kind kindOf(const Variant& value) { return kinds[value.index()]; }

    // The position of a tag, or none.
    static std::optional<std::size_t> indexOf(std::string_view tag) {
        for (std::size_t i = 0; i < kinds.size(); ++i)
            if (rawValue(kinds[i]) == tag) return i;
        return std::nullopt;
    }

    // The record keys of the kind a tag names, or none for an unknown tag.
    static std::optional<KeySet> valueKeys(std::string_view tag) {
        const auto index = indexOf(tag);
        if (!index) return std::nullopt;
        return keysAt(*index, std::make_index_sequence<kinds.size()>{});
    }

    static Result<json::Value, json::EncodeError> encode(const Variant& value, const json::Form& form,
                                                         const json::PathNode* path) {
        return std::visit(
            [&](const auto& record) -> Result<json::Value, json::EncodeError> {
                const json::PathNode node{path, valueKey, 0, false};
                VESK_TRY(json::Value encoded, json::Coder<std::decay_t<decltype(record)>>::encode(record, form, &node));
                return json::Value(json::Object{{std::string(kindKey), json::Value(std::string(rawValue(kindOf(value))))},
                                                {std::string(valueKey), std::move(encoded)}});
            },
            value);
    }

    // Reads "kind" (any fault of it is `tagError`), then "value" as that
    // kind's record; other keys are not looked at.
    static Result<Variant, HelperWireValueDecodeError> decode(const json::Value& value, HelperWireProtocolError tagError,
                                                             const json::Form& form, const json::PathNode* path) {
        const json::Value* kind = value.find(kindKey);
        const std::string* tag = kind != nullptr ? kind->asString() : nullptr;
        const auto index = tag != nullptr ? indexOf(*tag) : std::nullopt;
        if (!index) return fail(tagError);
        const json::PathNode node{path, valueKey, 0, false};
        const json::Value* record = value.find(valueKey);
        if (record == nullptr)
            return fail(json::detail::decodeError(json::DecodeError::Kind::keyNotFound, &node, "missing key"));
        return decodeAt(*index, *record, form, &node, std::make_index_sequence<kinds.size()>{});
    }

private:
    template <std::size_t... I>
    static KeySet keysAt(std::size_t index, std::index_sequence<I...>) {
        KeySet keys;
        ((I == index ? (void)(keys = recordKeys<std::variant_alternative_t<I, Variant>>()) : (void)0), ...);
        return keys;
    }

    template <std::size_t... I>
    static Result<Variant, HelperWireValueDecodeError> decodeAt(std::size_t index, const json::Value& record,
                                                                const json::Form& form, const json::PathNode* path,
                                                                std::index_sequence<I...>) {
        std::optional<Result<Variant, HelperWireValueDecodeError>> result;
        ((I == index ? (void)(result.emplace(decodeOne<I>(record, form, path))) : (void)0), ...);
        return std::move(*result);
    }

    template <std::size_t I>
    static Result<Variant, HelperWireValueDecodeError> decodeOne(const json::Value& record, const json::Form& form,
                                                                 const json::PathNode* path) {
        using R = std::variant_alternative_t<I, Variant>;
        auto decoded = json::Coder<R>::decode(record, form, path);
        if (!decoded) return fail(std::move(decoded).error());
        return Variant(std::in_place_index<I>, std::move(decoded).value());
    }
};

}  // namespace wire
}  // namespace vesk
