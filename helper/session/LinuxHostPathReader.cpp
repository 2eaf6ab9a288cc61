#include "helper/session/LinuxHostPathReader.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "helper/preflight/TextLines.hpp"

namespace vesk {

namespace {

// 192.168.2.0/24, the session's subnet.
constexpr std::uint32_t sessionSubnet = 0xC0A80200;
constexpr std::uint32_t sessionSubnetMask = 0xFFFFFF00;

// The interfaces of one family's configuration directory (with "all" and
// "default"), and those among them whose forwarding is on; nothing when the
// directory is there but a switch cannot be read. A family the kernel does
// not have (no directory) has neither.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> forwarding(const std::string& configuration) {
    const int listing = ::open(configuration.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        if (errno == ENOENT) return std::pair<std::vector<std::string>, std::vector<std::string>>{};
        return std::nullopt;
    }
    std::vector<std::string> names;
    const int listed = systemFileCalls().listDirectory(listing, names);
    ::close(listing);
    if (listed != 0) return std::nullopt;
    std::sort(names.begin(), names.end());
    std::vector<std::string> on;
    for (const std::string& name : names) {
        auto value = BoundedFileReader::read(AT_FDCWD, configuration + "/" + name + "/forwarding", 64);
        // An interface that went away since it was listed forwards nothing.
        if (!value) {
            if (value.error().kind == BoundedFileReader::Error::Kind::openFailed && value.error().systemError == ENOENT) continue;
            return std::nullopt;
        }
        if (!value->asText().starts_with("0")) on.push_back(name);
    }
    return std::pair{std::move(names), std::move(on)};
}

}  // namespace

std::optional<HostPathState> LinuxHostPathReader::read(const std::string& phoneInterface) {
    HostPathState state;
    const CommandResult path = tools_->run(hostFirewall_, {"path", "--phone-interface", phoneInterface});
    if (path.status != 0) return std::nullopt;
    // firewalld's zone binding of the interface, as the stand-in marks it.
    constexpr std::string_view zoneBinding = "zone binding: ";
    for (std::string_view line : TextLines::nonEmpty(path.output)) {
        if (line.starts_with(zoneBinding))
            state.zoneBindings.emplace_back(line.substr(zoneBinding.size()));
        else
            state.packetFilterPath.emplace_back(line);
    }

    auto ipv4 = forwarding(procNet_ + "/ipv4/conf");
    auto ipv6 = forwarding(procNet_ + "/ipv6/conf");
    if (!ipv4 || !ipv6) return std::nullopt;
    for (const std::string& name : ipv4->first)
        if (name != "all" && name != "default") state.interfaces.push_back(name);
    state.ipv4Forwarding = std::move(ipv4->second);
    state.ipv6Forwarding = std::move(ipv6->second);

    ifaddrs* addresses = nullptr;
    if (::getifaddrs(&addresses) != 0) return std::nullopt;
    for (const ifaddrs* entry = addresses; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if ((ntohl(address->sin_addr.s_addr) & sessionSubnetMask) != sessionSubnet) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
        state.sessionSubnetAddresses.push_back(std::string(entry->ifa_name) + " " + text);
    }
    ::freeifaddrs(addresses);
    std::sort(state.sessionSubnetAddresses.begin(), state.sessionSubnetAddresses.end());
    return state;
}

}  // namespace vesk
