/*
 * Checks formatting and parsing against known Unix times, then against each other in a round trip.
 * The cases concentrate on the edges: the first and last four-digit years, times before 1970, leap
 * days, non-finite values and texts that nearly have the right form.
 */
#include "VeskCore/foundations/InternetDateTime.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vesk {
namespace {

TEST(InternetDateTime, FormatsUtcToTheSecondTruncatingFractions) {
    EXPECT_EQ(formatInternetDateTime(Date::fromUnixSeconds(1789000000)), "2026-09-10T00:26:40Z");
    EXPECT_EQ(formatInternetDateTime(Date::fromUnixSeconds(1789000000.999)), "2026-09-10T00:26:40Z");
    // Date's own zero is the start of 2001, while fromUnixSeconds counts from 1970.
    EXPECT_EQ(formatInternetDateTime(Date{0}), "2001-01-01T00:00:00Z");
    // Truncation goes back in time, not toward zero, so -0.5 belongs to the second that starts at
    // -1.
    EXPECT_EQ(formatInternetDateTime(Date::fromUnixSeconds(-0.5)), "1969-12-31T23:59:59Z");
    // 2000 is a leap year although it is a century, because 400 divides it.
    EXPECT_EQ(formatInternetDateTime(Date::fromUnixSeconds(951782400)), "2000-02-29T00:00:00Z");
    EXPECT_EQ(formatInternetDateTime(Date::fromUnixSeconds(1789000000.75), 3), "2026-09-10T00:26:40.750Z");
    EXPECT_EQ(formatInternetDateTime(Date::fromUnixSeconds(-62167219200)), "0000-01-01T00:00:00Z");
    EXPECT_EQ(formatInternetDateTime(Date::fromUnixSeconds(253402300799)), "9999-12-31T23:59:59Z");
}

TEST(InternetDateTime, DatesWithoutAFourDigitYearFormAreClampedAndRefusedByTheCodec) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Besides the non-finite values, these are the first second past each end of the range and a
    // number far too large for a 64-bit integer.
    for (double unix : {nan, infinity, -infinity, 253402300800.0, -62167219201.0, 1e300}) {
        EXPECT_FALSE(hasInternetDateTimeForm(Date::fromUnixSeconds(unix))) << unix;
        const std::string text = formatInternetDateTime(Date::fromUnixSeconds(unix));
        // Even a clamped date must give text that the strict parser accepts.
        EXPECT_TRUE(parseInternetDateTime(text).has_value()) << text;
    }
    // The upper bound is exclusive, so the last second of 9999 counts in full.
    EXPECT_TRUE(hasInternetDateTimeForm(Date::fromUnixSeconds(253402300799.5)));
}

TEST(InternetDateTime, StrictParseRefusesAnythingButTheExactForm) {
    // 2025 is no leap year, and the text with ".5" is refused only because fractions are off by
    // default.
    const char* refused[] = {
        "2026-02-30T00:00:00Z", "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z",
        "2026-01-00T00:00:00Z", "2026-04-31T00:00:00Z", "2026-01-01T24:00:00Z", "2026-01-01T00:60:00Z",
        "2026-01-01T00:00:60Z", "2026-01-01T00:00:00",  "2026-01-01t00:00:00Z", "2026-01-01T00:00:00z",
        "2026-01-01 00:00:00Z", "26-01-01T00:00:00Z",   "2026-1-01T00:00:00Z",  " 2026-01-01T00:00:00Z",
        "2026-01-01T00:00:00Z ", "2026-01-01T00:00:00+0100", "2026-01-01T00:00:00+24:00", "2026-01-01T00:00:00+01:60",
        "2026-01-01T00:00:00.5Z", "",
    };
    for (const char* text : refused) EXPECT_EQ(parseInternetDateTime(text), std::nullopt) << text;
    EXPECT_EQ(parseInternetDateTime("2026-01-01T00:00:00Z", {.allowFraction = false, .allowOffset = false}),
              Date::fromUnixSeconds(1767225600));
    // An option left out of the braces keeps its default, so only offsets are switched off here.
    EXPECT_EQ(parseInternetDateTime("2026-01-01T01:00:00+01:00", {.allowOffset = false}), std::nullopt);
    EXPECT_EQ(parseInternetDateTime("2026-01-01T00:00:00.Z", {.allowFraction = true}), std::nullopt);
}

TEST(InternetDateTime, ParsesLeapDaysOffsetsAndOptionalFractions) {
    EXPECT_EQ(parseInternetDateTime("2026-09-10T00:26:40Z"), Date::fromUnixSeconds(1789000000));
    EXPECT_EQ(parseInternetDateTime("2000-02-29T00:00:00Z"), Date::fromUnixSeconds(951782400));
    EXPECT_EQ(parseInternetDateTime("2026-09-10T02:26:40+02:00"), Date::fromUnixSeconds(1789000000));
    // Going back to UTC crosses midnight: 19:56:40 plus 4:30 is 00:26:40 on the next day.
    EXPECT_EQ(parseInternetDateTime("2026-09-09T19:56:40-04:30"), Date::fromUnixSeconds(1789000000));
    auto fraction = parseInternetDateTime("2026-09-10T00:26:40.25Z", {.allowFraction = true});
    ASSERT_TRUE(fraction.has_value());
    // The parser adds up decimal digits in binary, so the comparison allows for a tiny rounding
    // difference.
    EXPECT_DOUBLE_EQ(fraction->unixSeconds(), 1789000000.25);
    // Only whole seconds survive this round trip, since formatting drops fractions by default. -1
    // is the last second of 1969 and 4102444799 the last of 2099.
    for (double unix : {0.0, 1789000000.0, -1.0, 4102444799.0}) {
        const Date date = Date::fromUnixSeconds(unix);
        EXPECT_EQ(parseInternetDateTime(formatInternetDateTime(date)), date) << unix;
    }
}

}  // namespace
}  // namespace vesk
