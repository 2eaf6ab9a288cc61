// Any bytes as a state file: decoding never crashes. A decoded chain encodes
// back to exactly the same bytes, except where a record's sequence was written
// in another form than its plain decimal text (a sign, leading zeros).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "VeskCore/helper-lifecycle/HelperLifecycleExecutionEvidenceStore.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Whether some record line writes its sequence other than as plain decimal.
bool hasUnusualSequence(std::string_view text) {
    std::size_t at = 0;
    while ((at = text.find("\nrecord|", at)) != std::string_view::npos) {
        at += 8;
        const std::size_t end = text.find('|', at);
        if (end == std::string_view::npos) return false;
        const std::string_view sequence = text.substr(at, end - at);
        if (sequence.empty() || sequence.front() == '+' || sequence.front() == '-' ||
            (sequence.size() > 1 && sequence.front() == '0'))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vesk::HelperLifecycleExecutionEvidenceStore;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto chain = HelperLifecycleExecutionEvidenceStore::decodeState(text);
    if (!chain) return 0;
    require(!chain->records().empty());
    require(chain->headDigest() == chain->records().back().recordDigest());
    const auto encoded = HelperLifecycleExecutionEvidenceStore::encodeState(*chain);
    require(encoded.ok());
    if (*encoded != text) require(hasUnusualSequence(text));
    const auto again = HelperLifecycleExecutionEvidenceStore::decodeState(*encoded);
    require(again.ok() && *again == *chain);
    return 0;
}
