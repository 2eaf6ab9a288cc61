#pragma once
// Where the read-only observation finds the system's tools and the Internet
// Sharing preference. The defaults are the installed helper's: the stand-ins
// of the desktop OS's tools that Install helper put in their fixed place; a
// test configuration points them at a tool directory of its own.

#include <string>

#include "platform/helperinstaller/InstalledHelperLayout.hpp"

namespace vesk {

struct PreflightToolPaths {
    std::string route = InstalledHelperLayout::standIn("route");
    std::string networksetup = InstalledHelperLayout::standIn("networksetup");
    std::string ioreg = InstalledHelperLayout::standIn("ioreg");
    std::string ifconfig = InstalledHelperLayout::standIn("ifconfig");
    std::string netstat = InstalledHelperLayout::standIn("netstat");
    std::string scutil = InstalledHelperLayout::standIn("scutil");
    std::string plutil = InstalledHelperLayout::standIn("plutil");
    std::string defaults = InstalledHelperLayout::standIn("defaults");
    std::string xcrun = "/usr/bin/xcrun";
    std::string natPreferences = "/Library/Preferences/SystemConfiguration/com.apple.nat.plist";

    // Every tool under `directory` by its bare name, and the preference file
    // there as "com.apple.nat.plist".
    static PreflightToolPaths inDirectory(const std::string& directory) {
        PreflightToolPaths paths;
        for (std::string* path : {&paths.route, &paths.networksetup, &paths.ioreg, &paths.ifconfig, &paths.netstat,
                                  &paths.scutil, &paths.plutil, &paths.defaults, &paths.xcrun, &paths.natPreferences}) {
            *path = directory + path->substr(path->rfind('/'));
        }
        return paths;
    }
};

}  // namespace vesk
