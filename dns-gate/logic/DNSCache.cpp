#include "dns-gate/logic/DNSCache.hpp"

namespace vesk::dnsgate {

void DNSCache::removeExpired(GateTime now) {
    std::erase_if(expiryByAddress_, [&](const auto& item) { return item.second <= now; });
}

std::vector<std::string> DNSCache::activeAddresses(GateTime now) {
    removeExpired(now);
    return liveAddresses(now);
}

std::vector<std::string> DNSCache::liveAddresses(GateTime now) const {
    // The map's order is the byte order of the texts, the order PF lists are kept in.
    std::vector<std::string> addresses;
    for (const auto& [address, expiry] : expiryByAddress_) {
        if (expiry > now) {
            addresses.push_back(address);
        }
    }
    return addresses;
}

std::vector<std::string> DNSCache::merge(const std::vector<DNSCacheEntry>& entries, GateTime now) {
    removeExpired(now);
    for (const auto& entry : entries) {
        if (entry.expiresAt <= now) {
            continue;
        }
        auto [position, inserted] = expiryByAddress_.try_emplace(entry.address, entry.expiresAt);
        if (!inserted && position->second < entry.expiresAt) {
            position->second = entry.expiresAt;
        }
    }
    return activeAddresses(now);
}

}  // namespace vesk::dnsgate
