// Any bytes as a state file: no crash, and a file that is accepted is the
// canonical encoding of the state read from it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper/state/StateEnvelope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto state = vesk::StateEnvelope::decode(bytes);
    if (!state.ok()) return 0;
    const auto encoded = vesk::StateEnvelope::encode(*state);
    if (!encoded.ok() || *encoded != bytes) std::abort();
    return 0;
}
