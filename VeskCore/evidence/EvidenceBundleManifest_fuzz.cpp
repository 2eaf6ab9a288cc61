// Decodes and validates arbitrary bytes as a bundle manifest, with a fixed
// "now" and the standard collector's contract hash: no input may crash the
// decoder, and every refusal is one of the listed codes.
#include <cstdlib>
#include <string_view>

#include "VeskCore/evidence/EvidenceBundleReader.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vesk;
    static const std::string contractHash =
        ReadOnlyObservedStateCollector::makeContract(ReadOnlyObservedStateCollector::commandPlan())->contractHash;
    static const Date now = *parseInternetDateTime("2026-03-01T12:00:00Z");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto manifest = EvidenceBundleReader::decodeManifest(bytes, now, contractHash);
    if (manifest.ok()) {
        // An accepted manifest passes its own rules again.
        if (!manifest->validate(now, contractHash).ok()) std::abort();
        return 0;
    }
    const auto& error = manifest.error();
    const bool listed = std::visit(
        [](const auto& code) {
            using T = std::decay_t<decltype(code)>;
            if constexpr (std::is_same_v<T, EvidenceBundleReaderError>) return !rawValue(code).empty();
            else if constexpr (std::is_same_v<T, EvidenceBundleManifestError>) return !rawValue(code).empty();
            else if constexpr (std::is_same_v<T, ProfilePackSourceError>) return !rawValue(code).empty();
            else return false;  // the contract and the hash encoder never fail for the standard plan
        },
        error);
    if (!listed) std::abort();
    return 0;
}
