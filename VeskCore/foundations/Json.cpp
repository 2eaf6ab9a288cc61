#include "VeskCore/foundations/Json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>

namespace vesk::json {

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

// Eight characters at a time, for the long texts that an evidence block's
// base64 makes: whether any of the eight bytes at `at` is one that the
// caller must look at. Each test is exact about whether some byte matches
// (not about which), so a word that passes holds none of them.
constexpr std::uint64_t everyByte(std::uint8_t value) { return 0x0101010101010101ull * value; }
constexpr std::uint64_t highBits = everyByte(0x80);
constexpr std::uint64_t anyByteBelow(std::uint64_t word, std::uint8_t bound) {
    return (word - everyByte(bound)) & ~word & highBits;
}
constexpr std::uint64_t anyByteEqual(std::uint64_t word, std::uint8_t value) {
    return anyByteBelow(word ^ everyByte(value), 1);
}
inline std::uint64_t loadWord(const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, sizeof word);
    return word;
}
// All eight are plain string characters.
// 0x7F and up.
constexpr std::uint64_t anyByteAboveTilde(std::uint64_t word) { return ((word + everyByte(1)) | word) & highBits; }
inline bool plainWord(const char* at) {
    const std::uint64_t word = loadWord(at);
    return (anyByteBelow(word, 0x20) | anyByteAboveTilde(word) | anyByteEqual(word, '"') | anyByteEqual(word, '\\')) == 0;
}
// None of the eight needs an escape when written, nor, in strict-readable
// text, a closer look (DEL and the lead bytes of the characters escaped there
// are all 0x7F and up).
inline bool unescapedWord(const char* at, bool escapeSlashes, bool strictReadable) {
    const std::uint64_t word = loadWord(at);
    std::uint64_t care = anyByteBelow(word, 0x20) | anyByteEqual(word, '"') | anyByteEqual(word, '\\');
    if (escapeSlashes) care |= anyByteEqual(word, '/');
    if (strictReadable) care |= anyByteAboveTilde(word);
    return care == 0;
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
// hold only plain characters and two-character escapes.
std::string unescapeShort(std::string_view inner) {
    std::string out;
    out.reserve(inner.size());
    std::size_t run = 0;
    for (std::size_t i = inner.find('\\'); i != std::string_view::npos; i = inner.find('\\', run)) {
        out.append(inner.data() + run, i - run);
        out.push_back(shortEscapeMeaning(inner[i + 1]));
        run = i + 2;
    }
    out.append(inner.data() + run, inner.size() - run);
    return out;
}

// Whether the characters between a string token's quotes are all plain
// characters and two-character escapes.
bool shortEscapesOnly(std::string_view inner) {
    const std::size_t size = inner.size();
    for (std::size_t i = 0; i < size;) {
        if (size - i >= 8 && plainWord(inner.data() + i)) {
            i += 8;
        } else if (plainStringCharacter(static_cast<unsigned char>(inner[i]))) {
            ++i;
        } else if (inner[i] == '\\' && i + 1 < size && shortEscapeMeaning(inner[i + 1]) != 0) {
            i += 2;
        } else {
            return false;
        }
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

void writeString(std::string& out, std::string_view text, const WriteOptions& options) {
    static constexpr char hex[] = "0123456789abcdef";
    const bool escapeSlashes = options.escapeSlashes;
    // Room for a few escapes too: base64 text has a slash in every 64
    // characters, and growing a long text mid-way would copy it again.
    out.reserve(out.size() + text.size() + text.size() / 16 + 2);
    out.push_back('"');
    // Runs of characters that need no escape are appended whole: long texts
    // (an evidence block's base64) are mostly one run.
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        while (text.size() - i >= 8 && unescapedWord(text.data() + i, escapeSlashes, options.strictReadable)) i += 8;
        if (i == text.size()) break;
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x7F && options.strictReadable) {
            const std::optional<StrictEscape> escape = strictEscapeAt(text, i);
            if (!escape) continue;
            out.append(text.data() + runStart, i - runStart);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(escape->codePoint >> shift) & 0xF]);
            i += escape->length - 1;
            runStart = i + 1;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\' && !(c == '/' && escapeSlashes)) continue;
        out.append(text.data() + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.data() + runStart, text.size() - runStart);
    out.push_back('"');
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
    // The underlying lexer takes a NUL byte for the end of the input, which
    // would accept anything after it. No JSON text holds a raw NUL.
    if (text.find('\0') != std::string_view::npos) return fail(ParseError{"NUL byte in JSON text"});
    EventRelay relay(events);
    std::optional<LiftedText> lifted = liftLongStrings(text);
    std::string_view lexed = text;
    if (lifted) {
        relay.setLifted(std::move(lifted->strings));
        lexed = lifted->text;
    }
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
