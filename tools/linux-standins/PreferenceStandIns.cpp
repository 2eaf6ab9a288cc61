/*
 * Answers two read-only preference queries by loading an XML property list into memory and
 * printing a value from it. Both tools go through readPreference, then look up a value: plutil
 * walks a dotted path with valueAt and prints with writeXML, while defaults takes one top-level
 * key and prints with writeOldStyle. The writers append to a string their caller owns, so a result
 * is complete before it is returned. The tools themselves print nothing: they return a StandInRun,
 * and runStandIn turns that into stream output and an exit status.
 */
#include "tools/linux-standins/PreferenceStandIns.hpp"

#include <fcntl.h>

#include <cinttypes>
#include <cstdio>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/plist/PropertyList.hpp"

namespace vesk::standins {

namespace {

// A preference file is small; anything near this is not one.
constexpr std::size_t maximumPreferenceBytes = 1u << 20;

// Adds the final newline itself, so callers pass messages without one. Standard output stays empty
// on a refusal.
StandInRun refused(std::string message) { return {1, {}, std::move(message) + "\n"}; }

// The file as a property list, or the message that says why it is none.
Result<PropertyList, std::string> readPreference(const std::string& path) {
    // AT_FDCWD makes a relative path start at the working directory.
    auto bytes = BoundedFileReader::read(AT_FDCWD, path, maximumPreferenceBytes);
    if (!bytes) {
        // Only a failed open with ENOENT is reported as a missing file; other read failures share
        // the message below.
        if (bytes.error().kind == BoundedFileReader::Error::Kind::openFailed && bytes.error().systemError == ENOENT)
            return fail(path + ": file does not exist");
        return fail(path + ": file cannot be read");
    }
    auto list = PropertyList::readXML(bytes->span());
    if (!list) return fail(path + ": " + list.error().describe());
    return std::move(list).value();
}

// Each input character is looked at once, so the ampersand of an escape just added is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c". Quotes stay as they are, since the text is only placed
// between tags, not in attributes.
std::string xmlEscaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

std::string integerText(const PropertyList::Integer& integer) {
    return (integer.negative ? "-" : "") + std::to_string(integer.magnitude);
}

// Seventeen significant digits let a double be read back exactly, at the price of output such as
// 0.10000000000000001 for 0.1. The longest finite result has 24 characters (sign, 17 digits,
// point, "e-308"), so the buffer has room.
std::string realText(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Appends whole lines, each indented by `depth` tabs and ended by a newline. A dictionary's keys
// and values both sit one level deeper than its own tags.
void writeXML(const PropertyList& value, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    switch (value.kind()) {
        case PropertyListKind::dictionary:
            out += indent + "<dict>\n";
            for (const PropertyList::Entry& entry : value.asDictionary()->entries) {
                out += indent + "\t<key>" + xmlEscaped(entry.key) + "</key>\n";
                writeXML(entry.value, depth + 1, out);
            }
            out += indent + "</dict>\n";
            break;
        case PropertyListKind::array:
            out += indent + "<array>\n";
            for (const PropertyList& element : *value.asArray()) writeXML(element, depth + 1, out);
            out += indent + "</array>\n";
            break;
        case PropertyListKind::string: out += indent + "<string>" + xmlEscaped(*value.asString()) + "</string>\n"; break;
        case PropertyListKind::integer: out += indent + "<integer>" + integerText(*value.asInteger()) + "</integer>\n"; break;
        case PropertyListKind::real: out += indent + "<real>" + realText(*value.asReal()) + "</real>\n"; break;
        case PropertyListKind::boolean: out += indent + (*value.asBoolean() ? "<true/>\n" : "<false/>\n"); break;
        case PropertyListKind::data: out += indent + "<data>" + base64::encode(value.asData()->span()) + "</data>\n"; break;
        case PropertyListKind::date: out += indent + "<date>" + formatInternetDateTime(*value.asDate()) + "</date>\n"; break;
    }
}

std::string xmlDocument(const PropertyList& value) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    writeXML(value, 0, out);
    return out + "</plist>\n";
}

// A bare word of the old-style text; anything else is quoted.
bool isBareWord(std::string_view text) {
    // Empty text has to be quoted, or a key or value would vanish from the output.
    if (text.empty()) return false;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '.' || c == '/' || c == '$' || c == ':';
        if (!plain) return false;
    }
    return true;
}

// Quotes and backslashes get a backslash in front, and a newline becomes the two characters \n,
// which keeps a string on one output line: say "hi" becomes "say \"hi\"".
std::string quoted(std::string_view text) {
    if (isBareWord(text)) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

// Starts at the current position and leaves no newline after the value, because the caller has
// already written the indentation or "key = " and adds the separator. At depth 1, members are
// indented by 8 spaces and the closing bracket by 4.
void writeOldStyle(const PropertyList& value, int depth, std::string& out) {
    const std::string inner(static_cast<std::size_t>(depth + 1) * 4, ' ');
    const std::string closing(static_cast<std::size_t>(depth) * 4, ' ');
    switch (value.kind()) {
        case PropertyListKind::dictionary:
            out += "{\n";
            for (const PropertyList::Entry& entry : value.asDictionary()->entries) {
                out += inner + quoted(entry.key) + " = ";
                writeOldStyle(entry.value, depth + 1, out);
                out += ";\n";
            }
            out += closing + "}";
            break;
        case PropertyListKind::array: {
            out += "(\n";
            const PropertyList::Array& array = *value.asArray();
            for (std::size_t i = 0; i < array.size(); ++i) {
                out += inner;
                writeOldStyle(array[i], depth + 1, out);
                // Commas stand between elements only, whereas a dictionary ends each entry, the
                // last included, with a semicolon.
                out += i + 1 < array.size() ? ",\n" : "\n";
            }
            out += closing + ")";
            break;
        }
        case PropertyListKind::string: out += quoted(*value.asString()); break;
        case PropertyListKind::integer: out += integerText(*value.asInteger()); break;
        case PropertyListKind::real: out += realText(*value.asReal()); break;
        case PropertyListKind::boolean: out += *value.asBoolean() ? "1" : "0"; break;
        case PropertyListKind::data: {
            static constexpr char digits[] = "0123456789abcdef";
            out += "{length = " + std::to_string(value.asData()->size()) + ", bytes = 0x";
            for (std::uint8_t byte : value.asData()->span()) {
                // High half first, so the byte 0x4f is written as "4f".
                out += digits[byte >> 4];
                out += digits[byte & 15];
            }
            out += "}";
            break;
        }
        case PropertyListKind::date: out += "\"" + formatInternetDateTime(*value.asDate()) + "\""; break;
    }
}

// The value at a dotted key path: dictionary keys, or array indices.
const PropertyList* valueAt(const PropertyList& root, std::string_view keyPath) {
    // The walk moves a pointer inside `root` and copies nothing, so the result is valid only while
    // `root` lives. Null means that some component led nowhere. Since the path is split at each
    // dot, a key that itself contains a dot cannot be reached.
    const PropertyList* at = &root;
    while (at != nullptr) {
        const std::size_t dot = keyPath.find('.');
        const std::string_view component = keyPath.substr(0, dot);
        if (const PropertyList::Array* array = at->asArray()) {
            std::size_t index = 0;
            // At most nine digits are accepted, so the index stays below 1,000,000,000 and cannot
            // overflow. Leading zeros are allowed: "007" is index 7.
            bool numeric = !component.empty() && component.size() < 10;
            for (char c : component) {
                numeric = numeric && c >= '0' && c <= '9';
                // For a component that is not a number this yields a meaningless value, which
                // `numeric` keeps from being used.
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            at = numeric && index < array->size() ? &(*array)[index] : nullptr;
        } else {
            at = at->find(component);
        }
        // Must come before the prefix is removed: npos + 1 wraps to 0, which would remove nothing
        // and look up the last component again.
        if (dot == std::string_view::npos) break;
        keyPath.remove_prefix(dot + 1);
    }
    return at;
}

constexpr const char* plutilUsage = "usage: plutil -lint PATH | plutil -extract KEYPATH xml1 -o - PATH";
constexpr const char* defaultsUsage = "usage: defaults read DOMAIN KEY";

}  // namespace

StandInRun plutil(const std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[0] == "-lint") {
        auto list = readPreference(arguments[1]);
        if (!list) return refused(list.error());
        return {0, arguments[1] + ": OK\n", {}};
    }
    if (arguments.size() == 6 && arguments[0] == "-extract" && arguments[2] == "xml1" && arguments[3] == "-o" &&
        arguments[4] == "-" && !arguments[1].empty()) {
        // `list` owns the tree that `value` points into, so it has to stay in scope until the
        // document is built.
        auto list = readPreference(arguments[5]);
        if (!list) return refused(list.error());
        const PropertyList* value = valueAt(*list, arguments[1]);
        if (value == nullptr)
            return refused(arguments[5] + ": Could not extract value, error: No value at that key path or invalid key path: " +
                           arguments[1]);
        return {0, xmlDocument(*value), {}};
    }
    return refused(plutilUsage);
}

// The domain must be an absolute path without its extension: "/a/b" reads "/a/b.plist".
StandInRun defaults(const std::vector<std::string>& arguments) {
    if (arguments.size() != 3 || arguments[0] != "read" || !arguments[1].starts_with("/") || arguments[2].empty())
        return refused(defaultsUsage);
    const std::string& domain = arguments[1];
    auto list = readPreference(domain + ".plist");
    // An unreadable or malformed file ends in the same message as a missing key. The key is passed
    // whole, not split at dots as in plutil's key path.
    const PropertyList* value = list ? list->find(arguments[2]) : nullptr;
    if (value == nullptr) return refused("The domain/default pair of (" + domain + ", " + arguments[2] + ") does not exist");
    std::string out;
    writeOldStyle(*value, 0, out);
    return {0, out + "\n", {}};
}

// Needs argc of at least 1, as the program name is skipped. Writing by length also carries any
// null bytes through.
int runStandIn(StandInRun (*tool)(const std::vector<std::string>&), int argc, char** argv) {
    const StandInRun run = tool(std::vector<std::string>(argv + 1, argv + argc));
    std::fwrite(run.output.data(), 1, run.output.size(), stdout);
    std::fwrite(run.error.data(), 1, run.error.size(), stderr);
    // Output is buffered, so a write error may first show here; it gives status 1 even if the tool
    // itself succeeded.
    return std::fflush(stdout) == 0 ? run.status : 1;
}

}  // namespace vesk::standins
