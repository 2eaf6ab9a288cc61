#include "VeskCore/policy/FlowJSONReader.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/policy/YAMLNodeRules.hpp"

namespace vesk::yamlText {
namespace {

using Raw = ProfilePackRawValue;

// The JSON check refuses texts nested deeper than its own limit.
constexpr std::size_t directNestingLimit = static_cast<std::size_t>(json::maximumNestingDepth);

// The YAML parser forgets a possible key once its colon lies more than 1024
// characters past the key's first quote (and then refuses the colon); a
// distance in bytes bounds the one in characters.
constexpr std::size_t keyReach = 1024;

// Integer digits plus a positive exponent up to which a number is surely
// finite for the JSON check (which refuses an infinite one).
constexpr std::size_t finiteMagnitudeDigits = 300;

// Bytes of a string that stand for themselves to both readers: printable
// ASCII other than the quote and the backslash.
constexpr bool plainStringByte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// A character written raw in a string that the YAML parser takes as it is:
// not a C1 control (nor U+0085, a line break to YAML), not the line or
// paragraph separator, not a byte-order mark, not U+FFFE or U+FFFF.
bool printedAlike(std::uint32_t c) {
    return c > 0x9F && c != 0x2028 && c != 0x2029 && c != 0xFEFF && c != 0xFFFE && c != 0xFFFF;
}

class DirectJSON {
public:
    explicit DirectJSON(std::string_view text) : text_(text) {}

    std::optional<Raw> run() {
        skipOuterSpace();
        // A scalar root is rare enough to take the long way.
        if (at_ == text_.size() || (text_[at_] != '{' && text_[at_] != '[')) return std::nullopt;
        Raw value;
        for (;;) {
            // A value starts here.
            if (at_ == text_.size()) return std::nullopt;
            const char c = text_[at_];
            if (c == '{' || c == '[') {
                if (depth_ == directNestingLimit) return std::nullopt;
                ++at_;
                open(c == '{');
                skipInnerSpace();
                if (at_ < text_.size() && text_[at_] == (c == '{' ? '}' : ']')) {
                    ++at_;
                    if (!close(value)) return std::nullopt;
                } else {
                    if (c == '{' && !readKey()) return std::nullopt;
                    continue;
                }
            } else if (!readScalar(value)) {
                return std::nullopt;
            }
            // A value is complete: hand it to its collection, then close
            // every collection that ends here.
            for (;;) {
                if (depth_ == 0) {
                    skipOuterSpace();
                    if (at_ != text_.size()) return std::nullopt;
                    return value;
                }
                Frame& top = frames_[depth_ - 1];
                if (top.object)
                    top.entries.members().emplace_back(std::move(top.key), std::move(value));
                else
                    top.items.members().push_back(std::move(value));
                skipInnerSpace();
                if (at_ == text_.size()) return std::nullopt;
                const char next = text_[at_++];
                if (next == ',') {
                    skipInnerSpace();
                    if (top.object && !readKey()) return std::nullopt;
                    break;
                }
                if (next != (top.object ? '}' : ']') || !close(value)) return std::nullopt;
            }
        }
    }

private:
    struct Frame {
        bool object = false;
        MemberList<Raw::Sequence> items;
        MemberList<Raw::Mapping> entries;
        std::string key;  // the key whose value comes next
    };

    // Outside the root the YAML parser takes a tab for the start of a
    // token, and refuses it.
    void skipOuterSpace() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r')) ++at_;
    }
    void skipInnerSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t'))
            ++at_;
    }

    void open(bool object) {
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& frame = frames_[depth_++];
        frame.object = object;
        if (object)
            frame.entries.start();
        else
            frame.items.start();
    }

    // The collection that ends here, as a value; false for an object that
    // repeats a key (the long way decides what that is).
    bool close(Raw& value) {
        Frame& frame = frames_[--depth_];
        if (!frame.object) {
            value = Raw::sequence(frame.items.finish());
            return true;
        }
        Raw::Mapping& entries = frame.entries.members();
        sortMappingEntries(entries);
        // Keys here are ASCII, so equal keys sort next to each other.
        for (std::size_t i = 1; i < entries.size(); ++i)
            if (entries[i - 1].key == entries[i].key) return false;
        value = Raw::mapping(frame.entries.finish());
        return true;
    }

    // A key, the space after it and its colon, on one line and within reach
    // of its first quote, then the space before its value.
    bool readKey() {
        const std::size_t start = at_;
        Frame& top = frames_[depth_ - 1];
        top.key.clear();
        if (at_ == text_.size() || text_[at_] != '"' || !readString(top.key, true)) return false;
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
        if (at_ == text_.size() || text_[at_] != ':' || at_ - start > keyReach) return false;
        ++at_;
        skipInnerSpace();
        return true;
    }

    bool readScalar(Raw& value) {
        const char c = text_[at_];
        if (c == '"') {
            std::string text;
            if (!readString(text, false)) return false;
            value = Raw::string(std::move(text));
            return true;
        }
        const std::size_t start = at_;
        if (c == '-' || (c >= '0' && c <= '9')) {
            if (!readNumber()) return false;
        } else {
            for (std::string_view word : {"true", "false", "null"}) {
                if (text_.substr(at_, word.size()) == word) {
                    at_ += word.size();
                    break;
                }
            }
            if (at_ == start) return false;
        }
        // The YAML parser reads the token as a plain scalar with this text.
        value = plainScalarValue(text_.substr(start, at_ - start));
        return true;
    }

    std::size_t digits() {
        const std::size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
        return at_ - start;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][-+]?[0-9]+)?, surely finite.
    bool readNumber() {
        if (text_[at_] == '-') ++at_;
        if (at_ == text_.size()) return false;
        std::size_t integerDigits = 1;
        if (text_[at_] == '0')
            ++at_;
        else if ((integerDigits = digits()) == 0)
            return false;
        if (at_ < text_.size() && text_[at_] == '.') {
            ++at_;
            if (digits() == 0) return false;
        }
        if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            const std::size_t start = at_;
            const std::size_t count = digits();
            if (count == 0 || count > 3) return false;
            std::size_t exponent = 0;
            for (std::size_t i = start; i < at_; ++i) exponent = exponent * 10 + static_cast<std::size_t>(text_[i] - '0');
            if (text_[start - 1] != '-') integerDigits += exponent;
            if (exponent > finiteMagnitudeDigits) return false;
        }
        return integerDigits <= finiteMagnitudeDigits;
    }

    // The string whose opening quote is here, unescaped into `out`; false
    // where the readers might differ. Keys take ASCII only, so that their
    // order is their byte order.
    bool readString(std::string& out, bool key) {
        ++at_;
        const std::size_t size = text_.size();
        for (;;) {
            const std::size_t run = at_;
            while (at_ < size && plainStringByte(static_cast<unsigned char>(text_[at_]))) ++at_;
            out.append(text_.data() + run, at_ - run);
            if (at_ == size) return false;
            const unsigned char c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == '\\') {
                if (!readEscape(out, key)) return false;
                continue;
            }
            // A raw control character or DEL; or, in a key, any non-ASCII one.
            if (c < 0x80 || key) return false;
            const std::size_t length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            if (size - at_ < length) return false;
            std::uint32_t point = c & (0x7F >> length);
            for (std::size_t i = 1; i < length; ++i)
                point = (point << 6) | (static_cast<unsigned char>(text_[at_ + i]) & 0x3F);
            if (!printedAlike(point)) return false;
            out.append(text_.data() + at_, length);
            at_ += length;
        }
    }

    bool readEscape(std::string& out, bool key) {
        if (text_.size() - at_ < 2) return false;
        const char c = text_[at_ + 1];
        at_ += 2;
        switch (c) {
            case '"': out.push_back('"'); return true;
            case '\\': out.push_back('\\'); return true;
            case '/': out.push_back('/'); return true;
            case 'b': out.push_back('\b'); return true;
            case 'f': out.push_back('\f'); return true;
            case 'n': out.push_back('\n'); return true;
            case 'r': out.push_back('\r'); return true;
            case 't': out.push_back('\t'); return true;
            case 'u': break;
            default: return false;
        }
        if (text_.size() - at_ < 4) return false;
        std::uint32_t point = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(text_[at_ + i]);
            if (digit < 0) return false;
            point = point * 16 + static_cast<std::uint32_t>(digit);
        }
        at_ += 4;
        // The YAML parser refuses a surrogate escape, even a paired one.
        if ((point >= 0xD800 && point <= 0xDFFF) || (key && point >= 0x80)) return false;
        appendUtf8(out, point);
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    // Frames are reused as collections open and close.
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<ProfilePackRawValue> readJSONDirectly(std::string_view text) { return DirectJSON(text).run(); }

}  // namespace vesk::yamlText
