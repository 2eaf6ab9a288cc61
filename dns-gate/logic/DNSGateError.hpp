#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vesk::dnsgate {

// Errors of the message codec, answer acceptance and gate state.
enum class DNSGateError {
    malformedPacket,      // too short, runs past the end or breaks the name rules
    unsupportedQuery,     // a query whose question count is not 1
    upstreamMismatch,     // an answer that does not belong to the question
    noAllowedIPv4Answer,  // an answer that yields nothing publishable
    decisionNotRecorded,  // an answer the decision log could not take, so nothing of it is kept
    tableFull,            // an answer that would take a table past the addresses it may hold, so nothing of it is kept
};

// The case name ("malformedPacket", ...), which is how the gate renders the error.
std::string_view caseName(DNSGateError error);

// A PF table updater's failure, carried as the text rendering of the updater's
// own error (what the decision log writes after "error=").
struct PFUpdateError {
    std::string rendering;
    bool operator==(const PFUpdateError&) const = default;
};

// What a gate operation can fail with: the logic's own error or an updater's.
class GateError {
public:
    GateError(DNSGateError error) : value_(error) {}
    GateError(PFUpdateError error) : value_(std::move(error)) {}

    // The logic's error, or nullptr when the failure came from a PF updater.
    const DNSGateError* gateError() const { return std::get_if<DNSGateError>(&value_); }
    // The updater's error, or nullptr when the failure is the logic's own.
    const PFUpdateError* pfUpdateError() const { return std::get_if<PFUpdateError>(&value_); }

    // The text rendering for log lines: the bare case name, or the updater's rendering.
    std::string rendering() const;

    bool operator==(const GateError&) const = default;

private:
    std::variant<DNSGateError, PFUpdateError> value_;
};

}  // namespace vesk::dnsgate
