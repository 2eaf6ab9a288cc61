/*
 * Turns the handshake messages into JSON text and reads them back under strict rules. A decoder
 * hands its bytes and key set to decode(), which checks the size, scans the top level, compares
 * the keys and then runs the JSON parser. The resulting Document serves strings from the parsed
 * values and integers from the raw literals, and the message's own factory judges the collected
 * fields last. Reading stops at the first failure, so the order of the steps decides which error
 * the caller sees. The raw literals are views into the caller's bytes, which must stay alive until
 * decoding ends.
 */
#include "helper/handshake/protocol/HandshakeCodec.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace vesk::HandshakeCodec {
namespace {

using Error = HandshakeProtocolError;

// A top-level member's value has depth 0 and each enclosing container adds one. The limit bounds
// the recursion between value() and container().
constexpr int maximumValueDepth = 16;

// Lists the top-level keys of an object in document order, with the raw text
// of each value, refusing anything that is not one well-formed JSON object.
class StrictTopLevelJSONKeys {
public:
    // The key is decoded text, so two spellings of one name compare equal; the value is an
    // undecoded slice of the scanned bytes.
    struct Member {
        std::string key;
        std::string_view value;
    };

    // One position moves forward through the bytes, and a failure anywhere discards the members
    // found so far. Repeated keys stay in the list, for the caller to judge.
    static std::optional<std::vector<Member>> scan(std::string_view bytes) {
        StrictTopLevelJSONKeys scanner(bytes);
        std::vector<Member> members;
        scanner.skipWhitespace();
        if (!scanner.take('{')) return std::nullopt;
        scanner.skipWhitespace();
        // The empty object is settled before the loop, so the loop can insist on a key. That is
        // what refuses a trailing comma: after "," in {"a":1,} string() meets "}" and fails.
        if (!scanner.take('}')) {
            for (;;) {
                scanner.skipWhitespace();
                auto key = scanner.string();
                if (!key) return std::nullopt;
                scanner.skipWhitespace();
                if (!scanner.take(':')) return std::nullopt;
                scanner.skipWhitespace();
                // Whitespace is already skipped and value() stops right behind the value, so the
                // slice holds the bare literal. wholeNumber() relies on that, as it skips no
                // spaces.
                const std::size_t start = scanner.position_;
                if (!scanner.value(0)) return std::nullopt;
                members.push_back({std::move(*key), bytes.substr(start, scanner.position_ - start)});
                scanner.skipWhitespace();
                if (scanner.take('}')) break;
                if (!scanner.take(',')) return std::nullopt;
            }
        }
        scanner.skipWhitespace();
        if (scanner.position_ != bytes.size()) return std::nullopt;
        return members;
    }

private:
    explicit StrictTopLevelJSONKeys(std::string_view bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ >= bytes_.size(); }
    // Has no bounds check of its own, so callers test atEnd() first.
    char peek() const { return bytes_[position_]; }
    // Moves only on a match. A failed take leaves the position alone, which lets callers try one
    // character after another.
    bool take(char c) {
        if (atEnd() || peek() != c) return false;
        ++position_;
        return true;
    }
    void skipWhitespace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++position_;
    }

    // The decoded text of a string; the bytes must be UTF-8 that the JSON
    // parser reads as a string.
    std::optional<std::string> string() {
        if (!take('"')) return std::nullopt;
        const std::size_t start = position_;
        for (;;) {
            if (atEnd()) return std::nullopt;
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') break;
            if (c <= 0x1F) return std::nullopt;
            // A backslash takes the next byte with it, so an escaped quote does not end the
            // string. The step can pass the end of the input, which is why atEnd() compares with
            // >=. Whether the escape is valid is left to the parser below.
            position_ += c == '\\' ? 2 : 1;
        }
        const std::string quoted = "\"" + std::string(bytes_.substr(start, position_ - start)) + "\"";
        ++position_;
        auto parsed = json::parse(quoted);
        if (!parsed || parsed->asString() == nullptr) return std::nullopt;
        return *parsed->asString();
    }

    bool digits() {
        const std::size_t start = position_;
        while (!atEnd() && peek() >= '0' && peek() <= '9') ++position_;
        return position_ > start;
    }

    bool number() {
        // The sign is optional, so the result is ignored.
        take('-');
        // Nothing more is read after a leading 0. For "01" the number ends at the 0, and the
        // caller then finds "1" where it needs a comma or a closing bracket.
        if (take('0')) {
        } else if (!atEnd() && peek() >= '1' && peek() <= '9') {
            digits();
        } else {
            return false;
        }
        // A point must be followed by at least one digit, so "1." is refused.
        if (take('.') && !digits()) return false;
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++position_;
            // Takes at most one sign; in "1e+-2" the minus is left over and digits() fails on it.
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }

    bool literal(std::string_view word) {
        // Near the end substr() yields fewer bytes than the word, which simply compare unequal.
        if (bytes_.substr(position_, word.size()) != word) return false;
        position_ += word.size();
        return true;
    }

    bool value(int depth) {
        // The depth is tested before the value is looked at, so too deep a scalar is refused just
        // like a container.
        if (depth > maximumValueDepth || atEnd()) return false;
        switch (peek()) {
            case '"': return string().has_value();
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            case '[': return container(']', depth, false);
            case '{': return container('}', depth, true);
            default: return number();
        }
    }

    // Expects the position on the opening bracket, as value() leaves it. Keys of nested objects
    // are checked for form only; repeats among them are not looked for.
    bool container(char close, int depth, bool object) {
        ++position_;
        skipWhitespace();
        // An empty container returns before value() is called with depth + 1, so it may sit at the
        // deepest allowed level, where a filled one is refused.
        if (take(close)) return true;
        for (;;) {
            skipWhitespace();
            if (object) {
                if (!string()) return false;
                skipWhitespace();
                if (!take(':')) return false;
                skipWhitespace();
            }
            if (!value(depth + 1)) return false;
            skipWhitespace();
            if (take(close)) return true;
            if (!take(',')) return false;
        }
    }

    std::string_view bytes_;
    std::size_t position_ = 0;
};

// A number literal's exact value when it is a whole number whose magnitude
// fits 64 bits: sign and magnitude.
std::optional<std::pair<bool, std::uint64_t>> wholeNumber(std::string_view literal) {
    // The literal must already have passed the scanner's number(); the exponent loop below takes
    // whatever follows the sign as digits.
    bool negative = false;
    if (!literal.empty() && literal.front() == '-') {
        negative = true;
        literal.remove_prefix(1);
    }
    // The digits on both sides of the point are joined, and pointAt counts how many stand to its
    // left. The exponent then only moves that count: 12.5e1 gives "125" with pointAt 2 + 1 = 3,
    // which is 125.
    std::string significand;
    std::size_t i = 0;
    while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') significand.push_back(literal[i++]);
    long long pointAt = static_cast<long long>(significand.size());
    if (i < literal.size() && literal[i] == '.') {
        ++i;
        while (i < literal.size() && literal[i] >= '0' && literal[i] <= '9') significand.push_back(literal[i++]);
    }
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negativeExponent = literal[i++] == '-';
        long long exponent = 0;
        // The cap keeps a long exponent from overflowing. It changes no outcome: a document has at
        // most 4096 bytes, so no run of digits can bring a point moved by 100000 back into range.
        for (; i < literal.size(); ++i) exponent = std::min(exponent * 10 + (literal[i] - '0'), 100000LL);
        pointAt += negativeExponent ? -exponent : exponent;
    }
    // Leading zeros shift nothing; trailing zeros after the point are whole.
    const std::size_t firstNonZero = significand.find_first_not_of('0');
    // Zero is settled before the range tests, whatever its exponent. The sign is kept, so "-0"
    // gives true and 0.
    if (firstNonZero == std::string::npos) return std::pair{negative, std::uint64_t{0}};
    significand.erase(0, firstNonZero);
    // Each removed zero stood left of the counted point. For 0.1e1 the digits "01" with pointAt 2
    // become "1" with pointAt 1, which is 1.
    pointAt -= static_cast<long long>(firstNonZero);
    // The first digit is now nonzero, so a point at or before it means a magnitude below 1: 0.5
    // ends as "5" with pointAt 0.
    if (pointAt <= 0) return std::nullopt;
    const auto point = static_cast<std::size_t>(pointAt);
    // Digits right of the point must be zeros. 100e-2 has "100" with point 1, and the "00" behind
    // it passes; 1.5 leaves a 5 and is refused.
    if (point < significand.size() && significand.find_first_not_of('0', point) != std::string::npos)
        return std::nullopt;
    // The largest 64-bit value has 20 digits, and leading zeros are gone, so a longer number
    // cannot fit. This also bounds the loop.
    if (point > 20) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (std::size_t d = 0; d < point; ++d) {
        // Places beyond the written digits count as zero: 1e19 has the single digit "1" and point
        // 20, so 19 zeros follow.
        const std::uint64_t digit = d < significand.size() ? static_cast<std::uint64_t>(significand[d] - '0') : 0;
        // The test is rearranged so that it cannot overflow itself. At 1844674407370955161 a next
        // digit of 5 still fits, while for 6 the bound drops to 1844674407370955160 and the number
        // is refused.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return std::pair{negative, magnitude};
}

// The checked document: its parsed object and each member's raw value text.
struct Document {
    json::Value object;
    // Keyed by decoded name. The views point into the bytes given to decode(), so the Document
    // must not outlive them.
    std::map<std::string, std::string_view> rawValues;

    // Dereferences the lookup unchecked, so the key must belong to the set that decode() has
    // matched.
    const json::Value& at(const std::string& key) const { return *object.find(key); }

    HandshakeResult<std::string> text(const std::string& key) const {
        if (const std::string* s = at(key).asString()) return *s;
        return fail(Error::malformed);
    }

    // A JSON number (not a Boolean) read exactly from its literal.
    HandshakeResult<std::pair<bool, std::uint64_t>> wholeNumberAt(const std::string& key) const {
        const json::Value& value = at(key);
        // The parsed value tells only that this is a number, which rules out true and "1". The
        // amount comes from the literal, because a double would round 1.0000000000000000001 to 1.
        const bool isNumber = value.asInteger() != nullptr || value.asUnsigned() != nullptr || value.asDouble() != nullptr;
        const auto whole = isNumber ? wholeNumber(rawValues.at(key)) : std::nullopt;
        if (!whole) return fail(Error::malformed);
        return *whole;
    }

    HandshakeResult<std::int64_t> integer(const std::string& key) const {
        VESK_TRY(const auto whole, wholeNumberAt(key));
        const auto [negative, magnitude] = whole;
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (!negative && magnitude <= largest) return static_cast<std::int64_t>(magnitude);
        // The negative range reaches one further, to 2^63. Subtracting in unsigned arithmetic
        // avoids negating a signed value that has no positive counterpart.
        if (negative && magnitude <= largest + 1) return static_cast<std::int64_t>(0 - magnitude);
        return fail(Error::malformed);
    }

    HandshakeResult<std::uint64_t> unsignedInteger(const std::string& key) const {
        VESK_TRY(const auto whole, wholeNumberAt(key));
        // "-0" passes as 0; any other negative number is refused.
        if (whole.first && whole.second != 0) return fail(Error::malformed);
        return whole.second;
    }
};

// The size is checked before any scanning, repeats before the key set, and the full parse comes
// last, so an oversized document is reported as such even when it is also malformed.
HandshakeDecodeResult<Document> decode(std::string_view bytes, std::set<std::string> exactKeys) {
    if (bytes.size() > maximumBytes) return fail(Error::oversized);
    const auto members = StrictTopLevelJSONKeys::scan(bytes);
    if (!members) return fail(Error::malformed);
    Document document;
    std::set<std::string> seen;
    for (const auto& member : *members) {
        if (!seen.insert(member.key).second) return fail(Error::duplicateField);
        document.rawValues.emplace(member.key, member.value);
    }
    // Comparing whole sets catches missing and added keys with the same error, and ignores the
    // order of keys in the document.
    if (seen != exactKeys) return fail(Error::unknownField);
    auto parsed = json::parse(bytes);
    // The parser can still refuse what the scanner let through, such as 1e400; its error is passed
    // on as it is.
    if (!parsed) return fail(std::move(parsed).error());
    if (parsed->asObject() == nullptr) return fail(Error::malformed);
    document.object = std::move(parsed).value();
    return document;
}

std::string write(json::Object members) { return json::write(json::Value(std::move(members)), {true, false}); }

json::Value text(std::string_view s) { return json::Value(std::string(s)); }

// Document's readers and the factories fail with a plain protocol error, while the decoders return
// the wider variant. This converts between them.
template <class T>
HandshakeDecodeResult<T> widen(HandshakeResult<T> result) {
    if (!result) return fail(result.error());
    return std::move(result).value();
}

}  // namespace

// The key names here must equal the set in the matching decoder, or the codec would refuse its own
// output as unknownField.
std::string encode(const HandshakeHello& hello) {
    return write({{"clientNonce", text(hello.clientNonce())},
                  {"majorVersion", json::Value(hello.wireMajor())},
                  {"wireFamily", text(hello.wireFamily())}});
}

std::string encode(const HandshakeChallenge& challenge) {
    return write({{"challengeID", text(challenge.challengeID())},
                  {"challengeNonce", text(challenge.challengeNonce())},
                  {"expiresAt", json::Value(challenge.expiresAt())}});
}

std::string encode(const AuthenticatedHandshakeRequest& request) {
    return write({{"challengeID", text(request.challengeID())},
                  {"challengeNonce", text(request.challengeNonce())},
                  {"clientNonce", text(request.clientNonce())},
                  {"divezeravaBuildID", text(request.divezeravaBuildID())},
                  {"majorVersion", json::Value(request.wireMajor())},
                  {"requestID", text(request.requestID())},
                  {"wireFamily", text(request.wireFamily())}});
}

// The JSON is flat: four members come from the capability and only requestID from the reply
// itself. decodeAuthenticatedReply() puts the two back together.
std::string encode(const AuthenticatedHandshakeReply& reply) {
    const HelperCapability& capability = reply.capability();
    return write({{"helperBuildID", text(capability.helperBuildID())},
                  {"majorVersion", json::Value(capability.wireMajor())},
                  {"receiptDigest", text(capability.receiptDigest())},
                  {"requestID", text(reply.requestID())},
                  {"wireFamily", text(capability.wireFamily())}});
}

// The fields are read before the factory judges them, so a nonce of the wrong JSON type gives
// malformed even when the major version is unsupported too.
HandshakeDecodeResult<HandshakeHello> decodeHello(std::string_view bytes) {
    VESK_TRY(Document d, decode(bytes, {"clientNonce", "majorVersion", "wireFamily"}));
    VESK_TRY(std::string family, widen(d.text("wireFamily")));
    VESK_TRY(std::int64_t major, widen(d.integer("majorVersion")));
    VESK_TRY(std::string nonce, widen(d.text("clientNonce")));
    return widen(HandshakeHello::make(std::move(family), major, std::move(nonce)));
}

HandshakeDecodeResult<HandshakeChallenge> decodeChallenge(std::string_view bytes) {
    VESK_TRY(Document d, decode(bytes, {"challengeID", "challengeNonce", "expiresAt"}));
    VESK_TRY(std::string id, widen(d.text("challengeID")));
    VESK_TRY(std::string nonce, widen(d.text("challengeNonce")));
    // Read as unsigned, so the full 64-bit range is open, unlike majorVersion, which must fit a
    // signed 64-bit integer.
    VESK_TRY(std::uint64_t expiresAt, widen(d.unsignedInteger("expiresAt")));
    return widen(HandshakeChallenge::make(std::move(id), std::move(nonce), expiresAt));
}

HandshakeDecodeResult<AuthenticatedHandshakeRequest> decodeAuthenticatedRequest(std::string_view bytes) {
    VESK_TRY(Document d, decode(bytes, {"challengeID", "challengeNonce", "clientNonce", "divezeravaBuildID",
                                        "majorVersion", "requestID", "wireFamily"}));
    VESK_TRY(std::string family, widen(d.text("wireFamily")));
    VESK_TRY(std::int64_t major, widen(d.integer("majorVersion")));
    VESK_TRY(std::string clientNonce, widen(d.text("clientNonce")));
    VESK_TRY(std::string challengeID, widen(d.text("challengeID")));
    VESK_TRY(std::string challengeNonce, widen(d.text("challengeNonce")));
    VESK_TRY(std::string requestID, widen(d.text("requestID")));
    VESK_TRY(std::string build, widen(d.text("divezeravaBuildID")));
    // Five strings follow the version in a row, so the compiler would not notice two of them
    // swapped; keep the factory's order.
    return widen(AuthenticatedHandshakeRequest::make(std::move(family), major, std::move(clientNonce),
                                                     std::move(challengeID), std::move(challengeNonce),
                                                     std::move(requestID), std::move(build)));
}

HandshakeDecodeResult<AuthenticatedHandshakeReply> decodeAuthenticatedReply(std::string_view bytes) {
    VESK_TRY(Document d, decode(bytes, {"helperBuildID", "majorVersion", "receiptDigest", "requestID", "wireFamily"}));
    VESK_TRY(std::string family, widen(d.text("wireFamily")));
    VESK_TRY(std::int64_t major, widen(d.integer("majorVersion")));
    VESK_TRY(std::string build, widen(d.text("helperBuildID")));
    VESK_TRY(std::string receipt, widen(d.text("receiptDigest")));
    // The capability is judged before the request identifier is read.
    VESK_TRY(HelperCapability capability,
             widen(HelperCapability::make(std::move(family), major, std::move(build), std::move(receipt))));
    VESK_TRY(std::string requestID, widen(d.text("requestID")));
    return widen(AuthenticatedHandshakeReply::make(std::move(requestID), std::move(capability)));
}

}  // namespace vesk::HandshakeCodec
