#pragma once
// A property-list value tree and its reader for the XML encoding, the form in
// which the system's tools (ioreg -a, plutil) write property lists.
//
// The reader accepts the XML property-list vocabulary (plist, dict, key,
// array, string, integer, real, true, false, data, date) with an optional XML
// declaration, DOCTYPE, comments and CDATA sections. Only the five predefined
// entities and numeric character references are expanded; a DOCTYPE with an
// internal subset is refused, so no document can define entities or fetch
// anything. Nesting, size and value count are bounded, so any input bytes
// are read in time proportional to their length.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

VESK_ENUM(PropertyListKind, dictionary, array, string, integer, real, boolean, data, date)

VESK_ENUM_RAW(PropertyListErrorCode,
              (tooLarge, "too_large"),
              (notUTF8, "not_utf8"),
              (malformedXML, "malformed_xml"),
              (unsupportedMarkup, "unsupported_markup"),
              (invalidValue, "invalid_value"),
              (nestingTooDeep, "nesting_too_deep"),
              (tooManyValues, "too_many_values"))

struct PropertyListError {
    PropertyListErrorCode code;
    std::size_t line = 0;  // 1-based line of the document where reading stopped
    std::string message;
    // One line: the code, the line number and the message.
    std::string describe() const;
    bool operator==(const PropertyListError&) const = default;
};

struct PropertyListLimits {
    std::size_t maximumBytes = 64u << 20;
    // Each dict or array opens one level; an IORegistry dump of a deep USB
    // chain needs well under a hundred.
    std::size_t maximumDepth = 256;
    std::size_t maximumValues = 2'000'000;
};

class PropertyList {
public:
    // A property-list integer: the format holds values from -2^63 to 2^64-1.
    struct Integer {
        bool negative = false;
        std::uint64_t magnitude = 0;
        // The value as a signed 64-bit integer, or none when it does not fit.
        std::optional<std::int64_t> int64() const;
        bool operator==(const Integer&) const = default;
    };
    struct Entry;
    // Entries sorted by key; keys are unique.
    struct Dictionary {
        std::vector<Entry> entries;
        // The value under `key`, or nullptr.
        const PropertyList* find(std::string_view key) const;
        friend bool operator==(const Dictionary&, const Dictionary&);
    };
    using Array = std::vector<PropertyList>;

    // An empty dictionary.
    PropertyList();
    PropertyList(Dictionary value);
    PropertyList(Array value);
    PropertyList(std::string value);
    PropertyList(Integer value);
    PropertyList(double value);
    PropertyList(bool value);
    PropertyList(Bytes value);
    PropertyList(Date value);

    // Reads one XML property-list document; any other encoding is refused.
    static Result<PropertyList, PropertyListError> readXML(std::span<const std::uint8_t> bytes,
                                                           const PropertyListLimits& limits = {});
    static Result<PropertyList, PropertyListError> readXML(std::string_view text, const PropertyListLimits& limits = {});

    PropertyListKind kind() const { return static_cast<PropertyListKind>(storage_.index()); }

    // Typed access; each returns nullptr when the value is of another kind.
    const Dictionary* asDictionary() const { return std::get_if<Dictionary>(&storage_); }
    const Array* asArray() const { return std::get_if<Array>(&storage_); }
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    const Integer* asInteger() const { return std::get_if<Integer>(&storage_); }
    const double* asReal() const { return std::get_if<double>(&storage_); }
    const bool* asBoolean() const { return std::get_if<bool>(&storage_); }
    const Bytes* asData() const { return std::get_if<Bytes>(&storage_); }
    const Date* asDate() const { return std::get_if<Date>(&storage_); }

    // The value under `key` when this is a dictionary, else nullptr.
    const PropertyList* find(std::string_view key) const;

    friend bool operator==(const PropertyList&, const PropertyList&);

private:
    // Alternatives in the order of PropertyListKind.
    std::variant<Dictionary, Array, std::string, Integer, double, bool, Bytes, Date> storage_;
};

struct PropertyList::Entry {
    std::string key;
    PropertyList value;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Defined here, where every alternative of the storage is complete.
inline PropertyList::PropertyList() : storage_(Dictionary{}) {}
inline PropertyList::PropertyList(Dictionary value) : storage_(std::move(value)) {}
inline PropertyList::PropertyList(Array value) : storage_(std::move(value)) {}
inline PropertyList::PropertyList(std::string value) : storage_(std::move(value)) {}
inline PropertyList::PropertyList(Integer value) : storage_(value) {}
inline PropertyList::PropertyList(double value) : storage_(value) {}
inline PropertyList::PropertyList(bool value) : storage_(value) {}
inline PropertyList::PropertyList(Bytes value) : storage_(std::move(value)) {}
inline PropertyList::PropertyList(Date value) : storage_(value) {}

}  // namespace vesk
