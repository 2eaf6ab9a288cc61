#include "VeskCore/foundations/Json.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesk::json {

// Builds this value's contents as other's: copied from an lvalue, moved from
// an rvalue (which keeps its kind, with moved-from contents).
template <class Other>
void Value::construct(Other&& other) {
    switch (other.kind_) {
        case Kind::null: break;
        case Kind::boolean: boolean_ = other.boolean_; break;
        case Kind::integer: integer_ = other.integer_; break;
        case Kind::unsignedInteger: unsigned_ = other.unsigned_; break;
        case Kind::floating: floating_ = other.floating_; break;
        case Kind::string: std::construct_at(&string_, std::forward<Other>(other).string_); break;
        case Kind::array: std::construct_at(&array_, std::forward<Other>(other).array_); break;
        case Kind::object: std::construct_at(&object_, std::forward<Other>(other).object_); break;
    }
    kind_ = other.kind_;
}

Value::Value(std::string s) : kind_(Kind::string) { std::construct_at(&string_, std::move(s)); }
Value::Value(const char* s) : kind_(Kind::string) { std::construct_at(&string_, s); }
Value::Value(Array a) : kind_(Kind::array) { std::construct_at(&array_, std::move(a)); }
Value::Value(Object o) : kind_(Kind::object) { std::construct_at(&object_, std::move(o)); }
Value::Value(const Value& other) { construct(other); }
void Value::moveContents(Value&& other) noexcept { construct(std::move(other)); }

// A copy is made whole before this value's contents go, so a copy that fails
// leaves this value as it was.
Value& Value::operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
}

// Other's contents are moved out before this value's go, since other may be
// part of them (a member of this object, say).
Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        Value moved(std::move(other));
        destroy();
        construct(std::move(moved));
    }
    return *this;
}

void Value::destroy() noexcept {
    switch (kind_) {
        case Kind::string: std::destroy_at(&string_); break;
        case Kind::array: std::destroy_at(&array_); break;
        case Kind::object: std::destroy_at(&object_); break;
        default: break;
    }
    kind_ = Kind::null;
}

bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::null: return true;
        case Kind::boolean: return boolean_ == other.boolean_;
        case Kind::integer: return integer_ == other.integer_;
        case Kind::unsignedInteger: return unsigned_ == other.unsigned_;
        case Kind::floating: return floating_ == other.floating_;
        case Kind::string: return string_ == other.string_;
        case Kind::array: return array_ == other.array_;
        case Kind::object: return object_ == other.object_;
    }
    return false;
}

const Value* Value::find(std::string_view key) const {
    const Object* object = asObject();
    if (object == nullptr) return nullptr;
    for (auto it = object->rbegin(); it != object->rend(); ++it)
        if (it->first == key) return &it->second;
    return nullptr;
}

std::string_view describeKind(Value::Kind kind) {
    switch (kind) {
        case Value::Kind::null: return "null";
        case Value::Kind::boolean: return "a boolean";
        case Value::Kind::integer:
        case Value::Kind::unsignedInteger: return "an integer";
        case Value::Kind::floating: return "a floating-point number";
        case Value::Kind::string: return "a string";
        case Value::Kind::array: return "an array";
        case Value::Kind::object: return "an object";
    }
    return "a value";
}

namespace {

// A character of a string token that stands for itself: printable ASCII
// other than the quote and the backslash.
constexpr bool plainStringCharacter(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// The scans of long string texts (an evidence block's base64 is a third of
// a mebibyte, with an escaped slash in every 64 characters) look at sixteen
// bytes at a time, in a vector the compiler maps onto the processor's own
// (SSE2, NEON), and stop at the first byte that the caller must handle.
enum class StringStop {
    notPlain,            // anything but a plain string character
    needsEscape,         // what a writer escapes: controls, the quote, the backslash
    needsEscapeOrSlash,  // the same and "/"
    backslash,
};

// The first bytes of the characters that strict-readable text escapes
// (DEL, U+0080 to U+009F, U+2028, U+2029, U+FFFE, U+FFFF): a writer of such
// text also stops at these and looks closer. None of them occurs inside
// another character's encoding, and other non-ASCII text passes unstopped.
constexpr bool strictEscapeLead(unsigned char c) { return c == 0x7F || c == 0xC2 || c == 0xE2 || c == 0xEF; }

template <StringStop stop, bool strictLeads = false>
constexpr bool stopsAt(unsigned char c) {
    if (strictLeads && strictEscapeLead(c)) return true;
    if constexpr (stop == StringStop::notPlain) return !plainStringCharacter(c);
    if constexpr (stop == StringStop::backslash) return c == '\\';
    return c < 0x20 || c == '"' || c == '\\' || (stop == StringStop::needsEscapeOrSlash && c == '/');
}

using Chunk = std::uint8_t __attribute__((vector_size(16)));
using ChunkMask = std::int8_t __attribute__((vector_size(16)));

// One bit a byte of a chunk's flags, the first byte's lowest: worked out in
// registers (a pass through memory stalls the load that reads it back).
inline std::uint32_t bitsOf(ChunkMask flags) {
#if defined(__SSE2__)
    return static_cast<std::uint32_t>(_mm_movemask_epi8((__m128i)flags));
#else
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < sizeof flags; ++i) bits |= static_cast<std::uint32_t>(flags[i] != 0) << i;
    return bits;
#endif
}

// Index of the first flagged byte of a chunk, 16 when none is.
inline std::size_t firstFlagged(std::uint32_t bits) { return static_cast<std::size_t>(std::countr_zero(bits | 0x10000u)); }
inline std::size_t firstFlagged(ChunkMask flags) { return firstFlagged(bitsOf(flags)); }

// How many bytes from `at` (of `size`) come before the first one that `stop`
// names (or, with `strictLeads`, that strictEscapeLead names).
template <StringStop stop, bool strictLeads = false>
std::size_t runBefore(const char* at, std::size_t size) {
    std::size_t i = 0;
    for (; size - i >= sizeof(Chunk); i += sizeof(Chunk)) {
        Chunk c;
        std::memcpy(&c, at + i, sizeof c);
        ChunkMask flags = c == '\\';
        if constexpr (stop == StringStop::notPlain) flags |= (c < 0x20) | (c >= 0x7F) | (c == '"');
        if constexpr (stop == StringStop::needsEscape || stop == StringStop::needsEscapeOrSlash)
            flags |= (c < 0x20) | (c == '"');
        if constexpr (stop == StringStop::needsEscapeOrSlash) flags |= c == '/';
        if constexpr (strictLeads) flags |= (c == 0x7F) | (c == 0xC2) | (c == 0xE2) | (c == 0xEF);
        if (const std::size_t first = firstFlagged(flags); first < sizeof(Chunk)) return i + first;
    }
    for (; i < size; ++i)
        if (stopsAt<stop, strictLeads>(static_cast<unsigned char>(at[i]))) return i;
    return size;
}

// How many bytes from `at` (of `size`) are plain characters or two-character
// escapes, as far as whole chunks vouch for them: a base64 text's escaped
// slashes are taken sixteen bytes at a time instead of one by one. Stops,
// for the caller to look at, at the first byte of a chunk that holds
// anything else (the closing quote, a control or non-ASCII byte, an escaped
// backslash, another escape, a backslash that ends the chunk), and never
// inside an escape.
std::size_t plainOrShortEscapeRun(const char* at, std::size_t size) {
    std::size_t i = 0;
    for (; size - i >= sizeof(Chunk); i += sizeof(Chunk)) {
        Chunk c;
        std::memcpy(&c, at + i, sizeof c);
        // Worked out whole for every chunk: whether a chunk holds a backslash
        // is as good as random in base64 text, a branch on it a misprediction
        // in every few chunks.
        const std::uint32_t introducers = bitsOf(c == '\\');
        const std::uint32_t others = bitsOf((c < 0x20) | (c >= 0x7F) | (c == '"'));
        const std::uint32_t meaningful = bitsOf((c == '"') | (c == '\\') | (c == '/') | (c == 'b') | (c == 'f') |
                                                (c == 'n') | (c == 'r') | (c == 't'));
        const std::uint32_t escaped = introducers << 1;
        const std::uint32_t trouble = (others & ~escaped) | (introducers & escaped) | (introducers & ~(meaningful >> 1));
        if (trouble == 0) continue;
        // A troubled escaped byte is looked at from its backslash.
        return i + firstFlagged((trouble & ~escaped) | ((trouble & escaped) >> 1));
    }
    return i + runBefore<StringStop::notPlain>(at + i, size - i);
}

// The code point of the character at `at` that strict-readable text writes as
// a \u escape, and the length of its UTF-8 form; nothing for any other. The
// lead bytes tested here never occur inside another character's encoding.
struct StrictEscape {
    unsigned codePoint;
    std::size_t length;
};
std::optional<StrictEscape> strictEscapeAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    const unsigned lead = byte(at);
    if (lead == 0x7F) return StrictEscape{0x7F, 1};
    if (lead == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) return StrictEscape{byte(at + 1), 2};
    if (lead == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9))
        return StrictEscape{0x2000u | (byte(at + 2) & 0x3Fu), 3};
    if (lead == 0xEF && byte(at + 1) == 0xBF && (byte(at + 2) == 0xBE || byte(at + 2) == 0xBF))
        return StrictEscape{0xFFC0u | (byte(at + 2) & 0x3Fu), 3};
    return std::nullopt;
}

// What a two-character escape means, or 0 for "\u" and anything invalid.
constexpr char shortEscapeMeaning(char c) {
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '/': return '/';
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return 0;
    }
}

// Long string values (an evidence block's base64 is a third of a mebibyte,
// its slashes escaped) cost the general lexer a call and an append per
// character. A string token made of plain characters and two-character
// escapes has an obvious meaning, so it is lifted out of the text before
// lexing and stands there as an empty string token: the lexer sees the same
// sequence of tokens, accepts and refuses the same documents, and the tree
// builder puts the lifted string back in place of the empty one. Tokens with
// "\u" escapes, control characters or non-ASCII bytes are left to the lexer,
// which checks them.
struct LiftedString {
    std::size_t index;  // the how-manyth string token of the document
    std::string text;   // its meaning
};

constexpr std::size_t liftedStringMinimum = 1024;

struct LiftedText {
    std::string text;  // the document with every lifted string emptied
    std::vector<LiftedString> strings;
};

// The meaning of the characters between a string token's quotes, known to
// hold only plain characters and two-character escapes; never longer.
std::string unescapeShort(std::string_view inner) {
    std::string out(inner.size(), '\0');
    char* cursor = out.data();
    const std::size_t size = inner.size();
    for (std::size_t i = 0; i < size;) {
        const std::size_t run = runBefore<StringStop::backslash>(inner.data() + i, size - i);
        std::memcpy(cursor, inner.data() + i, run);
        cursor += run;
        i += run;
        if (i == size) break;
        *cursor++ = shortEscapeMeaning(inner[i + 1]);
        i += 2;
    }
    out.resize(static_cast<std::size_t>(cursor - out.data()));
    return out;
}

// Whether the characters between a string token's quotes are all plain
// characters and two-character escapes. The run stops only at a byte that is
// not plain (a backslash or worse), never inside an escape.
bool shortEscapesOnly(std::string_view inner) {
    const std::size_t size = inner.size();
    for (std::size_t i = plainOrShortEscapeRun(inner.data(), size); i < size;
         i += plainOrShortEscapeRun(inner.data() + i, size - i)) {
        if (inner[i] != '\\' || i + 1 == size || shortEscapeMeaning(inner[i + 1]) == 0) return false;
        i += 2;
    }
    return true;
}

// Returns nothing when no string is long enough to be worth lifting. Where
// the lexer would stop before a string, the document is refused either way.
std::optional<LiftedText> liftLongStrings(std::string_view text) {
    std::optional<LiftedText> lifted;
    std::size_t copied = 0;  // text before this offset is in `lifted->text`
    std::size_t index = 0;
    for (auto token = findStringToken(text, 0); token; token = findStringToken(text, token->close + 1)) {
        const std::size_t length = token->close - token->open - 1;
        if (length >= liftedStringMinimum && shortEscapesOnly(text.substr(token->open + 1, length))) {
            if (!lifted) {
                lifted.emplace();
                lifted->text.reserve(text.size() / 8);
            }
            lifted->text.append(text.data() + copied, token->open + 1 - copied);
            lifted->strings.push_back({index, unescapeShort(text.substr(token->open + 1, length))});
            copied = token->close;
        }
        ++index;
    }
    if (lifted) lifted->text.append(text.data() + copied, text.size() - copied);
    return lifted;
}

// Hands the underlying parser's events on, with the system's own rules:
// the nesting limit, finite numbers only, the lifted strings put back (see
// LiftedText), and the number text as written whatever the C locale.
class EventRelay {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    explicit EventRelay(ParseEvents& events) : events_(events) {}

    bool null() { return go(events_.null()); }
    bool boolean(bool b) { return go(events_.boolean(b)); }
    bool number_integer(number_integer_t i) { return go(events_.integer(static_cast<std::int64_t>(i))); }
    bool number_unsigned(number_unsigned_t u) {
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return go(events_.integer(static_cast<std::int64_t>(u)));
        return go(events_.unsignedInteger(static_cast<std::uint64_t>(u)));
    }
    bool number_float(number_float_t d, const string_t& text) {
        if (!std::isfinite(d)) return failWith("number out of range");
        return go(events_.floating(static_cast<double>(d), asWritten(text)));
    }
    bool string(string_t& s) { return go(events_.string(takeString(s))); }
    bool binary(binary_t&) { return failWith("binary values are not JSON"); }
    bool start_object(std::size_t) { return open() && go(events_.startObject()); }
    bool key(string_t& k) { return go(events_.key(takeString(k))); }
    bool end_object() { return close(events_.endObject()); }
    bool start_array(std::size_t) { return open() && go(events_.startArray()); }
    bool end_array() { return close(events_.endArray()); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        if (error_.empty()) error_ = ex.what();
        return false;
    }

    // The long plain strings that were lifted out of the text, in document
    // order; they stand for the empty strings the lexer meets at the same
    // places.
    void setLifted(std::vector<LiftedString> lifted) { lifted_ = std::move(lifted); }

    const std::string& error() const { return error_; }

private:
    bool failWith(std::string message) {
        error_ = std::move(message);
        return false;
    }
    bool go(bool goOn) { return goOn || failWith("parse stopped by the reader of its events"); }
    bool open() {
        if (depth_ >= maximumNestingDepth) return failWith("document nested too deeply");
        ++depth_;
        return true;
    }
    bool close(bool goOn) {
        --depth_;
        return go(goOn);
    }

    // Every string token, key or value, passes here in document order.
    std::string& takeString(string_t& s) {
        const std::size_t index = stringIndex_++;
        if (nextLifted_ < lifted_.size() && lifted_[nextLifted_].index == index)
            return lifted_[nextLifted_++].text;
        return s;
    }

    // The lexer writes the decimal point of the program's locale into a
    // number's text in place of the document's "." (for strtod); it is put
    // back.
    std::string_view asWritten(const string_t& text) {
        if (text.find_first_not_of("0123456789+-.eE") == std::string::npos) return text;
        number_ = text;
        for (char& c : number_)
            if (std::strchr("0123456789+-eE", c) == nullptr) c = '.';
        return number_;
    }

    ParseEvents& events_;
    std::vector<LiftedString> lifted_;
    std::size_t nextLifted_ = 0;
    std::size_t stringIndex_ = 0;
    int depth_ = 0;
    std::string number_;
    std::string error_;
};

// Builds a Value from the parse's events without recursion, so that the
// nesting limit is the only bound on depth.
class TreeBuilder final : public ParseEvents {
public:
    bool null() override { return add(Value()); }
    bool boolean(bool b) override { return add(Value(b)); }
    bool integer(std::int64_t i) override { return add(Value(i)); }
    bool unsignedInteger(std::uint64_t u) override { return add(Value(u)); }
    bool floating(double d, std::string_view) override { return add(Value(d)); }
    bool string(std::string& s) override { return add(Value(std::move(s))); }
    bool key(std::string& k) override {
        keys_.push_back(std::move(k));
        return true;
    }
    bool startObject() override { return open(Value(Object{})); }
    bool endObject() override { return close(); }
    bool startArray() override { return open(Value(Array{})); }
    bool endArray() override { return close(); }

    Value takeRoot() { return std::move(root_); }

private:
    bool open(Value container) {
        open_.push_back(std::move(container));
        return true;
    }
    bool close() {
        Value finished = std::move(open_.back());
        open_.pop_back();
        return add(std::move(finished));
    }
    bool add(Value value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return true;
        }
        Value& parent = open_.back();
        if (Array* array = parent.asArray()) {
            array->push_back(std::move(value));
        } else {
            parent.asObject()->emplace_back(std::move(keys_.back()), std::move(value));
            keys_.pop_back();
        }
        return true;
    }

    std::vector<Value> open_;
    std::vector<std::string> keys_;
    Value root_;
};

// Strict-readable text (`strictReadable`) also writes the characters that
// strictEscapeAt names as \u escapes.
template <StringStop stop, bool strictReadable>
void writeEscaped(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    // Written through a pointer into room made beforehand (a slash in every
    // 64 characters of base64 text fits it), grown only when escapes need
    // more: plain runs are copied whole and an escape costs no call.
    std::size_t at = out.size();
    out.resize(at + text.size() + text.size() / 16 + 16);
    char* cursor = out.data() + at;
    const auto room = [&](std::size_t wanted) {
        at = static_cast<std::size_t>(cursor - out.data());
        if (out.size() - at >= wanted) return;
        out.resize(std::max(out.size() * 2, at + wanted));
        cursor = out.data() + at;
    };
    *cursor++ = '"';
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const std::size_t run = runBefore<stop, strictReadable>(text.data() + i, size - i);
        room(run + 7);  // the run, the longest escape and the closing quote
        std::memcpy(cursor, text.data() + i, run);
        cursor += run;
        i += run;
        if (i == size) break;
        if constexpr (strictReadable) {
            if (strictEscapeLead(static_cast<unsigned char>(text[i]))) {
                const std::optional<StrictEscape> escape = strictEscapeAt(text, i);
                if (!escape) {
                    *cursor++ = text[i++];  // a character written raw
                    continue;
                }
                *cursor++ = '\\';
                *cursor++ = 'u';
                for (int shift = 12; shift >= 0; shift -= 4) *cursor++ = hex[(escape->codePoint >> shift) & 0xF];
                i += escape->length;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        *cursor++ = '\\';
        switch (c) {
            case '"': *cursor++ = '"'; break;
            case '\\': *cursor++ = '\\'; break;
            case '/': *cursor++ = '/'; break;
            case '\b': *cursor++ = 'b'; break;
            case '\f': *cursor++ = 'f'; break;
            case '\n': *cursor++ = 'n'; break;
            case '\r': *cursor++ = 'r'; break;
            case '\t': *cursor++ = 't'; break;
            default:
                *cursor++ = 'u';
                *cursor++ = '0';
                *cursor++ = '0';
                *cursor++ = hex[c >> 4];
                *cursor++ = hex[c & 0xF];
        }
    }
    room(1);
    *cursor++ = '"';
    out.resize(static_cast<std::size_t>(cursor - out.data()));
}

void writeString(std::string& out, std::string_view text, const WriteOptions& options) {
    if (options.strictReadable) {
        if (options.escapeSlashes) writeEscaped<StringStop::needsEscapeOrSlash, true>(out, text);
        else writeEscaped<StringStop::needsEscape, true>(out, text);
    } else {
        if (options.escapeSlashes) writeEscaped<StringStop::needsEscapeOrSlash, false>(out, text);
        else writeEscaped<StringStop::needsEscape, false>(out, text);
    }
}

template <class Number>
void writeNumber(std::string& out, Number number) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, ec == std::errc() ? end : buffer);
}

// Shortest round-trip digits, in plain decimal notation for the magnitudes that
// dates and ratios have (810000000 rather than 8.1e+08), as peers write them.
void writeDouble(std::string& out, double number) {
    const double magnitude = std::fabs(number);
    char buffer[64];
    const auto format = magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e16) ? std::chars_format::fixed
                                                                                    : std::chars_format::scientific;
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, format);
    out.append(buffer, ec == std::errc() ? end : buffer);
}

void writeValue(std::string& out, const Value& value, const WriteOptions& options) {
    switch (value.kind()) {
        case Value::Kind::null: out += "null"; return;
        case Value::Kind::boolean: out += *value.asBool() ? "true" : "false"; return;
        case Value::Kind::integer: writeNumber(out, *value.asInteger()); return;
        case Value::Kind::unsignedInteger: writeNumber(out, *value.asUnsigned()); return;
        case Value::Kind::floating: writeDouble(out, *value.asDouble()); return;
        case Value::Kind::string: writeString(out, *value.asString(), options); return;
        case Value::Kind::array: {
            out.push_back('[');
            bool first = true;
            for (const Value& element : *value.asArray()) {
                if (!first) out.push_back(',');
                first = false;
                writeValue(out, element, options);
            }
            out.push_back(']');
            return;
        }
        case Value::Kind::object: {
            const Object& object = *value.asObject();
            std::vector<const std::pair<std::string, Value>*> members;
            members.reserve(object.size());
            for (const auto& member : object) members.push_back(&member);
            if (options.sortedKeys)
                std::stable_sort(members.begin(), members.end(),
                                 [](const auto* a, const auto* b) { return a->first < b->first; });
            out.push_back('{');
            bool first = true;
            for (const auto* member : members) {
                if (!first) out.push_back(',');
                first = false;
                writeString(out, member->first, options);
                out.push_back(':');
                writeValue(out, member->second, options);
            }
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

std::optional<StringToken> findStringToken(std::string_view text, std::size_t from) {
    const std::size_t open = text.find('"', from);
    if (open == std::string_view::npos) return std::nullopt;
    // The first quote after it that no backslash takes: a run of backslashes
    // before a quote takes it when the run is odd (each pair is one escape).
    for (std::size_t close = text.find('"', open + 1); close != std::string_view::npos;
         close = text.find('"', close + 1)) {
        std::size_t backslashes = 0;
        while (close - backslashes - 1 > open && text[close - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 0) return StringToken{open, close};
    }
    return std::nullopt;
}

Result<void, ParseError> parseEvents(std::string_view text, ParseEvents& events) {
    EventRelay relay(events);
    std::optional<LiftedText> lifted = liftLongStrings(text);
    std::string_view lexed = text;
    if (lifted) {
        relay.setLifted(std::move(lifted->strings));
        lexed = lifted->text;
    }
    // The underlying lexer takes a NUL byte for the end of the input, which
    // would accept anything after it. No JSON text holds a raw NUL. A lifted
    // string holds none (it is plain characters), so the text left to lex
    // holds every one there is.
    if (lexed.find('\0') != std::string_view::npos) return fail(ParseError{"NUL byte in JSON text"});
    bool accepted = nlohmann::json::sax_parse(lexed.begin(), lexed.end(), &relay);
    if (!accepted) return fail(ParseError{relay.error().empty() ? "invalid JSON" : relay.error()});
    return {};
}

Result<Value, ParseError> parse(std::string_view text) {
    TreeBuilder builder;
    VESK_TRY_VOID(parseEvents(text, builder));
    return builder.takeRoot();
}

std::string write(const Value& value, const WriteOptions& options) {
    std::string out;
    writeValue(out, value, options);
    return out;
}

}  // namespace vesk::json
