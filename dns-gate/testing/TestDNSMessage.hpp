#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The tests' one DNS message builder: hand-built messages byte by byte, whole
// messages from records, and a decoder. Written apart from the gate's codec so
// that the tests do not judge the gate by its own reading.
namespace vesk::dnsgate::testing {

using Message = std::vector<std::uint8_t>;

// A message written byte by byte, for layouts a resolver would not send.
class DNSMessageBuilder {
public:
    DNSMessageBuilder& header(std::uint16_t id, std::uint16_t flags, std::uint16_t questions, std::uint16_t answers,
                              std::uint16_t authority = 0, std::uint16_t additional = 0);
    // Labels of a dotted name followed by the zero byte; "" is the root name.
    DNSMessageBuilder& name(std::string_view dotted);
    DNSMessageBuilder& label(std::string_view text);
    DNSMessageBuilder& pointer(std::uint16_t offset) { return u16(static_cast<std::uint16_t>(0xC000 | offset)); }
    DNSMessageBuilder& u8(std::uint8_t value);
    DNSMessageBuilder& u16(std::uint16_t value);
    DNSMessageBuilder& u32(std::uint32_t value) { return u16(static_cast<std::uint16_t>(value >> 16)).u16(value & 0xFFFF); }
    DNSMessageBuilder& raw(const Message& data);
    DNSMessageBuilder& question(std::string_view qname, std::uint16_t type = 1, std::uint16_t qclass = 1) {
        return name(qname).u16(type).u16(qclass);
    }
    // Type, class, TTL, data length and data, after an owner name written by the caller.
    DNSMessageBuilder& recordBody(std::uint16_t type, std::uint32_t ttl, const Message& rdata, std::uint16_t qclass = 1);
    std::size_t size() const { return bytes_.size(); }
    Message bytes() const { return bytes_; }

private:
    Message bytes_;
};

// A name in wire form, uncompressed.
Message encodedName(std::string_view dotted);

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
    static TestRecord a(std::string name, const std::string& address, std::uint32_t ttl = 300);
    static TestRecord cname(std::string name, const std::string& target, std::uint32_t ttl = 300);
    // An EDNS OPT pseudo-record: root owner, the UDP payload size as class, flags in the TTL field.
    static TestRecord opt(std::uint32_t ttlField, std::uint16_t udpSize = 1232);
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

// A query with one question (RD set by default).
Message query(std::string_view name, std::uint16_t type = 1, std::uint16_t id = 0x1234, std::uint16_t flags = 0x0100,
              std::uint16_t qclass = 1);
// A reply to the query: its id and question, QR and RA set, RD copied, the records given.
TestMessage replyTo(const Message& query, std::vector<TestRecord> answers, int rcode = 0);

// An upstream response to a one-question query, built section by section.
class TestResponse {
public:
    explicit TestResponse(std::string qname, std::uint16_t qtype = 1);

    TestResponse& answer(TestRecord record);
    TestResponse& authority(TestRecord record);
    TestResponse& additional(TestRecord record);
    TestResponse& id(std::uint16_t value);
    TestResponse& flags(std::uint16_t value);  // QR, RD, RA and NOERROR unless set
    TestResponse& qclass(std::uint16_t value);
    Message bytes() const { return encode(message_); }

private:
    TestMessage message_;
};

}  // namespace vesk::dnsgate::testing
