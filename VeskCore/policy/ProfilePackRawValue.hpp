#pragma once
// The plain tree that the strict document reader hands out: every node is
// owned by the tree, nothing refers back into the source text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vesk {

struct ProfilePackRawMappingEntry;

class ProfilePackRawValue {
public:
    // Cases in their declared order.
    enum class Kind { string, integer, boolean, sequence, mapping, null };
    using Sequence = std::vector<ProfilePackRawValue>;
    // Entries sorted by key (see ProfilePackSourceDecoder).
    using Mapping = std::vector<ProfilePackRawMappingEntry>;

    // The factories are defined below, once the entry type is complete.
    ProfilePackRawValue();  // null
    static ProfilePackRawValue string(std::string text);
    static ProfilePackRawValue integer(std::int64_t value);
    static ProfilePackRawValue boolean(bool flag);
    static ProfilePackRawValue sequence(Sequence items);
    static ProfilePackRawValue mapping(Mapping entries);
    static ProfilePackRawValue null();

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // Typed access; each returns nullptr when the value is of another case.
    const std::string* asString() const { return std::get_if<0>(&storage_); }
    const std::int64_t* asInteger() const { return std::get_if<1>(&storage_); }
    const bool* asBoolean() const { return std::get_if<2>(&storage_); }
    const Sequence* asSequence() const { return std::get_if<3>(&storage_); }
    const Mapping* asMapping() const { return std::get_if<4>(&storage_); }

    // The value of the first entry whose key is exactly `key`, or nullptr
    // (also for a value that is not a mapping).
    const ProfilePackRawValue* find(std::string_view key) const;

    bool operator==(const ProfilePackRawValue& other) const;

private:
    using Storage = std::variant<std::string, std::int64_t, bool, Sequence, Mapping, std::monostate>;
    // The factories build their case in place: readers make a value for every
    // node of a document.
    template <std::size_t Case, class Payload>
    ProfilePackRawValue(std::in_place_index_t<Case> which, Payload&& payload)
        : storage_(which, std::forward<Payload>(payload)) {}
    Storage storage_;
};

struct ProfilePackRawMappingEntry {
    std::string key;
    ProfilePackRawValue value;

    bool operator==(const ProfilePackRawMappingEntry&) const = default;
};

inline ProfilePackRawValue::ProfilePackRawValue() : storage_(std::in_place_index<5>) {}
inline ProfilePackRawValue ProfilePackRawValue::string(std::string text) {
    return ProfilePackRawValue(std::in_place_index<0>, std::move(text));
}
inline ProfilePackRawValue ProfilePackRawValue::integer(std::int64_t value) {
    return ProfilePackRawValue(std::in_place_index<1>, value);
}
inline ProfilePackRawValue ProfilePackRawValue::boolean(bool flag) {
    return ProfilePackRawValue(std::in_place_index<2>, flag);
}
inline ProfilePackRawValue ProfilePackRawValue::sequence(Sequence items) {
    return ProfilePackRawValue(std::in_place_index<3>, std::move(items));
}
inline ProfilePackRawValue ProfilePackRawValue::mapping(Mapping entries) {
    return ProfilePackRawValue(std::in_place_index<4>, std::move(entries));
}
inline ProfilePackRawValue ProfilePackRawValue::null() { return ProfilePackRawValue(); }

inline bool ProfilePackRawValue::operator==(const ProfilePackRawValue& other) const { return storage_ == other.storage_; }

}  // namespace vesk
