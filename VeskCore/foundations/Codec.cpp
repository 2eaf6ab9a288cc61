/*
 * Converts numbers, dates and byte buffers to and from JSON values, and builds the errors that say
 * where a conversion failed. Each coder receives a path node that links back to its parents, and
 * the path is rendered as text only when an error is made. The form passed along decides whether a
 * date is ISO-8601 text or a plain number of seconds, so both directions must use the same form.
 */
#include "VeskCore/foundations/Codec.hpp"

#include <cmath>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"

namespace vesk::json {

// Nodes point from child to parent, so they are collected first and written in reverse. A key
// "events", index 1 and key "actor" give "events[1].actor", with no dot before an index or at the
// start.
std::string renderPath(const PathNode* node) {
    std::vector<const PathNode*> chain;
    for (; node != nullptr; node = node->parent) chain.push_back(node);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if ((*it)->isIndex) {
            out += "[" + std::to_string((*it)->index) + "]";
        } else {
            if (!out.empty()) out.push_back('.');
            out.append((*it)->key);
        }
    }
    return out;
}

std::string DecodeError::describe() const { return path.empty() ? message : path + ": " + message; }

namespace detail {

DecodeError decodeError(DecodeError::Kind kind, const PathNode* path, std::string message) {
    return DecodeError{kind, renderPath(path), std::move(message)};
}

DecodeError typeMismatch(const PathNode* path, std::string_view expected, const Value& found) {
    return decodeError(DecodeError::Kind::typeMismatch, path,
                       "expected " + std::string(expected) + ", found " + std::string(describeKind(found.kind())));
}

EncodeError encodeError(const PathNode* path, std::string message) { return EncodeError{renderPath(path), std::move(message)}; }

std::optional<std::uint64_t> parseDecimalText(std::string_view text) {
    // A lone "0" is accepted but "007" is not, so each number has one accepted text.
    if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161 a digit 5 gives
        // exactly UINT64_MAX and passes, while a digit 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace detail

Result<Value, EncodeError> Coder<double>::encode(double value, const Form&, const PathNode* path) {
    if (!std::isfinite(value)) return fail(detail::encodeError(path, "a non-finite number cannot be written as JSON"));
    return Value(value);
}

Result<double, DecodeError> Coder<double>::decode(const Value& value, const Form&, const PathNode* path) {
    // A parsed number may be held as any of three kinds, so a whole number such as 0 is also
    // accepted here. Integers beyond 2^53 may be rounded.
    if (const double* d = value.asDouble()) return *d;
    if (const std::int64_t* i = value.asInteger()) return static_cast<double>(*i);
    if (const std::uint64_t* u = value.asUnsigned()) return static_cast<double>(*u);
    return fail(detail::typeMismatch(path, "a number", value));
}

Result<Value, EncodeError> Coder<Date>::encode(Date value, const Form& form, const PathNode* path) {
    if (form.dates == DateForm::internetDateTime) {
        if (!hasInternetDateTimeForm(value))
            return fail(detail::encodeError(path, "the date has no ISO-8601 form with a four-digit year"));
        return Value(formatInternetDateTime(value));
    }
    // Delegating to the double coder means that a non-finite date is refused in this form too.
    return Coder<double>::encode(value.secondsSinceReference, form, path);
}

Result<Date, DecodeError> Coder<Date>::decode(const Value& value, const Form& form, const PathNode* path) {
    if (form.dates == DateForm::internetDateTime) {
        const std::string* text = value.asString();
        if (text == nullptr) return fail(detail::typeMismatch(path, "a date string", value));
        if (auto date = parseInternetDateTime(*text)) return *date;
        return fail(detail::decodeError(DecodeError::Kind::dataCorrupted, path, "expected an ISO-8601 date"));
    }
    VESK_TRY(double seconds, Coder<double>::decode(value, form, path));
    return Date{seconds};
}

Result<Value, EncodeError> Coder<Bytes>::encode(const Bytes& value, const Form&, const PathNode*) {
    return Value(base64::encode(value.span()));
}

Result<Bytes, DecodeError> Coder<Bytes>::decode(const Value& value, const Form&, const PathNode* path) {
    const std::string* text = value.asString();
    if (text == nullptr) return fail(detail::typeMismatch(path, "a base64 string", value));
    // The base64 decoder is strict, so text with line breaks or missing padding is reported as
    // corrupted data.
    if (auto bytes = base64::decode(*text)) return std::move(*bytes);
    return fail(detail::decodeError(DecodeError::Kind::dataCorrupted, path, "invalid base64 data"));
}

Result<Value, DecodeError> parseDocument(std::string_view text) {
    auto parsed = parse(text);
    // The path is empty because the text failed to parse and there is no value to point to.
    if (!parsed) return fail(DecodeError{DecodeError::Kind::invalidJSON, "", parsed.error().message});
    return std::move(parsed).value();
}

}  // namespace vesk::json
