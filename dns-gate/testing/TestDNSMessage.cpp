/*
 * Turns DNS messages into wire bytes and back. encode() and decode() convert a whole TestMessage;
 * query(), replyTo() and TestResponse fill in common ones, while DNSMessageBuilder appends single
 * fields unchecked, so it can also form malformed packets. Encoding writes names in full but
 * decoding follows compression pointers, so a message decoded and encoded again may differ in its
 * bytes.
 */
#include "dns-gate/testing/TestDNSMessage.hpp"

#include <arpa/inet.h>

#include <sstream>

namespace vesk::dnsgate::testing {

namespace {

// DNS fields are big-endian: 0x1234 goes out as 0x12, 0x34.
void put16(Message& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void put32(Message& out, std::uint32_t value) {
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value));
}

void putName(Message& out, const std::string& name) {
    std::istringstream labels(name);
    for (std::string label; std::getline(labels, label, '.');) {
        // A leading or doubled dot gives an empty label, whose zero length byte would end the name
        // early. An empty name becomes just the closing zero, the root.
        if (label.empty()) continue;
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
}

void putRecord(Message& out, const TestRecord& r) {
    putName(out, r.name);
    put16(out, r.type);
    put16(out, r.qclass);
    put32(out, r.ttl);
    put16(out, static_cast<std::uint16_t>(r.rdata.size()));
    out.insert(out.end(), r.rdata.begin(), r.rdata.end());
}

// A cursor over a message that must outlive it. A failed read clears ok and nothing sets it again,
// so a caller can read several fields and check once at the end.
struct Reader {
    const Message& bytes;
    std::size_t pos = 0;
    bool ok = true;

    std::uint16_t u16() {
        if (pos + 2 > bytes.size()) return fail16();
        std::uint16_t v = static_cast<std::uint16_t>((bytes[pos] << 8) | bytes[pos + 1]);
        pos += 2;
        return v;
    }
    std::uint32_t u32() {
        // The high half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation.
        std::uint32_t high = u16();
        return (high << 16) | u16();
    }
    std::uint16_t fail16() {
        ok = false;
        // With pos at the end, each later u16() fails too instead of reading from a wrong place.
        pos = bytes.size();
        return 0;
    }
    // Follows compression pointers, at most 32 of them.
    std::string name(std::size_t& at) {
        std::string text;
        // p walks the name while at marks where the record goes on. The first pointer fixes at
        // just behind its two bytes, and later jumps no longer move it.
        std::size_t p = at;
        bool jumped = false;
        // Only pointers count as hops, since labels move p forward and end at the message's size.
        // Pointers that form a loop use up the 32 hops and the name fails.
        for (int hops = 0; hops < 32;) {
            if (p >= bytes.size()) break;
            std::uint8_t len = bytes[p];
            if (len == 0) {
                if (!jumped) at = p + 1;
                return text;
            }
            if ((len & 0xC0) == 0xC0) {
                if (p + 1 >= bytes.size()) break;
                if (!jumped) at = p + 2;
                jumped = true;
                // The low 14 bits are an offset from the message's start: 0xC0 0x0C gives 12, the
                // first byte after the header.
                p = static_cast<std::size_t>(((len & 0x3F) << 8) | bytes[p + 1]);
                ++hops;
                continue;
            }
            // Lengths 64 to 191 are neither labels nor pointers here and are refused; the second
            // test keeps the label inside the message.
            if (len > 63 || p + 1 + len > bytes.size()) break;
            if (!text.empty()) text += '.';
            text.append(bytes.begin() + static_cast<long>(p) + 1, bytes.begin() + static_cast<long>(p) + 1 + len);
            p += 1 + len;
        }
        ok = false;
        return text;
    }
    TestRecord record() {
        TestRecord r;
        r.name = name(pos);
        r.type = u16();
        r.qclass = u16();
        r.ttl = u32();
        std::uint16_t length = u16();
        // The length is only the message's claim, so it is checked before rdata is copied.
        if (!ok || pos + length > bytes.size()) {
            ok = false;
            return r;
        }
        r.rdata.assign(bytes.begin() + static_cast<long>(pos), bytes.begin() + static_cast<long>(pos + length));
        // An A record whose length is not 4 keeps its rdata but gets no target.
        if (r.type == 1 && length == 4) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, r.rdata.data(), text, sizeof text);
            r.target = text;
        } else if (r.type == 5) {
            // The target may point back to earlier bytes, so it is read from the whole message
            // rather than from rdata. The copy leaves pos alone, which then advances by the stated
            // length.
            std::size_t at = pos;
            r.target = name(at);
        }
        pos += length;
        return r;
    }
};

}  // namespace

// The counts are written as given and need not match the records appended later.
DNSMessageBuilder& DNSMessageBuilder::header(std::uint16_t id, std::uint16_t flags, std::uint16_t questions,
                                             std::uint16_t answers, std::uint16_t authority, std::uint16_t additional) {
    return u16(id).u16(flags).u16(questions).u16(answers).u16(authority).u16(additional);
}

// Unlike putName(), this keeps empty labels: "a..b" becomes 1 'a' 0 1 'b' 0, in which a reader
// sees the name end after "a".
DNSMessageBuilder& DNSMessageBuilder::name(std::string_view dotted) {
    std::size_t start = 0;
    while (start < dotted.size()) {
        std::size_t end = dotted.find('.', start);
        if (end == std::string_view::npos) end = dotted.size();
        label(dotted.substr(start, end - start));
        start = end + 1;
    }
    return u8(0);
}

// The text is not split at dots and its length is not limited to 63. A label of 64 bytes gets the
// length byte 0x40, which Reader::name() refuses.
DNSMessageBuilder& DNSMessageBuilder::label(std::string_view text) {
    u8(static_cast<std::uint8_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
}

DNSMessageBuilder& DNSMessageBuilder::u8(std::uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

DNSMessageBuilder& DNSMessageBuilder::u16(std::uint16_t value) {
    put16(bytes_, value);
    return *this;
}

DNSMessageBuilder& DNSMessageBuilder::raw(const Message& data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return *this;
}

// Writes what follows a record's owner name, so the name has to be appended first. The length
// field is taken from rdata and fits it up to 65535 bytes.
DNSMessageBuilder& DNSMessageBuilder::recordBody(std::uint16_t type, std::uint32_t ttl, const Message& rdata,
                                                 std::uint16_t qclass) {
    return u16(type).u16(qclass).u32(ttl).u16(static_cast<std::uint16_t>(rdata.size())).raw(rdata);
}

Message encodedName(std::string_view dotted) { return DNSMessageBuilder().name(dotted).bytes(); }

TestRecord TestRecord::a(std::string name, const std::string& address, std::uint32_t ttl) {
    // rdata gets its four bytes up front because inet_pton writes into existing storage.
    TestRecord r{std::move(name), 1, 1, ttl, std::vector<std::uint8_t>(4), address};
    inet_pton(AF_INET, address.c_str(), r.rdata.data());
    return r;
}

TestRecord TestRecord::cname(std::string name, const std::string& target, std::uint32_t ttl) {
    TestRecord r{std::move(name), 5, 1, ttl, {}, target};
    putName(r.rdata, target);
    return r;
}

// An OPT record reuses the fixed fields: the class carries the UDP payload size and the TTL
// carries the extended code, version and flags. Its owner name is the root.
TestRecord TestRecord::opt(std::uint32_t ttlField, std::uint16_t udpSize) {
    return TestRecord{"", 41, udpSize, ttlField, {}, ""};
}

std::vector<std::string> TestMessage::answerAddresses() const {
    std::vector<std::string> addresses;
    for (const TestRecord& r : answers) {
        if (r.type == 1) addresses.push_back(r.target);
    }
    return addresses;
}

Message encode(const TestMessage& m) {
    Message out;
    put16(out, m.id);
    put16(out, m.flags);
    put16(out, static_cast<std::uint16_t>(m.questions.size()));
    put16(out, static_cast<std::uint16_t>(m.answers.size()));
    put16(out, static_cast<std::uint16_t>(m.authority.size()));
    put16(out, static_cast<std::uint16_t>(m.additional.size()));
    for (const TestQuestion& q : m.questions) {
        putName(out, q.name);
        put16(out, q.type);
        put16(out, q.qclass);
    }
    // The sections must follow in the order of their counts in the header.
    for (const auto* section : {&m.answers, &m.authority, &m.additional}) {
        for (const TestRecord& r : *section) putRecord(out, r);
    }
    return out;
}

// Accepts only a message that parses completely; a cut-off record or leftover bytes give nullopt.
// The loops stop at the first failure, so a count of 65535 in a short message ends early.
std::optional<TestMessage> decode(const Message& bytes) {
    Reader reader{bytes};
    TestMessage m;
    m.id = reader.u16();
    m.flags = reader.u16();
    // Braces guarantee evaluation from left to right, so the counts are read in wire order.
    const std::uint16_t counts[4] = {reader.u16(), reader.u16(), reader.u16(), reader.u16()};
    if (!reader.ok) return std::nullopt;
    for (int i = 0; i < counts[0] && reader.ok; ++i) {
        TestQuestion q;
        q.name = reader.name(reader.pos);
        q.type = reader.u16();
        q.qclass = reader.u16();
        m.questions.push_back(q);
    }
    std::vector<TestRecord>* sections[3] = {&m.answers, &m.authority, &m.additional};
    for (int s = 0; s < 3; ++s) {
        for (int i = 0; i < counts[s + 1] && reader.ok; ++i) sections[s]->push_back(reader.record());
    }
    if (!reader.ok || reader.pos != bytes.size()) return std::nullopt;
    return m;
}

Message query(std::string_view name, std::uint16_t type, std::uint16_t id, std::uint16_t flags, std::uint16_t qclass) {
    TestMessage m;
    m.id = id;
    m.flags = flags;
    m.questions.push_back({std::string(name), type, qclass});
    return encode(m);
}

// Keeps the query's id and questions, and drops its other sections, so an OPT record is not
// echoed. A query that does not decode is answered from a default TestMessage.
TestMessage replyTo(const Message& query, std::vector<TestRecord> answers, int rcode) {
    TestMessage reply = decode(query).value_or(TestMessage{});
    // Sets the response and recursion-available bits, copies recursion-desired and adds the low
    // four bits of rcode: flags 0x0100 with rcode 3 give 0x8183.
    reply.flags = static_cast<std::uint16_t>(0x8080 | (reply.flags & 0x0100) | (rcode & 0x0F));
    reply.answers = std::move(answers);
    reply.authority.clear();
    reply.additional.clear();
    return reply;
}

TestResponse::TestResponse(std::string qname, std::uint16_t qtype) {
    message_.id = 0x1234;
    // A response with recursion desired and available and rcode 0; flags() replaces the whole
    // value.
    message_.flags = 0x8180;
    message_.questions.push_back({std::move(qname), qtype, 1});
}

TestResponse& TestResponse::answer(TestRecord record) {
    message_.answers.push_back(std::move(record));
    return *this;
}

TestResponse& TestResponse::authority(TestRecord record) {
    message_.authority.push_back(std::move(record));
    return *this;
}

TestResponse& TestResponse::additional(TestRecord record) {
    message_.additional.push_back(std::move(record));
    return *this;
}

TestResponse& TestResponse::id(std::uint16_t value) {
    message_.id = value;
    return *this;
}

TestResponse& TestResponse::flags(std::uint16_t value) {
    message_.flags = value;
    return *this;
}

TestResponse& TestResponse::qclass(std::uint16_t value) {
    // Index 0 is valid because the constructor adds the one question.
    message_.questions[0].qclass = value;
    return *this;
}

}  // namespace vesk::dnsgate::testing
