/*
 * Adds seconds to clock instants and measures the gap between two in whole seconds, working on raw
 * tick counts so that results saturate instead of wrapping.
 */
#include "dns-gate/logic/GateTime.hpp"

#include <limits>

namespace vesk::dnsgate {
namespace {

using Rep = GateTime::rep;
constexpr Rep ticksPerSecond = std::chrono::duration_cast<GateTime::duration>(std::chrono::seconds(1)).count();

}  // namespace

GateTime addingSeconds(GateTime time, std::int64_t seconds) {
    Rep delta = 0;
    if (__builtin_mul_overflow(static_cast<Rep>(seconds), ticksPerSecond, &delta)) {
        return seconds > 0 ? GateTime::max() : GateTime::min();
    }
    Rep sum = 0;
    // The sum can leave the range only on delta's side, so its sign picks the end to return.
    if (__builtin_add_overflow(time.time_since_epoch().count(), delta, &sum)) {
        return delta > 0 ? GateTime::max() : GateTime::min();
    }
    return GateTime(GateTime::duration(sum));
}

std::int64_t roundedSecondsUntil(GateTime from, GateTime to) {
    // The difference of two 64-bit tick counts always fits in 128 bits.
    const __int128 difference =
        static_cast<__int128>(to.time_since_epoch().count()) - static_cast<__int128>(from.time_since_epoch().count());
    if (difference <= 0) {
        return 0;
    }
    __int128 seconds = difference / ticksPerSecond;
    // With 1000 ticks per second, 2500 ticks leave 500; doubled, that reaches 1000, so 2 becomes
    // 3.
    if ((difference % ticksPerSecond) * 2 >= ticksPerSecond) {
        ++seconds;
    }
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    return seconds > largest ? largest : static_cast<std::int64_t>(seconds);
}

}  // namespace vesk::dnsgate
