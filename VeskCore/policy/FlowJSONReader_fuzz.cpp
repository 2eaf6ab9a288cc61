// Any bytes as a JSON text: wherever the direct reading gives a tree, the
// long way (the JSON check, then the YAML parser) gives the same tree, so
// the decoder's answer never depends on which way it took.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/policy/FlowJSONReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The decoder refuses these before either reading.
    if (size > vesk::ProfilePackSourceDecoder::maximumInputBytes || !vesk::unicode::isValidUtf8(text)) return 0;
    const auto direct = vesk::yamlText::readJSONDirectly(text);
    if (!direct) return 0;
    const auto longWay = vesk::yamlText::decodeJSONThroughYAMLParser(text);
    if (!longWay.ok() || !(*longWay == *direct)) std::abort();
    return 0;
}
