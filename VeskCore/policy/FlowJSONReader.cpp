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

// Whether the character at `at` (of a text known to be valid UTF-8) is one
// that the YAML parser takes raw as it is: not a C1 control (nor U+0085, a
// line break to YAML), not the line or paragraph separator, not a byte-order
// mark, not U+FFFE or U+FFFF.
bool printedAlike(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
    switch (byte(at)) {
        case 0xC2: return byte(at + 1) > 0x9F;
        case 0xE2: return !(byte(at + 1) == 0x80 && (byte(at + 2) == 0xA8 || byte(at + 2) == 0xA9));
        case 0xEF:
            return !((byte(at + 1) == 0xBB && byte(at + 2) == 0xBF) ||
                     (byte(at + 1) == 0xBF && (byte(at + 2) == 0xBE || byte(at + 2) == 0xBF)));
        default: return true;
    }
}

// What the JSON check's events cannot tell: whether the YAML parser reads the
// text's layout and the raw form of its strings as the JSON check does. For
// a text that the JSON check refuses the answer does not matter, and in one
// that it accepts, DEL, non-ASCII bytes and backslashes occur only inside
// strings: those are searched for in the whole text.
bool layoutReadsAlike(std::string_view text) {
    // The root: a collection with no tab (nor byte-order mark) before or after it.
    constexpr std::string_view outerSpace = " \n\r";
    const std::size_t first = text.find_first_not_of(outerSpace);
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return false;
    const char last = text[text.find_last_not_of(outerSpace)];
    if (last != '}' && last != ']') return false;
    // Raw characters that YAML does not print (the lead bytes of those
    // beyond ASCII start no other character).
    if (text.find('\x7F') != std::string_view::npos) return false;
    for (const char lead : {'\xC2', '\xE2', '\xEF'})
        for (std::size_t at = text.find(lead); at != std::string_view::npos; at = text.find(lead, at + 1))
            if (!printedAlike(text, at)) return false;
    // Surrogate escapes, which the YAML parser refuses, paired or not: the
    // last backslash of an odd run escapes what follows it.
    for (std::size_t at = text.find('\\'); at != std::string_view::npos;) {
        const std::size_t after = text.find_first_not_of('\\', at);
        if (after == std::string_view::npos) break;
        if ((after - at) % 2 == 1 && text.size() - after >= 3 && text[after] == 'u' &&
            (text[after + 1] == 'd' || text[after + 1] == 'D') &&
            std::string_view("89abcdefABCDEF").find(text[after + 2]) != std::string_view::npos)
            return false;
        at = text.find('\\', after);
    }
    // Each key's colon on its key's line and within reach of its first quote.
    for (auto token = json::findStringToken(text, first); token; token = json::findStringToken(text, token->close + 1)) {
        bool lineBreak = false;
        std::size_t next = token->close + 1;
        for (; next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r');
             ++next)
            lineBreak = lineBreak || text[next] == '\n' || text[next] == '\r';
        if (next < text.size() && text[next] == ':' && (lineBreak || next - token->open > flowKeyReach)) return false;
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
