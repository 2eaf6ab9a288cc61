// Strictly decodes arbitrary bytes as a helper wire request: every input gives
// exactly one outcome without crashing, and an accepted request encodes into
// bytes that decode to an equal request.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "VeskCore/wire-protocol/HelperWireRequest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = vesk::HelperWireRequest::decodeStrict(std::span<const std::uint8_t>(data, size));
    if (!request.ok()) return 0;
    auto text = request->encoded();
    if (!text.ok()) std::abort();
    auto again = vesk::HelperWireRequest::decodeStrict(*text);
    if (!again.ok() || !(*again == *request)) std::abort();
    return 0;
}
