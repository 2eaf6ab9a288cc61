// Any bytes as a property-list key and string value: the encoder refuses the
// text with invalidXMLScalar, or the document it writes reads back through the
// property-list reader with the text exactly as it went in, as a value and as
// a nested key. A refusal needs a scalar XML cannot carry, so valid UTF-8
// without control bytes and without the three- and four-byte forms that hold
// the noncharacters is never refused.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/plist/PropertyList.hpp"
#include "VeskCore/release-tooling/CanonicalPlistEncoder.hpp"

namespace {

bool mayHoldAnUnsupportedScalar(std::string_view text) {
    if (!vesk::unicode::isValidUtf8(text)) return true;
    for (const unsigned char c : text)
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0xEF || c >= 0xF0) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto value = CanonicalPlistEncoder::pair("value", text);
    const auto nested = CanonicalPlistEncoder::nestedStringDictionary("nested", text, "x");
    if (!value || !nested) {
        if (value || nested) std::abort();  // key and value are escaped alike
        if (value.error() != ReleaseIdentityRenderingError::invalidXMLScalar) std::abort();
        if (!mayHoldAnUnsupportedScalar(text)) std::abort();
        return 0;
    }
    const std::string document = CanonicalPlistEncoder::document({value.value(), nested.value()});
    const auto read = PropertyList::readXML(document);
    if (!read) std::abort();
    const auto* readValue = read.value().find("value");
    if (!readValue || !readValue->asString() || *readValue->asString() != text) std::abort();
    const auto* readNested = read.value().find("nested");
    const auto* readNestedValue = readNested ? readNested->find(text) : nullptr;
    if (!readNestedValue || !readNestedValue->asString() || *readNestedValue->asString() != "x") std::abort();
    return 0;
}
