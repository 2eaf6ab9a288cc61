#pragma once

#include "dns-gate/logic/GateTime.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vesk::dnsgate {

struct DNSCacheEntry {
    std::string address;  // IPv4 dotted quad
    GateTime expiresAt;

    bool operator==(const DNSCacheEntry&) const = default;
};

// Each permitted address with the time until which it may stay in a PF table,
// and what the table still lacks or still holds since it was last written.
// An entry is live while its expiry is later than the time of the check.
//
// Every operation costs what it changes, not the size of the cache: addresses
// are looked up by hash, and expired entries are found through a queue ordered
// by due time, so only the entries that are due are ever touched.
class DNSCache {
public:
    // What the table must gain and lose, each sorted as text.
    struct Changes {
        std::vector<std::string> additions;
        std::vector<std::string> deletions;

        bool empty() const { return additions.empty() && deletions.empty(); }
        bool operator==(const Changes&) const = default;
    };

    // Removes the expired entries, then merges entries (the later expiry wins;
    // entries not live at `now` are ignored).
    void merge(const std::vector<DNSCacheEntry>& entries, GateTime now);
    // Removes the expired entries; how many entries a merge of `entries` would
    // leave. Each address is counted once when its repetitions follow it, as in
    // an accepted answer's entries (sorted); one repeated further on counts
    // twice, which errs towards the bound.
    std::size_t sizeAfterMerging(const std::vector<DNSCacheEntry>& entries, GateTime now);
    // Removes the entries whose expiry is not later than `now`.
    void removeExpired(GateTime now);
    // Removes the expired entries; returns the live addresses sorted as text.
    std::vector<std::string> activeAddresses(GateTime now);
    // The live addresses sorted as text, leaving the expired entries in place.
    std::vector<std::string> liveAddresses(GateTime now) const;

    // The expiry kept for an address, absent when it is not in the cache.
    std::optional<GateTime> expiryOf(std::string_view address) const;
    std::size_t size() const { return expiryByAddress_.size(); }
    // No later than the earliest expiry in the cache; absent when it is empty.
    std::optional<GateTime> nextDue() const {
        if (dueQueue_.empty()) return std::nullopt;
        return dueQueue_.front().first;
    }

    // True when entries came or went since the last take.
    bool hasChanges() const { return !added_.empty() || !removed_.empty(); }
    // The changes since the last take (or whole write), as the table is to be
    // updated; afterwards the table counts as holding every entry.
    Changes takeChanges();
    // Every entry, sorted as text, for writing the table whole; pending changes
    // are dropped, since the whole write covers them.
    std::vector<std::string> takeWhole();

private:
    using Address = std::uint32_t;
    // Due time and address; the queue's first element is the earliest.
    using Due = std::pair<GateTime, Address>;

    void insertNew(Address address, GateTime expiresAt);
    void forget(Address address);
    static std::vector<std::string> sortedTexts(const std::unordered_set<Address>& addresses);

    std::unordered_map<Address, GateTime> expiryByAddress_;
    // One element per entry; an element may be earlier than its entry's expiry
    // (the expiry grew since), and is then put back with the later time when due.
    std::vector<Due> dueQueue_;
    // Entries that the table does not hold yet, and addresses it still holds
    // that are no longer entries.
    std::unordered_set<Address> added_;
    std::unordered_set<Address> removed_;
};

// The address of a dotted quad ("10.0.0.1"), absent for any other text.
std::optional<std::uint32_t> parseDottedQuad(std::string_view text);
// The dotted quad of an address, without leading zeros.
std::string dottedQuadText(std::uint32_t address);

}  // namespace vesk::dnsgate
