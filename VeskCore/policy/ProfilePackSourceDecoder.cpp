#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "VeskCore/foundations/DecimalInteger.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/ProfileTextOrder.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/policy/YAMLImplicitType.hpp"
#include "VeskCore/policy/YAMLTextScan.hpp"

namespace vesk {
namespace {

using E = ProfilePackSourceError;
using Raw = ProfilePackRawValue;

// Flow YAML takes these for line breaks and folds them, with the blanks
// around them, into other text; the JSON reading of the same string keeps
// them. A JSON text holding one raw is refused rather than read two ways
// (escaped, as \u0085, they are plain characters to both).
bool holdsRawYAMLLineBreak(std::string_view text) {
    return text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

Raw plainValue(std::string text) {
    if (text == "true") return Raw::boolean(true);
    if (text == "false") return Raw::boolean(false);
    if (text == "null" || text == "Null" || text == "NULL" || text == "~") return Raw::null();
    if (auto integer = decimalInteger(text)) return Raw::integer(*integer);
    return Raw::string(std::move(text));
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Ascending by the NFC form of the keys, stably.
void sortEntries(Raw::Mapping& entries) {
    const bool ascii = std::all_of(entries.begin(), entries.end(), [](const auto& e) { return isAscii(e.key); });
    if (ascii) {
        // Documents written in key order need no sort.
        if (std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; }))
            return;
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
        return;
    }
    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(profileText::sortKey(entry.key));
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return keys[x] < keys[y]; });
    Raw::Mapping sorted;
    sorted.reserve(entries.size());
    for (std::size_t index : order) sorted.push_back(std::move(entries[index]));
    entries = std::move(sorted);
}

std::uint64_t mix(std::uint64_t seed, std::uint64_t value) {
    // The 64-bit finaliser of MurmurHash3 over the combination.
    std::uint64_t h = seed ^ (value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2));
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

// A mapping key as the duplicate check sees it: scalars by text and YAML 1.1
// type, collections as whole trees, aliases by the anchor definition they name
// (never followed, so a key that holds an alias of itself compares in finite,
// linear time).
struct KeyNode {
    enum class Kind : std::uint8_t { scalar, alias, sequence, mapping };
    Kind kind = Kind::scalar;
    std::string_view tag;
    std::string text;
    std::size_t anchorDefinition = 0;
    std::vector<KeyNode> children;  // sequence items; mapping keys and values alternating
    std::uint64_t hash = 0;

    void seal() {
        std::uint64_t h = mix(static_cast<std::uint64_t>(kind), std::hash<std::string_view>{}(tag));
        h = mix(h, std::hash<std::string_view>{}(text));
        h = mix(h, anchorDefinition);
        for (const KeyNode& child : children) h = mix(h, child.hash);
        hash = h;
    }
};

bool sameKey(const KeyNode& a, const KeyNode& b) {
    std::vector<std::pair<const KeyNode*, const KeyNode*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->hash != y->hash || x->kind != y->kind || x->anchorDefinition != y->anchorDefinition ||
            x->tag != y->tag || x->text != y->text || x->children.size() != y->children.size())
            return false;
        for (std::size_t i = 0; i < x->children.size(); ++i) pending.emplace_back(&x->children[i], &y->children[i]);
    }
    return true;
}

// An open sequence or mapping.
struct Frame {
    bool isMapping = false;
    // The collection is a mapping key or lies inside one: its nodes are kept
    // for comparison and never converted.
    bool insideKey = false;
    KeyNode node;  // when insideKey: this collection as a key tree

    // Mappings: the keys met so far, for the duplicate check.
    bool expectingKey = true;
    bool duplicate = false;
    std::vector<KeyNode> keys;
    std::vector<KeyNode> values;  // when insideKey

    // The converted tree, while no conversion has failed.
    Raw::Sequence items;
    Raw::Mapping entries;
    std::string pendingKey;

    void addKey(KeyNode key) {
        keys.push_back(std::move(key));
        expectingKey = false;
        if (duplicate) return;
        const std::uint32_t added = static_cast<std::uint32_t>(keys.size() - 1);
        if (keys.size() <= directComparisonLimit) {
            for (std::uint32_t i = 0; i < added && !duplicate; ++i) duplicate = sameKey(keys[i], keys[added]);
            return;
        }
        if (2 * keys.size() > slots_.size()) {
            slots_.assign(slots_.empty() ? 64 : 2 * slots_.size(), 0);
            for (std::uint32_t i = 0; i < added; ++i) place(i);
        }
        duplicate = !place(added);
    }

private:
    // Small mappings compare their keys directly; larger ones through an
    // open-addressed table of key positions (a slot holds position + 1).
    static constexpr std::size_t directComparisonLimit = 16;
    std::vector<std::uint32_t> slots_;

    // Enters key `index`; false when an equal key is there already.
    bool place(std::uint32_t index) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = keys[index].hash & mask;; slot = (slot + 1) & mask) {
            if (slots_[slot] == 0) {
                slots_[slot] = index + 1;
                return true;
            }
            if (sameKey(keys[slots_[slot] - 1], keys[index])) return false;
        }
    }
};

struct ParserOwner {
    yaml_parser_t* parser;
    ~ParserOwner() { yaml_parser_delete(parser); }
};
struct EventOwner {
    yaml_event_t* event;
    ~EventOwner() { yaml_event_delete(event); }
};

// Where the next node stands.
struct Position {
    bool isKey;      // the next key of the innermost mapping
    bool insideKey;  // a key, or inside one
    bool keyOfConvertedMapping;  // a key of a mapping that is converted
};

// Builds the tree from libyaml's events. libyaml's own loader is not used: it
// fills in default tags (hiding explicit ones), follows aliases and has no
// nesting limit.
class Composer {
public:
    explicit Composer(std::string_view text) : text_(text) {}

    Result<Raw, E> run() {
        yaml_parser_t parser;
        if (yaml_parser_initialize(&parser) == 0) return fail(E::malformedDocument);
        const ParserOwner ownsParser{&parser};
        // libyaml refuses a null input pointer, which an empty buffer may have.
        static const char nothing[1] = {0};
        const char* input = text_.data() != nullptr ? text_.data() : nothing;
        yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(input), text_.size());
        yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
        for (bool ended = false; !ended;) {
            yaml_event_t event;
            if (yaml_parser_parse(&parser, &event) == 0) return fail(E::malformedDocument);
            const EventOwner ownsEvent{&event};
            ended = event.type == YAML_STREAM_END_EVENT;
            if (auto outcome = handle(event)) return fail(*outcome);
        }
        if (conversionError_) return fail(*conversionError_);
        return std::move(root_);
    }

private:
    // A parser outcome that ends the reading, or none.
    std::optional<E> handle(const yaml_event_t& event) {
        switch (event.type) {
            case YAML_DOCUMENT_START_EVENT:
                if (documents_ > 0) return E::multipleDocuments;
                ++documents_;
                return std::nullopt;
            case YAML_STREAM_END_EVENT:
                if (documents_ == 0) return E::malformedDocument;
                return std::nullopt;
            case YAML_SCALAR_EVENT: return scalar(event);
            case YAML_ALIAS_EVENT: return alias(event);
            case YAML_SEQUENCE_START_EVENT:
                return open(false, event.data.sequence_start.anchor, event.data.sequence_start.tag);
            case YAML_MAPPING_START_EVENT:
                return open(true, event.data.mapping_start.anchor, event.data.mapping_start.tag);
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: return close();
            default: return std::nullopt;
        }
    }

    Position position() const {
        if (frames_.empty()) return {false, false, false};
        const Frame& top = frames_.back();
        const bool isKey = top.isMapping && top.expectingKey;
        return {isKey, top.insideKey || isKey, isKey && !top.insideKey};
    }

    bool converting(const Position& at) const { return !conversionError_ && !at.insideKey; }

    // The first conversion failure in document order; reported only when the
    // parser finds nothing wrong in the rest of the stream.
    void refuse(E error) {
        if (!conversionError_) conversionError_ = error;
    }

    void define(const yaml_char_t* anchor) {
        if (anchor != nullptr) anchors_[reinterpret_cast<const char*>(anchor)] = ++definitions_;
    }

    // Explicit tags are kept for the duplicate check only; the common YAML
    // tags are views of constants.
    std::string_view keep(const yaml_char_t* tag) {
        return ownedTags_.emplace_back(reinterpret_cast<const char*>(tag));
    }

    std::optional<E> scalar(const yaml_event_t& event) {
        const auto& data = event.data.scalar;
        const Position at = position();
        define(data.anchor);
        std::string text(reinterpret_cast<const char*>(data.value), data.length);
        const bool plain = data.style == YAML_PLAIN_SCALAR_STYLE;
        const std::string_view tag =
            data.tag == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data.tag));

        if (at.insideKey) {
            if (at.keyOfConvertedMapping && !conversionError_) frames_.back().pendingKey = text;
            KeyNode node;
            node.kind = KeyNode::Kind::scalar;
            if (tag.empty())
                node.tag = plain ? yamlText::implicitTag(text) : yamlText::stringTag;
            else
                node.tag = tag == "!" ? yamlText::stringTag : keep(data.tag);
            node.text = std::move(text);
            node.seal();
            return deliver(std::move(node), Raw());
        }
        if (!converting(at)) return deliver(KeyNode(), Raw());
        if (data.anchor != nullptr) {
            refuse(E::aliasesOrAnchorsNotAllowed);
            return deliver(KeyNode(), Raw());
        }
        if (!tag.empty()) {
            if (tag != yamlText::stringTag || plain) {
                refuse(E::explicitTagNotAllowed);
                return deliver(KeyNode(), Raw());
            }
            return deliver(KeyNode(), Raw::string(std::move(text)));
        }
        return deliver(KeyNode(), plain ? plainValue(std::move(text)) : Raw::string(std::move(text)));
    }

    std::optional<E> alias(const yaml_event_t& event) {
        const Position at = position();
        const auto found = anchors_.find(reinterpret_cast<const char*>(event.data.alias.anchor));
        // libyaml's loader reports an undefined alias from its composing
        // stage, as it does a second document; the code is the same.
        if (found == anchors_.end()) return E::multipleDocuments;
        // An alias stands for its anchored node and so carries an anchor,
        // whether it is a value or a key.
        if (!at.insideKey || at.keyOfConvertedMapping) refuse(E::aliasesOrAnchorsNotAllowed);
        KeyNode node;
        if (at.insideKey) {
            node.kind = KeyNode::Kind::alias;
            node.anchorDefinition = found->second;
            node.seal();
        }
        return deliver(std::move(node), Raw());
    }

    std::optional<E> open(bool isMapping, const yaml_char_t* anchor, const yaml_char_t* tag) {
        if (static_cast<int>(frames_.size()) >= ProfilePackSourceDecoder::maximumNestingDepth)
            return E::malformedDocument;
        const Position at = position();
        define(anchor);
        if (at.keyOfConvertedMapping) {
            refuse(E::mappingKeyMustBeString);
        } else if (converting(at)) {
            if (anchor != nullptr) refuse(E::aliasesOrAnchorsNotAllowed);
            if (tag != nullptr) refuse(E::explicitTagNotAllowed);
        }
        Frame& frame = frames_.emplace_back();
        frame.isMapping = isMapping;
        frame.insideKey = at.insideKey;
        if (at.insideKey) {
            frame.node.kind = isMapping ? KeyNode::Kind::mapping : KeyNode::Kind::sequence;
            const std::string_view tagText = tag == nullptr ? std::string_view() : reinterpret_cast<const char*>(tag);
            if (tagText.empty() || tagText == "!")
                frame.node.tag = isMapping ? yamlText::mappingTag : yamlText::sequenceTag;
            else
                frame.node.tag = keep(tag);
        }
        return std::nullopt;
    }

    std::optional<E> close() {
        Frame frame = std::move(frames_.back());
        frames_.pop_back();
        // Repeated keys are checked per mapping as it completes.
        if (frame.duplicate) return E::duplicateMappingKey;
        KeyNode node;
        if (frame.insideKey) {
            node = std::move(frame.node);
            if (frame.isMapping) {
                node.children.reserve(frame.keys.size() * 2);
                for (std::size_t i = 0; i < frame.keys.size(); ++i) {
                    node.children.push_back(std::move(frame.keys[i]));
                    if (i < frame.values.size()) node.children.push_back(std::move(frame.values[i]));
                }
            }
            node.seal();
            return deliver(std::move(node), Raw());
        }
        if (conversionError_) return deliver(std::move(node), Raw());
        if (!frame.isMapping) return deliver(std::move(node), Raw::sequence(std::move(frame.items)));
        sortEntries(frame.entries);
        return deliver(std::move(node), Raw::mapping(std::move(frame.entries)));
    }

    // Hands a finished node to its parent (or makes it the root).
    std::optional<E> deliver(KeyNode node, Raw value) {
        if (frames_.empty()) {
            root_ = std::move(value);
            return std::nullopt;
        }
        Frame& parent = frames_.back();
        if (parent.isMapping && parent.expectingKey) {
            parent.addKey(std::move(node));
            return std::nullopt;
        }
        if (parent.isMapping) {
            parent.expectingKey = true;
            if (parent.insideKey)
                parent.values.push_back(std::move(node));
            else if (!conversionError_)
                parent.entries.push_back({std::move(parent.pendingKey), std::move(value)});
            return std::nullopt;
        }
        if (parent.insideKey)
            parent.node.children.push_back(std::move(node));
        else if (!conversionError_)
            parent.items.push_back(std::move(value));
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t documents_ = 0;
    std::vector<Frame> frames_;
    std::unordered_map<std::string, std::size_t> anchors_;
    std::size_t definitions_ = 0;
    std::deque<std::string> ownedTags_;
    std::optional<E> conversionError_;
    Raw root_;
};

Result<Raw, E> decodeChecked(std::string_view bytes, ProfilePackSourceFormat format) {
    if (bytes.size() > ProfilePackSourceDecoder::maximumInputBytes) return fail(E::inputTooLarge);
    if (!unicode::isValidUtf8(bytes)) return fail(E::invalidUTF8);
    if (format == ProfilePackSourceFormat::yaml) {
        if (auto finding = yamlText::forbiddenYAMLConstruct(bytes)) return fail(*finding);
    } else {
        if (!json::parse(bytes).ok() || holdsRawYAMLLineBreak(bytes)) return fail(E::malformedDocument);
    }
    return Composer(bytes).run();
}

}  // namespace

Result<Raw, E> ProfilePackSourceDecoder::decode(std::string_view bytes, ProfilePackSourceFormat format) {
    try {
        return decodeChecked(bytes, format);
    } catch (const std::exception&) {
        return fail(E::malformedDocument);
    }
}

}  // namespace vesk
