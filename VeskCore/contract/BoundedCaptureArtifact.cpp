/*
 * Counts the packets in a pcap capture by stepping from one record header to the next, without
 * looking at packet contents. The buffer must consist of whole records: a cut-off last record
 * refuses the capture instead of giving a partial count. A file header with nothing after it
 * counts as 0 packets.
 */
#include "VeskCore/contract/BoundedCaptureArtifact.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace vesk::BoundedCaptureArtifact {
namespace {

constexpr std::size_t kFileHeaderBytes = 24;
constexpr std::size_t kRecordHeaderBytes = 16;
constexpr std::size_t kCapturedLengthOffset = 8;
constexpr std::uint32_t kMaximumCapturedLength = 65535;

// The magic number in file order tells the byte order of every later integer;
// microsecond and nanosecond files differ only in the time stamps, never read.
struct Magic {
    std::array<std::uint8_t, 4> bytes;
    bool bigEndian;
};
constexpr Magic kMagics[] = {
    {{0xD4, 0xC3, 0xB2, 0xA1}, false},
    {{0x4D, 0x3C, 0xB2, 0xA1}, false},
    {{0xA1, 0xB2, 0xC3, 0xD4}, true},
    {{0xA1, 0xB2, 0x3C, 0x4D}, true},
};

// Each byte is widened before the shift; as a plain int, 0xD4 << 24 would not fit.
std::uint32_t readUInt32(const std::uint8_t* p, bool bigEndian) {
    if (bigEndian)
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[0]};
}

}  // namespace

Result<std::int64_t, Error> packetCount(std::span<const std::uint8_t> data, std::int64_t maximumPackets) {
    if (maximumPackets <= 0 || data.size() < kFileHeaderBytes) return fail(Error::malformedPCAP);

    const Magic* magic = nullptr;
    for (const Magic& candidate : kMagics)
        if (std::equal(candidate.bytes.begin(), candidate.bytes.end(), data.begin())) magic = &candidate;
    if (magic == nullptr) return fail(Error::malformedPCAP);

    std::int64_t count = 0;
    std::size_t offset = kFileHeaderBytes;
    while (offset < data.size()) {
        const std::size_t remaining = data.size() - offset;
        if (remaining < kRecordHeaderBytes) return fail(Error::malformedPCAP);
        const std::uint32_t captured = readUInt32(data.data() + offset + kCapturedLengthOffset, magic->bigEndian);
        if (captured > kMaximumCapturedLength) return fail(Error::malformedPCAP);
        // remaining is at least 16 here, so the subtraction cannot wrap below zero.
        if (remaining - kRecordHeaderBytes < captured) return fail(Error::malformedPCAP);
        ++count;
        // Tested after the record proved complete: with a limit of 2, a whole third record gives
        // packetLimitExceeded, a cut-off one malformedPCAP.
        if (count > maximumPackets) return fail(Error::packetLimitExceeded);
        offset += kRecordHeaderBytes + captured;
    }
    return count;
}

}  // namespace vesk::BoundedCaptureArtifact
