/*
 * Reads XML property lists into a PropertyList tree and looks values up in it. readXML checks
 * size, encoding kind and UTF-8, then hands the text to a Reader, which parses it by recursive
 * descent. The Reader's methods share one cursor, pos_: a method that succeeds leaves it just past
 * what it read, and failure() derives the reported line from it. Element text is first decoded to
 * a string and then converted to a number, date or bytes. The first error ends the parse, and no
 * partial tree is returned.
 */
#include "VeskCore/plist/PropertyList.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {

std::string PropertyListError::describe() const {
    return std::string(rawValue(code)) + " at line " + std::to_string(line) + ": " + message;
}

// Sign and magnitude are stored apart, so a value can lie outside int64, and then nothing is
// returned. The magnitude 9223372036854775808 fits with a minus sign but not without one.
std::optional<std::int64_t> PropertyList::Integer::int64() const {
    constexpr auto maximum = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (magnitude > maximum) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maximum + 1) return std::nullopt;
    // The lowest int64 has no positive counterpart, so it cannot be produced by the negation below
    // and is returned directly.
    if (magnitude == maximum + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(magnitude);
}

// A binary search, valid only while the entries are sorted by key. The Reader sorts them before it
// returns a dictionary; code that fills entries by other means has to do the same.
const PropertyList* PropertyList::Dictionary::find(std::string_view key) const {
    const auto it = std::lower_bound(entries.begin(), entries.end(), key,
                                     [](const Entry& entry, std::string_view k) { return entry.key < k; });
    // lower_bound stops at the first key not below the wanted one, so a hit still needs the
    // equality test: looking for "b" among "a" and "c" stops at "c".
    if (it == entries.end() || it->key != key) return nullptr;
    return &it->value;
}

// Entries are compared in stored order. Since reading sorts them, two documents that list the same
// keys in different order still give equal dictionaries.
bool operator==(const PropertyList::Dictionary& a, const PropertyList::Dictionary& b) { return a.entries == b.entries; }

bool operator==(const PropertyList& a, const PropertyList& b) { return a.storage_ == b.storage_; }

// Null means either that the key is absent or that this value is not a dictionary; callers cannot
// tell which.
const PropertyList* PropertyList::find(std::string_view key) const {
    const Dictionary* dictionary = asDictionary();
    return dictionary ? dictionary->find(key) : nullptr;
}

namespace {

using Code = PropertyListErrorCode;

// These are the four white space characters of XML. std::isspace accepts more and depends on the
// locale.
bool isXMLSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Names are limited to ASCII here, so a tag or attribute name with other letters is refused.
bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The result is a view into the argument, so that text has to outlive it.
std::string_view trimXMLSpace(std::string_view text) {
    while (!text.empty() && isXMLSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isXMLSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Echoes of document content in messages are kept short.
std::string quoted(std::string_view text) {
    constexpr std::size_t maximum = 40;
    if (text.size() <= maximum) return "\"" + std::string(text) + "\"";
    // text[cut] is the first byte left out. If it continues a character, cut moves back to that
    // character's start: with a two-byte character at bytes 39 and 40, cut becomes 39 and the
    // whole character is dropped.
    std::size_t cut = maximum;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
    return "\"" + std::string(text.substr(0, cut)) + "...\"";
}

// Reads an optional sign and then decimal or 0x digits, so "-0x10" gives minus 16. A positive
// value may exceed int64, in which case int64() later returns nothing.
std::optional<PropertyList::Integer> readInteger(std::string_view text) {
    PropertyList::Integer value;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        value.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // Reached by "", "+" and "0x", none of which has a digit.
    if (text.empty()) return std::nullopt;
    const char* end = text.data() + text.size();
    const auto [stop, status] = std::from_chars(text.data(), end, value.magnitude, base);
    // from_chars stops at the first character that is not a digit, so without the comparison with
    // end "12a" would read as 12. A value too large for the magnitude gives an error status.
    if (status != std::errc() || stop != end) return std::nullopt;
    // The lowest int64 is 2^63 below zero. Holding negative values to that magnitude means int64()
    // can represent each one this function accepts.
    constexpr auto lowest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
    if (value.negative && value.magnitude > lowest) return std::nullopt;
    // "-0" becomes plain 0, so zero has a single form.
    if (value.magnitude == 0) value.negative = false;
    return value;
}

std::optional<double> readReal(std::string_view text) {
    // from_chars takes a leading minus but no plus, so one plus is dropped here. It stays in front
    // of a second sign, so that "+-1" is refused and not read as minus 1.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    // from_chars also reads "inf" and "nan", so the result need not be finite.
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (status != std::errc() || stop != end) return std::nullopt;
    return value;
}

// A parser for one document: call document() once, since neither the cursor nor the value count is
// reset. Tags hold views into the text and the limits are held by reference, so both have to
// outlive the reader.
class Reader {
public:
    Reader(std::string_view text, const PropertyListLimits& limits) : in_(text), limits_(limits) {}

    Result<PropertyList, PropertyListError> document() {
        // A UTF-8 byte order mark takes three bytes and would otherwise stand where the first "<"
        // is expected.
        if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
        VESK_TRY_VOID(skipProlog());
        if (!at("<")) return failure(Code::malformedXML, "no root element");
        VESK_TRY(Tag root, startTag());
        PropertyList value;
        if (root.name == "plist") {
            if (root.selfClosing) return failure(Code::invalidValue, "<plist> holds no value");
            VESK_TRY_VOID(skipSpaceAndComments());
            if (at("</")) return failure(Code::invalidValue, "<plist> holds no value");
            VESK_TRY(Tag tag, startTag());
            // Depth is the number of enclosing dicts and arrays, so the top value starts at 0,
            // with or without <plist>.
            VESK_TRY(PropertyList inner, element(tag, 0));
            VESK_TRY_VOID(skipSpaceAndComments());
            // Anything but an end tag is refused here, whether it is a second element or text.
            if (!at("</")) return failure(Code::invalidValue, "<plist> holds more than one value");
            VESK_TRY_VOID(endTag("plist"));
            value = std::move(inner);
        } else {
            // A root other than <plist> is read as the value itself, so "<dict/>" alone is a
            // complete document.
            VESK_TRY(PropertyList bare, element(root, 0));
            value = std::move(bare);
        }
        VESK_TRY_VOID(skipSpaceAndComments());
        // Spaces, comments and processing instructions may follow the root; other content may not.
        if (pos_ != in_.size()) return failure(Code::malformedXML, "content after the root element");
        return value;
    }

private:
    // The name is a view into the input. A self-closing tag has no end tag, so code that reads
    // content has to test the flag before looking for one.
    struct Tag {
        std::string_view name;
        bool selfClosing = false;
    };

    // The cursor must not be beyond the input, because substr throws there. Exactly at the end it
    // gives an empty view, which matches none of the literals used.
    bool at(std::string_view literal) const { return in_.substr(pos_).starts_with(literal); }

    // Counts the newlines before the cursor when an error occurs, so normal parsing keeps no line
    // number. The reported line therefore depends on where the cursor stands at the call. It is
    // capped because it may already have stepped beyond the input.
    Failure<PropertyListError> failure(Code code, std::string message) const {
        const std::size_t stop = std::min(pos_, in_.size());
        const auto line = static_cast<std::size_t>(std::count(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(stop), '\n')) + 1;
        return fail(PropertyListError{code, line, std::move(message)});
    }

    // Moves past `terminator`, which must follow; `what` names the construct.
    Result<void, PropertyListError> skipPast(std::string_view terminator, std::string_view what) {
        // On failure the cursor stays just after the opener, so the error names the line where the
        // construct begins and not the end of the document.
        const std::size_t end = in_.find(terminator, pos_);
        if (end == std::string_view::npos) return failure(Code::malformedXML, "unterminated " + std::string(what));
        pos_ = end + terminator.size();
        return {};
    }

    // White space, comments and processing instructions between elements.
    Result<void, PropertyListError> skipSpaceAndComments() {
        for (;;) {
            while (pos_ < in_.size() && isXMLSpace(in_[pos_])) ++pos_;
            if (at("<!--")) {
                // The opener is passed before the search; otherwise "<!-->" would be closed by its
                // own two dashes.
                pos_ += 4;
                VESK_TRY_VOID(skipPast("-->", "comment"));
            } else if (at("<?")) {
                pos_ += 2;
                VESK_TRY_VOID(skipPast("?>", "processing instruction"));
            } else {
                return {};
            }
        }
    }

    // The XML declaration, comments and at most one DOCTYPE before the root.
    Result<void, PropertyListError> skipProlog() {
        bool sawDoctype = false;
        for (;;) {
            // An XML declaration needs no case of its own: it begins with "<?" and is skipped as a
            // processing instruction, and it may also be absent.
            VESK_TRY_VOID(skipSpaceAndComments());
            if (!at("<!DOCTYPE")) return {};
            if (sawDoctype) return failure(Code::malformedXML, "more than one DOCTYPE");
            sawDoctype = true;
            // The length of "<!DOCTYPE".
            pos_ += 9;
            VESK_TRY_VOID(skipDoctype());
        }
    }

    // Skips the DOCTYPE's external identifier. An internal subset could
    // declare entities; it is refused rather than interpreted.
    Result<void, PropertyListError> skipDoctype() {
        while (pos_ < in_.size()) {
            const char c = in_[pos_];
            if (c == '>') {
                ++pos_;
                return {};
            }
            if (c == '[') return failure(Code::unsupportedMarkup, "DOCTYPE with an internal subset");
            // Quoted literals are skipped whole, so a ">" or "[" inside one neither ends the
            // DOCTYPE nor counts as an internal subset.
            if (c == '"' || c == '\'') {
                ++pos_;
                // The terminator is the opening quote itself, one character behind the cursor, so
                // a literal in double quotes may contain an apostrophe.
                VESK_TRY_VOID(skipPast(std::string_view(&in_[pos_ - 1], 1), "DOCTYPE literal"));
                continue;
            }
            ++pos_;
        }
        return failure(Code::malformedXML, "unterminated DOCTYPE");
    }

    Result<std::string_view, PropertyListError> name() {
        const std::size_t start = pos_;
        if (pos_ >= in_.size() || !isNameStart(in_[pos_])) return failure(Code::malformedXML, "expected an element name");
        while (pos_ < in_.size() && isNameChar(in_[pos_])) ++pos_;
        return in_.substr(start, pos_ - start);
    }

    // "<name attr='v' ...>" or "<name .../>"; attribute values are ignored.
    Result<Tag, PropertyListError> startTag() {
        // These tests go from the particular to the general: CDATA also starts with "<!" and would
        // otherwise be reported as a declaration. Comments do not get this far, because callers
        // skip them first.
        if (at("<![CDATA[")) return failure(Code::malformedXML, "CDATA section where an element belongs");
        if (at("</")) return failure(Code::malformedXML, "unexpected end tag");
        if (at("<!")) return failure(Code::unsupportedMarkup, "markup declaration inside the document");
        ++pos_;  // '<'
        VESK_TRY(std::string_view tagName, name());
        Tag tag{tagName, false};
        for (;;) {
            // Comparing with this position shows whether any white space was passed. In <a
            // b="1"c="2"> none separates the attributes, so the tag is refused as malformed.
            const std::size_t before = pos_;
            while (pos_ < in_.size() && isXMLSpace(in_[pos_])) ++pos_;
            if (at("/>")) {
                pos_ += 2;
                tag.selfClosing = true;
                return tag;
            }
            if (at(">")) {
                ++pos_;
                return tag;
            }
            if (pos_ == before) return failure(Code::malformedXML, "malformed start tag <" + std::string(tagName.substr(0, 32)) + ">");
            VESK_TRY(std::string_view attribute, name());
            (void)attribute;
            while (pos_ < in_.size() && isXMLSpace(in_[pos_])) ++pos_;
            if (!at("=")) return failure(Code::malformedXML, "attribute without a value");
            ++pos_;
            while (pos_ < in_.size() && isXMLSpace(in_[pos_])) ++pos_;
            if (pos_ >= in_.size() || (in_[pos_] != '"' && in_[pos_] != '\'')) return failure(Code::malformedXML, "unquoted attribute value");
            const char quote = in_[pos_++];
            const std::size_t close = in_.find(quote, pos_);
            if (close == std::string_view::npos) return failure(Code::malformedXML, "unterminated attribute value");
            // XML does not allow a bare "<" in an attribute value. The test also catches a
            // forgotten closing quote that would otherwise swallow markup up to the next quote.
            if (in_.substr(pos_, close - pos_).find('<') != std::string_view::npos)
                return failure(Code::malformedXML, "\"<\" in an attribute value");
            pos_ = close + 1;
        }
    }

    // The cursor must be on "</"; callers test that first.
    Result<void, PropertyListError> endTag(std::string_view expected) {
        const std::size_t start = pos_;
        pos_ += 2;  // "</"
        VESK_TRY(std::string_view found, name());
        while (pos_ < in_.size() && isXMLSpace(in_[pos_])) ++pos_;
        if (!at(">")) return failure(Code::malformedXML, "malformed end tag");
        ++pos_;
        if (found != expected) {
            // Goes back to "</" so that the error names the line where the tag starts, even if
            // line breaks precede its ">".
            pos_ = start;
            return failure(Code::malformedXML, "expected </" + std::string(expected) + ">, found </" + std::string(found.substr(0, 32)) + ">");
        }
        return {};
    }

    // "&lt;" and the other predefined entities, or a numeric character reference.
    Result<void, PropertyListError> reference(std::string& out) {
        const std::size_t semicolon = in_.find(';', pos_);
        // The body can have at most 11 characters, and "#x10FFFF" needs 8. The bound keeps a stray
        // "&" from being paired with a semicolon far away.
        if (semicolon == std::string_view::npos || semicolon - pos_ > 12)
            return failure(Code::malformedXML, "unterminated character reference");
        const std::string_view body = in_.substr(pos_ + 1, semicolon - pos_ - 1);
        if (body.starts_with('#')) {
            std::string_view digits = body.substr(1);
            int base = 10;
            // Only a lower-case x marks hexadecimal, as in XML. "&#X41;" is tried as decimal and
            // refused.
            if (digits.starts_with('x')) {
                base = 16;
                digits.remove_prefix(1);
            }
            std::uint32_t codePoint = 0;
            const char* end = digits.data() + digits.size();
            const auto [stop, status] = std::from_chars(digits.data(), end, codePoint, base);
            // Zero is no XML character, D800 to DFFF are surrogates, and 10FFFF is the last code
            // point. Digits must fill the whole body. "&#65;" and "&#x41;" both give "A".
            if (digits.empty() || status != std::errc() || stop != end || codePoint == 0 || codePoint > 0x10FFFF ||
                (codePoint >= 0xD800 && codePoint <= 0xDFFF))
                return failure(Code::invalidValue, "invalid character reference &" + std::string(body) + ";");
            unicode::appendUtf8(out, static_cast<char32_t>(codePoint));
        } else if (body == "lt") {
            out += '<';
        } else if (body == "gt") {
            out += '>';
        } else if (body == "amp") {
            out += '&';
        } else if (body == "quot") {
            out += '"';
        } else if (body == "apos") {
            out += '\'';
        } else {
            // Further entities would need a declaration, and skipDoctype() refuses the place where
            // one could stand.
            return failure(Code::unsupportedMarkup, "unsupported entity &" + std::string(body) + ";");
        }
        // The cursor moves on success only, so the errors above name the line of the ampersand.
        pos_ = semicolon + 1;
        return {};
    }

    // The character content of a text element up to its end tag.
    Result<std::string, PropertyListError> text(const Tag& tag) {
        std::string out;
        // <string/> is an empty string. For <integer/> and <real/> the same empty text is then
        // refused by their readers.
        if (tag.selfClosing) return out;
        for (;;) {
            // Plain text is copied in runs up to the next "<" or "&". For "a&amp;b" the pieces
            // appended are "a", "&" and "b".
            const std::size_t special = in_.find_first_of("<&", pos_);
            if (special == std::string_view::npos) {
                // Moves to the end so that the error names the last line, where the end tag was
                // still missing.
                pos_ = in_.size();
                return failure(Code::malformedXML, "missing </" + std::string(tag.name) + ">");
            }
            out.append(in_.substr(pos_, special - pos_));
            pos_ = special;
            if (in_[pos_] == '&') {
                VESK_TRY_VOID(reference(out));
            } else if (at("</")) {
                VESK_TRY_VOID(endTag(tag.name));
                return out;
            } else if (at("<!--")) {
                // A comment leaves no gap in the text: "ab<!-- x -->c" reads as "abc".
                pos_ += 4;
                VESK_TRY_VOID(skipPast("-->", "comment"));
            } else if (at("<![CDATA[")) {
                pos_ += 9;
                const std::size_t end = in_.find("]]>", pos_);
                if (end == std::string_view::npos) return failure(Code::malformedXML, "unterminated CDATA section");
                // CDATA is copied without decoding, so "&lt;" inside it stays four characters.
                out.append(in_.substr(pos_, end - pos_));
                pos_ = end + 3;
            } else {
                return failure(Code::invalidValue, "element inside <" + std::string(tag.name) + ">");
            }
        }
    }

    // The start tag has already been read; on success the end tag has been read too. Dicts and
    // arrays call back into this method for their members.
    Result<PropertyList, PropertyListError> element(const Tag& tag, std::size_t depth) {
        // Containers count as values but keys do not, since dictionary() reads those through
        // text(). An array of three strings counts as 4, so a limit of 3 refuses its last string.
        if (++values_ > limits_.maximumValues) return failure(Code::tooManyValues, "more than " + std::to_string(limits_.maximumValues) + " values");
        const std::string_view n = tag.name;
        if (n == "dict" || n == "array") {
            // Tested before descending, so the limit also bounds the recursion. With a maximum of
            // 2, a third nested array arrives with depth 2, and 2 + 1 exceeds the limit.
            if (depth + 1 > limits_.maximumDepth)
                return failure(Code::nestingTooDeep, "nesting deeper than " + std::to_string(limits_.maximumDepth) + " levels");
            if (n == "dict") return dictionary(tag, depth + 1);
            return array(tag, depth + 1);
        }
        if (n == "string") {
            // A string keeps its white space as written, unlike numbers and dates, which are
            // trimmed before conversion.
            VESK_TRY(std::string content, text(tag));
            return PropertyList(std::move(content));
        }
        if (n == "integer") {
            VESK_TRY(std::string content, text(tag));
            const auto value = readInteger(trimXMLSpace(content));
            if (!value) return failure(Code::invalidValue, "invalid <integer> " + quoted(content));
            return PropertyList(*value);
        }
        if (n == "real") {
            VESK_TRY(std::string content, text(tag));
            const auto value = readReal(trimXMLSpace(content));
            if (!value) return failure(Code::invalidValue, "invalid <real> " + quoted(content));
            return PropertyList(*value);
        }
        if (n == "true" || n == "false") {
            // The content is read even though it carries nothing, so <true> </true> is accepted as
            // well as <true/>, and the end tag is consumed.
            VESK_TRY(std::string content, text(tag));
            if (!trimXMLSpace(content).empty()) return failure(Code::invalidValue, "<" + std::string(n) + "> with content");
            return PropertyList(n == "true");
        }
        if (n == "data") {
            VESK_TRY(std::string content, text(tag));
            // Writers wrap base64 over lines and indent it; white space carries nothing.
            content.erase(std::remove_if(content.begin(), content.end(), isXMLSpace), content.end());
            auto bytes = base64::decode(content);
            if (!bytes) return failure(Code::invalidValue, "invalid base64 in <data>");
            return PropertyList(std::move(*bytes));
        }
        if (n == "date") {
            VESK_TRY(std::string content, text(tag));
            const auto date = parseInternetDateTime(trimXMLSpace(content));
            if (!date) return failure(Code::invalidValue, "invalid <date> " + quoted(content));
            return PropertyList(*date);
        }
        // Reached when a key stands where a value belongs: as the top value, in an array, or
        // directly after another key in a dict.
        if (n == "key") return failure(Code::invalidValue, "<key> outside a <dict>");
        return failure(Code::unsupportedMarkup, "unknown element <" + std::string(n.substr(0, 32)) + ">");
    }

    // Collects the entries in document order, then sorts them and refuses duplicates. The depth
    // passed in is the dict's own level and goes on to its values unchanged.
    Result<PropertyList, PropertyListError> dictionary(const Tag& tag, std::size_t depth) {
        PropertyList::Dictionary out;
        if (!tag.selfClosing) {
            for (;;) {
                VESK_TRY_VOID(skipSpaceAndComments());
                if (pos_ >= in_.size()) return failure(Code::malformedXML, "missing </dict>");
                // startTag() steps over its first character without looking at it, so text has to
                // be refused before the call.
                if (in_[pos_] != '<') return failure(Code::invalidValue, "text between the entries of a <dict>");
                if (at("</")) {
                    VESK_TRY_VOID(endTag("dict"));
                    break;
                }
                VESK_TRY(Tag keyTag, startTag());
                if (keyTag.name != "key")
                    return failure(Code::invalidValue, "expected <key> in a <dict>, found <" + std::string(keyTag.name.substr(0, 32)) + ">");
                // The key is decoded like other text, so "a&amp;b" and a CDATA "a&b" are the same
                // key to the duplicate test. <key/> gives an empty key.
                VESK_TRY(std::string key, text(keyTag));
                VESK_TRY_VOID(skipSpaceAndComments());
                // The value is missing if the input ends, if text follows, or if the dict closes
                // right after the key.
                if (pos_ >= in_.size() || in_[pos_] != '<' || at("</"))
                    return failure(Code::invalidValue, "key " + quoted(key) + " has no value");
                VESK_TRY(Tag valueTag, startTag());
                VESK_TRY(PropertyList value, element(valueTag, depth));
                out.entries.push_back(PropertyList::Entry{std::move(key), std::move(value)});
            }
        }
        // The sorting serves two purposes: find() searches by halves, and equal keys end up side
        // by side for adjacent_find.
        std::stable_sort(out.entries.begin(), out.entries.end(),
                         [](const PropertyList::Entry& a, const PropertyList::Entry& b) { return a.key < b.key; });
        const auto repeated = std::adjacent_find(out.entries.begin(), out.entries.end(),
                                                 [](const PropertyList::Entry& a, const PropertyList::Entry& b) { return a.key == b.key; });
        // A repeated key is an error, so neither the first nor the last value silently wins. The
        // cursor is already past the dict, so the error names the line where it ends.
        if (repeated != out.entries.end()) return failure(Code::invalidValue, "key " + quoted(repeated->key) + " repeated in a <dict>");
        return PropertyList(std::move(out));
    }

    // Elements keep their document order, and equal ones are allowed. A self-closing array is
    // empty.
    Result<PropertyList, PropertyListError> array(const Tag& tag, std::size_t depth) {
        PropertyList::Array out;
        if (!tag.selfClosing) {
            for (;;) {
                VESK_TRY_VOID(skipSpaceAndComments());
                if (pos_ >= in_.size()) return failure(Code::malformedXML, "missing </array>");
                if (in_[pos_] != '<') return failure(Code::invalidValue, "text between the elements of an <array>");
                if (at("</")) {
                    VESK_TRY_VOID(endTag("array"));
                    break;
                }
                VESK_TRY(Tag valueTag, startTag());
                VESK_TRY(PropertyList value, element(valueTag, depth));
                out.push_back(std::move(value));
            }
        }
        return PropertyList(std::move(out));
    }

    std::string_view in_;
    std::size_t pos_ = 0;
    const PropertyListLimits& limits_;
    // Runs over the whole document and not per container, so many small arrays meet the same limit
    // as one large array.
    std::size_t values_ = 0;
};

}  // namespace

Result<PropertyList, PropertyListError> PropertyList::readXML(std::string_view text, const PropertyListLimits& limits) {
    // A document of exactly maximumBytes is still read. This test comes first so that an oversized
    // text is not scanned for valid UTF-8.
    if (text.size() > limits.maximumBytes)
        return fail(PropertyListError{Code::tooLarge, 0, "document larger than " + std::to_string(limits.maximumBytes) + " bytes"});
    // Only the XML encoding is read; name the binary one rather than calling it malformed.
    if (text.starts_with("bplist"))
        return fail(PropertyListError{Code::unsupportedMarkup, 0, "binary property-list encoding is not supported"});
    // Checked once for the whole text, so the Reader can copy runs of bytes without looking at
    // their encoding, and quoted() can find character boundaries by their lead bytes.
    if (!unicode::isValidUtf8(text)) return fail(PropertyListError{Code::notUTF8, 0, "document is not UTF-8 text"});
    return Reader(text, limits).document();
}

// Views the bytes as text without copying them. They have to stay alive during the call but not
// after it, because the tree holds strings of its own.
Result<PropertyList, PropertyListError> PropertyList::readXML(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits) {
    return readXML(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), limits);
}

}  // namespace vesk
