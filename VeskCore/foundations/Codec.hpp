#pragma once
// The one generic JSON codec of the system's records.
//
// A record is a plain struct that declares its JSON coding once, as a field
// list, next to its definition:
//
//   struct SnapshotEvidenceReference { std::string schema; std::int64_t payloadByteCount; ... };
//   VESK_FIELDS(SnapshotEvidenceReference, schema, payloadByteCount)
//
// or, where keys differ from member names or fields have defaults or sorting:
//
//   inline auto jsonFields(vesk::json::Tag<Catalog>) {
//       using R = Catalog;
//       return vesk::json::fields(vesk::json::field("schema_version", &R::schemaVersion),
//                                 vesk::json::field("items", &R::items).orDefault({}).sortedOnDecode());
//   }
//
// A record with a private constructor declares `friend struct vesk::json::Access;`
// and its field list as a hidden friend (VESK_FRIEND_FIELDS); a record that
// must hold invariants also declares `std::optional<std::string> jsonDidDecode(T&)`
// (found by argument-dependent look-up), which the decoder calls after the
// fields are read: a message refuses the document as corrupted, so no
// decoded value can skip the record's validation.
//
// VESK_FIELDS checks at compile time that a plain aggregate names every one
// of its members, so a member added later cannot silently go uncoded; a record
// that leaves a member out on purpose uses VESK_PARTIAL_FIELDS instead (with a
// comment saying why). A hand-written field list of an aggregate can ask for
// the same check with VESK_CHECK_ALL_FIELDS(T).
//
// A record coded from several files declares its coder once in its header,
// after the field list, and defines it in its own source, so the coder's
// templates are instantiated there only and every other file just calls it:
//
//   VESK_DECLARE_CODER(SnapshotEvidenceReference)   // header, same namespace
//   VESK_DEFINE_CODER(SnapshotEvidenceReference)    // source, same namespace
//
// Decoding: every non-optional field is a required key (unless it has a
// default), an optional field is absent when its key is missing or null,
// unknown keys are ignored, an enumeration text that is not a raw value is
// corrupted data, integers must be integer tokens that fit the member's type.
//
// Encoding: fields in declaration order (or sorted, by the form), absent
// optionals omitted, dates and byte buffers as the form says.

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/Preprocessor.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk::json {

enum class DateForm { secondsSince2001, internetDateTime };

// How records become text.
struct Form {
    bool sortedKeys;
    bool escapeSlashes;
    DateForm dates;
    // An absent optional is written as a null member instead of being left out.
    bool absentAsNull = false;
    // Integers are written as strings of their decimal digits (no sign, no
    // leading zero) and read back only from such strings.
    bool integersAsText = false;
    // A record is read back only from an object with exactly its keys, each
    // once; with absentAsNull an absent optional must be there as null.
    bool exactMembers = false;
    // Strings written so that the strict reader reads them back unchanged
    // (WriteOptions::strictReadable). Decoding reads either spelling.
    bool strictReadable = false;
};

// Controller–helper messages and files written with default settings: keys in
// declaration order, "/" escaped, dates as seconds since 2001-01-01T00:00:00Z.
inline constexpr Form standardForm{false, true, DateForm::secondsSince2001};
// Hashed records: keys sorted at every depth, "/" plain, dates as ISO-8601 UTC
// text to the second.
inline constexpr Form stableForm{true, false, DateForm::internetDateTime};
// Stored files: the stable form, strict-readable. It differs from the hashed
// form only where a text holds a character that the strict reader refuses raw,
// so the hash of a record never depends on how its file is written.
inline constexpr Form storedForm{true, false, DateForm::internetDateTime, false, false, false, true};

struct EncodeError {
    std::string path;
    std::string message;
    bool operator==(const EncodeError&) const = default;
};

struct DecodeError {
    // valueNotFound: a required key holds null.
    enum class Kind { invalidJSON, keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
    Kind kind;
    std::string path;  // e.g. "events[2].type"; empty for the document itself
    std::string message;
    // One line: the path (when there is one) and the message.
    std::string describe() const;
    bool operator==(const DecodeError&) const = default;
};

// Where in the document a value stands, for error messages. Built on the
// stack while coding; rendered only when an error is reported.
struct PathNode {
    const PathNode* parent = nullptr;
    std::string_view key;
    std::size_t index = 0;
    bool isIndex = false;
};
std::string renderPath(const PathNode* node);

template <class T>
struct Tag {};

// Grants the decoder the default construction of records whose constructors
// are private.
struct Access {
    template <class T>
    static T make() {
        return T{};
    }
};

namespace detail {
template <class M>
struct IsSortableList;
}  // namespace detail

namespace detail {
// A field's default value, when it has one. A union beside a flag rather than
// a std::optional<M>: every member type of every record would otherwise
// instantiate an optional of its own (optionals of optionals and of lists
// among them) for a value few fields have.
template <class M>
class Fallback {
public:
    Fallback() {}
    Fallback(const Fallback& other) : set_(other.set_) {
        if (set_) std::construct_at(&value_, other.value_);
    }
    Fallback& operator=(const Fallback&) = delete;
    ~Fallback() {
        if (set_) std::destroy_at(&value_);
    }
    explicit Fallback(M value) : set_(true) { std::construct_at(&value_, std::move(value)); }

    const M* get() const { return set_ ? &value_ : nullptr; }

private:
    union {
        M value_;
    };
    bool set_ = false;
};
}  // namespace detail

template <class R, class M>
struct Field {
    std::string_view key;
    M R::*member;
    detail::Fallback<M> fallback;  // used when the key is missing or null
    bool sortOnDecode = false;     // sort the decoded list (ascending)

    Field orDefault(M value) const { return Field{key, member, detail::Fallback<M>(std::move(value)), sortOnDecode}; }
    Field sortedOnDecode() const
        requires detail::IsSortableList<M>::value
    {
        Field copy = *this;
        copy.sortOnDecode = true;
        return copy;
    }
};

template <class R, class M>
Field<R, M> field(std::string_view key, M R::*member) {
    return Field<R, M>{key, member, {}, false};
}

// A key that a record's objects carry with one fixed text and that is no
// member of the record (a schema name of a nested object, say): written as
// that text, and a decoded object must hold exactly it.
template <class R>
struct ConstantField {
    std::string_view key;
    std::string_view text;
};

template <class R>
ConstantField<R> constant(std::string_view key, std::string_view text) {
    return ConstantField<R>{key, text};
}

namespace detail {
template <std::size_t I, class F>
struct FieldSlot {
    F field;
};
template <class Indices, class... F>
struct FieldSlots;
template <std::size_t... I, class... F>
struct FieldSlots<std::index_sequence<I...>, F...> : FieldSlot<I, F>... {
    template <class Fn>
    decltype(auto) apply(Fn&& fn) const {
        return fn(static_cast<const FieldSlot<I, F>&>(*this).field...);
    }
};
}  // namespace detail

// A record's fields in declaration order. A flat aggregate rather than a
// std::tuple: every record has a field list type of its own, and a tuple's
// recursive bases and constrained constructors cost the compilers more than
// all the coding the list drives.
template <class... F>
struct FieldList : detail::FieldSlots<std::index_sequence_for<F...>, F...> {
    static constexpr std::size_t size = sizeof...(F);
};

template <class... F>
FieldList<F...> fields(F... f) {
    return FieldList<F...>{{{std::move(f)}...}};
}

template <class T>
concept Record = requires { jsonFields(Tag<T>{}); };

namespace detail {
template <class T>
inline constexpr bool noCoderFor = false;
}  // namespace detail

// Coding of one type: `encode` to a Value and `decode` from one. Specialise it
// for a type whose coding is not a field list.
template <class T>
struct Coder {
    static_assert(detail::noCoderFor<T>,
                  "this type has no JSON coding: declare its field list next to it with VESK_FIELDS(T, members...) "
                  "or jsonFields(vesk::json::Tag<T>), give it a public Fields record and fields() accessor, "
                  "or specialise vesk::json::Coder<T>");
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

DecodeError decodeError(DecodeError::Kind kind, const PathNode* path, std::string message);
DecodeError typeMismatch(const PathNode* path, std::string_view expected, const Value& found);
EncodeError encodeError(const PathNode* path, std::string message);
// The value of a text of decimal digits written as an unsigned 64-bit value is
// written: no sign, no space, no leading zero ("0" alone for zero), in range.
std::optional<std::uint64_t> parseDecimalText(std::string_view text);

template <class T>
concept HasDidDecode = requires(T& value) {
    { jsonDidDecode(value) } -> std::convertible_to<std::optional<std::string>>;
};

// A list (or optional list) whose elements have an order.
template <class M>
struct IsSortableList : std::false_type {};
template <class T>
struct IsSortableList<std::vector<T>> : std::bool_constant<std::totally_ordered<T>> {};
template <class T>
struct IsSortableList<std::optional<std::vector<T>>> : std::bool_constant<std::totally_ordered<T>> {};

template <class M>
void sortIfList(M& value) {
    if constexpr (IsVector<M>::value && IsSortableList<M>::value) {
        std::sort(value.begin(), value.end());
    } else if constexpr (IsOptional<M>::value && IsSortableList<M>::value) {
        if (value) sortIfList(*value);
    }
}

}  // namespace detail

template <>
struct Coder<bool> {
    static Result<Value, EncodeError> encode(bool value, const Form&, const PathNode*) { return Value(value); }
    static Result<bool, DecodeError> decode(const Value& value, const Form&, const PathNode* path) {
        if (const bool* b = value.asBool()) return *b;
        return fail(detail::typeMismatch(path, "a boolean", value));
    }
};

template <class T>
    requires std::integral<T> && (!std::same_as<T, bool>)
struct Coder<T> {
    static Result<Value, EncodeError> encode(T value, const Form& form, const PathNode*) {
        if (form.integersAsText) return Value(std::to_string(value));
        if constexpr (std::is_signed_v<T>) return Value(static_cast<std::int64_t>(value));
        else if (std::in_range<std::int64_t>(value)) return Value(static_cast<std::int64_t>(value));
        else return Value(static_cast<std::uint64_t>(value));
    }
    static Result<T, DecodeError> decode(const Value& value, const Form& form, const PathNode* path) {
        if (form.integersAsText) {
            const std::string* text = value.asString();
            if (text == nullptr) return fail(detail::typeMismatch(path, "a decimal string", value));
            const std::optional<std::uint64_t> parsed = detail::parseDecimalText(*text);
            if (!parsed) return fail(detail::decodeError(DecodeError::Kind::dataCorrupted, path, "expected decimal digits"));
            if (std::in_range<T>(*parsed)) return static_cast<T>(*parsed);
            return fail(detail::decodeError(DecodeError::Kind::typeMismatch, path, "integer out of range"));
        }
        if (const std::int64_t* i = value.asInteger()) {
            if (std::in_range<T>(*i)) return static_cast<T>(*i);
        } else if (const std::uint64_t* u = value.asUnsigned()) {
            if (std::in_range<T>(*u)) return static_cast<T>(*u);
        } else {
            return fail(detail::typeMismatch(path, "an integer", value));
        }
        return fail(detail::decodeError(DecodeError::Kind::typeMismatch, path, "integer out of range"));
    }
};

template <>
struct Coder<double> {
    static Result<Value, EncodeError> encode(double value, const Form&, const PathNode* path);
    static Result<double, DecodeError> decode(const Value& value, const Form&, const PathNode* path);
};

template <>
struct Coder<std::string> {
    static Result<Value, EncodeError> encode(const std::string& value, const Form&, const PathNode*) { return Value(value); }
    static Result<std::string, DecodeError> decode(const Value& value, const Form&, const PathNode* path) {
        if (const std::string* s = value.asString()) return *s;
        return fail(detail::typeMismatch(path, "a string", value));
    }
};

template <>
struct Coder<Date> {
    static Result<Value, EncodeError> encode(Date value, const Form& form, const PathNode* path);
    static Result<Date, DecodeError> decode(const Value& value, const Form& form, const PathNode* path);
};

template <>
struct Coder<Bytes> {
    static Result<Value, EncodeError> encode(const Bytes& value, const Form&, const PathNode*);
    static Result<Bytes, DecodeError> decode(const Value& value, const Form&, const PathNode* path);
};

template <DeclaredEnum E>
struct Coder<E> {
    static Result<Value, EncodeError> encode(E value, const Form&, const PathNode*) {
        return Value(std::string(rawValue(value)));
    }
    static Result<E, DecodeError> decode(const Value& value, const Form&, const PathNode* path) {
        const std::string* s = value.asString();
        if (s == nullptr) return fail(detail::typeMismatch(path, "a string", value));
        if (auto e = enumFromRaw<E>(*s)) return *e;
        return fail(detail::decodeError(DecodeError::Kind::dataCorrupted, path, "invalid enumeration value \"" + *s + "\""));
    }
};

template <class T>
struct Coder<std::optional<T>> {
    static Result<Value, EncodeError> encode(const std::optional<T>& value, const Form& form, const PathNode* path) {
        if (!value) return Value();
        return Coder<T>::encode(*value, form, path);
    }
    static Result<std::optional<T>, DecodeError> decode(const Value& value, const Form& form, const PathNode* path) {
        if (value.isNull()) return std::optional<T>();
        VESK_TRY(T decoded, Coder<T>::decode(value, form, path));
        return std::optional<T>(std::move(decoded));
    }
};

template <class T>
struct Coder<std::vector<T>> {
    static Result<Value, EncodeError> encode(const std::vector<T>& value, const Form& form, const PathNode* path) {
        Array array;
        array.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            const PathNode node{path, {}, i, true};
            VESK_TRY(Value element, Coder<T>::encode(value[i], form, &node));
            array.push_back(std::move(element));
        }
        return Value(std::move(array));
    }
    static Result<std::vector<T>, DecodeError> decode(const Value& value, const Form& form, const PathNode* path) {
        const Array* array = value.asArray();
        if (array == nullptr) return fail(detail::typeMismatch(path, "an array", value));
        std::vector<T> out;
        out.reserve(array->size());
        for (std::size_t i = 0; i < array->size(); ++i) {
            const PathNode node{path, {}, i, true};
            VESK_TRY(T element, Coder<T>::decode((*array)[i], form, &node));
            out.push_back(std::move(element));
        }
        return out;
    }
};

// Dictionaries are written in key order, so equal maps give equal bytes.
template <class T>
struct Coder<std::map<std::string, T>> {
    static Result<Value, EncodeError> encode(const std::map<std::string, T>& value, const Form& form, const PathNode* path) {
        Object object;
        object.reserve(value.size());
        for (const auto& [key, element] : value) {
            const PathNode node{path, key, 0, false};
            VESK_TRY(Value encoded, Coder<T>::encode(element, form, &node));
            object.emplace_back(key, std::move(encoded));
        }
        return Value(std::move(object));
    }
    static Result<std::map<std::string, T>, DecodeError> decode(const Value& value, const Form& form, const PathNode* path) {
        const Object* object = value.asObject();
        if (object == nullptr) return fail(detail::typeMismatch(path, "an object", value));
        std::map<std::string, T> out;
        for (const auto& [key, element] : *object) {
            const PathNode node{path, key, 0, false};
            VESK_TRY(T decoded, Coder<T>::decode(element, form, &node));
            out.insert_or_assign(key, std::move(decoded));
        }
        return out;
    }
};

namespace detail {

// The field-list coder itself; Coder<R> reaches it directly or, for a record
// declared with VESK_DECLARE_CODER, through the record's own source file.
template <class R>
struct RecordCoder {
    static Result<Value, EncodeError> encode(const R& record, const Form& form, const PathNode* path) {
        Object object;
        std::optional<EncodeError> error;
        jsonFields(Tag<R>{}).apply([&](const auto&... f) { (encodeField(record, f, form, path, object, error), ...); });
        if (error) return fail(std::move(*error));
        return Value(std::move(object));
    }

    static Result<R, DecodeError> decode(const Value& value, const Form& form, const PathNode* path) {
        if (value.asObject() == nullptr) return fail(detail::typeMismatch(path, "an object", value));
        if (form.exactMembers) {
            // Every key present and no other: with as many members as keys,
            // no member can repeat.
            const auto keys = jsonFields(Tag<R>{});
            const bool exact = value.asObject()->size() == keys.size &&
                               keys.apply([&](const auto&... f) { return (... && (value.find(f.key) != nullptr)); });
            if (!exact)
                return fail(detail::decodeError(DecodeError::Kind::dataCorrupted, path, "the object's keys are not exactly the record's"));
        }
        R record = Access::make<R>();
        std::optional<DecodeError> error;
        jsonFields(Tag<R>{}).apply([&](const auto&... f) { (decodeField(record, f, value, form, path, error), ...); });
        if (error) return fail(std::move(*error));
        if constexpr (detail::HasDidDecode<R>) {
            if (std::optional<std::string> refusal = jsonDidDecode(record))
                return fail(detail::decodeError(DecodeError::Kind::dataCorrupted, path, std::move(*refusal)));
        }
        return record;
    }

private:
    template <class M>
    static void encodeField(const R& record, const Field<R, M>& f, const Form& form, const PathNode* path, Object& object,
                            std::optional<EncodeError>& error) {
        if (error) return;
        const M& member = record.*(f.member);
        if constexpr (detail::IsOptional<M>::value) {
            if (!member) {
                if (form.absentAsNull) object.emplace_back(std::string(f.key), Value());
                return;
            }
        }
        const PathNode node{path, f.key, 0, false};
        auto encoded = Coder<M>::encode(member, form, &node);
        if (!encoded) {
            error = std::move(encoded).error();
            return;
        }
        object.emplace_back(std::string(f.key), std::move(encoded).value());
    }

    static void encodeField(const R&, const ConstantField<R>& f, const Form&, const PathNode*, Object& object,
                            std::optional<EncodeError>& error) {
        if (!error) object.emplace_back(std::string(f.key), Value(std::string(f.text)));
    }

    static void decodeField(R&, const ConstantField<R>& f, const Value& value, const Form&, const PathNode* path,
                            std::optional<DecodeError>& error) {
        if (error) return;
        const PathNode node{path, f.key, 0, false};
        const Value* member = value.find(f.key);
        if (member == nullptr || member->asString() == nullptr || *member->asString() != f.text)
            error = detail::decodeError(DecodeError::Kind::dataCorrupted, &node, "expected \"" + std::string(f.text) + "\"");
    }

    template <class M>
    static void decodeField(R& record, const Field<R, M>& f, const Value& value, const Form& form, const PathNode* path,
                            std::optional<DecodeError>& error) {
        if (error) return;
        const PathNode node{path, f.key, 0, false};
        const Value* member = value.find(f.key);
        M& target = record.*(f.member);
        if (member == nullptr && form.absentAsNull && form.exactMembers) {
            error = detail::decodeError(DecodeError::Kind::keyNotFound, &node, "missing key");
            return;
        }
        if (member == nullptr || member->isNull()) {
            if (const M* fallback = f.fallback.get()) {
                target = *fallback;
            } else if constexpr (detail::IsOptional<M>::value) {
                target = std::nullopt;
            } else if (member == nullptr) {
                error = detail::decodeError(DecodeError::Kind::keyNotFound, &node, "missing key");
            } else {
                error = detail::decodeError(DecodeError::Kind::valueNotFound, &node, "missing value");
            }
            return;
        }
        auto decoded = Coder<M>::decode(*member, form, &node);
        if (!decoded) {
            error = std::move(decoded).error();
            return;
        }
        target = std::move(decoded).value();
        if (f.sortOnDecode) detail::sortIfList(target);
    }
};

template <class R>
concept CodedOutOfLine = requires(const R& record, const Value& value, const Form& form, const PathNode* path) {
    { jsonEncodeRecord(Tag<R>{}, record, form, path) } -> std::same_as<Result<Value, EncodeError>>;
    { jsonDecodeRecord(Tag<R>{}, value, form, path) } -> std::same_as<Result<R, DecodeError>>;
};

// Aggregate member counting: R{any...} with n initialisers compiles exactly
// when R has at least n members (C++20 aggregates, no base classes).
template <std::size_t>
struct AnyMember {
    // Named in unevaluated checks only; a body keeps clang from refusing the
    // use with types of file-local records.
    template <class T>
    operator T() const {
        std::abort();
    }
};

template <class R, std::size_t... I>
constexpr bool initialisableWith(std::index_sequence<I...>) {
    return requires { R{AnyMember<I>{}...}; };
}

template <class R, std::size_t N>
constexpr bool hasExactlyMembers() {
    return initialisableWith<R>(std::make_index_sequence<N>{}) && !initialisableWith<R>(std::make_index_sequence<N + 1>{});
}

// Whether the field list of R names as many fields as R has members; records
// that are not aggregates (constructors, private members) are not checked.
template <class R>
constexpr bool listsEveryMember() {
    if constexpr (std::is_aggregate_v<R>) {
        return hasExactlyMembers<R, decltype(jsonFields(Tag<R>{}))::size>();
    } else {
        return true;
    }
}

}  // namespace detail

template <Record R>
struct Coder<R> {
    static Result<Value, EncodeError> encode(const R& record, const Form& form, const PathNode* path) {
        if constexpr (detail::CodedOutOfLine<R>) {
            return jsonEncodeRecord(Tag<R>{}, record, form, path);
        } else {
            return detail::RecordCoder<R>::encode(record, form, path);
        }
    }
    static Result<R, DecodeError> decode(const Value& value, const Form& form, const PathNode* path) {
        if constexpr (detail::CodedOutOfLine<R>) {
            return jsonDecodeRecord(Tag<R>{}, value, form, path);
        } else {
            return detail::RecordCoder<R>::decode(value, form, path);
        }
    }
};

// A record that keeps its fields behind accessors and builds itself from a
// public `Fields` record (sorting or checking them as it does) is coded as its
// `Fields`. Decoding builds it with `T(Fields)`, or, when the record declares
// `jsonFromFields(Tag<T>, T::Fields&&)` (found by argument-dependent look-up),
// through that: it returns the record, or a `Result<T, std::string>` whose
// message refuses the document as corrupted.
template <class T>
concept FieldsRecord = !Record<T> && requires(const T& value) {
    typename T::Fields;
    { value.fields() } -> std::convertible_to<const typename T::Fields&>;
};

template <FieldsRecord T>
struct Coder<T> {
    using Fields = typename T::Fields;
    static Result<Value, EncodeError> encode(const T& value, const Form& form, const PathNode* path) {
        return Coder<Fields>::encode(value.fields(), form, path);
    }
    static Result<T, DecodeError> decode(const Value& value, const Form& form, const PathNode* path) {
        VESK_TRY(Fields decoded, Coder<Fields>::decode(value, form, path));
        if constexpr (requires { { jsonFromFields(Tag<T>{}, std::move(decoded)) } -> std::same_as<T>; }) {
            return jsonFromFields(Tag<T>{}, std::move(decoded));
        } else if constexpr (requires { jsonFromFields(Tag<T>{}, std::move(decoded)); }) {
            Result<T, std::string> built = jsonFromFields(Tag<T>{}, std::move(decoded));
            if (!built) return fail(detail::decodeError(DecodeError::Kind::dataCorrupted, path, std::move(built).error()));
            return std::move(built).value();
        } else {
            return T(std::move(decoded));
        }
    }
};

template <class T>
Result<Value, EncodeError> toValue(const T& value, const Form& form = standardForm) {
    return Coder<T>::encode(value, form, nullptr);
}

template <class T>
Result<T, DecodeError> fromValue(const Value& value, const Form& form = standardForm) {
    return Coder<T>::decode(value, form, nullptr);
}

// The record's JSON text in the given form.
template <class T>
Result<std::string, EncodeError> encode(const T& value, const Form& form = standardForm) {
    VESK_TRY(Value tree, toValue(value, form));
    return write(tree, WriteOptions{form.sortedKeys, form.escapeSlashes, form.strictReadable});
}

// Parses and decodes one document; text that is not JSON fails as invalidJSON.
Result<Value, DecodeError> parseDocument(std::string_view text);

template <class T>
Result<T, DecodeError> decode(std::string_view text, const Form& form = standardForm) {
    VESK_TRY(Value tree, parseDocument(text));
    return fromValue<T>(tree, form);
}

}  // namespace vesk::json

#define VESK_JSON_FIELD_(R, member) ::vesk::json::field(#member, &R::member)

// The field list of a record whose keys are its member names, checked to name
// every member of an aggregate.
#define VESK_FIELDS(R, ...)          \
    VESK_PARTIAL_FIELDS(R, __VA_ARGS__) \
    VESK_CHECK_ALL_FIELDS(R)

// The same without the check, for a record that leaves members out on purpose.
#define VESK_PARTIAL_FIELDS(R, ...)                                                    \
    [[maybe_unused]] inline auto jsonFields(::vesk::json::Tag<R>) {                     \
        return ::vesk::json::fields(VESK_PP_FOR_EACH_(VESK_JSON_FIELD_, R, __VA_ARGS__)); \
    }

// Fails the build when the field list of the aggregate R names fewer fields
// than R has members.
#define VESK_CHECK_ALL_FIELDS(R)                                                                  \
    static_assert(::vesk::json::detail::listsEveryMember<R>(),                                    \
                  "the field list of " #R " does not name every member: add the missing ones, or " \
                  "use VESK_PARTIAL_FIELDS with a comment saying why a member is not coded");

// The same, written inside the record (for records with private members).
#define VESK_FRIEND_FIELDS(R, ...)                                                     \
    friend auto jsonFields(::vesk::json::Tag<R>) {                                     \
        return ::vesk::json::fields(VESK_PP_FOR_EACH_(VESK_JSON_FIELD_, R, __VA_ARGS__)); \
    }                                                                                  \
    friend struct ::vesk::json::Access

// Declares the coder of R (in R's namespace, after its field list) for
// VESK_DEFINE_CODER to define in one source file.
#define VESK_DECLARE_CODER(R)                                                                          \
    ::vesk::Result<::vesk::json::Value, ::vesk::json::EncodeError> jsonEncodeRecord(                    \
        ::vesk::json::Tag<R>, const R& record, const ::vesk::json::Form& form,                          \
        const ::vesk::json::PathNode* path);                                                            \
    ::vesk::Result<R, ::vesk::json::DecodeError> jsonDecodeRecord(                                      \
        ::vesk::json::Tag<R>, const ::vesk::json::Value& value, const ::vesk::json::Form& form,         \
        const ::vesk::json::PathNode* path);

#define VESK_DEFINE_CODER(R)                                                                           \
    ::vesk::Result<::vesk::json::Value, ::vesk::json::EncodeError> jsonEncodeRecord(                    \
        ::vesk::json::Tag<R>, const R& record, const ::vesk::json::Form& form,                          \
        const ::vesk::json::PathNode* path) {                                                           \
        return ::vesk::json::detail::RecordCoder<R>::encode(record, form, path);                        \
    }                                                                                                   \
    ::vesk::Result<R, ::vesk::json::DecodeError> jsonDecodeRecord(                                      \
        ::vesk::json::Tag<R>, const ::vesk::json::Value& value, const ::vesk::json::Form& form,         \
        const ::vesk::json::PathNode* path) {                                                           \
        return ::vesk::json::detail::RecordCoder<R>::decode(value, form, path);                         \
    }
