#pragma once
// The event sources on Linux: rtnetlink link and address notifications for
// the network state, rtnetlink route notifications for the routing table,
// the network configuration (the resolver file, the folders of the network
// configuration and the packet filter's ruleset, where another service's NAT
// would appear), the kernel's uevents for USB devices added or removed, and
// inotify on the session root and each session directory in it.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/events/SystemEventSource.hpp"

namespace vesk {

// What the network configuration source watches. The resolver file is
// followed through its symbolic links and watched itself too, so a file
// replaced by a rename, written in place, or written through another path
// to it (a bind mount) is seen; each folder is watched for any file written,
// renamed or deleted in it. A folder or resolver file this machine lacks is
// watched for nothing: the source still starts, and stays quiet about it.
struct NetworkConfigurationPaths {
    std::string resolverFile = "/etc/resolv.conf";
    // ifupdown, NetworkManager's connection profiles, systemd-networkd.
    std::vector<std::string> folders = {"/etc/network", "/etc/network/interfaces.d", "/etc/NetworkManager/system-connections",
                                        "/etc/systemd/network"};
};

class LinuxSystemEventSources final : public SystemEventSources {
public:
    // Without a session root, session file sources cannot start. Within a
    // session directory only the named files count (every file when none
    // are named); a directory appearing in the root always does.
    explicit LinuxSystemEventSources(NetworkConfigurationPaths configuration = {}, std::string sessionRoot = {},
                                     std::vector<std::string> sessionFileNames = {})
        : configuration_(std::move(configuration)),
          sessionRoot_(std::move(sessionRoot)),
          sessionFileNames_(std::move(sessionFileNames)) {}

    SystemEventSourcePtr make(SystemEventKind kind) override;

private:
    NetworkConfigurationPaths configuration_;
    std::string sessionRoot_;
    std::vector<std::string> sessionFileNames_;
};

// True for a kernel uevent ("ACTION@DEVPATH", then NUL-separated KEY=VALUE
// fields) that announces a whole USB device (not one of its interfaces)
// being added or removed.
bool isUsbDeviceArrivalOrRemoval(std::span<const std::uint8_t> message);

// True when one read of nftables notifications holds a table, chain or rule
// added or removed (where NAT is configured), not merely set elements
// changed or a new generation committed: the DNS gate publishes addresses
// as set elements all through a session.
bool isRulesetChange(std::span<const std::uint8_t> messages);

}  // namespace vesk
