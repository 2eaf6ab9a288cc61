/*
 * Turns gate errors into the text used in log lines, passing an updater's own rendering through
 * unchanged.
 */
#include "dns-gate/logic/DNSGateError.hpp"

namespace vesk::dnsgate {

std::string_view caseName(DNSGateError error) {
    switch (error) {
    case DNSGateError::malformedPacket:
        return "malformedPacket";
    case DNSGateError::unsupportedQuery:
        return "unsupportedQuery";
    case DNSGateError::upstreamMismatch:
        return "upstreamMismatch";
    case DNSGateError::noAllowedIPv4Answer:
        return "noAllowedIPv4Answer";
    case DNSGateError::decisionNotRecorded:
        return "decisionNotRecorded";
    case DNSGateError::tableFull:
        return "tableFull";
    }
    // Reached only by a value that matches no enumerator, such as one made by a cast.
    return "malformedPacket";
}

std::string GateError::rendering() const {
    if (const auto* error = gateError()) {
        return std::string(caseName(*error));
    }
    // With no gate error held, the variant holds the updater's, so this pointer is not null.
    return pfUpdateError()->rendering;
}

}  // namespace vesk::dnsgate
