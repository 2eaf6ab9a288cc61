/*
 * Checks how a USB device record fills in its two identifiers, sorts its lists and travels through
 * JSON. The main distinction is between building, which copies only from UDID to serial number,
 * and decoding, which copies in both directions. A round trip can therefore add a value.
 */
#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

using Strings = std::vector<std::string>;

// ASSERT_TRUE cannot be used in a function that returns a value, so a failed decode is recorded
// and an empty record returned, without dereferencing the failed result.
OperatorUSBDeviceIdentity decoded(std::string_view text) {
    auto result = json::decode<OperatorUSBDeviceIdentity>(text);
    EXPECT_TRUE(result.ok()) << result.error().describe();
    return result.ok() ? *result : OperatorUSBDeviceIdentity();
}

TEST(OperatorUSBDeviceIdentity, InitializerFillsTheSerialNumberFromTheUdidAndSortsBothLists) {
    OperatorUSBDeviceIdentity identity({.udid = "00008030-001A2B3C4D5E6F70",
                                        .networkInterfaces = {"en9", "en10", "anpi1", "en9"},
                                        .observationSources = {"Xcode xctrace", "IORegistry USB descriptor"}});
    EXPECT_EQ(identity.serialNumber(), "00008030-001A2B3C4D5E6F70");
    // Byte order puts en10 before en9, since '1' sorts before '9', and both copies of en9 stay.
    EXPECT_EQ(identity.networkInterfaces(), (Strings{"anpi1", "en10", "en9", "en9"}));
    EXPECT_EQ(identity.observationSources(), (Strings{"IORegistry USB descriptor", "Xcode xctrace"}));

    OperatorUSBDeviceIdentity withSerial({.udid = "u", .serialNumber = "s"});
    EXPECT_EQ(withSerial.serialNumber(), "s");
    EXPECT_EQ(withSerial.udid(), "u");
}

TEST(OperatorUSBDeviceIdentity, DecodingFillsEachIdentifierFromTheOtherAndSortsTheLists) {
    const auto onlySerial = decoded(R"({"serialNumber":"ABC"})");
    EXPECT_EQ(onlySerial.udid(), "ABC");
    EXPECT_EQ(onlySerial.serialNumber(), "ABC");
    EXPECT_TRUE(onlySerial.networkInterfaces().empty());
    EXPECT_TRUE(onlySerial.observationSources().empty());

    // An explicit null for soc reads the same as a missing key.
    const auto onlyUdid = decoded(R"({"udid":"XYZ","networkInterfaces":["en9","en10","anpi1"],"soc":null})");
    EXPECT_EQ(onlyUdid.serialNumber(), "XYZ");
    EXPECT_EQ(onlyUdid.networkInterfaces(), (Strings{"anpi1", "en10", "en9"}));
    EXPECT_FALSE(onlyUdid.soc());

    // With neither identifier present there is nothing to copy, so both stay absent. The next
    // check shows that an unknown key is ignored.
    EXPECT_EQ(decoded("{}"), OperatorUSBDeviceIdentity(OperatorUSBDeviceIdentity::Fields{}));
    EXPECT_EQ(decoded(R"({"extra":[1,2]})"), OperatorUSBDeviceIdentity());
}

TEST(OperatorUSBDeviceIdentity, EncodingOmitsAbsentTextsAndAlwaysWritesTheLists) {
    OperatorUSBDeviceIdentity serialOnly({.serialNumber = "SER", .vendorID = "0x05ac"});
    const std::string text = *json::encode(serialOnly);
    EXPECT_EQ(text, R"({"serialNumber":"SER","vendorID":"0x05ac","networkInterfaces":[],"observationSources":[]})");
    // A record without a UDID gains one from its serial number on the way back.
    const auto back = decoded(text);
    EXPECT_EQ(back.udid(), "SER");
    EXPECT_NE(back, serialOnly);

    // The constructor has already set the serial number to "U", so the text carries both
    // identifiers and decoding has nothing to add, unlike the serial-only record above.
    OperatorUSBDeviceIdentity udidOnly({.udid = "U", .productName = "iPhone", .networkInterfaces = {"en7"}});
    EXPECT_EQ(decoded(*json::encode(udidOnly)), udidOnly);
}

TEST(OperatorUSBDeviceIdentity, EqualityDistinguishesAbsentFromPresentAndWrongTypesFailDecoding) {
    OperatorUSBDeviceIdentity a({.udid = "U"});
    OperatorUSBDeviceIdentity b({.udid = "U", .soc = "A9"});
    EXPECT_NE(a, b);
    // A number for a text, a text for a list and an array for the whole object each fail the
    // decode.
    EXPECT_FALSE(json::decode<OperatorUSBDeviceIdentity>(R"({"udid":7})").ok());
    EXPECT_FALSE(json::decode<OperatorUSBDeviceIdentity>(R"({"networkInterfaces":"en0"})").ok());
    EXPECT_FALSE(json::decode<OperatorUSBDeviceIdentity>(R"(["udid"])").ok());
}

}  // namespace
}  // namespace vesk
