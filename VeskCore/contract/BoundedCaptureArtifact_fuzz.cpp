// Counts packets of arbitrary bytes. The first two bytes choose the limit
// (0 to 511, so the limit checks are reached); the rest is the capture file.
#include "VeskCore/contract/BoundedCaptureArtifact.hpp"

#include <cstdlib>

using namespace vesk::BoundedCaptureArtifact;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::int64_t limit = (std::int64_t{data[0]} << 8 | data[1]) % 512;
    const std::span<const std::uint8_t> file(data + 2, size - 2);

    auto counted = packetCount(file, limit);
    if (!counted.ok()) return 0;
    const std::int64_t count = *counted;
    // A count never exceeds the limit, and every record takes at least its 16-byte header.
    if (count < 0 || count > limit) std::abort();
    if (file.size() < 24 + 16 * static_cast<std::size_t>(count)) std::abort();
    // The same file counts the same under any limit that holds it, and one
    // less than its count is exceeded.
    auto again = packetCount(file, count == 0 ? 1 : count);
    if (!again.ok() || *again != count) std::abort();
    if (count >= 2) {
        auto tighter = packetCount(file, count - 1);
        if (tighter.ok() || tighter.error() != Error::packetLimitExceeded) std::abort();
    }
    return 0;
}
