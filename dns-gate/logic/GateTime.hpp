#pragma once

#include <chrono>
#include <cstdint>

namespace vesk::dnsgate {

// The gate's notion of time for expiry and TTLs: a monotonic clock, so that a
// step of the wall clock (NTP, or by hand) neither keeps an address published
// longer nor withdraws it early. The wall clock serves only log time stamps.
using GateClock = std::chrono::steady_clock;
using GateTime = GateClock::time_point;

// `time` plus `seconds`, saturating at the ends of the representable range, so a
// TTL cap as large as 2^63-1 seconds means "as late as can be expressed".
GateTime addingSeconds(GateTime time, std::int64_t seconds);

// Seconds from `from` to `to`, rounded to the nearest second (halves away from
// zero) and raised to 0 when negative; never overflows.
std::int64_t roundedSecondsUntil(GateTime from, GateTime to);

}  // namespace vesk::dnsgate
