/*
 * Builds a DNS event by sorting its addresses and moving the other texts into place. Equality
 * compares the lists in order, so sorting lets two events with the same addresses in a different
 * order compare equal.
 */
#include "VeskCore/contract/DNSActivityEvent.hpp"

#include <algorithm>

namespace vesk {

DNSActivityEvent DNSActivityEvent::make(Date timestamp, std::string transport, std::string queryType, std::string name,
                                        DNSActivityDecision decision, std::vector<std::string> addresses,
                                        std::optional<std::int64_t> ttlSeconds, DNSRole dnsRole,
                                        std::optional<std::string> policyID,
                                        std::optional<std::string> authorizationRootName) {
    std::sort(addresses.begin(), addresses.end());
    // The values are matched to fields by position, so their order must follow the declaration
    // order in the struct.
    return DNSActivityEvent{timestamp,       std::move(transport), std::move(queryType), std::move(name),
                            decision,        std::move(addresses), ttlSeconds,           dnsRole,
                            std::move(policyID), std::move(authorizationRootName)};
}

VESK_DEFINE_CODER(DNSActivityEvent)

}  // namespace vesk
