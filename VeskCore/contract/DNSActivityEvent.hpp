#pragma once
// One decision of the session's DNS gate as the helper reports it to the
// controller: parsed from a line of the gate's decision log and carried in the
// session snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/OperatorProfileEffect.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"

namespace vesk {

VESK_ENUM_RAW(DNSActivityDecision,
              (allowed, "allowed"),
              (refused, "refused"),
              (observed, "observed"),
              (error, "error"))

// No field is validated: the record holds whatever the log said.
struct DNSActivityEvent {
    Date timestamp;                 // when the gate logged the decision
    std::string transport;          // "udp", "tcp" or "unknown"
    std::string queryType;          // as logged, e.g. "A", or "unknown"
    std::string name;               // the queried name exactly as logged
    DNSActivityDecision decision = DNSActivityDecision::refused;
    std::vector<std::string> addresses;  // handed out with the answer; possibly empty
    std::optional<std::int64_t> ttlSeconds;
    DNSRole dnsRole = DNSRole::enforcement;
    std::optional<std::string> policyID;
    std::optional<std::string> authorizationRootName;  // root of a followed alias chain

    // The initializer: stores `addresses` sorted ascending by text (byte
    // order, so "10.0.0.10" comes before "10.0.0.9"), every other field as
    // given. Decoding does not go through it and keeps the document's order.
    static DNSActivityEvent make(Date timestamp, std::string transport, std::string queryType, std::string name,
                                 DNSActivityDecision decision, std::vector<std::string> addresses,
                                 std::optional<std::int64_t> ttlSeconds, DNSRole dnsRole,
                                 std::optional<std::string> policyID, std::optional<std::string> authorizationRootName);

    bool operator==(const DNSActivityEvent&) const = default;
};
VESK_FIELDS(DNSActivityEvent, timestamp, transport, queryType, name, decision, addresses, ttlSeconds, dnsRole, policyID,
            authorizationRootName)
VESK_DECLARE_CODER(DNSActivityEvent)

}  // namespace vesk
