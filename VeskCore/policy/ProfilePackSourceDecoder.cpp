#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

#include <yaml.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/policy/FlowJSONReader.hpp"
#include "VeskCore/policy/YAMLImplicitType.hpp"
#include "VeskCore/policy/YAMLNodeRules.hpp"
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
    // Most pairs differ in their hash, and most keys are scalars: neither
    // needs the work list.
    if (a.hash != b.hash) return false;
    if (a.children.empty() && b.children.empty())
        return a.kind == b.kind && a.anchorDefinition == b.anchorDefinition && a.tag == b.tag && a.text == b.text;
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

// A key of a converted mapping as the duplicate check sees it. A scalar key
// (the common case) is its tag and its text, which is already its entry's
// key; any other key is refused once the stream has been read, but compared
// before that, whole.
struct KeySlot {
    std::uint64_t hash;     // a scalar's: its fingerprint, then its hash once the mapping needs one
    std::string_view tag;   // a scalar's
    std::uint32_t whole;    // 1 + its position among the whole keys; 0 for a scalar
    std::uint64_t tagHash;  // a scalar's
};

// A cheap stand-in for a scalar key's hash while a mapping is small enough
// to compare its keys directly: equal texts have equal fingerprints, and most
// different keys of one mapping differ in length or in their first bytes.
std::uint64_t fingerprint(std::string_view text) {
    std::uint64_t head = 0;
    if (!text.empty()) std::memcpy(&head, text.data(), std::min<std::size_t>(text.size(), sizeof head));
    return head ^ (static_cast<std::uint64_t>(text.size()) << 56);
}

// An open sequence or mapping. Frames are kept for reuse once their
// collection closes, so the many small collections of a document reuse one
// another's lists.
struct Frame {
    bool isMapping = false;
    // The collection is a mapping key or lies inside one: its nodes are kept
    // for comparison and never converted.
    bool insideKey = false;
    KeyNode node;  // when insideKey: this collection as a key tree

    // Mappings: the keys met so far, for the duplicate check.
    bool expectingKey = true;
    bool duplicate = false;
    bool ascending = true;  // a converted mapping's keys so far: scalars, each after the one before
    // Inside a key: keys and values as key trees.
    std::vector<KeyNode> keys;
    std::vector<KeyNode> values;
    // A converted mapping: one slot a key, and the keys that are not scalars.
    // Its entries are made as the keys come (with null values once a
    // conversion has failed), so that slot i's text is entry i's key.
    std::vector<KeySlot> slots;
    std::vector<KeyNode> wholeKeys;

    // The converted members.
    yamlText::MemberList<Raw::Sequence> items;
    yamlText::MemberList<Raw::Mapping> entries;

    // A frame is left clean when its collection closes (or the reading ends).
    void start(bool mapping, bool inKey) {
        isMapping = mapping;
        insideKey = inKey;
        expectingKey = true;
        duplicate = false;
        ascending = true;
        if (inKey)
            node = KeyNode();
        else if (mapping)
            entries.start();
        else
            items.start();
    }

    // The key lists, once the collection closed.
    void forgetKeys() {
        keys.clear();
        values.clear();
        slots.clear();
        wholeKeys.clear();
        table_.clear();
    }

    // Inside a key: the next key.
    void addKey(KeyNode key) {
        keys.push_back(std::move(key));
        keyAdded();
    }
    // A converted mapping: the next key, a scalar (`tagHash` hashes its tag).
    // Its hash is needed only once the mapping has too many keys to compare
    // them directly.
    void addScalarKey(std::string_view tag, std::uint64_t tagHash, std::string_view text) {
        Raw::Mapping& made = entries.members();
        if (ascending && !made.empty() && !(made.back().key < text)) ascending = false;
        made.emplace_back(std::string(text), Raw());
        slots.push_back({fingerprint(text), tag, 0, tagHash});
        keyAdded();
    }
    // A converted mapping: the next key, an alias or a collection.
    void addWholeKey(KeyNode key) {
        ascending = false;
        entries.members().emplace_back();
        slots.push_back({key.hash, std::string_view(), static_cast<std::uint32_t>(wholeKeys.size() + 1), 0});
        wholeKeys.push_back(std::move(key));
        keyAdded();
    }

private:
    std::size_t keyCount() const { return insideKey ? keys.size() : slots.size(); }
    std::uint64_t keyHash(std::size_t i) const { return insideKey ? keys[i].hash : slots[i].hash; }
    bool sameKeys(std::size_t i, std::size_t j) const {
        if (insideKey) return sameKey(keys[i], keys[j]);
        const KeySlot& a = slots[i];
        const KeySlot& b = slots[j];
        if ((a.whole == 0) != (b.whole == 0)) return false;
        if (a.whole != 0) return sameKey(wholeKeys[a.whole - 1], wholeKeys[b.whole - 1]);
        if (a.hash != b.hash) return false;
        const Raw::Mapping& made = entries.members();
        return made[i].key == made[j].key && (a.tag.data() == b.tag.data() || a.tag == b.tag);
    }

    void keyAdded() {
        expectingKey = false;
        if (duplicate) return;
        // Scalar keys in strictly ascending order (as written by a program that
        // sorts them) all differ: no comparison is needed until the order breaks.
        if (!insideKey && ascending) return;
        const std::uint32_t added = static_cast<std::uint32_t>(keyCount() - 1);
        if (table_.empty() && keyCount() <= directComparisonLimit) {
            for (std::uint32_t i = 0; i < added && !duplicate; ++i) duplicate = sameKeys(i, added);
            return;
        }
        if (table_.empty() || 2 * keyCount() > table_.size()) {
            // Scalar keys' fingerprints give way to their hashes.
            if (table_.empty() && !insideKey)
                for (std::uint32_t i = 0; i < added; ++i)
                    if (slots[i].whole == 0) sealSlot(slots[i], entries.members()[i].key);
            std::size_t size = table_.empty() ? 64 : table_.size();
            while (size < 2 * keyCount()) size *= 2;
            table_.assign(size, 0);
            for (std::uint32_t i = 0; i < added; ++i) place(i);
        }
        if (!insideKey && slots[added].whole == 0) sealSlot(slots[added], entries.members()[added].key);
        duplicate = !place(added);
    }

    static void sealSlot(KeySlot& slot, std::string_view text) {
        slot.hash = mix(slot.tagHash, std::hash<std::string_view>{}(text));
    }

    // Small mappings compare their keys directly; larger ones through an
    // open-addressed table of key positions (a slot holds position + 1).
    static constexpr std::size_t directComparisonLimit = 16;
    std::vector<std::uint32_t> table_;

    // Enters key `index`; false when an equal key is there already.
    bool place(std::uint32_t index) {
        const std::size_t mask = table_.size() - 1;
        for (std::size_t slot = keyHash(index) & mask;; slot = (slot + 1) & mask) {
            if (table_[slot] == 0) {
                table_[slot] = index + 1;
                return true;
            }
            if (sameKeys(table_[slot] - 1, index)) return false;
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
        if (depth_ == 0) return {false, false, false};
        const Frame& top = frames_[depth_ - 1];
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

    // Nearly every key of a document has the same tag (that of a string):
    // its hash is kept. A view names one text for as long as the reading
    // lasts (a constant, or a kept tag), so the same view has the same hash.
    std::uint64_t tagHash(std::string_view tag) {
        if (tag.data() != lastTag_.data() || tag.size() != lastTag_.size()) {
            lastTag_ = tag;
            lastTagHash_ = std::hash<std::string_view>{}(tag);
        }
        return lastTagHash_;
    }

    std::optional<E> scalar(const yaml_event_t& event) {
        const auto& data = event.data.scalar;
        const Position at = position();
        define(data.anchor);
        const std::string_view text(reinterpret_cast<const char*>(data.value), data.length);
        const bool plain = data.style == YAML_PLAIN_SCALAR_STYLE;
        const std::string_view tag =
            data.tag == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(data.tag));

        if (at.insideKey) {
            std::string_view keyTag;
            if (tag.empty())
                keyTag = plain ? yamlText::implicitTag(text) : yamlText::stringTag;
            else
                keyTag = tag == "!" ? yamlText::stringTag : keep(data.tag);
            if (at.keyOfConvertedMapping) {
                frames_[depth_ - 1].addScalarKey(keyTag, tagHash(keyTag), text);
                return std::nullopt;
            }
            KeyNode node;
            node.kind = KeyNode::Kind::scalar;
            node.tag = keyTag;
            node.text = text;
            node.seal();
            return deliverKey(std::move(node));
        }
        if (!converting(at)) return deliverValue(Raw());
        if (data.anchor != nullptr) {
            refuse(E::aliasesOrAnchorsNotAllowed);
            return deliverValue(Raw());
        }
        if (!tag.empty()) {
            if (tag != yamlText::stringTag || plain) {
                refuse(E::explicitTagNotAllowed);
                return deliverValue(Raw());
            }
            return deliverValue(Raw::string(std::string(text)));
        }
        return deliverValue(plain ? yamlText::plainScalarValue(text) : Raw::string(std::string(text)));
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
        if (!at.insideKey) return deliverValue(Raw());
        KeyNode node;
        node.kind = KeyNode::Kind::alias;
        node.anchorDefinition = found->second;
        node.seal();
        return deliverKey(std::move(node));
    }

    std::optional<E> open(bool isMapping, const yaml_char_t* anchor, const yaml_char_t* tag) {
        if (static_cast<int>(depth_) >= ProfilePackSourceDecoder::maximumNestingDepth) return E::malformedDocument;
        const Position at = position();
        define(anchor);
        if (at.keyOfConvertedMapping) {
            refuse(E::mappingKeyMustBeString);
        } else if (converting(at)) {
            if (anchor != nullptr) refuse(E::aliasesOrAnchorsNotAllowed);
            if (tag != nullptr) refuse(E::explicitTagNotAllowed);
        }
        if (depth_ == frames_.size()) frames_.emplace_back();
        Frame& frame = frames_[depth_++];
        frame.start(isMapping, at.insideKey);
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
        // The frame stays in place (for reuse) while its node goes to the parent.
        Frame& frame = frames_[--depth_];
        // Repeated keys are checked per mapping as it completes.
        if (frame.duplicate) return E::duplicateMappingKey;
        if (frame.insideKey) {
            KeyNode node = std::move(frame.node);
            if (frame.isMapping) {
                node.children.reserve(frame.keys.size() * 2);
                for (std::size_t i = 0; i < frame.keys.size(); ++i) {
                    node.children.push_back(std::move(frame.keys[i]));
                    if (i < frame.values.size()) node.children.push_back(std::move(frame.values[i]));
                }
            }
            frame.forgetKeys();
            node.seal();
            return deliverKey(std::move(node));
        }
        frame.forgetKeys();
        if (conversionError_) {
            frame.items.members().clear();
            frame.entries.members().clear();
            return deliverValue(Raw());
        }
        if (!frame.isMapping) return deliverValue(Raw::sequence(frame.items.finish()));
        yamlText::sortMappingEntries(frame.entries.members());
        return deliverValue(Raw::mapping(frame.entries.finish()));
    }

    // Hands a finished key, or a node inside one, to its parent.
    std::optional<E> deliverKey(KeyNode node) {
        Frame& parent = frames_[depth_ - 1];
        if (parent.isMapping && parent.expectingKey) {
            if (parent.insideKey)
                parent.addKey(std::move(node));
            else
                parent.addWholeKey(std::move(node));
        } else if (parent.isMapping) {
            parent.expectingKey = true;
            parent.values.push_back(std::move(node));
        } else {
            parent.node.children.push_back(std::move(node));
        }
        return std::nullopt;
    }

    // Hands a finished value (null once a conversion failed) to its parent,
    // or makes it the root.
    std::optional<E> deliverValue(Raw value) {
        if (depth_ == 0) {
            root_ = std::move(value);
            return std::nullopt;
        }
        Frame& parent = frames_[depth_ - 1];
        if (parent.isMapping) {
            parent.expectingKey = true;
            // The entry was made with its key.
            if (!conversionError_) parent.entries.members().back().value = std::move(value);
        } else if (!conversionError_) {
            parent.items.members().push_back(std::move(value));
        }
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t documents_ = 0;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;  // frames_ in use
    std::unordered_map<std::string, std::size_t> anchors_;
    std::size_t definitions_ = 0;
    std::deque<std::string> ownedTags_;
    std::string_view lastTag_;
    std::uint64_t lastTagHash_ = std::hash<std::string_view>{}(std::string_view());
    std::optional<E> conversionError_;
    Raw root_;
};

// The length of the text's leading run of ASCII bytes, found eight at a time.
std::size_t asciiPrefix(std::string_view text) {
    std::size_t at = 0;
    for (; text.size() - at >= 8; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
    return at;
}

// `direct`: a JSON text is first offered to the direct reading, which gives
// the same tree as the long way wherever it gives one.
Result<Raw, E> decodeChecked(std::string_view bytes, ProfilePackSourceFormat format, bool direct) {
    if (bytes.size() > ProfilePackSourceDecoder::maximumInputBytes) return fail(E::inputTooLarge);
    // An ASCII run is valid UTF-8, and the next byte starts a character.
    const std::size_t ascii = asciiPrefix(bytes);
    if (ascii < bytes.size() && !unicode::isValidUtf8(bytes.substr(ascii))) return fail(E::invalidUTF8);
    if (format == ProfilePackSourceFormat::yaml) {
        if (auto finding = yamlText::forbiddenYAMLConstruct(bytes, ascii == bytes.size())) return fail(*finding);
    } else {
        if (direct) {
            if (auto tree = yamlText::readJSONDirectly(bytes)) return std::move(*tree);
        }
        if (!json::parse(bytes).ok() || holdsRawYAMLLineBreak(bytes)) return fail(E::malformedDocument);
    }
    return Composer(bytes).run();
}

// Any error thrown while reading that is not a refusal of the reader's own
// (memory, above all) refuses the document.
Result<Raw, E> decodeGuarded(std::string_view bytes, ProfilePackSourceFormat format, bool direct) {
    try {
        return decodeChecked(bytes, format, direct);
    } catch (const std::exception&) {
        return fail(E::malformedDocument);
    }
}

}  // namespace

Result<Raw, E> ProfilePackSourceDecoder::decode(std::string_view bytes, ProfilePackSourceFormat format) {
    return decodeGuarded(bytes, format, true);
}

Result<Raw, E> yamlText::decodeJSONThroughYAMLParser(std::string_view bytes) {
    return decodeGuarded(bytes, ProfilePackSourceFormat::json, false);
}

}  // namespace vesk
