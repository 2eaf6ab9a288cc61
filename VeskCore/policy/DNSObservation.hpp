#pragma once
// The chain from a DNS answer to an opened destination: the observation of
// one answer for one host name of a service rule, and each destination
// (address, protocol, port) that such an answer opened. The dry run builds
// both and fills in their hashes; the records compute nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/policy/PolicyValueTypes.hpp"

namespace vesk {

struct DNSObservation {
    std::string originalHostname;
    std::vector<std::string> cnameChain;  // followed from the queried name to the answer, in order
    std::vector<IPAddress> addresses;     // in answer order
    std::string resolverSource;           // which resolver answered
    PolicyPlane policyPlane = PolicyPlane::downstreamDevice;
    // Binds the answer to the restricted DNS plan in force; absent when none applies.
    std::optional<std::string> restrictedResolverBindingHash;
    bool acceptedByRestrictedResolver = false;
    std::int64_t ttlSeconds = 0;
    Date observedAt;
    Date expiresAt;  // when the answer stops opening traffic
    std::string serviceID;
    std::string policyReason;
    Direction applicableDirection = Direction::outbound;
    NetworkProtocol applicableProtocol = NetworkProtocol::tcp;
    std::vector<std::int64_t> applicablePorts;

    bool operator==(const DNSObservation&) const = default;
};
VESK_FIELDS(DNSObservation, originalHostname, cnameChain, addresses, resolverSource, policyPlane,
            restrictedResolverBindingHash, acceptedByRestrictedResolver, ttlSeconds, observedAt, expiresAt, serviceID,
            policyReason, applicableDirection, applicableProtocol, applicablePorts)
VESK_DECLARE_CODER(DNSObservation)

struct AllowedDestination {
    std::string serviceID;
    std::string hostname;  // whose answer produced the destination
    PolicyPlane policyPlane = PolicyPlane::downstreamDevice;
    IPAddress address;
    Direction direction = Direction::outbound;
    NetworkProtocol networkProtocol = NetworkProtocol::tcp;  // key "networkProtocol", unlike ServiceRule
    std::int64_t port = 0;
    Date expiresAt;
    std::string observationHash;  // of the observation the destination came from
    std::optional<std::string> restrictedResolverBindingHash;

    bool operator==(const AllowedDestination&) const = default;
};
VESK_FIELDS(AllowedDestination, serviceID, hostname, policyPlane, address, direction, networkProtocol, port,
            expiresAt, observationHash, restrictedResolverBindingHash)
VESK_DECLARE_CODER(AllowedDestination)

}  // namespace vesk
