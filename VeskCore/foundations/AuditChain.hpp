#pragma once
// A session's hash-linked audit trail, its deterministic builder and its
// validator. All hashes are StableHash record hashes.

#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/foundations/AuditEvent.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

struct AuditChain {
    std::vector<AuditEvent> events;
    // Record hash of the whole event list; decoding keeps the stored text.
    std::string finalSessionHash;

    // A chain of finished events whose final hash is computed from them;
    // fails only when the events cannot be encoded.
    static Result<AuditChain, json::EncodeError> fromEvents(std::vector<AuditEvent> events);

    // True when every event links to its predecessor ("GENESIS" for the first)
    // and carries the hash of its own eventHashInput(). Checks nothing else,
    // not even finalSessionHash; fails only when an event cannot be encoded.
    Result<bool, json::EncodeError> validate() const;

    bool operator==(const AuditChain&) const = default;
};
VESK_FIELDS(AuditChain, events, finalSessionHash)
VESK_DECLARE_CODER(AuditChain)

namespace AuditBuilder {

// One event to record: its kind, who acted, and the payload text whose hash
// the event carries.
struct Entry {
    AuditEventType type;
    std::string actor;
    std::string payload;
};

// Builds the chain of `entries` in order: event i has index i, request id
// "req-<i>", the fixed timestamp 2026-09-10T00:26:40Z plus i seconds, the
// policy hash on every event and the snapshot hash on the first only. The
// same entries always give the same chain; fails only with a hashing error.
Result<AuditChain, json::EncodeError> makeChain(std::string_view sessionID, std::string_view policyHash,
                                                std::string_view snapshotHash, const std::vector<Entry>& entries);

}  // namespace AuditBuilder

}  // namespace vesk
