// Catalog file text from disk is outside input: its envelope decoding, and the
// verification of whatever profiles it yields, must refuse anything cleanly.
#include <cstddef>
#include <cstdint>

#include "VeskCore/signed-profiles/SignedProfileCatalogStorage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const vesk::Bytes content(data, data + size);
    auto profiles = vesk::SignedProfileCatalogStorage::decodeEnvelope(content);
    if (!profiles) return 0;
    const vesk::ProfileTrustStore store{{}, true};
    for (const vesk::Bytes& profile : *profiles)
        (void)vesk::SignedProfilePack::verify(profile.span(), store, {}, {}, vesk::Date{});
    return 0;
}
