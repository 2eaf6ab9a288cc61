#pragma once

#include "dns-gate/logic/DNSGateError.hpp"
#include "dns-gate/logic/GateTime.hpp"
#include "dns-gate/logic/Result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vesk::dnsgate {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

namespace DNSRecordType {
inline constexpr std::uint16_t a = 1;
inline constexpr std::uint16_t cname = 5;
inline constexpr std::uint16_t opt = 41;  // EDNS pseudo-record: its TTL field holds flags
}  // namespace DNSRecordType

inline constexpr std::uint16_t dnsClassIN = 1;
inline constexpr std::size_t dnsHeaderSize = 12;

// One question of a query, with the authorisation the gate attaches when it
// forwards it.
struct DNSQuestion {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;                            // header flags as received
    std::string name;                                   // normalised question name
    std::uint16_t type = 0;
    std::uint16_t qclass = 0;
    std::optional<std::string> authorizationRootName;   // set by the gate for forwarded questions
    std::optional<GateTime> authorizationExpiresAt;     // set for questions forwarded under a follow-up authorisation
    std::int64_t endOffset = 0;                         // offset just past the question's class

    bool operator==(const DNSQuestion&) const = default;
};

struct DNSRecord {
    std::string name;                  // normalised owner name
    std::uint16_t type = 0;
    std::uint16_t qclass = 0;
    std::uint32_t ttl = 0;
    Bytes rdata;
    std::optional<std::string> cname;  // normalised target, for CNAME records only

    bool operator==(const DNSRecord&) const = default;
};

struct DNSHeader {
    std::uint16_t id = 0;
    std::uint16_t flags = 0;
    std::uint16_t questionCount = 0;
    std::uint16_t answerCount = 0;
    std::uint16_t authorityCount = 0;
    std::uint16_t additionalCount = 0;

    bool operator==(const DNSHeader&) const = default;
};

struct ParsedResponse {
    DNSHeader header;
    std::vector<DNSRecord> answers;     // the answer section
    std::vector<DNSRecord> allRecords;  // answer, authority and additional sections, in order
};

struct DecodedName {
    std::string name;         // labels joined by ".", letter case as on the wire
    std::size_t nextOffset;   // just past the name, or just past its first compression pointer
    bool labelHoldsDot = false;  // a label itself holds a "." byte, so `name` reads as other labels
};

struct ParsedRecords {
    std::vector<DNSRecord> records;
    std::size_t nextOffset;
};

// The small part of the DNS message format the gate needs. Every read is
// bounds-checked; damaged input is reported as malformedPacket.
namespace DNSWire {

// The one question of a query; malformedPacket or unsupportedQuery (count not 1).
// A question name with a "." byte inside a label is malformedPacket: its dotted
// text would name other labels than the ones the upstream resolves.
Result<DNSQuestion, DNSGateError> parseQuery(ByteView message);

// The normalised question name when the message parses as a query, else absent;
// lets a failure line name the query whenever its question could be read.
std::optional<std::string> questionName(ByteView message);

// REFUSED (5), NOERROR without answers, and SERVFAIL (2) replies to a query: its
// id and RD bit, QR and RA set, its question bytes as sent; empty when it does not parse.
Bytes refusedResponse(ByteView query);
Bytes noDataResponse(ByteView query);
Bytes servfailResponse(ByteView query);
// The same for a query already parsed into `question` (parseQuery of `query`).
Bytes refusedResponse(ByteView query, const DNSQuestion& question);
Bytes noDataResponse(ByteView query, const DNSQuestion& question);
Bytes servfailResponse(ByteView query, const DNSQuestion& question);

// The standard reply to a UDP client whose answer is too large for a datagram,
// so that it retries over TCP: TC set, the message's question section byte for
// byte, no records. Built from the upstream's reply it keeps that reply's id and
// flags (RCODE included); built from the client's query it gets QR and RA and
// keeps the query's id, opcode and RD bit. Empty when the message has no single
// parsable question.
Bytes truncatedResponse(ByteView message);

// A query with the question's id, flags, type and class for another name
// (uncompressed); empty if a label of `name` is longer than 63 bytes.
Bytes queryPacket(const DNSQuestion& like, const std::string& name);

// True when the TC bit is set; malformedPacket when shorter than a header.
Result<bool, DNSGateError> isTruncatedResponse(ByteView message);

// The header, the question section skipped, and all records of a response.
Result<ParsedResponse, DNSGateError> parseResponse(ByteView message);

// Building blocks, exposed for tests and fuzzing.
Result<DNSHeader, DNSGateError> parseHeader(ByteView message);
Result<DecodedName, DNSGateError> decodeName(ByteView message, std::size_t offset);
Result<ParsedRecords, DNSGateError> parseRecords(ByteView message, std::size_t offset, std::size_t count);
// Where the records start: past the header and its questionCount questions
// (name, type and class each); malformedPacket when one runs past the end.
Result<std::size_t, DNSGateError> skipQuestionSection(ByteView message, const DNSHeader& header);
Result<std::uint16_t, DNSGateError> readUInt16(ByteView message, std::size_t offset);
Result<std::uint32_t, DNSGateError> readUInt32(ByteView message, std::size_t offset);
void appendUInt16(Bytes& message, std::uint16_t value);
void writeUInt32(Bytes& message, std::size_t offset, std::uint32_t value);  // precondition: in bounds

}  // namespace DNSWire
}  // namespace vesk::dnsgate
