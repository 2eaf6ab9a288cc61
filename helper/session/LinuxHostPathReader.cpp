#include "helper/session/LinuxHostPathReader.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/Sha256.hpp"
#include "helper/preflight/TextLines.hpp"

namespace vesk {

namespace {

// 192.168.2.0/24, the session's subnet.
constexpr std::uint32_t sessionSubnet = 0xC0A80200;
constexpr std::uint32_t sessionSubnetMask = 0xFFFFFF00;

std::string hex(const Sha256Digest& digest) {
    std::string text;
    char pair[3];
    for (std::uint8_t byte : digest) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The interfaces of one family's configuration directory (with "all" and
// "default"), and those among them whose forwarding is on; nothing when the
// directory is there but a switch cannot be read. A family the kernel does
// not have (no directory) has neither.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> forwarding(const std::string& configuration) {
    DIR* listing = ::opendir(configuration.c_str());
    if (listing == nullptr) {
        if (errno == ENOENT) return std::pair<std::vector<std::string>, std::vector<std::string>>{};
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(listing);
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

std::string LinuxHostPathReader::rulesetDigest(std::string_view listing, std::string_view sessionTable) {
    const std::string sessionHeader = "table " + std::string(sessionTable) + " {";
    std::vector<std::string> tables;
    std::string current;
    for (std::string_view line : TextLines::all(listing)) {
        if (line.starts_with("table ")) current.clear();
        current.append(line).push_back('\n');
        if (line == "}") {
            if (!current.starts_with(sessionHeader + "\n")) tables.push_back(current);
            current.clear();
        }
    }
    // Whatever stands outside a table block (a notice of nft's) counts too.
    if (!current.empty()) tables.push_back(current);
    std::sort(tables.begin(), tables.end());
    Sha256 digest;
    for (const std::string& table : tables) digest.update(table);
    return hex(digest.finish());
}

std::optional<HostPathState> LinuxHostPathReader::read() {
    HostPathState state;
    const CommandResult ruleset = tools_->run(nft_, {"--stateless", "--terse", "list", "ruleset"});
    if (ruleset.status != 0) return std::nullopt;
    state.packetFilterSHA256 = rulesetDigest(ruleset.output, sessionTable_);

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
