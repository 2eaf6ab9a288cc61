#include "VeskCore/policy/FlowJSONReader.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/policy/YAMLNodeRules.hpp"

namespace vesk::yamlText {
namespace {

using FlowRaw = ProfilePackRawValue;

// The YAML parser forgets a possible key once its colon lies more than 1024
// characters past the key's first quote (and then refuses the colon); a
// distance in bytes bounds the one in characters.
constexpr std::size_t flowKeyReach = 1024;

// Bytes of a string that stand for themselves to both readers, or that the
// JSON check refuses raw (the control characters): ASCII other than DEL, the
// quote and the backslash.
constexpr bool flowPlainByte(unsigned char c) { return c < 0x7F && c != '"' && c != '\\'; }

constexpr bool hexDigitOf(char c, std::string_view digits) { return digits.find(c) != std::string_view::npos; }

// Whether the character at `at` (of a text known to be valid UTF-8) is one
// that the YAML parser takes raw as it is: not DEL, not a C1 control (nor
// U+0085, a line break to YAML), not the line or paragraph separator, not a
// byte-order mark, not U+FFFE or U+FFFF.
bool printedAlike(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    switch (byte(at)) {
        case 0x7F: return false;
        case 0xC2: return byte(at + 1) > 0x9F;
        case 0xE2: return !(byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9));
        case 0xEF:
            return !((byte(at + 1) == 0xBB && byte(at + 2) == 0xBF) ||
                     (byte(at + 1) == 0xBF && (byte(at + 2) == 0xBE || byte(at + 2) == 0xBF)));
        default: return true;
    }
}

// What the JSON check's events cannot tell: whether the YAML parser reads the
// text's layout and the raw form of its strings as the JSON check does. The
// root must be a collection with no tab (nor byte-order mark) before or after
// it, each key's colon on its key's line and within reach, and no string may
// hold a surrogate escape (which the YAML parser refuses, paired or not) or
// a raw character that YAML does not print. Strings are found as the JSON
// check's lexer finds them; for a text that it refuses the answer does not
// matter.
bool layoutReadsAlike(std::string_view text) {
    constexpr std::string_view outerSpace = " \n\r";
    const std::size_t first = text.find_first_not_of(outerSpace);
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return false;
    const char last = text[text.find_last_not_of(outerSpace)];
    if (last != '}' && last != ']') return false;
    const std::size_t size = text.size();
    for (std::size_t open = text.find('"', first); open != std::string_view::npos; open = text.find('"', open)) {
        std::size_t at = open + 1;
        for (;;) {
            while (at < size && flowPlainByte(static_cast<unsigned char>(text[at]))) ++at;
            if (at >= size) return true;  // an unterminated string
            const char c = text[at];
            if (c == '"') break;
            if (c == '\\') {
                if (size - at >= 4 && text[at + 1] == 'u' && hexDigitOf(text[at + 2], "dD") &&
                    hexDigitOf(text[at + 3], "89abcdefABCDEF"))
                    return false;
                at += 2;
                continue;
            }
            if (!printedAlike(text, at)) return false;
            ++at;
        }
        // A key is a string whose colon follows.
        bool lineBreak = false;
        std::size_t next = at + 1;
        for (; next < size && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r');
             ++next)
            lineBreak = lineBreak || text[next] == '\n' || text[next] == '\r';
        if (next < size && text[next] == ':' && (lineBreak || next - open > flowKeyReach)) return false;
        open = next;
    }
    return true;
}

// Builds the YAML parser's tree from the JSON check's events. Each scalar is
// the value that the YAML parser gives the same token read as a plain or a
// double-quoted scalar.
class FlowTreeBuilder final : public json::ParseEvents {
public:
    bool null() override { return add(FlowRaw()); }
    bool boolean(bool b) override { return add(FlowRaw::boolean(b)); }
    // Written as -?(0|[1-9][0-9]*) and within 64 signed bits: a plain
    // scalar that is this integer.
    bool integer(std::int64_t i) override { return add(FlowRaw::integer(i)); }
    bool unsignedInteger(std::uint64_t u) override {
        char digits[24];
        const auto written = std::to_chars(digits, digits + sizeof digits, u);
        return add(plainScalarValue(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits))));
    }
    bool floating(double, std::string_view text) override { return add(plainScalarValue(text)); }
    bool string(std::string& s) override { return add(FlowRaw::string(std::move(s))); }
    // Keys are taken in ASCII only, so that their order is their byte order
    // and equal keys sort next to each other.
    bool key(std::string& k) override {
        for (const char c : k)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        frames_[depth_ - 1].key = std::move(k);
        return true;
    }
    bool startObject() override { return open(true); }
    bool endObject() override { return close(); }
    bool startArray() override { return open(false); }
    bool endArray() override { return close(); }

    FlowRaw takeRoot() { return std::move(root_); }

private:
    struct FlowFrame {
        bool object = false;
        MemberList<FlowRaw::Sequence> items;
        MemberList<FlowRaw::Mapping> entries;
        std::string key;  // the key whose value comes next
    };

    bool open(bool object) {
        if (depth_ == frames_.size()) frames_.emplace_back();
        FlowFrame& frame = frames_[depth_++];
        frame.object = object;
        if (object)
            frame.entries.start();
        else
            frame.items.start();
        return true;
    }

    // False for an object that repeats a key (the long way decides what that is).
    bool close() {
        FlowFrame& frame = frames_[--depth_];
        if (!frame.object) return add(FlowRaw::sequence(frame.items.finish()));
        FlowRaw::Mapping& entries = frame.entries.members();
        sortMappingEntries(entries);
        for (std::size_t i = 1; i < entries.size(); ++i)
            if (entries[i - 1].key == entries[i].key) return false;
        return add(FlowRaw::mapping(frame.entries.finish()));
    }

    bool add(FlowRaw value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return true;
        }
        FlowFrame& top = frames_[depth_ - 1];
        if (top.object)
            top.entries.members().emplace_back(std::move(top.key), std::move(value));
        else
            top.items.members().push_back(std::move(value));
        return true;
    }

    // Frames are reused as collections open and close.
    std::vector<FlowFrame> frames_;
    std::size_t depth_ = 0;
    FlowRaw root_;
};

}  // namespace

std::optional<ProfilePackRawValue> readJSONDirectly(std::string_view text) {
    if (!layoutReadsAlike(text)) return std::nullopt;
    FlowTreeBuilder builder;
    if (!json::parseEvents(text, builder).ok()) return std::nullopt;
    return builder.takeRoot();
}

}  // namespace vesk::yamlText
