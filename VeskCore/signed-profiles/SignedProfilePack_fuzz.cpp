// Verification must refuse any bytes cleanly: no crash, no unbounded work,
// and whatever it accepts is exactly the canonical text of what it decoded.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Untrusted import allowed and one revoked entry, so that inputs reach the
    // trust, encoding and signature steps.
    static const ProfileTrustStore store{
        {ProfileTrustKey{"revoked-publisher", base64::encode(Bytes(32, 0x5A).span()), OperatorTrustTier::official, true}},
        true};
    static const SignedProfilePack::CapabilitySet capabilities{"dns.enforcement.v1", "policy.cidr-selection.v1",
                                                               "policy.service-allowlist.v1",
                                                               "policy.service-allowlist.v2"};
    const std::span<const std::uint8_t> bytes(data, size);
    auto verified = SignedProfilePack::verify(bytes, store, capabilities, capabilities, Date::fromUnixSeconds(1.7e9));
    if (verified.ok()) {
        const Bytes canonical = SignedProfilePack::canonicalData(verified->document);
        if (canonical.size() != size || !std::equal(canonical.begin(), canonical.end(), data)) {
            std::fprintf(stderr, "accepted bytes that are not canonical\n");
            std::abort();
        }
    }
    return 0;
}
