// Strict decoding of untrusted request bytes must never crash, and every
// request it accepts must survive encoding and strict decoding unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VeskCore/contract/OperatorHelperRequest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto request = vesk::OperatorHelperRequest::decodeStrict(std::span<const std::uint8_t>(data, size));
    if (!request) return 0;
    auto text = vesk::json::encode(*request);
    if (!text) std::abort();
    auto again = vesk::OperatorHelperRequest::decodeStrict(*text);
    if (!again || !(*again == *request)) std::abort();
    return 0;
}
