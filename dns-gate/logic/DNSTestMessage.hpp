/*
 * Writes DNS messages field by field, so that a caller can also produce counts, lengths and
 * pointers that do not fit the content. DNSMessageBuilder only appends, in the order of the calls,
 * and checks nothing it is given. TestResponse works a level higher: it collects records by
 * section and, when bytes() is called, derives the counts and writes the whole message through a
 * builder. The free functions make the record data and records it takes, and whole queries.
 */
#pragma once

// Hand-built DNS messages for the logic module's tests and fuzz seeds.

#include "dns-gate/logic/DNSWire.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::dnsgate::testing {

class DNSMessageBuilder {
public:
    // Six 16-bit fields, 12 bytes in all. The counts are written as given and are not updated
    // later, so they must be known, or deliberately wrong, at this point.
    DNSMessageBuilder& header(std::uint16_t id, std::uint16_t flags, std::uint16_t questions, std::uint16_t answers,
                              std::uint16_t authority = 0, std::uint16_t additional = 0) {
        return u16(id).u16(flags).u16(questions).u16(answers).u16(authority).u16(additional);
    }
    // Labels of a dotted name followed by the zero byte; "" is the root name.
    DNSMessageBuilder& name(std::string_view dotted) {
        std::size_t start = 0;
        // A trailing dot adds no label: "a.b." gives the same bytes as "a.b". A doubled dot writes
        // an empty label, whose zero byte a reader takes as the end of the name.
        while (start < dotted.size()) {
            std::size_t end = dotted.find('.', start);
            if (end == std::string_view::npos) {
                end = dotted.size();
            }
            label(dotted.substr(start, end - start));
            start = end + 1;
        }
        return u8(0);
    }
    // Takes the text as one label, dots included, which name() cannot express. The length is cut
    // to one byte and not held to 63: a text of 64 bytes writes 0x40, which decodeName refuses as
    // a label type.
    DNSMessageBuilder& label(std::string_view text) {
        u8(static_cast<std::uint8_t>(text.size()));
        for (const char c : text) {
            u8(static_cast<std::uint8_t>(c));
        }
        return *this;
    }
    // The two top bits mark a pointer and the other 14 hold the offset, so pointer(12) writes C0
    // 0C and refers to the first byte after the header.
    DNSMessageBuilder& pointer(std::uint16_t offset) { return u16(static_cast<std::uint16_t>(0xC000 | offset)); }
    DNSMessageBuilder& u8(std::uint8_t value) {
        bytes_.push_back(value);
        return *this;
    }
    DNSMessageBuilder& u16(std::uint16_t value) {
        DNSWire::appendUInt16(bytes_, value);
        return *this;
    }
    // High half first, so a TTL of 300 becomes 00 00 01 2C.
    DNSMessageBuilder& u32(std::uint32_t value) { return u16(static_cast<std::uint16_t>(value >> 16)).u16(value & 0xFFFF); }
    DNSMessageBuilder& raw(const Bytes& data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    DNSMessageBuilder& question(std::string_view qname, std::uint16_t type = 1, std::uint16_t qclass = 1) {
        return name(qname).u16(type).u16(qclass);
    }
    // Type, class, TTL, data length and data, after an owner name written by the caller.
    DNSMessageBuilder& recordBody(std::uint16_t type, std::uint32_t ttl, const Bytes& rdata, std::uint16_t qclass = 1) {
        // The length field follows from the data. A message with a false length has to be written
        // with u16() and raw() instead.
        return u16(type).u16(qclass).u32(ttl).u16(static_cast<std::uint16_t>(rdata.size())).raw(rdata);
    }
    // Also the offset of the next byte written, so it can be noted before a name and passed to
    // pointer() later.
    std::size_t size() const { return bytes_.size(); }
    Bytes bytes() const { return bytes_; }

private:
    Bytes bytes_;
};

// Holds no compression pointers, so it can serve as record data at any place in a message.
inline Bytes encodedName(std::string_view dotted) {
    return DNSMessageBuilder().name(dotted).bytes();
}

inline Bytes ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {a, b, c, d};
}

// The factories below fill this by position, so the order of the fields matters; qclass comes last
// so that most of them can leave it out.
struct TestRecord {
    std::string name;
    std::uint16_t type = 1;
    std::uint32_t ttl = 300;
    Bytes rdata;
    std::uint16_t qclass = 1;
};

// The address may have any length, which allows records whose data is not four bytes.
inline TestRecord aRecord(std::string name, Bytes address, std::uint32_t ttl = 300) {
    return TestRecord{std::move(name), DNSRecordType::a, ttl, std::move(address)};
}

inline TestRecord cnameRecord(std::string name, std::string_view target, std::uint32_t ttl = 300) {
    return TestRecord{std::move(name), DNSRecordType::cname, ttl, encodedName(target)};
}

// An EDNS OPT pseudo-record: root owner, the UDP payload size as class, flags in the TTL field.
inline TestRecord optRecord(std::uint32_t ttlField, std::uint16_t udpSize = 1232) {
    return TestRecord{"", DNSRecordType::opt, ttlField, {}, udpSize};
}

// The defaults are an A query in class IN with RD set. The id equals TestResponse's default, so
// the two pair up without further setting.
inline Bytes query(std::string_view qname, std::uint16_t type = 1, std::uint16_t id = 0x1234,
                   std::uint16_t flags = 0x0100, std::uint16_t qclass = 1) {
    return DNSMessageBuilder().header(id, flags, 1, 0).question(qname, type, qclass).bytes();
}

// An upstream response to a one-question query, built section by section.
class TestResponse {
public:
    explicit TestResponse(std::string qname, std::uint16_t qtype = 1) : qname_(std::move(qname)), qtype_(qtype) {}

    TestResponse& answer(TestRecord record) {
        answers_.push_back(std::move(record));
        return *this;
    }
    TestResponse& authority(TestRecord record) {
        authority_.push_back(std::move(record));
        return *this;
    }
    TestResponse& additional(TestRecord record) {
        additional_.push_back(std::move(record));
        return *this;
    }
    TestResponse& id(std::uint16_t value) {
        id_ = value;
        return *this;
    }
    TestResponse& flags(std::uint16_t value) {
        flags_ = value;
        return *this;
    }
    TestResponse& qclass(std::uint16_t value) {
        qclass_ = value;
        return *this;
    }

    // Changes nothing in the object, so it can be called again after more records are added. Names
    // are written in full, without compression.
    Bytes bytes() const {
        DNSMessageBuilder builder;
        builder
            .header(id_, flags_, 1, static_cast<std::uint16_t>(answers_.size()),
                    static_cast<std::uint16_t>(authority_.size()), static_cast<std::uint16_t>(additional_.size()))
            .question(qname_, qtype_, qclass_);
        // The order must match the counts in the header, since nothing else on the wire separates
        // the sections.
        for (const auto* section : {&answers_, &authority_, &additional_}) {
            for (const auto& record : *section) {
                builder.name(record.name).recordBody(record.type, record.ttl, record.rdata, record.qclass);
            }
        }
        return builder.bytes();
    }

private:
    std::string qname_;
    std::uint16_t qtype_;
    std::uint16_t qclass_ = 1;
    std::uint16_t id_ = 0x1234;
    std::uint16_t flags_ = 0x8180;  // QR, RD, RA, NOERROR
    std::vector<TestRecord> answers_;
    std::vector<TestRecord> authority_;
    std::vector<TestRecord> additional_;
};

}  // namespace vesk::dnsgate::testing
