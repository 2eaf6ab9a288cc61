/*
 * Checks how one device is picked out of several reports, and how that device's identity becomes
 * the titled fields of a card. The selection test feeds a session snapshot, a selected interface
 * name and a preflight snapshot to connectedDeviceIdentity and tells the answers apart by product
 * name. The card tests compare one fully filled identity field by field in order, then go through
 * sparse identities by title to pin down the fallback texts.
 */
#include "VeskDivezerava/presentation/DevicePassportPresentation.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vesk {
namespace {

// The product name marks which device was picked; the interfaces are what a selected name is
// matched against.
OperatorUSBDeviceIdentity device(std::string name, std::vector<std::string> interfaces) {
    return OperatorUSBDeviceIdentity({.productName = std::move(name), .networkInterfaces = std::move(interfaces)});
}

// Every device in the selection table has a name, so nullopt there can only mean that no device
// was chosen.
std::optional<std::string> shownName(const std::optional<OperatorUSBDeviceIdentity>& identity) {
    if (!identity) return std::nullopt;
    return identity->productName();
}

TEST(ConnectedDeviceIdentity, FirstStepThatYieldsADeviceWins) {
    // No preflight device lists en9, and the name "bound" appears only here, so that answer can
    // come from nowhere but the session.
    const auto session = OperatorSessionSnapshot({.sessionID = "vesk-1", .connectedDevice = device("bound", {"en9"})});
    const auto noDevice = OperatorSessionSnapshot({.sessionID = "vesk-1"});
    // The interface lists overlap: en5 is listed by both "first" and "second", en6 is a candidate
    // that only "single" lists, and en7 is listed by "single" and "other" but is not a candidate.
    const auto preflight = OperatorPreflightSnapshot({
        .phoneInterfaceCandidates = {"en5", "en6"},
        .connectedDevice = device("single", {"en6", "en7"}),
        .connectedDevices = {device("first", {"en4", "en5"}), device("second", {"en5"}), device("other", {"en7"})},
    });
    // With no device list given, only the single device is left to match en6.
    const auto onlySingle = OperatorPreflightSnapshot({
        .phoneInterfaceCandidates = {"en6"}, .connectedDevice = device("single", {"en6"})});
    // With the full preflight, "en5" is a candidate and two list entries carry it, so the earlier
    // one, "first", is expected. "en6" is a candidate that no list entry carries, so the answer
    // falls back to "single". "en7" gives nothing although two devices list it, because being a
    // candidate is required as well.
    struct Case {
        const char* what;
        std::optional<OperatorSessionSnapshot> snapshot;
        std::string selected;
        std::optional<OperatorPreflightSnapshot> preflight;
        std::optional<std::string> expected;
    } cases[] = {
        {"the session's device beats selection and preflight", session, "en5", preflight, "bound"},
        {"the session's device with nothing selected", session, "", std::nullopt, "bound"},
        {"snapshot without a device falls through", noDevice, "en5", preflight, "first"},
        {"nothing selected", std::nullopt, "", preflight, std::nullopt},
        {"no preflight", std::nullopt, "en5", std::nullopt, std::nullopt},
        {"a device lists it but it is no candidate", std::nullopt, "en7", preflight, std::nullopt},
        {"earliest listed device wins", std::nullopt, "en5", preflight, "first"},
        {"no list match: the single device", std::nullopt, "en6", preflight, "single"},
        {"the single device alone", std::nullopt, "en6", onlySingle, "single"},
        {"names compare exactly", std::nullopt, "EN5", preflight, std::nullopt},
        {"a prefix is no match", std::nullopt, "en", preflight, std::nullopt},
    };
    // The row's description is printed on failure, since the compared names alone would not say
    // which case broke.
    for (const auto& c : cases)
        EXPECT_EQ(shownName(connectedDeviceIdentity(c.snapshot, c.selected, c.preflight)), c.expected) << c.what;
}

// Keying by title loses the order, and a repeated title would collapse into one entry with the
// last value. Order is therefore checked only where the field vector itself is compared.
std::map<std::string, std::string> fieldsOf(const DevicePassportCard& card) {
    std::map<std::string, std::string> shown;
    for (const auto& field : card.fields) shown[field.title] = field.value;
    return shown;
}

TEST(DevicePassportCard, ShowsFourteenFieldsInOrderExactlyAsReported) {
    // The values carry traps for any tidying: outer spaces and markup must come through unchanged.
    // Interfaces and sources are given as en6, en5 and usb, lockdown, yet are expected in
    // alphabetical order. The serial number, soc and hardware model are set too but are absent
    // from the expected fields, so showing one of them would fail the test.
    const auto card = devicePassportCard(OperatorUSBDeviceIdentity({
        .udid = "00008110-000A1C2E3E88801E",
        .productName = "  iPhone ",
        .serialNumber = "SERIAL",
        .usbLocationID = "0x01100000",
        .usbPath = "/usb/1/2",
        .vendorID = "0x05ac",
        .productID = "0x12a8",
        .networkInterfaces = {"en6", "en5"},
        .soc = "t8110",
        .hardwareReference = "D27AP",
        .hardwareReferenceStatus = "verified",
        .productType = "iPhone15,2",
        .regulatoryModelNumber = "A2890",
        .iosVersion = "17.2",
        .iosBuild = "21C62",
        .deviceName = "<b>Lab</b> phone",
        .hardwareModel = "D73AP",
        .hardwareSerialNumber = "F2LXK0ABCDEF",
        .observationSources = {"usb", "lockdown"},
    }));
    EXPECT_EQ(card.heading.text, "Connected device");
    EXPECT_EQ(card.heading.symbol, "iphone.and.arrow.forward");
    const std::vector<DevicePassportField> expected = {
        {"Product", "  iPhone "},
        {"Device name", "<b>Lab</b> phone"},
        {"Product type", "iPhone15,2"},
        {"Regulatory model", "A2890"},
        {"Hardware reference", "D27AP"},
        {"Hardware reference status", "verified"},
        {"iOS", "17.2 \u00b7 21C62"},
        {"USB identifier (UDID)", "00008110-000A1C2E3E88801E"},
        {"Hardware serial", "F2LXK0ABCDEF"},
        {"USB location", "0x01100000"},
        {"USB path", "/usb/1/2"},
        {"Vendor / Product", "0x05ac / 0x12a8"},
        {"Network interface", "en5, en6"},
        {"Observation source", "lockdown, usb"},
    };
    // Comparing whole vectors covers titles, values, order and count at once, so an added or moved
    // field fails here.
    EXPECT_EQ(card.fields, expected);
    EXPECT_EQ(card.footnote,
              "These helper-observed values are bound into the session status, profile receipt and Forensic Report "
              "included in the evidence archive.");
}

TEST(DevicePassportCard, FallbacksForMissingValues) {
    const auto empty = fieldsOf(devicePassportCard(OperatorUSBDeviceIdentity()));
    // The map holds one entry per title, so 14 also proves that no title repeats. The test must
    // stop here on a mismatch, because the loop below would pass on an empty map.
    ASSERT_EQ(empty.size(), 14u);
    for (const auto& [title, value] : empty) {
        if (title == "Hardware serial")
            EXPECT_EQ(value, "Unavailable from the current device connection");
        else
            EXPECT_EQ(value, "Unavailable") << title;
    }

    // Each row sets only the values it is about. Absent and empty differ for the UDID: an absent
    // one gives way to the serial number, while an empty one still takes the place and then reads
    // "Unavailable". For the paired fields, one half alone must appear without a separator.
    struct Case {
        const char* what;
        OperatorUSBDeviceIdentity::Fields fields;
        std::string title;
        std::string expected;
    } cases[] = {
        {"absent UDID shows the serial number", {.serialNumber = "C39XYZ"}, "USB identifier (UDID)", "C39XYZ"},
        {"empty UDID still wins over the serial number", {.udid = "", .serialNumber = "C39XYZ"},
         "USB identifier (UDID)", "Unavailable"},
        {"spaces only are content", {.productName = "   "}, "Product", "   "},
        {"empty text is unavailable", {.deviceName = ""}, "Device name", "Unavailable"},
        {"empty hardware serial", {.hardwareSerialNumber = ""}, "Hardware serial",
         "Unavailable from the current device connection"},
        {"iOS version alone", {.iosVersion = "17.2"}, "iOS", "17.2"},
        {"iOS build alone", {.iosBuild = "21C62"}, "iOS", "21C62"},
        {"vendor alone", {.vendorID = "0x05ac"}, "Vendor / Product", "0x05ac"},
        {"product alone", {.productID = "0x12a8"}, "Vendor / Product", "0x12a8"},
        {"one interface", {.networkInterfaces = {"en5"}}, "Network interface", "en5"},
    };
    // Indexing the map with a title the card lacks yields an empty string. No row expects an empty
    // string, so a missing or misspelt title fails instead of passing unnoticed.
    for (const auto& c : cases)
        EXPECT_EQ(fieldsOf(devicePassportCard(OperatorUSBDeviceIdentity(c.fields)))[c.title], c.expected) << c.what;
}

}  // namespace
}  // namespace vesk
