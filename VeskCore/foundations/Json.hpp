#pragma once
// The system's JSON value, its parser and its writer. This is the only place
// that knows JSON text; records reach it through the codec (Codec.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeskCore/foundations/Result.hpp"

namespace vesk::json {

class Value;
using Array = std::vector<Value>;
// Members in document (or declaration) order; a key may repeat in parsed text,
// and look-ups then take the last occurrence, as the typed decoders of the
// system's peers do.
using Object = std::vector<std::pair<std::string, Value>>;

// One JSON value: a kind and a union of the kinds' contents rather than a
// std::variant, whose eight alternatives every file that copies, compares or
// destroys a value would instantiate again; those operations are defined once,
// in Json.cpp.
class Value {
public:
    enum class Kind { null, boolean, integer, unsignedInteger, floating, string, array, object };

    Value() noexcept {}
    Value(std::nullptr_t) noexcept {}
    Value(bool b) noexcept : kind_(Kind::boolean), boolean_(b) {}
    Value(std::int64_t i) noexcept : kind_(Kind::integer), integer_(i) {}
    Value(std::uint64_t u) noexcept : kind_(Kind::unsignedInteger), unsigned_(u) {}
    Value(double d) noexcept : kind_(Kind::floating), floating_(d) {}
    Value(std::string s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);
    Value(const Value& other);
    // Moves and destruction of scalars, the most frequent, stay inline.
    Value(Value&& other) noexcept : kind_(other.kind_) {
        switch (kind_) {
            case Kind::null: break;
            case Kind::boolean: boolean_ = other.boolean_; break;
            case Kind::integer: integer_ = other.integer_; break;
            case Kind::unsignedInteger: unsigned_ = other.unsigned_; break;
            case Kind::floating: floating_ = other.floating_; break;
            default: kind_ = Kind::null; moveContents(std::move(other)); break;
        }
    }
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value() {
        if (kind_ >= Kind::string) destroy();
    }

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::null; }

    // Typed access; each returns nullptr when the value is of another kind.
    const bool* asBool() const { return kind_ == Kind::boolean ? &boolean_ : nullptr; }
    const std::int64_t* asInteger() const { return kind_ == Kind::integer ? &integer_ : nullptr; }
    const std::uint64_t* asUnsigned() const { return kind_ == Kind::unsignedInteger ? &unsigned_ : nullptr; }
    const double* asDouble() const { return kind_ == Kind::floating ? &floating_ : nullptr; }
    const std::string* asString() const { return kind_ == Kind::string ? &string_ : nullptr; }
    const Array* asArray() const { return kind_ == Kind::array ? &array_ : nullptr; }
    const Object* asObject() const { return kind_ == Kind::object ? &object_ : nullptr; }
    Array* asArray() { return kind_ == Kind::array ? &array_ : nullptr; }
    Object* asObject() { return kind_ == Kind::object ? &object_ : nullptr; }

    // The member named `key` of an object (its last occurrence), or nullptr.
    const Value* find(std::string_view key) const;

    // Equal kinds and equal contents (a NaN equals nothing).
    bool operator==(const Value& other) const;

private:
    // Builds this value's contents as a copy (or the moved contents) of other's.
    template <class Other>
    void construct(Other&& other);
    // Moves the contents of a string, array or object in.
    void moveContents(Value&& other) noexcept;
    void destroy() noexcept;

    Kind kind_ = Kind::null;
    union {
        bool boolean_;
        std::int64_t integer_;
        std::uint64_t unsigned_;
        double floating_;
        std::string string_;
        Array array_;
        Object object_;
    };
};

// A short name of a kind for error messages ("a string", "an object", ...).
std::string_view describeKind(Value::Kind kind);

// Documents nested deeper than this are refused, so that no untrusted text can
// exhaust the stack.
inline constexpr int maximumNestingDepth = 512;

struct ParseError {
    std::string message;
    bool operator==(const ParseError&) const = default;
};

// Parses one JSON document (RFC 8259, UTF-8, no trailing content).
Result<Value, ParseError> parse(std::string_view text);

// A string token of a JSON text: the offsets of its opening and closing quote.
struct StringToken {
    std::size_t open;
    std::size_t close;
};

// The first string token that opens at or after `from` (which lies outside
// any string), found as the parser finds it: a quote opens it, and inside it
// a backslash takes the next character with it. None when no quote follows
// or the string is never closed. For a text the parser refuses, the tokens
// may differ from anything it read.
std::optional<StringToken> findStringToken(std::string_view text, std::size_t from);

// The parse of one document as events in document order, for a reader that
// builds a tree of its own. Each event returns whether to go on; a false
// stops the parse, which then fails.
class ParseEvents {
public:
    virtual ~ParseEvents() = default;
    virtual bool null() = 0;
    virtual bool boolean(bool value) = 0;
    // A number with no fraction or exponent, within 64 signed bits.
    virtual bool integer(std::int64_t value) = 0;
    // A number with no fraction or exponent above the signed range.
    virtual bool unsignedInteger(std::uint64_t value) = 0;
    // Any other number, finite; `text` is the number as the document writes it.
    virtual bool floating(double value, std::string_view text) = 0;
    // A string, unescaped; the reader may move it away.
    virtual bool string(std::string& text) = 0;
    // The key of the object member whose value comes next, unescaped; the
    // reader may move it away.
    virtual bool key(std::string& text) = 0;
    virtual bool startObject() = 0;
    virtual bool endObject() = 0;
    virtual bool startArray() = 0;
    virtual bool endArray() = 0;
};

// Parses as parse() does (the same documents accepted, the same errors),
// handing the document to `events` instead of building a Value; a stop by
// `events` is an error of its own.
Result<void, ParseError> parseEvents(std::string_view text, ParseEvents& events);

struct WriteOptions {
    bool sortedKeys = false;    // keys of every object in ascending byte order
    bool escapeSlashes = true;  // "/" written as "\/"
    // Text that the system's strict reader reads back to the same tree: the
    // characters that it refuses raw or takes for line breaks (U+007F to
    // U+009F, U+2028, U+2029, U+FFFE, U+FFFF) written as \u escapes. Every
    // file that the strict reader reads, and every wire message, is written so.
    bool strictReadable = false;
};

// Compact JSON text: no whitespace between tokens, non-ASCII characters as
// UTF-8, shortest round-trip form for floating-point numbers. Non-finite
// numbers are never stored in a Value by the codec.
std::string write(const Value& value, const WriteOptions& options);

}  // namespace vesk::json
