// Strictly decodes arbitrary bytes as a capability handshake request: no
// crash, and an accepted request encodes into bytes that decode equal.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "VeskCore/wire-protocol/HelperCapabilityHandshake.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = vesk::HelperCapabilityHandshakeRequest::decodeStrict(std::span<const std::uint8_t>(data, size));
    if (!request.ok()) return 0;
    auto text = request->encoded();
    if (!text.ok()) std::abort();
    auto again = vesk::HelperCapabilityHandshakeRequest::decodeStrict(*text);
    if (!again.ok() || !(*again == *request)) std::abort();
    return 0;
}
