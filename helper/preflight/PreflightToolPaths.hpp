#pragma once
// Where the read-only observation finds the system's tools and the Internet
// Sharing preference. The defaults are the system's own locations; a test
// configuration points them at recorded stand-ins.

#include <string>

namespace vesk {

struct PreflightToolPaths {
    std::string route = "/sbin/route";
    std::string networksetup = "/usr/sbin/networksetup";
    std::string ioreg = "/usr/sbin/ioreg";
    std::string ifconfig = "/sbin/ifconfig";
    std::string netstat = "/usr/sbin/netstat";
    std::string scutil = "/usr/sbin/scutil";
    std::string plutil = "/usr/bin/plutil";
    std::string defaults = "/usr/bin/defaults";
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
