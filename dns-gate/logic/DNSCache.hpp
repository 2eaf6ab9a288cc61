#pragma once

#include "dns-gate/logic/GateTime.hpp"

#include <map>
#include <string>
#include <vector>

namespace vesk::dnsgate {

struct DNSCacheEntry {
    std::string address;  // IPv4 dotted quad
    GateTime expiresAt;

    bool operator==(const DNSCacheEntry&) const = default;
};

// Each permitted address with the time until which it may stay in a PF table.
// An entry is live while its expiry is later than the time of the check.
class DNSCache {
public:
    // Removes the expired entries; returns the live addresses sorted as text.
    std::vector<std::string> activeAddresses(GateTime now);
    // Merges entries (the later expiry wins; expired ones are ignored); returns activeAddresses(now).
    std::vector<std::string> merge(const std::vector<DNSCacheEntry>& entries, GateTime now);
    // The live addresses sorted as text, leaving the expired entries in place.
    std::vector<std::string> liveAddresses(GateTime now) const;

    const std::map<std::string, GateTime>& expiryByAddress() const { return expiryByAddress_; }

private:
    void removeExpired(GateTime now);

    std::map<std::string, GateTime> expiryByAddress_;
};

}  // namespace vesk::dnsgate
