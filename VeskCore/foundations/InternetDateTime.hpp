#pragma once
// ISO-8601 internet date-time text (RFC 3339) in UTC: "2026-09-10T00:26:40Z".

#include <optional>
#include <string>
#include <string_view>

#include "VeskCore/foundations/Date.hpp"

namespace vesk {

// True when the date has a four-digit-year form (0000-01-01T00:00:00Z up to
// the end of 9999); false for it and for non-finite dates.
bool hasInternetDateTimeForm(Date date);

// The date in UTC to the second (fractions truncated, never rounded), or with
// `fractionDigits` (1 to 9) digits of truncated fraction, ending in "Z". A date
// without a four-digit-year form is clamped into that range (non-finite ones
// to its start), so check hasInternetDateTimeForm where that matters.
std::string formatInternetDateTime(Date date, int fractionDigits = 0);

struct InternetDateTimeOptions {
    bool allowFraction = false;  // accept a fraction of a second after the seconds
    bool allowOffset = true;     // accept "+hh:mm" / "-hh:mm" as well as "Z"
};

// Strictly parses "YYYY-MM-DDTHH:MM:SS[.fff]Z" (or with a numeric offset);
// any other text, or a field out of range (month 13, February 30, hour 24,
// second 60), gives no value.
std::optional<Date> parseInternetDateTime(std::string_view text, InternetDateTimeOptions options = {});

}  // namespace vesk
