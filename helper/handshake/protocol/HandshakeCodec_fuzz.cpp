// Any bytes through the four decoders: no crash, and a message that decodes
// encodes to bytes that decode to the same message (the decoders accept
// other spellings of a message, such as "1.0" or key order, so the bytes
// themselves need not match).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper/handshake/protocol/HandshakeCodec.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

template <class Decode>
void roundTrip(std::string_view bytes, Decode decode) {
    auto decoded = decode(bytes);
    if (!decoded.ok()) return;
    require(bytes.size() <= vesk::HandshakeCodec::maximumBytes);
    const std::string encoded = vesk::HandshakeCodec::encode(*decoded);
    auto again = decode(encoded);
    require(again.ok() && *again == *decoded);
    require(vesk::HandshakeCodec::encode(*again) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    roundTrip(bytes, vesk::HandshakeCodec::decodeHello);
    roundTrip(bytes, vesk::HandshakeCodec::decodeChallenge);
    roundTrip(bytes, vesk::HandshakeCodec::decodeAuthenticatedRequest);
    roundTrip(bytes, vesk::HandshakeCodec::decodeAuthenticatedReply);
    return 0;
}
