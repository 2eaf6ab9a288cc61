// The owner approval parser must refuse any bytes cleanly, and whatever it
// accepts is exactly the canonical text of the packet it decoded. The DER
// shape test runs on the raw bytes too: it reads only inside them.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/profile-authoring/ProductionLocalProfileOwnerApproval.hpp"

using namespace vesk;
namespace Approval = ProductionLocalProfileOwnerApprovalProtocol;

namespace {

// A fuzzer sees a broken property as a crash, so this ends the process with abort() after naming
// the property on stderr.
[[noreturn]] void failure(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)Approval::isP256DERSignature(bytes);
    // A refusal is an ordinary outcome and ends the run; the checks below apply to accepted input
    // alone.
    auto packet = Approval::parse(bytes);
    if (!packet) return 0;
    const Bytes canonical = Approval::canonicalPacketData(*packet);
    // The sizes are compared first, so std::equal cannot read past the end of data.
    if (canonical.size() != size || !std::equal(canonical.begin(), canonical.end(), data))
        failure("accepted bytes that are not canonical");
    // The authorization fields are copied from the packet itself so the second pass can get beyond
    // those comparisons. The schema version is the signing authorization's own, which differs from
    // the packet's.
    const ProductionLocalProfileSigningAuthorizationPacket expected{
        .schemaVersion = "vesk.local-profile.production-signing.v3",
        .sourceCommit = packet->fields().sourceCommit,
        .unsignedJCSSHA256 = packet->fields().unsignedJCSSHA256,
        .profileID = packet->fields().profileID,
        .profileVersion = packet->fields().profileVersion,
        .productionKeyID = packet->fields().productionKeyID,
        .productionPublicKeyFingerprintSHA256 = packet->fields().productionPublicKeyFingerprintSHA256,
        .proposedTrustManifestSHA256 = packet->fields().proposedTrustManifestSHA256,
        .releaseReviewSHA256 = packet->fields().releaseReviewSHA256,
        .securityReviewSHA256 = packet->fields().securityReviewSHA256,
        .qaReviewSHA256 = packet->fields().qaReviewSHA256,
        .authorizationID = packet->fields().authorizationID,
        .authorizationExpiresAt = packet->fields().expiresAt,
    };
    // A fixed clock keeps each input's result reproducible.
    const Date now = *parseInternetDateTime("2026-12-15T08:00:00Z");
    const auto refusal = Approval::parseAndVerify(bytes, expected, now);
    // Other refusals are legitimate here: arbitrary copied fields may fail the authorization's
    // validation or the bindings. nonCanonicalPacket alone would mean that parse judged the same
    // bytes differently the second time.
    if (refusal ==
        ProductionLocalProfileOwnerApprovalRefusal(ProductionLocalProfileOwnerApprovalError::nonCanonicalPacket))
        failure("a parsed packet failed its second parse");
    return 0;
}
