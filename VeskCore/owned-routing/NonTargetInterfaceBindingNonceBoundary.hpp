#pragma once
// Draws the fresh attestation nonce that ties one collector observation to
// one claim, with the provenance a verifier checks. Bytes come through a
// byte-source interface, so tests can supply fixed bytes; production passes
// the system source.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/owned-routing/NonTargetInterfaceBindingObservation.hpp"

namespace vesk {

enum class NonTargetInterfaceBindingNonceGenerationFailure {
    invalidByteCount,
    insufficientEntropyRequest,
    randomSourceFailed,
    invalidTimestamp,
    invalidReference,
};

class NonTargetInterfaceBindingNonceByteGenerating {
public:
    virtual ~NonTargetInterfaceBindingNonceByteGenerating() = default;
    // `count` random bytes, or a failure.
    virtual Result<std::vector<std::uint8_t>, NonTargetInterfaceBindingNonceGenerationFailure> randomBytes(
        std::int64_t count) const = 0;
};

// The kernel's secure random generator (getrandom(2)).
class NonTargetInterfaceBindingSystemSecureRandomBytes final : public NonTargetInterfaceBindingNonceByteGenerating {
public:
    // No request above this is served: a nonce needs tens of bytes, and a
    // huge count must fail as a value rather than exhaust memory.
    static constexpr std::int64_t maximumByteCount = std::int64_t{1} << 20;

    // `invalidByteCount` below 1, `randomSourceFailed` above the cap or when
    // the generator fails; otherwise exactly `count` bytes.
    Result<std::vector<std::uint8_t>, NonTargetInterfaceBindingNonceGenerationFailure> randomBytes(
        std::int64_t count) const override;
};

namespace detail {
// The getrandom(2) call shape, so the fill loop can be tested against short
// and interrupted reads.
using GetRandomCall = ssize_t (*)(void* buffer, std::size_t length, unsigned int flags);
// Fills the whole buffer, retrying interrupted calls and continuing after
// short ones; false when a call fails otherwise or returns nothing.
bool fillRandom(std::span<std::uint8_t> buffer, GetRandomCall call);
}  // namespace detail

namespace NonTargetInterfaceBindingNonceBoundary {

inline constexpr std::int64_t minimumEntropyBits = 128;

// Checks the count (at least 16 bytes, below 2^60), the time text and the two
// references before asking `randomSource`; the nonce is the bytes as lowercase
// hex and its provenance records the drawing.
Result<NonTargetInterfaceBindingGeneratedNonce, NonTargetInterfaceBindingNonceGenerationFailure> generate(
    std::int64_t byteCount, std::string_view generatedAt, std::string_view generatorReference,
    std::string_view collectorCodeReference, const NonTargetInterfaceBindingNonceByteGenerating& randomSource);

}  // namespace NonTargetInterfaceBindingNonceBoundary

}  // namespace vesk
