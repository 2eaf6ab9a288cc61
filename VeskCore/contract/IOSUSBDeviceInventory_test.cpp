/*
 * Checks the device inventory against IORegistry dumps, most of them built in memory and one read
 * from a fixture. Helpers compose a tree of entries, render it as an XML property list and hand
 * the text to the two parsing functions, so a test spells out only the properties it is about. The
 * tests need no order among themselves: all they share is constant text.
 */
#include "VeskCore/contract/IOSUSBDeviceInventory.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vesk {
namespace {

using Inventory = IOSUSBDeviceInventory;

// A small generator of IORegistry dumps: one entry is its properties (key and
// the XML of the value) and its children.
struct Node {
    // Values go into the dump as they stand, so text has to pass through str() first; a value may
    // be any property list element, such as a real.
    std::vector<std::pair<std::string, std::string>> properties;
    std::vector<Node> children;
};

std::string str(const std::string& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '&') escaped += "&amp;";
        else if (c == '<') escaped += "&lt;";
        else escaped += c;
    }
    return "<string>" + escaped + "</string>";
}
std::string num(long long value) { return "<integer>" + std::to_string(value) + "</integer>"; }

// Works depth first and only appends to the caller's string, so siblings can be written one after
// another.
void render(const Node& node, std::string& out) {
    out += "<dict>\n";
    for (const auto& [key, value] : node.properties) out += "\t<key>" + key + "</key>\n\t" + value + "\n";
    if (!node.children.empty()) {
        out += "\t<key>IORegistryEntryChildren</key>\n\t<array>\n";
        for (const Node& child : node.children) render(child, out);
        out += "\t</array>\n";
    }
    out += "</dict>\n";
}

std::string dump(const std::vector<Node>& roots) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<array>\n";
    for (const Node& root : roots) render(root, out);
    return out + "</array>\n</plist>\n";
}

// The same 24 digits in canonical and in plain lower-case form. Tests feed the second and expect
// the first, so a result that skipped normalization would not match.
const std::string udid = "00008030-001A2B3C4D5E6F70";
const std::string serial = "00008030001a2b3c4d5e6f70";

// Builds an entry that counts as a device if its serial is a UDID and its product name fits; 1452
// is 0x05ac. Without a location the property is left out, which differs from a location of zero.
Node device(std::string serialNumber, std::optional<long long> location, std::vector<Node> children = {},
            std::string product = "iPhone") {
    Node node{{{"idVendor", num(1452)}, {"USB Product Name", str(product)}, {"USB Serial Number", str(serialNumber)}},
              std::move(children)};
    if (location) node.properties.emplace_back("locationID", num(*location));
    return node;
}

Node interface(const std::string& bsdName, bool hidden = false) {
    Node node{{{"BSD Name", str(bsdName)}}, {}};
    if (hidden) node.properties.emplace_back("HiddenInterface", "<true/>");
    return node;
}

Node function(const std::string& name, std::vector<Node> children, bool hidden = false) {
    Node node{{{"USBDeviceFunction", str(name)}}, std::move(children)};
    if (hidden) node.properties.emplace_back("HiddenInterface", "<true/>");
    return node;
}

std::vector<OperatorUSBDeviceIdentity> devicesIn(const std::string& text) { return Inventory::parseIORegistryXML(byteSpan(text)); }
std::vector<std::string> publicIn(const std::string& text) { return Inventory::publicTetheringInterfaces(byteSpan(text)); }

// Outer white space is dropped, and dashes are ignored wherever they stand:
// "0-0-008030001a2b3c4d5e6f70" leaves 24 digits. What remains must be exactly 24 or 40 hexadecimal
// digits, so 25 digits, a "g" or a space in the middle gives none.
TEST(IOSUSBDeviceInventory, NormalizesUDIDs) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {serial, udid},
        {"00008030-001A2B3C4D5E6F70", udid},
        {" 00008030001a2b3c4d5e6f70\n", udid},
        {" 00008030-001A2B3C4D5E6F70\n", udid},
        {"0-0-008030001a2b3c4d5e6f70", udid},
        {"0123456789ABCDEF0123456789ABCDEF01234567", "0123456789abcdef0123456789abcdef01234567"},
        {"01234567-89ABCDEF-0123456789ABCDEF01234567", "0123456789abcdef0123456789abcdef01234567"},
        {"00008030001a2b3c4d5e6f701", std::nullopt},
        {"00008030001a2b3c4d5e6f7g", std::nullopt},
        {"", std::nullopt},
        {"00008030 001a2b3c4d5e6f70", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        std::optional<std::string_view> view;
        // The view borrows the string held by the case, which outlives the call. An absent input
        // stays absent, a different case from empty text.
        if (input) view = *input;
        EXPECT_EQ(Inventory::normalizeUDID(view), expected) << input.value_or("(none)");
    }
}

// A key is no validity check: text that is not a UDID still yields one, and the spaces of " a-b "
// survive, whereas normalizeUDID drops outer white space.
TEST(IOSUSBDeviceInventory, MatchingKeyIgnoresDashesAndCase) {
    EXPECT_EQ(Inventory::matchingKey("00008030-001a2b3c4d5e6f70"), Inventory::matchingKey("00008030001A2B3C4D5E6F70"));
    EXPECT_EQ(Inventory::matchingKey("00008030-001a2b3c4d5e6f70"), "00008030001A2B3C4D5E6F70");
    EXPECT_EQ(Inventory::matchingKey(std::nullopt), "");
    EXPECT_EQ(Inventory::matchingKey(" a-b "), " AB ");
}

// Follows the fields from raw property to text form. Location 4660 is 0x1234, padded to eight
// digits; product 4776 is 0x12a8. The serial arrives with white space and no dash and must come
// back canonical in both udid and serialNumber. Of the interfaces, "bridge0" drops out and the
// others are sorted.
TEST(IOSUSBDeviceInventory, ReadsTheDescriptorOfOneDevice) {
    Node iphone = device(" " + serial + "\n", 4660, {interface("en5"), interface("anpi1"), interface("bridge0")});
    iphone.properties.emplace_back("idProduct", num(4776));
    iphone.properties.emplace_back("IORegistryEntryName", str("iPhone"));
    const auto devices = devicesIn(dump({iphone}));
    ASSERT_EQ(devices.size(), 1u);
    const OperatorUSBDeviceIdentity expected({
        .udid = udid,
        .productName = "iPhone",
        .serialNumber = udid,
        .usbLocationID = "0x00001234",
        .usbPath = "iPhone@0x00001234",
        .vendorID = "0x05ac",
        .productID = "0x12a8",
        .networkInterfaces = {"anpi1", "en5"},
        .observationSources = {"IORegistry USB descriptor"},
    });
    EXPECT_EQ(devices[0], expected);

    // The record travels through the shared codec unchanged.
    const auto text = json::encode(devices, json::standardForm);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(json::decode<std::vector<OperatorUSBDeviceIdentity>>(text.value()).value(), devices);
}

// Vendor, serial and product must all fit. The vendor may be a number or text in decimal, signed
// or hexadecimal form; a real loses its fraction, so 1452.9 counts as 1452, but padded text is
// refused. For serial and product the first key present decides: a blank value there ends the
// search, even if a later key holds a good one.
TEST(IOSUSBDeviceInventory, DecidesWhichEntriesAreDevices) {
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> properties;
        std::optional<std::string> productName;  // none: the entry is no device
    };
    const std::string validSerial = str(serial);
    const std::vector<Case> cases = {
        {"vendor number", {{"idVendor", num(1452)}, {"USB Serial Number", validSerial}, {"USB Product Name", str("iPhone")}}, "iPhone"},
        {"vendor text", {{"idVendor", str("1452")}, {"USB Serial Number", validSerial}, {"USB Product Name", str("iPhone")}}, "iPhone"},
        {"vendor signed text", {{"idVendor", str("+1452")}, {"USB Serial Number", validSerial}, {"USB Product Name", str("iPhone")}}, "iPhone"},
        {"vendor hex text", {{"idVendor", str("0x5ac")}, {"USB Serial Number", validSerial}, {"USB Product Name", str("iPhone")}}, "iPhone"},
        {"vendor real", {{"idVendor", "<real>1452.9</real>"}, {"USB Serial Number", validSerial}, {"USB Product Name", str("iPad")}}, "iPad"},
        {"vendor padded text", {{"idVendor", str(" 1452")}, {"USB Serial Number", validSerial}, {"USB Product Name", str("iPhone")}}, std::nullopt},
        {"other vendor", {{"idVendor", num(1451)}, {"USB Serial Number", validSerial}, {"USB Product Name", str("iPhone")}}, std::nullopt},
        {"no vendor", {{"USB Serial Number", validSerial}, {"USB Product Name", str("iPhone")}}, std::nullopt},
        {"serial fallback", {{"idVendor", num(1452)}, {"kUSBSerialNumberString", validSerial}, {"kUSBProductString", str("iPod touch")}}, "iPod touch"},
        {"blank serial does not fall through",
         {{"idVendor", num(1452)}, {"USB Serial Number", str("  ")}, {"kUSBSerialNumberString", validSerial}, {"USB Product Name", str("iPhone")}},
         std::nullopt},
        {"serial not a UDID", {{"idVendor", num(1452)}, {"USB Serial Number", str("C39XK1ABCDEF")}, {"USB Product Name", str("iPhone")}}, std::nullopt},
        {"serial as number", {{"idVendor", num(1452)}, {"USB Serial Number", num(8030)}, {"USB Product Name", str("iPhone")}}, std::nullopt},
        {"capital product", {{"idVendor", num(1452)}, {"USB Serial Number", validSerial}, {"USB Product Name", str("IPHONE")}}, std::nullopt},
        {"other Apple product", {{"idVendor", num(1452)}, {"USB Serial Number", validSerial}, {"USB Product Name", str("Magic Keyboard")}}, std::nullopt},
        {"entry name as product", {{"idVendor", num(1452)}, {"USB Serial Number", validSerial}, {"IORegistryEntryName", str("iPhone")}}, "iPhone"},
        {"blank product does not fall through",
         {{"idVendor", num(1452)}, {"USB Serial Number", validSerial}, {"USB Product Name", str(" ")}, {"IORegistryEntryName", str("iPhone")}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        const auto devices = devicesIn(dump({Node{c.properties, {}}}));
        if (!c.productName) {
            EXPECT_TRUE(devices.empty()) << c.name;
            continue;
        }
        // Ends the test at once on a wrong count, which keeps devices[0] below from indexing an
        // empty vector.
        ASSERT_EQ(devices.size(), 1u) << c.name;
        EXPECT_EQ(devices[0].productName(), c.productName) << c.name;
        EXPECT_EQ(devices[0].udid(), udid) << c.name;
        EXPECT_EQ(devices[0].vendorID(), "0x05ac") << c.name;
        // Without a location neither the location nor the path is known.
        EXPECT_EQ(devices[0].usbLocationID(), std::nullopt) << c.name;
        EXPECT_EQ(devices[0].usbPath(), std::nullopt) << c.name;
        EXPECT_EQ(devices[0].productID(), std::nullopt) << c.name;
    }
}

// Five entries give four records. The two with the same serial at 0x00200000 become one, with
// "en3" listed once. An equal UDID alone does not merge entries: the same serial at 0x00100000
// stays separate, and so does the iPad entry without a location, which sorts first.
TEST(IOSUSBDeviceInventory, MergesEntriesOfOneDeviceAndSorts) {
    const std::string otherSerial = "00008101-000A0B0C0D0E0F10";
    const std::string otherUDID = "00008101-000A0B0C0D0E0F10";
    // Listed out of order: the result is sorted by location text, then UDID.
    const std::string text = dump({
        device(serial, 0x00200000, {interface("en3")}),
        device(otherSerial, 0x00100000, {interface("en6")}),
        device(serial, 0x00100000, {interface("en4")}),
        device("00008030-001a2b3c4d5e6f70", 0x00200000, {interface("en2"), interface("en3")}),  // same device again
        device(otherSerial, std::nullopt, {}, "iPad"),
    });
    const auto devices = devicesIn(text);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0].usbLocationID(), std::nullopt);
    EXPECT_EQ(devices[0].productName(), "iPad");
    EXPECT_EQ(devices[1].usbLocationID(), "0x00100000");
    // At equal locations the UDID decides: "00008030" comes before "00008101", although the dump
    // lists them the other way round.
    EXPECT_EQ(devices[1].udid(), udid);
    EXPECT_EQ(devices[1].networkInterfaces(), (std::vector<std::string>{"en4"}));
    EXPECT_EQ(devices[2].usbLocationID(), "0x00100000");
    EXPECT_EQ(devices[2].udid(), otherUDID);
    EXPECT_EQ(devices[3].usbLocationID(), "0x00200000");
    EXPECT_EQ(devices[3].networkInterfaces(), (std::vector<std::string>{"en2", "en3"}));
    EXPECT_EQ(devices[3].observationSources(), (std::vector<std::string>{"IORegistry USB descriptor"}));
}

// The function context is inherited down the tree. "en22" sits under a function of another name
// that leaves the outer data context standing, while "en14" is lost because the inner control
// function replaces it. A hidden mark on a function covers its whole subtree, here "en12" below a
// nameless entry; "en11" carries the mark itself.
TEST(IOSUSBDeviceInventory, ListsOnlyPublicNCMDataInterfaces) {
    Node ncmByClass{{{"IOClass", str("AppleUSBNCMData")}}, {interface("en21")}};
    Node otherFunctionKeepsContext = function("AppleUSBSomethingElse", {interface("en22")});
    const std::string text = dump({device(serial, 1, {
        function("AppleUSBNCMData", {interface("en10"), interface("en11", true), interface("anpi0"), interface("bridge1"),
                                     otherFunctionKeepsContext}),
        function("AppleUSBNCMData", {Node{{}, {interface("en12")}}}, true),
        function("AppleUSBNCMControl", {interface("en13")}),
        function("AppleUSBNCMData", {function("AppleUSBNCMControl", {interface("en14")})}),
        ncmByClass,
        interface("en15"),
    })});
    EXPECT_EQ(publicIn(text), (std::vector<std::string>{"en10", "en21", "en22"}));
    const auto devices = devicesIn(text);
    ASSERT_EQ(devices.size(), 1u);
    // The device record is wider than the public list: hidden interfaces and those of other
    // functions stay in, and of all the names only "bridge1" is missing.
    EXPECT_EQ(devices[0].networkInterfaces(), (std::vector<std::string>{"anpi0", "en10", "en11", "en12", "en13", "en14",
                                                                       "en15", "en21", "en22"}));

    // Interfaces that belong to no device are never candidates.
    EXPECT_TRUE(publicIn(dump({function("AppleUSBNCMData", {interface("en30")})})).empty());
}

TEST(IOSUSBDeviceInventory, UnreadableDumpsGiveEmptyLists) {
    // The whole dump is first shown to hold a device, so the empty result for its first half comes
    // from the cut and not from its contents.
    const std::string valid = dump({device(serial, 1, {function("AppleUSBNCMData", {interface("en1")})})});
    ASSERT_EQ(devicesIn(valid).size(), 1u);
    for (const std::string& text : {std::string(), std::string("not a property list"), std::string("<plist><string>x</string></plist>"),
                                    valid.substr(0, valid.size() / 2),
                                    std::string("<plist><array><dict/><string>x</string></array></plist>")}) {
        EXPECT_TRUE(devicesIn(text).empty()) << text;
        EXPECT_TRUE(publicIn(text).empty()) << text;
    }
    // A single dictionary is a root entry of its own.
    std::string single;
    render(device(serial, 1), single);
    EXPECT_EQ(devicesIn("<plist>" + single + "</plist>").size(), 1u);
    // Children of any other shape mean no children.
    const std::string mixedChildren =
        "<plist><dict><key>IORegistryEntryChildren</key><array><string>x</string>" + single + "</array></dict></plist>";
    // The nested entry is the one just found as a root, so it is missing here only because the
    // string beside it voids the whole children array.
    EXPECT_TRUE(devicesIn(mixedChildren).empty());
}

// Looks under VESK_SOURCE_DIR, or the working directory when that is unset. A file that cannot be
// opened gives empty text, not an error, so the caller has to check.
std::string readFixture(const std::string& name) {
    const char* root = std::getenv("VESK_SOURCE_DIR");
    std::ifstream file(std::string(root ? root : ".") + "/VeskCore/contract/fixtures/" + name, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

TEST(IOSUSBDeviceInventory, ReadsARegistryDump) {
    const std::string text = readFixture("ioreg-usb-devices.plist");
    ASSERT_FALSE(text.empty());
    // Ordered by location. The second path begins with "iPad" while the product name is "iPad
    // Air", so a path is not simply the product name plus the location.
    const std::vector<OperatorUSBDeviceIdentity> expected = {
        OperatorUSBDeviceIdentity({
            .udid = "00008110-001A2B3C4D5E6F01",
            .productName = "iPhone",
            .usbLocationID = "0x00100000",
            .usbPath = "iPhone@0x00100000",
            .vendorID = "0x05ac",
            .productID = "0x12a8",
            .networkInterfaces = {"anpi0", "en7", "en8", "en9"},
            .observationSources = {"IORegistry USB descriptor"},
        }),
        OperatorUSBDeviceIdentity({
            .udid = "0123456789abcdef0123456789abcdef01234567",
            .productName = "iPad Air",
            .usbLocationID = "0x02100000",
            .usbPath = "iPad@0x02100000",
            .vendorID = "0x05ac",
            .productID = "0x12ab",
            .networkInterfaces = {"en12"},
            .observationSources = {"IORegistry USB descriptor"},
        }),
    };
    EXPECT_EQ(devicesIn(text), expected);
    // Names sort as text, not by number: "en12" precedes "en7" because "1" is less than "7". "en8"
    // and "en9" belong to the device without being public.
    EXPECT_EQ(publicIn(text), (std::vector<std::string>{"en12", "en7"}));
}

}  // namespace
}  // namespace vesk
