// Query parsing and the replies built from a query: never read out of bounds, and
// every reply repeats the parsed question exactly.

#include "dns-gate/logic/DNSWire.hpp"
#include "dns-gate/logic/FuzzCheck.hpp"

#include <cstring>

using namespace vesk::dnsgate;

namespace {

// The form normalizedDNSName leaves behind: no ASCII capitals and no dot at either end. The empty
// root name counts as normalised.
bool isNormalized(const std::string& name) {
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z') {
            return false;
        }
    }
    return name.empty() || (name.front() != '.' && name.back() != '.');
}

void checkReply(const Bytes& reply, ByteView query, const DNSQuestion& question, std::uint16_t rcode) {
    // A reply is a 12-byte header and the copied question, so it ends at the same offset as the
    // question does in the query.
    FUZZ_CHECK(reply.size() == static_cast<std::size_t>(question.endOffset));
    const auto header = DNSWire::parseHeader(reply);
    FUZZ_CHECK(header);
    FUZZ_CHECK(header->id == question.id);
    FUZZ_CHECK(header->questionCount == 1 && header->answerCount == 0 && header->authorityCount == 0 &&
               header->additionalCount == 0);
    FUZZ_CHECK((header->flags & 0x000F) == rcode);
    FUZZ_CHECK((header->flags & 0x8000) != 0);
    // Only the header may differ. Comparing bytes rather than names also catches a change of
    // letter case in the question.
    FUZZ_CHECK(std::memcmp(reply.data() + 12, query.data() + 12, reply.size() - 12) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView message(data, size);
    const auto question = DNSWire::parseQuery(message);
    FUZZ_CHECK(DNSWire::questionName(message).has_value() == question.hasValue());
    if (!question) {
        // A message that does not parse as a query gets an empty reply, not an error reply.
        FUZZ_CHECK(DNSWire::refusedResponse(message).empty());
        FUZZ_CHECK(DNSWire::truncatedResponse(message).empty());
        return 0;
    }
    // The shortest question ends at 17: 12 header bytes, one zero byte for the root name, two for
    // the type and two for the class.
    FUZZ_CHECK(question->endOffset >= 17 && static_cast<std::size_t>(question->endOffset) <= size);
    FUZZ_CHECK(isNormalized(question->name));

    checkReply(DNSWire::refusedResponse(message), message, question.value(), 5);
    checkReply(DNSWire::noDataResponse(message), message, question.value(), 0);
    checkReply(DNSWire::servfailResponse(message), message, question.value(), 2);
    const Bytes truncated = DNSWire::truncatedResponse(message);
    // A message with QR set keeps its own flags and so its rcode; a query is answered with rcode
    // 0.
    checkReply(truncated, message, question.value(), (question->flags & 0x8000) ? (question->flags & 0x000F) : 0);
    FUZZ_CHECK(DNSWire::isTruncatedResponse(truncated).value());

    const Bytes again = DNSWire::queryPacket(question.value(), question->name);
    // queryPacket gives no bytes when a label is too long, and then there is nothing to parse
    // again.
    if (!again.empty()) {
        const auto reparsed = DNSWire::parseQuery(again);
        FUZZ_CHECK(reparsed);
        // The name the policy judged is the name sent upstream.
        FUZZ_CHECK(reparsed->id == question->id && reparsed->type == question->type &&
                   reparsed->qclass == question->qclass && reparsed->name == question->name);
    }
    return 0;
}
