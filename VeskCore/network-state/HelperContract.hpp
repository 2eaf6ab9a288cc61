#pragma once
// The published contract of the privileged helper as a deterministic
// executor: for each of the thirteen transitions what goes in and out, what
// must hold before and after, what a failure leaves behind, what a repeat
// does and which audit events it writes; the APIs forbidden to the helper and
// its heartbeat cadence. Constant data: the texts are compared, copied and
// published, never interpreted.

#include <cstdint>
#include <string>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/network-state/HelperTransition.hpp"

namespace vesk {

struct HelperTransitionSpec {
    HelperTransition transition = HelperTransition::verify;
    std::vector<std::string> inputs;          // what the request carries
    std::vector<std::string> outputs;         // what the result carries
    std::vector<std::string> preconditions;   // what must hold before the helper acts
    std::vector<std::string> postconditions;  // what holds after success
    std::string failureBehavior;              // what a failure must leave behind
    std::string idempotency;                  // what a repeated request does
    std::vector<std::string> auditEvents;     // request event first, result event second

    bool operator==(const HelperTransitionSpec&) const = default;
};
VESK_FIELDS(HelperTransitionSpec, transition, inputs, outputs, preconditions, postconditions, failureBehavior,
            idempotency, auditEvents)
VESK_DECLARE_CODER(HelperTransitionSpec)

struct HelperContractManifest {
    std::string schemaVersion;
    std::string privilegeBoundary;
    std::string role;
    std::vector<std::string> forbiddenAPIs;
    std::int64_t heartbeatIntervalMilliseconds = 0;
    std::int64_t missedHeartbeatThreshold = 0;
    std::vector<HelperTransitionSpec> transitions;

    bool operator==(const HelperContractManifest&) const = default;
};
VESK_FIELDS(HelperContractManifest, schemaVersion, privilegeBoundary, role, forbiddenAPIs, heartbeatIntervalMilliseconds,
            missedHeartbeatThreshold, transitions)
VESK_DECLARE_CODER(HelperContractManifest)

// Each returns a copy of a table built once, safely under concurrent first use.
namespace HelperContract {

// One row per transition, in the order of the transitions' declaration.
std::vector<HelperTransitionSpec> transitionSpecs();
// "RunCommand" and the four other APIs the helper must never offer.
std::vector<std::string> forbiddenAPIs();
// The contract "vesk.helper.transitions.v1" with the table above.
HelperContractManifest manifest();

}  // namespace HelperContract

}  // namespace vesk
