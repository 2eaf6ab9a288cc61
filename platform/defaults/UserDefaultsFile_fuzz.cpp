// Any bytes read as the user defaults file parse without crashing, and what
// they parse to survives writing and reading back unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/defaults/UserDefaultsValues.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto values = vesk::parseUserDefaultsFile(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto again = vesk::parseUserDefaultsFile(vesk::renderUserDefaultsFile(values));
    if (again != values) std::abort();
    return 0;
}
