#pragma once
// Where the read-only observation finds the system's tools. The defaults are
// the installed helper's: the stand-ins of the desktop OS's tools that Install
// helper put in their fixed place, and Debian's device tools; a test
// configuration points them at a tool directory of its own.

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
    // Another service sharing the connection, Linux's Internet Sharing.
    std::string internetSharing = InstalledHelperLayout::standIn("internet-sharing");
    // What of the host firewall would drop the phone's traffic.
    std::string hostFirewall = InstalledHelperLayout::standIn("host-firewall");
    // Whether NetworkManager runs and could be told to leave the phone's interface alone.
    std::string networkManager = InstalledHelperLayout::standIn("network-manager");
    std::string xcrun = "/usr/bin/xcrun";
    // The device tools, Debian's libimobiledevice-utils where installed.
    std::string ideviceinfo = "/usr/bin/ideviceinfo";
    std::string ideviceID = "/usr/bin/idevice_id";

    // Every tool under `directory` by its bare name.
    static PreflightToolPaths inDirectory(const std::string& directory) {
        PreflightToolPaths paths;
        for (std::string* path : {&paths.route, &paths.networksetup, &paths.ioreg, &paths.ifconfig, &paths.netstat, &paths.scutil,
                                  &paths.internetSharing, &paths.hostFirewall, &paths.networkManager, &paths.xcrun, &paths.ideviceinfo, &paths.ideviceID}) {
            *path = directory + path->substr(path->rfind('/'));
        }
        return paths;
    }
};

}  // namespace vesk
