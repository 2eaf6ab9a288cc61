#pragma once
// Reads back a finished capture file in the classic pcap format and counts its
// packet records against the capture's limit. The helper and the evidence
// verifier both count with it, so they agree on what a valid capture is.

#include <cstdint>
#include <span>

#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk::BoundedCaptureArtifact {

// Callers show the case name ("malformedPCAP", "packetLimitExceeded").
VESK_ENUM(Error, malformedPCAP, packetLimitExceeded)

// The number of packet records in `data`. malformedPCAP: a limit below 1, a
// header shorter than 24 bytes or not one of the four classic magic numbers, a
// record cut short, a captured length above 65535, or bytes left after the
// last record. packetLimitExceeded: as soon as a record beyond `maximumPackets`
// is counted, whatever follows it.
Result<std::int64_t, Error> packetCount(std::span<const std::uint8_t> data, std::int64_t maximumPackets);

}  // namespace vesk::BoundedCaptureArtifact
