/*
 * Reads and writes DNS messages as raw bytes. decodeName carries most of the parsing: it reports
 * where a name ends, and parseQuery, parseRecords and skipQuestionSection continue from there.
 * Replies are made by parsing the query, writing a fresh header and copying the question bytes, so
 * they exist only for a message with exactly one question. Parsers stop at the first malformed
 * item and return an error, while builders that fail return an empty message. No state is kept
 * between calls.
 */
#include "dns-gate/logic/DNSWire.hpp"

#include "dns-gate/logic/DNSName.hpp"

namespace vesk::dnsgate::DNSWire {
namespace {

// Bits of the header's second 16-bit field. The rcode takes its low four bits, so it can be
// combined with the flags by a plain OR.
constexpr std::uint16_t flagQR = 0x8000;
constexpr std::uint16_t flagTC = 0x0200;
constexpr std::uint16_t flagRD = 0x0100;
constexpr std::uint16_t flagRA = 0x0080;
constexpr std::uint16_t opcodeMask = 0x7800;
constexpr std::uint16_t rcodeNoError = 0;
constexpr std::uint16_t rcodeServFail = 2;
constexpr std::uint16_t rcodeRefused = 5;

// The largest length six bits can hold; the two top bits of the length byte tell labels from
// pointers.
constexpr std::size_t maxLabelLength = 63;
// Bounds the work of one name: loops of compression pointers end here.
constexpr int maxCompressionPointers = 16;

// The answer, authority and additional counts are always zero, so only a question section may
// follow.
void appendHeader(Bytes& out, std::uint16_t id, std::uint16_t flags, std::uint16_t questionCount) {
    appendUInt16(out, id);
    appendUInt16(out, flags);
    appendUInt16(out, questionCount);
    appendUInt16(out, 0);
    appendUInt16(out, 0);
    appendUInt16(out, 0);
}

// The header of `flags` followed by the query's question section exactly as sent.
Bytes replyWithQuestion(ByteView query, const DNSQuestion& question, std::uint16_t flags) {
    Bytes out;
    out.reserve(static_cast<std::size_t>(question.endOffset));
    appendHeader(out, question.id, flags, 1);
    // Copying bytes instead of encoding the name keeps the sender's letter case. Whatever follows
    // the question, such as an OPT record, is left out. The question must have been parsed from
    // this same message, because endOffset is used without a check.
    out.insert(out.end(), query.begin() + dnsHeaderSize, query.begin() + question.endOffset);
    return out;
}

Bytes gateReply(ByteView query, const DNSQuestion& question, std::uint16_t rcode) {
    // RD is the only bit taken from the query. A query with flags 0x0100 that is refused gets
    // 0x8185.
    const auto flags = static_cast<std::uint16_t>(flagQR | flagRA | (question.flags & flagRD) | rcode);
    return replyWithQuestion(query, question, flags);
}

// For callers that have not parsed the query yet; one that does not parse yields an empty reply.
Bytes gateReply(ByteView query, std::uint16_t rcode) {
    const auto question = parseQuery(query);
    if (!question) {
        return {};
    }
    return gateReply(query, question.value(), rcode);
}

}  // namespace

Result<std::uint16_t, DNSGateError> readUInt16(ByteView message, std::size_t offset) {
    // Comparing the offset first keeps the unsigned subtraction from wrapping, and no sum is
    // formed that could overflow.
    if (offset > message.size() || message.size() - offset < 2) {
        return DNSGateError::malformedPacket;
    }
    return static_cast<std::uint16_t>((message[offset] << 8) | message[offset + 1]);
}

Result<std::uint32_t, DNSGateError> readUInt32(ByteView message, std::size_t offset) {
    if (offset > message.size() || message.size() - offset < 4) {
        return DNSGateError::malformedPacket;
    }
    // Each byte is widened first, because a byte promoted to int could run into the sign bit when
    // shifted by 24.
    return (static_cast<std::uint32_t>(message[offset]) << 24) | (static_cast<std::uint32_t>(message[offset + 1]) << 16) |
           (static_cast<std::uint32_t>(message[offset + 2]) << 8) | static_cast<std::uint32_t>(message[offset + 3]);
}

void appendUInt16(Bytes& message, std::uint16_t value) {
    message.push_back(static_cast<std::uint8_t>(value >> 8));
    message.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// Overwrites four bytes in place without a bounds check, so the caller must know that offset + 4
// is within the message.
void writeUInt32(Bytes& message, std::size_t offset, std::uint32_t value) {
    message[offset] = static_cast<std::uint8_t>(value >> 24);
    message[offset + 1] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    message[offset + 2] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    message[offset + 3] = static_cast<std::uint8_t>(value & 0xFF);
}

Result<DNSHeader, DNSGateError> parseHeader(ByteView message) {
    if (message.size() < dnsHeaderSize) {
        return DNSGateError::malformedPacket;
    }
    // Needs no check of its own: the size test above covers all twelve bytes.
    auto at = [&](std::size_t offset) { return static_cast<std::uint16_t>((message[offset] << 8) | message[offset + 1]); };
    return DNSHeader{at(0), at(2), at(4), at(6), at(8), at(10)};
}

// Joins the labels with dots, keeps their case and follows compression pointers. The returned
// nextOffset is where the name ends at its own place, not where a pointer led. With 01 61 C0 14 at
// offset 12, the label "a" is read, the pointer at 14 leads to offset 20, and nextOffset is 16.
Result<DecodedName, DNSGateError> decodeName(ByteView message, std::size_t offset) {
    const std::size_t size = message.size();
    if (offset >= size) {
        return DNSGateError::malformedPacket;
    }
    std::string text;
    bool labelHoldsDot = false;
    std::optional<std::size_t> afterFirstPointer;
    int pointersFollowed = 0;
    std::size_t position = offset;
    for (;;) {
        // Every path below leaves `position` inside the message.
        const std::uint8_t length = message[position];
        if (length == 0) {
            return DecodedName{std::move(text), afterFirstPointer.value_or(position + 1), labelHoldsDot};
        }
        if (length <= maxLabelLength) {
            const std::size_t labelStart = position + 1;
            // position is inside the message, so labelStart is at most size and the subtraction
            // cannot wrap.
            if (size - labelStart < length) {
                return DNSGateError::malformedPacket;
            }
            for (std::size_t i = labelStart; i < labelStart + length; ++i) {
                // Only visible ASCII is accepted; spaces, control bytes and bytes above 0x7E make
                // the whole name malformed.
                if (message[i] < 0x21 || message[i] > 0x7E) {
                    return DNSGateError::malformedPacket;
                }
                // Once joined, a single label "a.b" looks the same as the labels "a" and "b". The
                // flag keeps that difference for callers to whom it matters.
                labelHoldsDot = labelHoldsDot || message[i] == '.';
            }
            if (!text.empty()) {  // labels are never empty, so this marks every label after the first
                text.push_back('.');
            }
            text.append(reinterpret_cast<const char*>(message.data() + labelStart), length);
            position = labelStart + length;
            if (position >= size) {
                return DNSGateError::malformedPacket;  // no terminating zero byte
            }
            continue;
        }
        if (length >= 0xC0) {
            if (position + 1 >= size) {
                return DNSGateError::malformedPacket;
            }
            // The low six bits and the next byte form a 14-bit offset from the start of the
            // message: C0 0C gives 12.
            const std::size_t target = (static_cast<std::size_t>(length & 0x3F) << 8) | message[position + 1];
            // A target may lie before or after the pointer, so only the count ends a loop; the
            // 17th pointer fails.
            if (target >= size || ++pointersFollowed > maxCompressionPointers) {
                return DNSGateError::malformedPacket;
            }
            // Later pointers lie in other parts of the message and say nothing about where this
            // name ends.
            if (!afterFirstPointer) {
                afterFirstPointer = position + 2;
            }
            position = target;
            continue;
        }
        return DNSGateError::malformedPacket;  // label types 0x40 and 0x80
    }
}

Result<DNSQuestion, DNSGateError> parseQuery(ByteView message) {
    const auto header = parseHeader(message);
    if (!header) {
        return header.error();
    }
    // Tested before the name is read, so a message with no question reports unsupportedQuery and
    // not malformedPacket.
    if (header->questionCount != 1) {
        return DNSGateError::unsupportedQuery;
    }
    const auto name = decodeName(message, dnsHeaderSize);
    if (!name) {
        return name.error();
    }
    // Such a name would be judged as different labels from those in the packet, and queryPacket
    // would split it at the dot.
    if (name->labelHoldsDot) {
        return DNSGateError::malformedPacket;
    }
    const auto type = readUInt16(message, name->nextOffset);
    const auto qclass = readUInt16(message, name->nextOffset + 2);
    if (!type || !qclass) {
        return DNSGateError::malformedPacket;
    }
    DNSQuestion question;
    question.id = header->id;
    question.flags = header->flags;
    // Normalised for comparison, so it can differ in case from the question bytes that replies
    // copy.
    question.name = normalizedDNSName(name->name);
    question.type = type.value();
    question.qclass = qclass.value();
    // One past the class field. For "example.com" the name takes 13 bytes from offset 12, so
    // nextOffset is 25 and endOffset is 29.
    question.endOffset = static_cast<std::int64_t>(name->nextOffset + 4);
    return question;
}

std::optional<std::string> questionName(ByteView message) {
    auto question = parseQuery(message);
    if (!question) {
        return std::nullopt;
    }
    return std::move(question).value().name;
}

Bytes refusedResponse(ByteView query) {
    return gateReply(query, rcodeRefused);
}

// NOERROR with no answers tells the client that there are no records of the type it asked for.
Bytes noDataResponse(ByteView query) {
    return gateReply(query, rcodeNoError);
}

Bytes servfailResponse(ByteView query) {
    return gateReply(query, rcodeServFail);
}

// This and the next two overloads skip the parsing. The question must come from parseQuery on the
// same bytes.
Bytes refusedResponse(ByteView query, const DNSQuestion& question) {
    return gateReply(query, question, rcodeRefused);
}

Bytes noDataResponse(ByteView query, const DNSQuestion& question) {
    return gateReply(query, question, rcodeNoError);
}

Bytes servfailResponse(ByteView query, const DNSQuestion& question) {
    return gateReply(query, question, rcodeServFail);
}

// Takes a query or a response and returns its header and question with TC set and all records
// dropped, which tells a client to ask again over TCP.
Bytes truncatedResponse(ByteView message) {
    const auto question = parseQuery(message);
    if (!question) {
        return {};
    }
    // A response keeps its flags, rcode included: 0x8180 becomes 0x8380.
    std::uint16_t flags = question->flags;
    if ((flags & flagQR) == 0) {
        // A query: answer it as the gate answers, keeping its opcode and RD bit.
        flags = static_cast<std::uint16_t>(flagQR | flagRA | (flags & (opcodeMask | flagRD)));
    }
    return replyWithQuestion(message, question.value(), static_cast<std::uint16_t>(flags | flagTC));
}

// Takes id, flags, type and class from an existing question and only the name from the second
// argument, so the new packet carries the same id.
Bytes queryPacket(const DNSQuestion& like, const std::string& name) {
    Bytes out;
    appendHeader(out, like.id, like.flags, 1);
    const std::string normalized = normalizedDNSName(name);
    std::size_t start = 0;
    // After the last label start is one past size(), which ends the loop. The empty root name goes
    // round once and writes no label.
    while (start <= normalized.size()) {
        std::size_t end = normalized.find('.', start);
        if (end == std::string::npos) {
            end = normalized.size();
        }
        const std::size_t length = end - start;
        // A longer length would be read as a pointer or an unknown label type, so the whole packet
        // is given up.
        if (length > maxLabelLength) {
            return {};
        }
        // A zero length byte would end the name early, so empty labels are left out: "a..b" is
        // sent as "a.b".
        if (length > 0) {
            out.push_back(static_cast<std::uint8_t>(length));
            out.insert(out.end(), normalized.begin() + static_cast<std::ptrdiff_t>(start),
                       normalized.begin() + static_cast<std::ptrdiff_t>(end));
        }
        start = end + 1;
    }
    out.push_back(0);
    appendUInt16(out, like.type);
    appendUInt16(out, like.qclass);
    return out;
}

Result<bool, DNSGateError> isTruncatedResponse(ByteView message) {
    const auto header = parseHeader(message);
    if (!header) {
        return header.error();
    }
    return (header->flags & flagTC) != 0;
}

// Reads exactly count records, one after another. One malformed record fails the call, and those
// already read are discarded. A count of zero returns the offset unchanged.
Result<ParsedRecords, DNSGateError> parseRecords(ByteView message, std::size_t offset, std::size_t count) {
    ParsedRecords parsed;
    parsed.nextOffset = offset;
    for (std::size_t index = 0; index < count; ++index) {
        const auto owner = decodeName(message, parsed.nextOffset);
        if (!owner) {
            return owner.error();
        }
        const std::size_t fixed = owner->nextOffset;
        // Ten bytes hold type, class, TTL and data length. Once they are known to be there, the
        // value() calls below cannot fail.
        if (message.size() - fixed < 10) {  // decodeName keeps nextOffset within the message
            return DNSGateError::malformedPacket;
        }
        DNSRecord record;
        record.name = normalizedDNSName(owner->name);
        record.type = readUInt16(message, fixed).value();
        record.qclass = readUInt16(message, fixed + 2).value();
        record.ttl = readUInt32(message, fixed + 4).value();
        const std::size_t dataLength = readUInt16(message, fixed + 8).value();
        const std::size_t dataStart = fixed + 10;
        // A data length of zero is fine, even at the very end of the message.
        if (message.size() - dataStart < dataLength) {
            return DNSGateError::malformedPacket;
        }
        const std::size_t dataEnd = dataStart + dataLength;
        record.rdata.assign(message.begin() + static_cast<std::ptrdiff_t>(dataStart),
                            message.begin() + static_cast<std::ptrdiff_t>(dataEnd));
        if (record.type == DNSRecordType::cname) {
            // Decoded from the whole message and not from the rdata copy, because a compressed
            // target points to offsets outside its own data.
            const auto target = decodeName(message, dataStart);
            // The target must fill the data exactly; otherwise the length field and the name
            // disagree about where the next record starts.
            if (!target || target->nextOffset != dataEnd) {
                return DNSGateError::malformedPacket;
            }
            record.cname = normalizedDNSName(target->name);
        }
        parsed.records.push_back(std::move(record));
        parsed.nextOffset = dataEnd;
    }
    return parsed;
}

// Accepts any number of questions, unlike parseQuery, and only finds where the records start. With
// no questions that is offset 12.
Result<std::size_t, DNSGateError> skipQuestionSection(ByteView message, const DNSHeader& header) {
    std::size_t offset = dnsHeaderSize;
    for (std::size_t index = 0; index < header.questionCount; ++index) {
        const auto name = decodeName(message, offset);
        if (!name) {
            return name.error();
        }
        if (message.size() - name->nextOffset < 4) {  // type and class
            return DNSGateError::malformedPacket;
        }
        offset = name->nextOffset + 4;
    }
    return offset;
}

Result<ParsedResponse, DNSGateError> parseResponse(ByteView message) {
    const auto header = parseHeader(message);
    if (!header) {
        return header.error();
    }
    auto recordsStart = skipQuestionSection(message, header.value());
    if (!recordsStart) {
        return recordsStart.error();
    }
    std::size_t offset = recordsStart.value();
    ParsedResponse parsed;
    parsed.header = header.value();
    const std::size_t counts[] = {header->answerCount, header->authorityCount, header->additionalCount};
    // Each section starts where the one before it ended; the header's counts are the only thing
    // that divides them.
    for (std::size_t section = 0; section < 3; ++section) {
        auto records = parseRecords(message, offset, counts[section]);
        if (!records) {
            return records.error();
        }
        if (section == 0) {
            // Copied before the move below, which would leave these records with emptied names and
            // data.
            parsed.answers = records->records;
        }
        parsed.allRecords.insert(parsed.allRecords.end(), std::make_move_iterator(records->records.begin()),
                                 std::make_move_iterator(records->records.end()));
        // The move took the records' contents only, so nextOffset is still valid here.
        offset = records->nextOffset;
    }
    return parsed;
}

}  // namespace vesk::dnsgate::DNSWire
