/*
 * Writes a property-list value as an XML document. xmlPropertyListDocument puts the fixed header
 * and footer around what writeXML appends, and writeXML calls itself for the values inside
 * dictionaries and arrays, one tab deeper each time. All output gathers in one string that is
 * passed down by reference.
 */
#include "VeskRuntime/usb/PropertyListXML.hpp"

#include <cstdio>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"

namespace vesk::linux_runtime {

namespace {

// Quotes stay as they are, because the text only ever stands between tags and never in an
// attribute. "A<B&C" becomes "A&lt;B&amp;C".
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

// The sign is held apart from the magnitude, so negative with magnitude 5 gives -5.
std::string integerText(const PropertyList::Integer& integer) {
    return (integer.negative ? "-" : "") + std::to_string(integer.magnitude);
}

// Seventeen significant digits let a double be read back unchanged, at the price of 0.1 showing as
// 0.10000000000000001. The longest such text is about 24 characters, well within the buffer.
std::string realText(double value) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Entries are written in the order they are stored, so any sorting is up to the caller. A key and
// its value both sit one tab deeper than their dict.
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

}  // namespace

std::string xmlPropertyListDocument(const PropertyList& value) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    writeXML(value, 0, out);
    return out + "</plist>\n";
}

}  // namespace vesk::linux_runtime
