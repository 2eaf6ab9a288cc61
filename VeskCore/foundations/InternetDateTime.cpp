/*
 * Converts dates to UTC text and strict text back to dates with integer calendar arithmetic,
 * without the system's time zone. Formatting clamps the date, splits it into days and seconds of
 * the day, and gets the calendar date from civilFromDays. Parsing reads the fields from left to
 * right through one shared position, checks their ranges and returns through daysFromCivil. The
 * two day conversions are inverses and count years from March 1, so that a leap day falls at the
 * end of its year.
 */
#include "VeskCore/foundations/InternetDateTime.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vesk {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (valid for any year).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    // January and February belong to the year that began the March before. 2000-02-29 becomes year
    // 1999, day 365 of that year and day 146096 of era 4, which gives 4 * 146097 + 146096 - 719468
    // = 11016.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and year 399 of it.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    // The fraction yields the days before a month counted from March: 0 for March, 31 for April,
    // 61 for May.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

CivilDate civilFromDays(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365. The last day of an era gives (146096 - 100 +
    // 4 - 1) / 365 = 399, where a plain division would give 400.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned mp = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2), month, day};
}

bool isLeapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table.
unsigned daysInMonth(std::int64_t year, unsigned month) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Reads exactly `count` decimal digits at `pos`.
bool readDigits(std::string_view text, std::size_t& pos, int count, int& out) {
    if (pos + static_cast<std::size_t>(count) > text.size()) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
        const char c = text[pos + static_cast<std::size_t>(i)];
        if (c < '0' || c > '9') return false;
        out = out * 10 + (c - '0');
    }
    // Advances only after all the digits were read, so a failed read leaves the position where it
    // was.
    pos += static_cast<std::size_t>(count);
    return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// Unix seconds of 0000-01-01T00:00:00Z and of 10000-01-01T00:00:00Z.
constexpr double firstFourDigitYearSecond = -62167219200.0;
constexpr double endOfFourDigitYears = 253402300800.0;

}  // namespace

// NaN fails both comparisons and so needs no test of its own.
bool hasInternetDateTimeForm(Date date) {
    const double unix = date.unixSeconds();
    return unix >= firstFourDigitYearSecond && unix < endOfFourDigitYears;
}

std::string formatInternetDateTime(Date date, int fractionDigits) {
    // Out-of-range and non-finite values would make the integer conversions below undefined.
    double unix = date.unixSeconds();
    // NaN also fails this comparison and goes to the start of the range.
    if (!hasInternetDateTimeForm(date)) unix = unix >= endOfFourDigitYears ? endOfFourDigitYears - 1 : firstFourDigitYearSecond;
    const double wholeSeconds = std::floor(unix);
    const auto seconds = static_cast<std::int64_t>(wholeSeconds);
    std::int64_t days = seconds / 86400;
    std::int64_t secondOfDay = seconds % 86400;
    // Division leaves a negative remainder before 1970. For -0.5 the floor is -1, which becomes
    // day -1 and second 86399, or 23:59:59 on 1969-12-31.
    if (secondOfDay < 0) {
        secondOfDay += 86400;
        days -= 1;
    }
    const CivilDate civil = civilFromDays(days);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lld", static_cast<long long>(civil.year),
                  civil.month, civil.day, static_cast<long long>(secondOfDay / 3600),
                  static_cast<long long>(secondOfDay / 60 % 60), static_cast<long long>(secondOfDay % 60));
    std::string text = buffer;
    if (fractionDigits > 0) {
        if (fractionDigits > 9) fractionDigits = 9;
        double fraction = unix - wholeSeconds;
        text.push_back('.');
        for (int i = 0; i < fractionDigits; ++i) {
            fraction *= 10;
            // The small addition lifts a digit that binary rounding left just short, such as
            // 2.99999999 for 3; the minimum keeps 9.99999995 from becoming 10.
            const int digit = std::min(9, static_cast<int>(std::floor(fraction + 1e-7)));
            text.push_back(static_cast<char>('0' + digit));
            fraction -= digit;
            // A lifted digit can exceed what was left, which would make the remainder negative.
            if (fraction < 0) fraction = 0;
        }
    }
    text.push_back('Z');
    return text;
}

std::optional<Date> parseInternetDateTime(std::string_view text, InternetDateTimeOptions options) {
    std::size_t pos = 0;
    int year, month, day, hour, minute, second;
    if (!readDigits(text, pos, 4, year) || !expect(text, pos, '-') || !readDigits(text, pos, 2, month) ||
        !expect(text, pos, '-') || !readDigits(text, pos, 2, day) || !expect(text, pos, 'T') ||
        !readDigits(text, pos, 2, hour) || !expect(text, pos, ':') || !readDigits(text, pos, 2, minute) ||
        !expect(text, pos, ':') || !readDigits(text, pos, 2, second))
        return std::nullopt;
    // The month is checked before daysInMonth uses it.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month)) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    double fraction = 0;
    if (pos < text.size() && text[pos] == '.') {
        if (!options.allowFraction) return std::nullopt;
        ++pos;
        double scale = 0.1;
        const std::size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            fraction += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        // A point needs at least one digit after it.
        if (pos == start) return std::nullopt;
    }

    std::int64_t offsetSeconds = 0;
    if (pos < text.size() && text[pos] == 'Z') {
        ++pos;
    } else if (options.allowOffset && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos] == '+' ? 1 : -1;
        ++pos;
        int offsetHours, offsetMinutes;
        if (!readDigits(text, pos, 2, offsetHours) || !expect(text, pos, ':') || !readDigits(text, pos, 2, offsetMinutes) ||
            offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (offsetHours * 3600 + offsetMinutes * 60);
    } else {
        // Reached when the zone is missing, and also for a numeric offset that the options do not
        // allow.
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // The offset is how far local time is ahead of UTC, so it is subtracted: 02:26:40+02:00 is
    // 00:26:40Z.
    const std::int64_t unix = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    // The fraction counts forward even before 1970: 23:59:59.5 on 1969-12-31 is -1 + 0.5 = -0.5.
    return Date::fromUnixSeconds(static_cast<double>(unix) + fraction);
}

}  // namespace vesk
