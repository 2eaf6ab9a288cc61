// Response and record parsing: never read out of bounds, offsets stay inside the
// message, and only CNAME records carry a target.

#include "dns-gate/logic/DNSWire.hpp"
#include "dns-gate/logic/FuzzCheck.hpp"

using namespace vesk::dnsgate;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView message(data, size);
    const auto parsed = DNSWire::parseResponse(message);
    if (parsed) {
        const auto& header = parsed->header;
        FUZZ_CHECK(parsed->answers.size() == header.answerCount);
        FUZZ_CHECK(parsed->allRecords.size() ==
                   std::size_t{header.answerCount} + header.authorityCount + header.additionalCount);
        for (const auto& record : parsed->allRecords) {
            FUZZ_CHECK(record.cname.has_value() == (record.type == DNSRecordType::cname));
            FUZZ_CHECK(record.rdata.size() <= size);
        }
    }
    // Names at every offset of a short prefix, pointers and loops included.
    for (std::size_t offset = 0; offset < size && offset < 64; ++offset) {
        const auto name = DNSWire::decodeName(message, offset);
        if (name) {
            FUZZ_CHECK(name->nextOffset > offset && name->nextOffset <= size);
        }
    }
    if (size >= 12) {
        const auto records = DNSWire::parseRecords(message, 12, 4);
        if (records) {
            FUZZ_CHECK(records->records.size() == 4 && records->nextOffset <= size);
        }
    }
    return 0;
}
