#include "dns-gate/logic/DNSAcceptedResponse.hpp"

#include "dns-gate/logic/DNSPolicy.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace vesk::dnsgate::DNSWire {
namespace {

// The answer must be a NOERROR response: QR set, RCODE 0.
constexpr std::uint16_t responseCheckMask = 0x800F;
constexpr std::uint16_t responseCheckValue = 0x8000;

bool isIPv4Record(const DNSRecord& record) {
    return record.type == DNSRecordType::a && record.qclass == dnsClassIN && record.rdata.size() == 4;
}

std::uint32_t hostOrderAddress(const Bytes& rdata) {
    return (static_cast<std::uint32_t>(rdata[0]) << 24) | (static_cast<std::uint32_t>(rdata[1]) << 16) |
           (static_cast<std::uint32_t>(rdata[2]) << 8) | static_cast<std::uint32_t>(rdata[3]);
}

std::string dottedQuad(const Bytes& rdata) {
    return std::to_string(rdata[0]) + "." + std::to_string(rdata[1]) + "." + std::to_string(rdata[2]) + "." +
           std::to_string(rdata[3]);
}

// min(cap, ttl) in seconds; a value below 1 counts as 0.
std::int64_t usableTTL(std::int64_t maxTTLSeconds, std::uint32_t ttl) {
    const std::int64_t usable = std::min<std::int64_t>(maxTTLSeconds, ttl);
    return usable < 1 ? 0 : usable;
}

void keepLater(std::map<std::string, GateTime>& expiries, const std::string& key, GateTime expiry) {
    auto [position, inserted] = expiries.try_emplace(key, expiry);
    if (!inserted && position->second < expiry) {
        position->second = expiry;
    }
}

// What capping must leave as it was: every name as decoded (questions, owners,
// CNAME targets) and where each record's fixed fields and data lie.
struct MessageLayout {
    struct Record {
        std::size_t fixedOffset;  // type, class, TTL and data length start here
        std::uint16_t type;
        std::size_t dataLength;
        bool operator==(const Record&) const = default;
    };
    std::vector<std::string> names;
    std::vector<Record> records;
    bool operator==(const MessageLayout&) const = default;
};

Result<MessageLayout, DNSGateError> layoutOf(ByteView message) {
    const auto header = parseHeader(message);
    if (!header) {
        return header.error();
    }
    MessageLayout layout;
    std::size_t offset = dnsHeaderSize;
    for (std::size_t index = 0; index < header->questionCount; ++index) {
        const auto name = decodeName(message, offset);
        if (!name) {
            return name.error();
        }
        if (message.size() - name->nextOffset < 4) {  // type and class
            return DNSGateError::malformedPacket;
        }
        layout.names.push_back(name->name);
        offset = name->nextOffset + 4;
    }
    const std::size_t recordCount =
        std::size_t{header->answerCount} + header->authorityCount + header->additionalCount;
    for (std::size_t index = 0; index < recordCount; ++index) {
        const auto owner = decodeName(message, offset);
        if (!owner) {
            return owner.error();
        }
        const std::size_t fixed = owner->nextOffset;
        if (message.size() - fixed < 10) {
            return DNSGateError::malformedPacket;
        }
        const std::uint16_t type = readUInt16(message, fixed).value();
        const std::size_t dataLength = readUInt16(message, fixed + 8).value();
        if (message.size() - (fixed + 10) < dataLength) {
            return DNSGateError::malformedPacket;
        }
        layout.names.push_back(owner->name);
        if (type == DNSRecordType::cname && dataLength > 0) {
            // Capping does not judge CNAME data; a target that does not decode is kept as "no name".
            const auto target = decodeName(message, fixed + 10);
            layout.names.push_back(target ? target->name : std::string(1, '\0'));
        }
        layout.records.push_back({fixed, type, dataLength});
        offset = fixed + 10 + dataLength;
    }
    return layout;
}

}  // namespace

Result<DNSAcceptedResponse, DNSGateError> acceptedResponse(ByteView response, const DNSQuestion& question,
                                                           const DNSPolicy& policy, GateTime now) {
    const auto parsed = parseResponse(response);
    if (!parsed) {
        return parsed.error();
    }
    const auto asked = parseQuery(response);
    if (!asked) {
        return asked.error();
    }
    if (parsed->header.id != question.id || (parsed->header.flags & responseCheckMask) != responseCheckValue ||
        asked->name != question.name || asked->type != question.type || asked->qclass != question.qclass) {
        return DNSGateError::upstreamMismatch;
    }

    const std::string rootName = question.authorizationRootName.value_or(question.name);
    const std::int64_t maxTTL = policy.maxTTLSeconds();

    // Names whose records may contribute, each with the latest time its records may be trusted:
    // nothing learned through a name outlives the name itself.
    std::map<std::string, GateTime> chainExpiry;
    chainExpiry.emplace(question.name, question.authorizationExpiresAt.value_or(addingSeconds(now, maxTTL)));
    std::map<std::string, GateTime> newAuthorizations;

    const auto& answers = parsed->answers;
    for (std::int64_t pass = 0; pass < policy.maxCNAMEHops(); ++pass) {
        bool added = false;
        for (const auto& record : answers) {
            if (record.type != DNSRecordType::cname || record.qclass != dnsClassIN || !record.cname) {
                continue;
            }
            const auto owner = chainExpiry.find(record.name);
            const std::string& target = *record.cname;
            if (owner == chainExpiry.end() || chainExpiry.contains(target) || !policy.allowsCNAME(target)) {
                continue;
            }
            const GateTime recordExpiry = addingSeconds(now, usableTTL(maxTTL, record.ttl));
            const GateTime targetExpiry = std::min(recordExpiry, owner->second);
            chainExpiry.emplace(target, targetExpiry);
            if (targetExpiry > now) {
                keepLater(newAuthorizations, target, targetExpiry);
            }
            added = true;
        }
        if (!added) {
            break;
        }
    }

    if (policy.rejectNonmatchingIPv4() && policy.requiresIPv4CIDRMatch()) {
        for (const auto& record : parsed->allRecords) {
            if (isIPv4Record(record) && !policy.rangesContain(hostOrderAddress(record.rdata))) {
                return DNSGateError::noAllowedIPv4Answer;
            }
        }
    }

    std::map<std::string, GateTime> addressExpiry;
    for (const auto& record : answers) {
        if (!isIPv4Record(record)) {
            continue;
        }
        const auto owner = chainExpiry.find(record.name);
        if (owner == chainExpiry.end()) {
            continue;
        }
        if (policy.requiresIPv4CIDRMatch() && !policy.rangesContain(hostOrderAddress(record.rdata))) {
            if (policy.rejectNonmatchingIPv4()) {
                return DNSGateError::noAllowedIPv4Answer;
            }
            continue;
        }
        const std::int64_t usable = usableTTL(maxTTL, record.ttl);
        if (usable < 1) {
            continue;
        }
        keepLater(addressExpiry, dottedQuad(record.rdata), std::min(addingSeconds(now, usable), owner->second));
    }

    DNSAcceptedResponse accepted;
    for (const auto& [address, expiry] : addressExpiry) {
        accepted.entries.push_back(DNSCacheEntry{address, expiry});
    }
    for (const auto& [target, expiry] : newAuthorizations) {
        accepted.authorizations.push_back(CNAMEFollowUpAuthorization{policy.identity(), rootName, target, expiry});
    }
    if (accepted.entries.empty() && accepted.authorizations.empty()) {
        return DNSGateError::noAllowedIPv4Answer;
    }
    return accepted;
}

Result<void, DNSGateError> capTTLsInPlace(Bytes& message, std::int64_t maxTTLSeconds) {
    const auto before = layoutOf(message);
    if (!before) {
        return before.error();
    }
    const auto cap = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(maxTTLSeconds, 0, std::numeric_limits<std::uint32_t>::max()));

    // The TTLs rewritten, with their old values, to be put back when the rewrite garbles the message.
    struct Rewritten {
        std::size_t offset;
        std::uint32_t ttl;
    };
    std::vector<Rewritten> rewritten;
    for (const auto& record : before->records) {
        // An OPT record's TTL field carries the extended RCODE, EDNS version and flags
        // (the DO bit among them); rewriting it would change the meaning of the message.
        const std::size_t ttlOffset = record.fixedOffset + 4;
        const std::uint32_t ttl = readUInt32(message, ttlOffset).value();
        if (record.type != DNSRecordType::opt && ttl > cap) {
            rewritten.push_back({ttlOffset, ttl});
            writeUInt32(message, ttlOffset, cap);
        }
    }
    if (rewritten.empty()) {
        return Result<void, DNSGateError>::success();
    }
    // A compression pointer may lead into a TTL field, so the rewrite can change a
    // name or where the records lie: the phone would read another message than the
    // one the gate judged.
    const auto after = layoutOf(message);
    if (!after || after.value() != before.value()) {
        for (const auto& field : rewritten) {
            writeUInt32(message, field.offset, field.ttl);
        }
        return DNSGateError::malformedPacket;
    }
    return Result<void, DNSGateError>::success();
}

Result<Bytes, DNSGateError> cappingTTLs(ByteView message, std::int64_t maxTTLSeconds) {
    Bytes capped(message.begin(), message.end());
    if (auto done = capTTLsInPlace(capped, maxTTLSeconds); !done) {
        return done.error();
    }
    return capped;
}

}  // namespace vesk::dnsgate::DNSWire
