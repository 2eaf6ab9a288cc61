#pragma once
// Where the read-only observation finds the system's tools. The defaults are
// the system's own locations; a test configuration points them at recorded
// stand-ins.

#include <string>

namespace vesk {

struct PreflightToolPaths {
    std::string route = "/sbin/route";
    std::string networksetup = "/usr/sbin/networksetup";
    std::string ioreg = "/usr/sbin/ioreg";
    std::string ifconfig = "/sbin/ifconfig";
    std::string netstat = "/usr/sbin/netstat";
    std::string scutil = "/usr/sbin/scutil";
    // Another service sharing the connection, Linux's Internet Sharing.
    std::string internetSharing = "/usr/libexec/vesk-davurero/VeskRuntime/linux-standins/internet-sharing";
    std::string xcrun = "/usr/bin/xcrun";
    // The device tools, Debian's libimobiledevice-utils where installed.
    std::string ideviceinfo = "/usr/bin/ideviceinfo";
    std::string ideviceID = "/usr/bin/idevice_id";

    // Every tool under `directory` by its bare name.
    static PreflightToolPaths inDirectory(const std::string& directory) {
        PreflightToolPaths paths;
        for (std::string* path : {&paths.route, &paths.networksetup, &paths.ioreg, &paths.ifconfig, &paths.netstat, &paths.scutil,
                                  &paths.internetSharing, &paths.xcrun, &paths.ideviceinfo, &paths.ideviceID}) {
            *path = directory + path->substr(path->rfind('/'));
        }
        return paths;
    }
};

}  // namespace vesk
