#include "VeskCore/foundations/TopLevelJSONFieldGuard.hpp"

#include <cstddef>
#include <unordered_set>

#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk::TopLevelJSONFieldGuard {
namespace {

// The content bytes of a string that is followed by a colon, and the bracket
// depth at which the string opened.
struct KeySpan {
    std::size_t begin;  // first content byte (after the opening quote)
    std::size_t end;    // the closing quote
    std::ptrdiff_t depth;
};

// After a closing quote: skips JSON whitespace and reports whether a colon
// follows. Consumes nothing; the scan resumes right after the quote.
bool followedByColon(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return c == ':';
    }
    return false;
}

// One pass over the bytes with the string rules (a quote outside a string
// opens one, a backslash escapes the next byte, an unescaped quote closes it)
// and, when `trackDepth` is set, the bracket depth, which never goes below 0.
// Calls `onKey` for every string followed by a colon; stops and returns true
// as soon as `onKey` does. A string still open at the end is dropped.
template <class OnKey>
bool scanKeys(std::string_view text, bool trackDepth, OnKey&& onKey) {
    std::ptrdiff_t depth = 0;
    bool inString = false;
    bool escaped = false;
    std::ptrdiff_t stringDepth = 0;
    std::size_t contentStart = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            if (c == '"') {
                inString = true;
                escaped = false;
                stringDepth = depth;
                contentStart = i + 1;
            } else if (trackDepth) {
                if (c == '{' || c == '[') ++depth;
                else if ((c == '}' || c == ']') && depth > 0) --depth;
            }
            continue;
        }
        if (escaped) {
            escaped = false;
            continue;
        }
        if (c == '\\') {
            escaped = true;
            continue;
        }
        if (c != '"') continue;
        inString = false;
        if (followedByColon(text, i + 1) && onKey(KeySpan{contentStart, i, stringDepth})) return true;
    }
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the key byte at `index` (which it leaves on the last byte of the
// escape) or nothing: an unknown escape, an escape cut off by `end`, or a
// "\u" escape of U+0080 and above, which would need a UTF-8 encoder and is
// never part of the system's key names.
std::optional<unsigned char> decodedJSONStringByte(std::string_view text, std::size_t& index, std::size_t end) {
    const auto c = static_cast<unsigned char>(text[index]);
    if (c != '\\') return c;
    if (index + 1 >= end) return std::nullopt;
    const char next = text[index + 1];
    unsigned char decoded;
    switch (next) {
        case '"':
        case '/':
        case '\\': decoded = static_cast<unsigned char>(next); break;
        case 'b': decoded = 0x08; break;
        case 'f': decoded = 0x0C; break;
        case 'n': decoded = 0x0A; break;
        case 'r': decoded = 0x0D; break;
        case 't': decoded = 0x09; break;
        case 'u': {
            if (index + 5 >= end) return std::nullopt;
            int value = 0;
            for (std::size_t k = 2; k <= 5; ++k) {
                const int digit = hexValue(text[index + k]);
                if (digit < 0) return std::nullopt;
                value = value * 16 + digit;
            }
            if (value >= 0x80) return std::nullopt;
            index += 5;
            return static_cast<unsigned char>(value);
        }
        default: return std::nullopt;
    }
    index += 1;
    return decoded;
}

std::optional<std::string> decodedKey(std::string_view text, const KeySpan& key) {
    std::string out;
    out.reserve(key.end - key.begin);
    for (std::size_t i = key.begin; i < key.end; ++i) {
        const auto byte = decodedJSONStringByte(text, i, key.end);
        if (!byte) return std::nullopt;
        out.push_back(static_cast<char>(*byte));
    }
    return out;
}

// Compares the key's decoded bytes with the name's bytes, stopping at the
// first undecodable escape or differing byte.
bool keyEquals(std::string_view text, const KeySpan& key, std::string_view name) {
    std::size_t matched = 0;
    for (std::size_t i = key.begin; i < key.end; ++i) {
        const auto byte = decodedJSONStringByte(text, i, key.end);
        if (!byte || matched >= name.size() || *byte != static_cast<unsigned char>(name[matched])) return false;
        ++matched;
    }
    return matched == name.size();
}

std::optional<std::string> message(std::string_view prefix, std::string_view label, std::string_view middle,
                                   const std::vector<std::string>& names) {
    if (names.empty()) return std::nullopt;
    std::string text;
    text.append(prefix).append(label).append(middle);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += names[i];
    }
    return text;
}

}  // namespace

std::vector<std::string> topLevelFieldNames(std::string_view text) {
    std::vector<std::string> names;
    scanKeys(text, true, [&](const KeySpan& key) {
        if (key.depth != 1) return false;
        std::optional<std::string> name = decodedKey(text, key);
        if (name && unicode::isValidUtf8(*name)) names.push_back(std::move(*name));
        return false;
    });
    return names;
}

bool containsField(std::string_view name, std::string_view text) {
    return scanKeys(text, false, [&](const KeySpan& key) { return keyEquals(text, key, name); });
}

bool containsTopLevelField(std::string_view name, std::string_view text) {
    return scanKeys(text, true, [&](const KeySpan& key) { return key.depth == 1 && keyEquals(text, key, name); });
}

std::optional<std::string> rejectDuplicateTopLevelFields(std::string_view text, std::string_view label) {
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> listed;
    std::vector<std::string> duplicates;
    for (std::string& name : topLevelFieldNames(text)) {
        if (seen.insert(name).second) continue;
        if (listed.insert(name).second) duplicates.push_back(std::move(name));
    }
    return message("duplicate top-level ", label, " fields: ", duplicates);
}

std::optional<std::string> rejectUnexpectedTopLevelFields(std::string_view text, const std::set<std::string>& allowedFields,
                                                          std::string_view label) {
    std::vector<std::string> unexpected;
    for (std::string& name : topLevelFieldNames(text))
        if (!allowedFields.contains(name)) unexpected.push_back(std::move(name));
    return message("unexpected top-level ", label, " fields: ", unexpected);
}

std::optional<std::string> rejectUnknownTopLevelFields(std::string_view text, const std::vector<std::string>& blockedFields,
                                                       std::string_view label) {
    std::vector<std::string> unknown;
    for (const std::string& name : blockedFields)
        if (containsTopLevelField(name, text)) unknown.push_back(name);
    return message("unknown top-level ", label, " fields: ", unknown);
}

std::optional<std::string> rejectForbiddenFieldNames(std::string_view text, const std::vector<std::string>& blockedFields,
                                                     std::string_view label) {
    std::vector<std::string> forbidden;
    for (const std::string& name : blockedFields)
        if (containsField(name, text)) forbidden.push_back(name);
    return message("forbidden ", label, " field names: ", forbidden);
}

}  // namespace vesk::TopLevelJSONFieldGuard
