#pragma once
// A point in time, held as seconds since 2001-01-01T00:00:00Z: the reference
// instant of the controller–helper wire encoding of dates.

#include <compare>

namespace vesk {

struct Date {
    // Seconds from 1970-01-01T00:00:00Z to the reference instant.
    static constexpr double referenceUnixSeconds = 978307200.0;

    double secondsSinceReference = 0;

    static constexpr Date fromUnixSeconds(double unixSeconds) { return Date{unixSeconds - referenceUnixSeconds}; }
    constexpr double unixSeconds() const { return secondsSinceReference + referenceUnixSeconds; }
    // The current time of the system clock.
    static Date now();

    auto operator<=>(const Date&) const = default;
};

}  // namespace vesk
