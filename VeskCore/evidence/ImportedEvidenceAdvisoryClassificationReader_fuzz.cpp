// Reads arbitrary bytes as an advisory classification document: no input may
// crash the reader, and an accepted document written again through the
// document writer reads back equal.
#include <cstdlib>
#include <string_view>

#include "VeskCore/evidence/ImportedEvidenceAdvisoryClassificationReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    using Reader = ImportedEvidenceAdvisoryClassificationReader;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto classification = Reader::decode(bytes);
    if (!classification.ok()) return 0;
    auto written = json::encode(ImportedEvidenceAdvisoryClassificationDocument(*classification), json::stableForm);
    if (!written.ok()) std::abort();
    auto again = Reader::decode(*written);
    if (!again.ok() || !(*again == *classification)) std::abort();
    return 0;
}
