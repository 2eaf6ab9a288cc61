#include "dns-gate/daemon/ServedLink.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>

namespace vesk::dnsgate {

ServedLink::ServedLink(int interfaceIndex, std::uint32_t network, std::uint32_t mask, bool loopback,
                       std::vector<std::uint32_t> ownAddresses)
    : interfaceIndex_(interfaceIndex),
      network_(network & mask),
      mask_(mask),
      loopback_(loopback),
      ownAddresses_(std::move(ownAddresses)) {
    std::sort(ownAddresses_.begin(), ownAddresses_.end());
}

std::optional<ServedLink> ServedLink::of(const std::string& listenAddress) {
    in_addr listen{};
    if (inet_pton(AF_INET, listenAddress.c_str(), &listen) != 1) return std::nullopt;
    const std::uint32_t wanted = ntohl(listen.s_addr);
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return std::nullopt;
    std::vector<std::uint32_t> own;
    std::optional<ServedLink> found;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET || entry->ifa_netmask == nullptr) continue;
        const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        const std::uint32_t mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
        own.push_back(address);
        const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        if (found || !(address == wanted || (loopback && (address & mask) == (wanted & mask)))) continue;
        const int index = static_cast<int>(if_nametoindex(entry->ifa_name));
        if (index > 0) found = ServedLink(index, address, mask, loopback, {});
    }
    freeifaddrs(interfaces);
    if (found) found = ServedLink(found->interfaceIndex_, found->network_, found->mask_, found->loopback_, std::move(own));
    return found;
}

bool ServedLink::serves(const in_addr& source, int arrivalInterface) const {
    if (arrivalInterface >= 0 && arrivalInterface != interfaceIndex_) return false;
    const std::uint32_t address = ntohl(source.s_addr);
    if ((address & mask_) != network_) return false;
    if (loopback_) return true;
    // The subnet's own network and broadcast addresses are no client's.
    if (address == network_ || address == (network_ | ~mask_)) return false;
    return !std::binary_search(ownAddresses_.begin(), ownAddresses_.end(), address);
}

}  // namespace vesk::dnsgate
