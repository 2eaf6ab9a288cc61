// The first byte picks the format (even: JSON, odd: YAML; seeds begin with
// "j" or "y"), the rest is a pack document. Decoding then validating never
// crashes, and every pack that validates, written in its stored form and read
// back through the reader and the validator, is the same pack with the same
// hash (the stored form carries it, so the validator checks it too).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "VeskCore/policy/ProfileCatalogStorage.hpp"
#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"
#include "VeskCore/policy/ProfilePackValidator.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto format = data[0] % 2 == 0 ? vesk::ProfilePackSourceFormat::json : vesk::ProfilePackSourceFormat::yaml;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    auto tree = vesk::ProfilePackSourceDecoder::decode(text, format);
    if (!tree) return 0;
    const vesk::ProfilePackValidationContext context{{"built-in"}};
    auto pack = vesk::ProfilePackValidator::validate(*tree, context);
    if (!pack) return 0;

    const std::string stored = vesk::ProfileCatalogStorage::storedProfileText(*pack);
    auto storedTree = vesk::ProfilePackSourceDecoder::decode(stored, vesk::ProfilePackSourceFormat::json);
    require(storedTree.ok());
    auto again = vesk::ProfilePackValidator::validate(*storedTree, context);
    require(again.ok());
    require(*again == *pack);
    require(again->profileHash == pack->profileHash);
    return 0;
}
