#pragma once

#include <cstdint>

#include "dns-gate/logic/GateTime.hpp"

namespace vesk::dnsgate {

// The clocks the executable reads: the monotonic one for every expiry and TTL,
// the wall clock only for the time stamps of log lines. Passed in, so that a
// test can step the wall clock and advance the monotonic one apart.
class GateClocks {
public:
    virtual ~GateClocks() = default;
    virtual GateTime monotonicNow() const = 0;
    // Whole seconds since the epoch, UTC.
    virtual std::int64_t wallSecondsSinceEpoch() const = 0;
};

// The system's clocks.
const GateClocks& systemClocks();

}  // namespace vesk::dnsgate
