/*
 * Pins the arithmetic between TTL seconds and expiry times: sums clamp at both ends of the time
 * range, and the seconds left are rounded and never negative.
 */
#include "dns-gate/logic/GateTime.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vesk::dnsgate {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(GateTime, AddingSecondsSaturates) {
    const GateTime now = GateTime(seconds(1'800'000'000));
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(addingSeconds(now, 300), now + seconds(300));
    EXPECT_EQ(addingSeconds(now, largest), GateTime::max());
    // This count, 9'223'372'036 seconds, fits in 64-bit nanoseconds by itself; only the sum with
    // now overflows, so checking the count alone would not be enough.
    EXPECT_EQ(addingSeconds(now, largest / 1'000'000'000), GateTime::max());
    EXPECT_EQ(addingSeconds(GateTime::max() - seconds(1), 2), GateTime::max());
    EXPECT_EQ(addingSeconds(now, std::numeric_limits<std::int64_t>::min()), GateTime::min());
    EXPECT_EQ(addingSeconds(now, -5), now - seconds(5));
}

TEST(GateTime, RoundedSecondsUntil) {
    const GateTime now = GateTime(seconds(1'800'000'000));
    EXPECT_EQ(roundedSecondsUntil(now, now + milliseconds(299'499)), 299);
    EXPECT_EQ(roundedSecondsUntil(now, now + milliseconds(299'500)), 300);  // halves away from zero
    EXPECT_EQ(roundedSecondsUntil(now, now), 0);
    EXPECT_EQ(roundedSecondsUntil(now, now - seconds(10)), 0);
    // The saturated "never" expiry: about 7.4e9 seconds from now; the full range does not overflow.
    EXPECT_EQ(roundedSecondsUntil(now, GateTime::max()), 7'423'372'037);
    // Each end lies about 9'223'372'036.85 seconds from zero, so the span of 18'446'744'073.7
    // rounds up.
    EXPECT_EQ(roundedSecondsUntil(GateTime::min(), GateTime::max()), 18'446'744'074);
}

}  // namespace
}  // namespace vesk::dnsgate
