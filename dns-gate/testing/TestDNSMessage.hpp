#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A small DNS encoder and decoder of the tests' own, written apart from the
// gate's codec so that the tests do not judge the gate by its own reading.
namespace vesk::dnsgate::testing {

using Message = std::vector<std::uint8_t>;

struct TestQuestion {
    std::string name;  // as on the wire, labels joined by "."
    std::uint16_t type = 1;
    std::uint16_t qclass = 1;
};

struct TestRecord {
    std::string name;
    std::uint16_t type = 1;
    std::uint16_t qclass = 1;
    std::uint32_t ttl = 0;
    std::vector<std::uint8_t> rdata;
    std::string target;  // CNAME target, decoded, or the A address as text

    // An A record (address as dotted quad) or a CNAME record (target name).
    static TestRecord a(std::string name, const std::string& address, std::uint32_t ttl);
    static TestRecord cname(std::string name, const std::string& target, std::uint32_t ttl);
};

struct TestMessage {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::vector<TestQuestion> questions;
    std::vector<TestRecord> answers;
    std::vector<TestRecord> authority;
    std::vector<TestRecord> additional;

    bool qr() const { return (flags & 0x8000) != 0; }
    bool tc() const { return (flags & 0x0200) != 0; }
    bool rd() const { return (flags & 0x0100) != 0; }
    int rcode() const { return flags & 0x000F; }
    // The addresses of the answer section's A records, in order.
    std::vector<std::string> answerAddresses() const;
};

// Encodes without compression.
Message encode(const TestMessage& message);
// Decodes a whole message (names may use compression); absent when damaged.
std::optional<TestMessage> decode(const Message& bytes);

// A standard query with RD set.
Message query(std::uint16_t id, const std::string& name, std::uint16_t type = 1, std::uint16_t qclass = 1);
// A reply to the query: its id and question, QR and RA set, RD copied, the records given.
TestMessage replyTo(const Message& query, std::vector<TestRecord> answers, int rcode = 0);

}  // namespace vesk::dnsgate::testing
