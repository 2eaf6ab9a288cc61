/*
 * Checks the report in two ways: its text against golden files, and its writing into a temporary
 * session directory. The rendering cases each start from one base receipt, alter it through a
 * function and compare the whole text, so any change of wording shows. The writing test first
 * replaces an earlier report and checks hashes and mode, then spoils one input per round and
 * expects the earlier report to survive. The golden files are found through the VESK_SOURCE_DIR
 * environment variable.
 */
#include "helper/evidence/ForensicReport.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using Timing = OperatorDeviceConnectionTiming;

std::string goldenPath(const std::string& name) {
    // VESK_SOURCE_DIR must be set before the tests run, since a std::string cannot be built from
    // the null pointer that getenv returns for an unset variable.
    return std::string(std::getenv("VESK_SOURCE_DIR")) + "/helper/testdata/forensic-report/" + name;
}

std::string contentOf(const std::string& path) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened yields an empty text,
    // so a missing golden file shows up as a mismatch.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares with the golden file; VESK_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const std::string& name, const std::string& text) {
    // The stream is a temporary object, flushed and closed at the end of this statement, so the
    // comparison below already reads the new content.
    if (std::getenv("VESK_UPDATE_GOLDEN") != nullptr) std::ofstream(goldenPath(name), std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(text, contentOf(goldenPath(name))) << name;
}

// Returns the plain fields rather than a finished identity, so that a case can change single texts
// before it builds the identity from them.
OperatorUSBDeviceIdentity::Fields passport() {
    return {
        .udid = "00008030-001A2B3C4D5E6F70",
        .productName = "iPhone",
        .usbLocationID = "0x02100000",
        .usbPath = "iPhone@0x02100000",
        .vendorID = "0x05ac",
        .productID = "0x12a8",
        .networkInterfaces = {"anpi0", "en5"},
        .hardwareReference = "iPhone 11",
        .hardwareReferenceStatus = "Verified from ProductType and RegulatoryModelNumber.",
        .productType = "iPhone12,1",
        .regulatoryModelNumber = "A2111",
        .iosVersion = "17.5.1",
        .iosBuild = "21F90",
        .deviceName = "Lab iPhone",
        .hardwareModel = "N104AP",
        .hardwareSerialNumber = "F2LZK0AAN72J",
        .observationSources = {"IORegistry USB descriptor", "libimobiledevice public lockdownd",
                               "libimobiledevice trusted lockdownd"},
    };
}

// The base receipt, with every part the cases later alter or remove. Its two observation times lie
// 9 minutes 12 seconds apart, which fits a device connected after the first observation.
OperatorSessionProfileReceipt receipt() {
    OperatorSessionProfileReceipt r;
    r.sessionID = "vesk-5f0c9a52-7d1e-4b8a-9c3f-2e6d1a0b4c7e";
    r.profileID = "corp-mail";
    r.profileMode = ProfileEffectMode::serviceAllowlist;
    r.profileVersion = 3;
    r.profileHash = "4f1c2b3a5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708";
    r.trustTier = OperatorTrustTier::official;
    r.verifiedAt = "2026-12-15T09:41:07Z";
    r.connectedDevice = OperatorUSBDeviceIdentity(passport());
    r.deviceConnectionObservation = OperatorDeviceConnectionObservation{Timing::connectedAfterFirstObservation,
                                                                        "2026-12-15T09:30:00Z", "2026-12-15T09:39:12Z"};
    return r;
}

// The three hashes are 64 characters of a different letter each, so a report that swapped two of
// them would not match its golden file.
ForensicReport::Inputs inputs(OperatorSessionProfileReceipt r) {
    return {std::move(r), std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'), "en5", "en0", std::nullopt};
}

TEST(ForensicReport, RendersTheSessionItsDeviceAndItsHashes) {
    struct Case {
        std::string golden;
        std::function<void(OperatorSessionProfileReceipt&)> change;
    };
    const std::vector<Case> cases = {
        {"signed-service-allowlist.md", [](OperatorSessionProfileReceipt&) {}},
        // The built-in local-network receipt carries a hash of the built-in
        // policy, but there is no signed document to name.
        {"built-in-local-network-no-device.md",
         [](OperatorSessionProfileReceipt& r) {
             r.profileID = "local-network-rfc1918";
             r.profileMode = ProfileEffectMode::appleActivation;
             r.profileVersion = 1;
             r.trustTier = OperatorTrustTier::builtIn;
             // Without a device there is nothing to observe, so both optionals are emptied
             // together.
             r.connectedDevice.reset();
             r.deviceConnectionObservation.reset();
         }},
        {"device-without-udid-present-at-first-observation.md",
         [](OperatorSessionProfileReceipt& r) {
             r.profileMode = ProfileEffectMode::fullInternetIPv4;
             // The hash goes while the trust tier stays official, which covers a receipt that
             // names a profile without a hash.
             r.profileHash.reset();
             // Only three fields are set and the UDID is left out, so the report has to manage
             // with a sparse identity.
             OperatorUSBDeviceIdentity::Fields d{.productName = "iPad", .serialNumber = "DNPXK1ZZHG7F", .productID = "0x12ab"};
             r.connectedDevice = OperatorUSBDeviceIdentity(d);
             // A device already there at the first observation has no later connection time, hence
             // the empty last value.
             r.deviceConnectionObservation = OperatorDeviceConnectionObservation{Timing::presentAtFirstObservation,
                                                                                 "2026-12-15T09:30:00Z", std::nullopt};
         }},
        // Device texts with line breaks and other controls cannot add lines.
        {"forged-device-texts.md",
         [](OperatorSessionProfileReceipt& r) {
             r.profileMode = ProfileEffectMode::localSelectedNetworks;
             OperatorUSBDeviceIdentity::Fields d = passport();
             // If the line feeds were printed as they are, this name would add a false serial line
             // and a second heading.
             d.deviceName = "Lab\n- Hardware serial: FORGED\r\n## Session";
             // U+202E reverses the text direction and is not an ASCII control character as the tab
             // is, so this value covers both kinds.
             d.iosBuild = "21F90\u202e\t";
             r.connectedDevice = OperatorUSBDeviceIdentity(d);
             // The time text carries a line break too, since it is also printed from the receipt.
             r.deviceConnectionObservation =
                 OperatorDeviceConnectionObservation{Timing::unavailable, "2026-12-15T09:30:00Z\n- forged", std::nullopt};
         }},
    };
    for (const Case& c : cases) {
        // Built anew for each case, so that no change carries over into the next.
        OperatorSessionProfileReceipt r = receipt();
        c.change(r);
        expectGolden(c.golden, ForensicReport::render(inputs(r)));
    }
}

TEST(ForensicReport, WritesTheReportOverAnEarlierOneOnlyFromReadableInputs) {
    testing::TemporaryDirectory directory;
    // Kept as a variable because the expected hash below is taken over these same bytes.
    const std::string receiptText = json::encode(receipt(), json::stableForm).value();
    directory.write("profile-receipt.json", receiptText);
    directory.write("status", "phase=active\nphone_interface=en5\n");
    directory.write("dns.log", "# VESK DNS decision log\n");
    directory.write("forensic-report.md", "earlier");
    // The receipt is not passed: write finds it in the directory under the name
    // profile-receipt.json.
    const auto write = [&] {
        return ForensicReport::write(directory.path(), directory.file("status"), directory.file("dns.log"), "en5", "en0");
    };
    ASSERT_TRUE(write().ok());
    const std::string report = contentOf(directory.file("forensic-report.md"));
    // The expected hash covers the stored bytes, not a receipt encoded again, and the closing line
    // feed pins the end of the line.
    EXPECT_NE(report.find("- Profile receipt SHA-256: " + StableHash::sha256Hex(byteSpan(receiptText)) + "\n"), std::string::npos);
    EXPECT_NE(report.find("- Session status SHA-256: " + StableHash::sha256Hex(byteSpan(std::string("phase=active\nphone_interface=en5\n")))),
              std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(directory.file("forensic-report.md").c_str(), &status), 0);
    // The mask 07777 keeps the permission bits together with the set-ID and sticky bits and drops
    // the file type, so none of those may be set either.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    struct Case {
        std::string name;
        std::function<void()> spoil;
    };
    // Each entry spoils one input. The oversized receipt has 131073 bytes, one more than the limit
    // of 131072.
    const std::vector<Case> cases = {
        {"receipt undecodable", [&] { directory.write("profile-receipt.json", "{\"sessionID\":"); }},
        {"receipt over its cap", [&] { directory.write("profile-receipt.json", std::string(131073, ' ')); }},
        {"receipt missing", [&] { std::filesystem::remove(directory.file("profile-receipt.json")); }},
        {"status missing", [&] { std::filesystem::remove(directory.file("status")); }},
        {"DNS log missing", [&] { std::filesystem::remove(directory.file("dns.log")); }},
    };
    for (const Case& c : cases) {
        // The round before may have removed or spoiled a file, so all inputs are restored and only
        // the case's own change differs.
        directory.write("profile-receipt.json", receiptText);
        directory.write("status", "phase=active\n");
        directory.write("dns.log", "");
        directory.write("forensic-report.md", "earlier");
        c.spoil();
        const auto written = write();
        EXPECT_FALSE(written.ok()) << c.name;
        // Comparing the content shows that a failed write neither empties nor partly replaces the
        // earlier report.
        EXPECT_EQ(contentOf(directory.file("forensic-report.md")), "earlier") << c.name;
    }
}

}  // namespace
}  // namespace vesk
