#pragma once
// Test-only: a directory holding the Linux stand-ins of every tool the
// helper's preflight runs (the scripts from the source tree, plutil and
// defaults as built), where the helper finds them by bare name; the
// simulated phone's file and the Internet Sharing preference are written
// into it as the test needs them. Removed with the object.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/preflight/PreflightToolPaths.hpp"

namespace vesk::testing {

class PreflightToolDirectory {
public:
    static constexpr const char* phoneUDID = "00008030-001A2B3C4D5E6F70";

    PreflightToolDirectory() {
        ::chmod(directory_.path().c_str(), 0755);
        const std::string sources = std::string(std::getenv("VESK_SOURCE_DIR")) + "/tools/linux-standins/";
        const std::string built = std::string(std::getenv("VESK_BINARY_DIR")) + "/tools/linux-standins/bin/";
        for (const char* script : {"route", "netstat", "scutil", "networksetup", "ioreg", "ifconfig", "simulated-phone.sh"})
            std::filesystem::copy_file(sources + script, directory_.file(script));
        for (const char* program : {"plutil", "defaults"}) std::filesystem::copy_file(built + program, directory_.file(program));
    }

    const std::string& path() const { return directory_.path(); }
    std::string tool(const std::string& name) const { return directory_.file(name); }
    PreflightToolPaths paths() const { return PreflightToolPaths::inDirectory(path()); }

    // The simulated phone's file, as given; `simulatePhone()` writes a phone on en5.
    void writePhone(const std::string& text) const { directory_.write("simulated-phone.conf", text); }
    void simulatePhone(const std::string& interface = "en5") const {
        writePhone("# the phone on the USB bus\nname=iPhone\nudid=" + std::string(phoneUDID) + "\ninterface=" + interface + "\n");
    }
    void unplugPhone() const { std::filesystem::remove(directory_.file("simulated-phone.conf")); }

    // The Internet Sharing preference file, with NAT's Enabled set to `enabled`
    // (a property-list element such as "<integer>0</integer>").
    void writeSharingPreference(const std::string& enabled) const {
        writeSharingPreferenceDocument("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                                       "\t<key>NAT</key>\n\t<dict>\n\t\t<key>Enabled</key>\n\t\t" + enabled +
                                       "\n\t\t<key>SharingDevices</key>\n\t\t<array><string>en5</string></array>\n"
                                       "\t</dict>\n</dict>\n</plist>\n");
    }
    void writeSharingPreferenceDocument(const std::string& document) const { directory_.write("com.apple.nat.plist", document); }

private:
    TemporaryDirectory directory_;
};

}  // namespace vesk::testing
