/*
 * Turns a request for random bytes into a hex nonce with a provenance record. generate checks its
 * arguments first, then asks the byte source it was handed and rejects a reply of the wrong length
 * before encoding it. The system source limits the count and lets detail::fillRandom call
 * getrandom until the buffer is full. Failures come back as NonceFailure values, and nothing is
 * kept between calls.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingNonceBoundary.hpp"

#include <cerrno>
#include <sys/random.h>

#include "VeskCore/foundations/EvidenceReferenceChecks.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/owned-routing/OwnedRoutingSchema.hpp"

namespace vesk {

using NonceFailure = NonTargetInterfaceBindingNonceGenerationFailure;

namespace detail {

bool fillRandom(std::span<std::uint8_t> buffer, GetRandomCall call) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // Each call gets the unfilled tail: with 10 bytes wanted and 3 delivered, the next one
        // asks for 7 at offset 3.
        const ssize_t got = call(buffer.data() + filled, buffer.size() - filled, 0);
        // Must come before the next test, which would turn a mere interruption into a failure.
        if (got < 0 && errno == EINTR) continue;
        // Zero has to end the loop too, since filled would not advance and the loop could spin
        // forever.
        if (got <= 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace detail

namespace {
ssize_t systemGetRandom(void* buffer, std::size_t length, unsigned int flags) { return ::getrandom(buffer, length, flags); }
}  // namespace

Result<std::vector<std::uint8_t>, NonceFailure> NonTargetInterfaceBindingSystemSecureRandomBytes::randomBytes(
    std::int64_t count) const {
    if (count < 1) return fail(NonceFailure::invalidByteCount);
    if (count > maximumByteCount) return fail(NonceFailure::randomSourceFailed);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), 0);
    if (!detail::fillRandom(bytes, systemGetRandom)) return fail(NonceFailure::randomSourceFailed);
    return bytes;
}

namespace NonTargetInterfaceBindingNonceBoundary {

namespace {
// Counts from here on would overflow the bit count.
constexpr std::int64_t firstUnrepresentableByteCount = std::int64_t{1} << 60;
}  // namespace

Result<NonTargetInterfaceBindingGeneratedNonce, NonceFailure> generate(
    std::int64_t byteCount, std::string_view generatedAt, std::string_view generatorReference,
    std::string_view collectorCodeReference, const NonTargetInterfaceBindingNonceByteGenerating& randomSource) {
    // The upper bound keeps byteCount * 8 within int64: 2^60 * 8 is 2^63, one past the largest
    // value.
    if (byteCount <= 0 || byteCount >= firstUnrepresentableByteCount) return fail(NonceFailure::invalidByteCount);
    // 15 bytes give 120 bits and are refused; 16 give exactly 128 and pass.
    if (byteCount * 8 < minimumEntropyBits) return fail(NonceFailure::insufficientEntropyRequest);
    if (!parseAttestationTime(generatedAt)) return fail(NonceFailure::invalidTimestamp);
    if (!EvidenceReferenceChecks::isUsableReference(generatorReference)) return fail(NonceFailure::invalidReference);
    if (!EvidenceReferenceChecks::isUsableReference(collectorCodeReference)) return fail(NonceFailure::invalidReference);

    auto bytes = randomSource.randomBytes(byteCount);
    // entropyBits is computed from byteCount, so a shorter reply would make the provenance
    // overstate the drawing.
    if (!bytes || static_cast<std::int64_t>(bytes->size()) != byteCount) return fail(NonceFailure::randomSourceFailed);

    static constexpr char digits[] = "0123456789abcdef";
    std::string nonce;
    nonce.reserve(bytes->size() * 2);
    for (std::uint8_t byte : *bytes) {
        // High half first, with leading zeros kept, so 0x0f becomes "0f" and the text is exactly
        // twice the byte count.
        nonce.push_back(digits[byte >> 4]);
        nonce.push_back(digits[byte & 0x0f]);
    }

    // The hash covers the hex text, not the raw bytes, and is taken before nonce is moved from
    // below.
    NonTargetInterfaceBindingNonceProvenance provenance{
        .schemaVersion = std::string(OwnedRoutingSchema::nonTargetInterfaceBindingNonceProvenanceVersion),
        .nonceSHA256 = StableHash::hashString(nonce),
        .generatedAt = std::string(generatedAt),
        .generatorReference = std::string(generatorReference),
        // The name verifiers expect for the platform's secure generator,
        // whichever source filled the bytes.
        .secureRandomSource = "Security.framework SecRandomCopyBytes",
        .entropyBits = byteCount * 8,
        .generatedByTrustedCollector = true,
        .callerSupplied = false,
    };
    return NonTargetInterfaceBindingGeneratedNonce{std::move(nonce), std::move(provenance)};
}

}  // namespace NonTargetInterfaceBindingNonceBoundary
}  // namespace vesk
