// Any bytes as an entry file, a summary file and a file name: no crash; an
// accepted file is its record's encoding, and a name that parses is the name
// formatted from its position.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "helper/state/AuditSegmentFiles.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto record = AuditSegmentCodec::decode(bytes); record.ok())
        require(AuditSegmentCodec::encode(*record).asText() == bytes);
    if (auto summary = AuditSegmentSummaryCodec::decode(bytes); summary.ok()) {
        require(AuditSegmentSummaryCodec::encode(*summary).asText() == bytes);
        (void)summary->receipt();
    }
    if (auto at = AuditSegmentFiles::position(bytes)) require(AuditSegmentFiles::entryName(at->first, at->second) == bytes);
    if (auto at = AuditSegmentFiles::summaryPosition(bytes)) require(AuditSegmentFiles::summaryName(*at) == bytes);
    return 0;
}
