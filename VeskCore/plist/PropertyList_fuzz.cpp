// Any bytes: the reader returns a value or an error, never crashes, and
// refuses nesting beyond its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "VeskCore/plist/PropertyList.hpp"

namespace {

// Counts nesting as the reader's depth limit does: each array or dictionary adds one level and a
// scalar adds none, so an empty array gives 1 and an array holding one string also gives 1.
std::size_t depthOf(const vesk::PropertyList& value) {
    std::size_t deepest = 0;
    if (const auto* array = value.asArray()) {
        for (const auto& element : *array) deepest = std::max(deepest, depthOf(element));
        return deepest + 1;
    }
    if (const auto* dictionary = value.asDictionary()) {
        for (const auto& entry : dictionary->entries) deepest = std::max(deepest, depthOf(entry.value));
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Positional order is bytes, depth, values: 1 MiB, 32 levels, 100000 values.
    const vesk::PropertyListLimits limits{1u << 20, 32, 100000};
    const auto result = vesk::PropertyList::readXML(std::span<const std::uint8_t>(data, size), limits);
    // Exactly 32 levels is allowed; abort() is what reports a broken rule to the fuzzer.
    if (result.ok() && depthOf(result.value()) > limits.maximumDepth) std::abort();
    if (!result.ok() && result.error().describe().empty()) std::abort();
    return 0;
}
