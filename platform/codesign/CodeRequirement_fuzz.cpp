// Any text either parses or is refused; a parsed requirement has clauses,
// and parsing is a pure function of the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/codesign/CodeRequirement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto first = vesk::CodeRequirement::parse(text);
    auto second = vesk::CodeRequirement::parse(text);
    if (!(first == second)) std::abort();
    if (first.ok() && first->clauses.empty()) std::abort();
    if (first.ok()) (void)first->identifier();
    return 0;
}
