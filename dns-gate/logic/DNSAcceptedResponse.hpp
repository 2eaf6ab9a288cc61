#pragma once

#include "dns-gate/logic/CNAMEFollowUpAuthorizationCache.hpp"
#include "dns-gate/logic/DNSCache.hpp"
#include "dns-gate/logic/DNSGateError.hpp"
#include "dns-gate/logic/DNSWire.hpp"
#include "dns-gate/logic/GateTime.hpp"
#include "dns-gate/logic/Result.hpp"

#include <cstdint>
#include <vector>

namespace vesk::dnsgate {

class DNSPolicy;

// What an upstream answer to a permitted A query is worth: the addresses that may
// be published and the follow-up authorisations its CNAME chain creates.
struct DNSAcceptedResponse {
    std::vector<DNSCacheEntry> entries;                       // one per distinct address, sorted by address
    std::vector<CNAMEFollowUpAuthorization> authorizations;  // one per distinct target, sorted by target
};

namespace DNSWire {

// Judges an upstream response to `question` under `policy` at `now`. Fails with
// malformedPacket, unsupportedQuery, upstreamMismatch or noAllowedIPv4Answer.
Result<DNSAcceptedResponse, DNSGateError> acceptedResponse(ByteView response, const DNSQuestion& question,
                                                           const DNSPolicy& policy, GateTime now);

// The message with every record's TTL lowered to at most `maxTTLSeconds` (clamped to
// 0..2^32-1). OPT pseudo-records keep their TTL field, which holds EDNS flags. Only
// TTL bytes change; fails with malformedPacket, also when the rewrite would change a
// name or a record boundary (a compression pointer that leads into a TTL field).
Result<Bytes, DNSGateError> cappingTTLs(ByteView message, std::int64_t maxTTLSeconds);
// The same rewrite on the message itself, with no copy; a message it fails on is left as it was.
Result<void, DNSGateError> capTTLsInPlace(Bytes& message, std::int64_t maxTTLSeconds);

}  // namespace DNSWire
}  // namespace vesk::dnsgate
