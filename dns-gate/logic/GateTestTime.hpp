#pragma once

// For the logic module's tests: the fixed instant they count from, far from
// both ends of the clock's range, and the instants around it.

#include "dns-gate/logic/GateTime.hpp"

#include <chrono>
#include <cstdint>

namespace vesk::dnsgate::testing {

inline const GateTime t0 = GateTime(std::chrono::seconds(1'800'000'000));

// The instant `seconds` after t0 (before it when negative).
inline GateTime at(std::int64_t seconds) {
    return t0 + std::chrono::seconds(seconds);
}

}  // namespace vesk::dnsgate::testing
