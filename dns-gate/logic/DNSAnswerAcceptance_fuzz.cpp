// Answer acceptance and TTL capping on arbitrary upstream answers. The first input
// bytes choose the policy and the cap; the rest is the answer. Properties: no
// out-of-bounds read; capping keeps the length and changes only TTL fields; every
// TTL ends at or below the cap except an OPT record's, which is left as it was;
// a rewrite that would change a name or a record boundary is refused; capping
// twice changes nothing; accepted expiries never exceed the policy's maximum.

#include "dns-gate/logic/DNSAcceptedResponse.hpp"
#include "dns-gate/logic/DNSPolicy.hpp"
#include "dns-gate/logic/FuzzCheck.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace vesk::dnsgate;

namespace {

const GateTime now = GateTime(std::chrono::seconds(1'800'000'000));

std::int64_t capFor(std::uint8_t selector) {
    switch (selector % 6) {
    case 0:
        return 300;
    case 1:
        return 0;
    case 2:
        return 1;
    case 3:
        return std::numeric_limits<std::int64_t>::max();
    case 4:
        return -5;
    default:
        return 86400;
    }
}

DNSPolicy policyFor(std::uint8_t selector, std::int64_t maxTTL) {
    DNSPolicySettings settings;
    settings.allowedNames = {"a", "gs.example.com"};
    settings.allowedQuerySuffixes = (selector & 1) ? std::vector<std::string>{"example.com"} : std::vector<std::string>{};
    settings.allowedCNAMESuffixes = {"b", "example-cdn.net"};
    settings.allowsAnyCNAMEFollowUp = (selector & 2) != 0;
    settings.allowsAnyQuery = (selector & 4) != 0;
    if (selector & 8) {
        settings.allowedIPv4CIDRs = {"10.0.0.0/8", "1.0.0.0/8"};
    }
    settings.rejectNonmatchingIPv4 = (selector & 16) != 0;
    settings.maxTTLSeconds = maxTTL;
    settings.maxCNAMEHops = (selector & 32) ? 1 : 4;
    settings.identity = "fuzz";
    return DNSPolicy(settings);
}

// Offsets of every record's TTL field and type, found with the codec's name
// decoder, and the names the message holds (questions, owners, CNAME targets).
struct TTLField {
    std::size_t offset;
    std::uint16_t type;
    bool operator==(const TTLField&) const = default;
};

struct Layout {
    std::vector<TTLField> fields;
    std::vector<std::string> names;
    bool operator==(const Layout&) const = default;
};

std::optional<Layout> layoutOf(ByteView message) {
    const auto header = DNSWire::parseHeader(message);
    if (!header) {
        return std::nullopt;
    }
    Layout layout;
    std::size_t offset = 12;
    for (std::size_t i = 0; i < header->questionCount; ++i) {
        const auto name = DNSWire::decodeName(message, offset);
        if (!name || message.size() - name->nextOffset < 4) {
            return std::nullopt;
        }
        layout.names.push_back(name->name);
        offset = name->nextOffset + 4;
    }
    const std::size_t count = std::size_t{header->answerCount} + header->authorityCount + header->additionalCount;
    for (std::size_t i = 0; i < count; ++i) {
        const auto name = DNSWire::decodeName(message, offset);
        if (!name || message.size() - name->nextOffset < 10) {
            return std::nullopt;
        }
        const std::size_t fixed = name->nextOffset;
        const std::size_t length = DNSWire::readUInt16(message, fixed + 8).value();
        if (message.size() - fixed - 10 < length) {
            return std::nullopt;
        }
        const std::uint16_t type = DNSWire::readUInt16(message, fixed).value();
        layout.names.push_back(name->name);
        if (type == DNSRecordType::cname && length > 0) {
            const auto target = DNSWire::decodeName(message, fixed + 10);
            layout.names.push_back(target ? target->name : std::string("<undecodable>"));
        }
        layout.fields.push_back({fixed + 4, type});
        offset = fixed + 10 + length;
    }
    return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::int64_t maxTTL = capFor(data[0]);
    const DNSPolicy policy = policyFor(data[1], maxTTL);
    const ByteView message(data + 2, size - 2);

    // Acceptance of the answer for the question it carries itself.
    if (auto question = DNSWire::parseQuery(message)) {
        if (data[1] & 64) {
            question->authorizationRootName = "gs.example.com";
            question->authorizationExpiresAt = now + std::chrono::seconds(data[0]);
        }
        const auto accepted = DNSWire::acceptedResponse(message, question.value(), policy, now);
        if (accepted) {
            FUZZ_CHECK(!accepted->entries.empty() || !accepted->authorizations.empty());
            const GateTime latest = addingSeconds(now, std::max<std::int64_t>(maxTTL, 0));
            for (const auto& entry : accepted->entries) {
                FUZZ_CHECK(entry.expiresAt >= now && entry.expiresAt <= latest);
                if (question->authorizationExpiresAt) {
                    FUZZ_CHECK(entry.expiresAt <= *question->authorizationExpiresAt);
                }
            }
            for (const auto& authorization : accepted->authorizations) {
                FUZZ_CHECK(authorization.expiresAt > now && authorization.expiresAt <= latest);
                FUZZ_CHECK(authorization.rootName == question->authorizationRootName.value_or(question->name));
            }
        }
    }

    const auto capped = DNSWire::cappingTTLs(message, maxTTL);
    const auto layout = layoutOf(message);
    if (!layout) {
        FUZZ_CHECK(!capped);
        return 0;
    }
    // Every TTL at or below the cap, OPT fields untouched, no other byte changed;
    // such a rewrite is refused exactly when it changes the layout.
    const std::uint32_t cap =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(maxTTL, 0, std::numeric_limits<std::uint32_t>::max()));
    Bytes expected(message.begin(), message.end());
    for (const auto& field : layout->fields) {
        if (field.type != DNSRecordType::opt) {
            DNSWire::writeUInt32(expected, field.offset, std::min(DNSWire::readUInt32(message, field.offset).value(), cap));
        }
    }
    const auto rewrittenLayout = layoutOf(expected);
    if (!rewrittenLayout || *rewrittenLayout != *layout) {
        FUZZ_CHECK(!capped && capped.error() == DNSGateError::malformedPacket);
        return 0;
    }
    FUZZ_CHECK(capped && *capped == expected);
    const auto twice = DNSWire::cappingTTLs(*capped, maxTTL);
    FUZZ_CHECK(twice && *twice == *capped);
    return 0;
}
