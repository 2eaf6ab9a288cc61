/*
 * Links audit events into a chain by storing in each the hash of the one before, and checks such
 * chains. makeChain fills the events in order and passes them to fromEvents, which seals the list
 * with one hash over all of it; validate later walks the links and recomputes the event hashes.
 */
#include "VeskCore/foundations/AuditChain.hpp"

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {

Result<AuditChain, json::EncodeError> AuditChain::fromEvents(std::vector<AuditEvent> events) {
    // Hashed before the move below, which leaves `events` without its contents.
    VESK_TRY(std::string finalHash, StableHash::hash(events));
    return AuditChain{std::move(events), std::move(finalHash)};
}

Result<bool, json::EncodeError> AuditChain::validate() const {
    // A view suffices: it later points into this chain's own events, which stay unchanged during
    // the loop. An empty chain skips the loop and is valid.
    std::string_view expected = AuditEvent::genesisHash;
    for (const AuditEvent& event : events) {
        if (event.previousEventHash != expected) return false;
        VESK_TRY(std::string computed, StableHash::hash(event.eventHashInput()));
        if (computed != event.eventHash) return false;
        expected = event.eventHash;
    }
    return true;
}

namespace AuditBuilder {
namespace {

// A fixed instant keeps the builder free of the clock: 1 789 000 000 seconds
// after the Unix epoch.
constexpr double baseUnixSeconds = 1789000000;
constexpr std::string_view schemaVersion = "1.0";

}  // namespace

Result<AuditChain, json::EncodeError> makeChain(std::string_view sessionID, std::string_view policyHash,
                                                std::string_view snapshotHash, const std::vector<Entry>& entries) {
    std::vector<AuditEvent> events;
    events.reserve(entries.size());
    std::string previous(AuditEvent::genesisHash);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        AuditEvent event;
        event.schemaVersion = schemaVersion;
        event.sessionID = sessionID;
        event.eventIndex = static_cast<std::int64_t>(i);
        event.timestamp = Date::fromUnixSeconds(baseUnixSeconds + static_cast<double>(i));
        event.type = entry.type;
        event.actor = entry.actor;
        event.requestID = "req-" + std::to_string(i);
        event.policyHash = std::string(policyHash);
        if (i == 0) event.snapshotHash = std::string(snapshotHash);
        event.payloadHash = StableHash::hashString(entry.payload);
        event.previousEventHash = previous;
        // Runs after the other fields are set, so the hash input sees their final values,
        // including the link to the predecessor.
        VESK_TRY(event.eventHash, StableHash::hash(event.eventHashInput()));
        // Copied before the event is moved away; with two entries, event 1 stores event 0's hash
        // here.
        previous = event.eventHash;
        events.push_back(std::move(event));
    }
    return AuditChain::fromEvents(std::move(events));
}

}  // namespace AuditBuilder
}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(AuditChain)

}  // namespace vesk
