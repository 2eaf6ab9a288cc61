/*
 * Keeps IPv4 addresses as 32-bit numbers in a hash map with their expiries, beside a min-heap of
 * due times and two sets recording what a table has yet to gain or lose. New addresses enter
 * through insertNew and leave through forget, which keep the map and the two sets in step, while
 * removeExpired alone takes elements off the heap. Merging and counting both trim expired entries
 * first, so they start from the same map. Text is parsed on the way in and rendered on the way
 * out.
 */
#include "dns-gate/logic/DNSCache.hpp"

#include <algorithm>
#include <functional>

namespace vesk::dnsgate {

std::optional<std::uint32_t> parseDottedQuad(std::string_view text) {
    std::uint32_t address = 0;
    int octets = 0;
    std::size_t position = 0;
    while (octets < 4) {
        std::uint32_t octet = 0;
        std::size_t digits = 0;
        // Stopping at three digits keeps the octet at 999 or below, so it cannot overflow before
        // the range check. A fourth digit stays unread and fails the dot or end check, as in
        // "1.2.3.1000".
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' && digits < 3) {
            octet = octet * 10 + static_cast<std::uint32_t>(text[position] - '0');
            ++position;
            ++digits;
        }
        if (digits == 0 || octet > 255) {
            return std::nullopt;
        }
        address = (address << 8) | octet;
        ++octets;
        if (octets < 4) {
            if (position >= text.size() || text[position] != '.') {
                return std::nullopt;
            }
            ++position;
        }
    }
    if (position != text.size()) {
        return std::nullopt;
    }
    return address;
}

std::string dottedQuadText(std::uint32_t address) {
    std::string text;
    text.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        text += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) {
            text += '.';
        }
    }
    return text;
}

// Call only for an address missing from the map: otherwise emplace would keep the old expiry while
// the heap gained a second element for the address.
void DNSCache::insertNew(Address address, GateTime expiresAt) {
    expiryByAddress_.emplace(address, expiresAt);
    dueQueue_.emplace_back(expiresAt, address);
    std::push_heap(dueQueue_.begin(), dueQueue_.end(), std::greater<>());
    // An address withdrawn but not yet deleted from the table is still there.
    if (removed_.erase(address) == 0) {
        added_.insert(address);
    }
}

// Leaves the heap alone, so the caller must already have popped the address's element, as
// removeExpired does.
void DNSCache::forget(Address address) {
    expiryByAddress_.erase(address);
    // An address that never reached the table need not leave it.
    if (added_.erase(address) == 0) {
        removed_.insert(address);
    }
}

void DNSCache::removeExpired(GateTime now) {
    // The loop ends because an element put back carries an expiry later than now, so it cannot
    // come due again in this pass.
    while (!dueQueue_.empty() && dueQueue_.front().first <= now) {
        std::pop_heap(dueQueue_.begin(), dueQueue_.end(), std::greater<>());
        const Address address = dueQueue_.back().second;
        dueQueue_.pop_back();
        const auto entry = expiryByAddress_.find(address);
        if (entry == expiryByAddress_.end()) {
            continue;
        }
        if (entry->second <= now) {
            forget(address);
        } else {
            dueQueue_.emplace_back(entry->second, address);
            std::push_heap(dueQueue_.begin(), dueQueue_.end(), std::greater<>());
        }
    }
}

void DNSCache::merge(const std::vector<DNSCacheEntry>& entries, GateTime now) {
    removeExpired(now);
    for (const auto& entry : entries) {
        if (entry.expiresAt <= now) {
            continue;
        }
        // Acceptance produces dotted quads only; nothing else can reach a table.
        const auto address = parseDottedQuad(entry.address);
        if (!address) {
            continue;
        }
        const auto existing = expiryByAddress_.find(*address);
        if (existing == expiryByAddress_.end()) {
            insertNew(*address, entry.expiresAt);
        } else if (existing->second < entry.expiresAt) {
            // The heap keeps the earlier time: an entry due at 10 and extended to 30 is popped at
            // 10, found live and queued again for 30.
            existing->second = entry.expiresAt;
        }
    }
}

std::size_t DNSCache::sizeAfterMerging(const std::vector<DNSCacheEntry>& entries, GateTime now) {
    removeExpired(now);
    // An accepted answer's entries come one per address, sorted by it, so a
    // repeated address follows its first: counted once without a set.
    std::size_t arriving = 0;
    std::optional<Address> previous;
    for (const auto& entry : entries) {
        const auto address = parseDottedQuad(entry.address);
        // An address already in the map adds nothing, since merging could only extend it. With 5
        // entries held, two live arrivals of which one is held give 6.
        if (entry.expiresAt > now && address && address != previous && !expiryByAddress_.contains(*address)) {
            ++arriving;
        }
        if (address) previous = address;
    }
    return expiryByAddress_.size() + arriving;
}

std::vector<std::string> DNSCache::activeAddresses(GateTime now) {
    removeExpired(now);
    return liveAddresses(now);
}

std::vector<std::string> DNSCache::liveAddresses(GateTime now) const {
    std::vector<std::string> addresses;
    addresses.reserve(expiryByAddress_.size());
    for (const auto& [address, expiry] : expiryByAddress_) {
        if (expiry > now) {
            addresses.push_back(dottedQuadText(address));
        }
    }
    // The byte order of the texts, the order PF lists are kept in.
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

std::optional<GateTime> DNSCache::expiryOf(std::string_view address) const {
    const auto parsed = parseDottedQuad(address);
    if (!parsed) {
        return std::nullopt;
    }
    const auto entry = expiryByAddress_.find(*parsed);
    if (entry == expiryByAddress_.end()) {
        return std::nullopt;
    }
    return entry->second;
}

std::vector<std::string> DNSCache::sortedTexts(const std::unordered_set<Address>& addresses) {
    std::vector<std::string> texts;
    texts.reserve(addresses.size());
    for (const Address address : addresses) {
        texts.push_back(dottedQuadText(address));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

DNSCache::Changes DNSCache::takeChanges() {
    Changes changes{sortedTexts(added_), sortedTexts(removed_)};
    // Fresh sets, so a large burst leaves no large bucket array to clear each time.
    added_ = {};
    removed_ = {};
    return changes;
}

// Takes no time and trims nothing: an entry past its expiry but still in the map is listed too,
// and its later removal is then recorded as a deletion.
std::vector<std::string> DNSCache::takeWhole() {
    added_ = {};
    removed_ = {};
    std::vector<std::string> texts;
    texts.reserve(expiryByAddress_.size());
    for (const auto& [address, expiry] : expiryByAddress_) {
        texts.push_back(dottedQuadText(address));
    }
    std::sort(texts.begin(), texts.end());
    return texts;
}

}  // namespace vesk::dnsgate
