/*
 * Pins which spellings count as integers with two tables, one of accepted texts and one of refused
 * texts, printing the text on a mismatch.
 */
#include "VeskCore/foundations/DecimalInteger.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vesk {
namespace {

// Leading zeros may make a text longer than any 64-bit number without overflow, since the limit is
// on the value and not on the length.
TEST(DecimalInteger, SignsLeadingZerosAndTheEdgesOfSixtyFourBits) {
    const std::pair<std::string_view, std::int64_t> read[] = {
        {"0", 0},
        {"-0", 0},
        {"+0", 0},
        {"+7", 7},
        {"007", 7},
        {"-007", -7},
        {"00000000000000000000000042", 42},
        {"9223372036854775807", INT64_MAX},
        {"+9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"-0009223372036854775808", INT64_MIN},
    };
    for (const auto& [text, value] : read) EXPECT_EQ(decimalInteger(text), value) << text;
}

// The last four table entries have a valid shape and fail on range alone. The Arabic-Indic digit
// fails because its UTF-8 bytes lie outside '0' to '9'.
TEST(DecimalInteger, AnythingButSignAndDigitsIsNoNumber) {
    const std::string_view refused[] = {
        "",  "+", "-", "+-1", "-+1", "--1", "1.5", "0x10", "1_000", "1e3", " 1", "1 ", "1\n", "١",
        "9223372036854775808", "-9223372036854775809", "18446744073709551616", "99999999999999999999999",
    };
    for (const std::string_view text : refused) EXPECT_EQ(decimalInteger(text), std::nullopt) << text;
    // A digit after an embedded NUL is not part of a number either.
    EXPECT_EQ(decimalInteger(std::string_view("12\0" "3", 4)), std::nullopt);
}

}  // namespace
}  // namespace vesk
