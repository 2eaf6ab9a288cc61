/*
 * Exercises nonce generation from argument checks to the kernel generator. FixedBytes sources make
 * the hex text predictable and count how often they are asked, which shows that refused arguments
 * never reach the source. The system source is tested for its limits and for differing draws,
 * since its bytes cannot be predicted. The fill loop runs against fake getrandom functions, one of
 * which keeps its progress in the shared fakeCalls counter.
 */
#include "VeskCore/owned-routing/NonTargetInterfaceBindingNonceBoundary.hpp"

#include <cerrno>

#include <gtest/gtest.h>

#include "VeskCore/owned-routing/testing/AttestationFixtures.hpp"

namespace vesk {
namespace {

using Failure = NonTargetInterfaceBindingNonceGenerationFailure;
using testing::FixedBytes;
namespace NonceBoundary = NonTargetInterfaceBindingNonceBoundary;

TEST(NonTargetInterfaceBindingNonceBoundary, RefusesInOrderAndNeverAsksTheSourceAfterAnEarlierFailure) {
    struct Case {
        const char* name;
        std::int64_t count;
        const char* time;
        const char* generator;
        const char* collector;
        Failure failure;
    };
    // Apart from the row with both a zero count and a bad time, each row spoils one argument, so
    // the expected failure can come from one check alone. The double fault pins the order: the
    // count is judged before the time.
    const Case cases[] = {
        {"zero", 0, "2026-12-13T21:18:11Z", "gen", "col", Failure::invalidByteCount},
        {"negative", -5, "2026-12-13T21:18:11Z", "gen", "col", Failure::invalidByteCount},
        {"zero beats a bad time", 0, "13.12.2026 21:18", "gen", "col", Failure::invalidByteCount},
        {"bit count would overflow", std::int64_t{1} << 60, "2026-12-13T21:18:11Z", "gen", "col",
         Failure::invalidByteCount},
        {"largest count", INT64_MAX, "2026-12-13T21:18:11Z", "gen", "col", Failure::invalidByteCount},
        {"120 bits", 15, "2026-12-13T21:18:11Z", "gen", "col", Failure::insufficientEntropyRequest},
        {"no internet date-time", 16, "13.12.2026 21:18", "gen", "col", Failure::invalidTimestamp},
        {"no zone", 16, "2026-12-13T21:18:11", "gen", "col", Failure::invalidTimestamp},
        {"padded generator", 16, "2026-12-13T21:18:11Z", "gen ", "col", Failure::invalidReference},
        {"empty generator", 16, "2026-12-13T21:18:11Z", "", "col", Failure::invalidReference},
        {"review generator", 16, "2026-12-13T21:18:11Z", "Review_Required", "col", Failure::invalidReference},
        {"placeholder collector", 16, "2026-12-13T21:18:11Z", "gen", "my placeholder", Failure::invalidReference},
        {"bracketed collector", 16, "2026-12-13T21:18:11Z", "gen", "code>", Failure::invalidReference},
    };
    for (const Case& c : cases) {
        // A new source for each case keeps one case's calls out of the next one's count.
        const FixedBytes source = FixedBytes::counting(16);
        auto result = NonceBoundary::generate(c.count, c.time, c.generator, c.collector, source);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), c.failure) << c.name;
        EXPECT_EQ(source.calls, 0) << c.name;
    }

    // The arguments are valid here, so the refusal comes from comparing the 15 bytes supplied with
    // the 16 requested.
    const FixedBytes shortSource = FixedBytes::counting(15);
    auto shortResult = NonceBoundary::generate(16, "2026-12-13T21:18:11Z", "gen", "col", shortSource);
    ASSERT_FALSE(shortResult.ok());
    EXPECT_EQ(shortResult.error(), Failure::randomSourceFailed);
    const FixedBytes failing({}, true);
    auto failed = NonceBoundary::generate(16, "2026-12-13T21:18:11Z", "gen", "col", failing);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), Failure::randomSourceFailed);
    // One call means that generate does not retry a source that reports failure.
    EXPECT_EQ(failing.calls, 1);
}

TEST(NonTargetInterfaceBindingNonceBoundary, NonceIsLowercaseHexOfEveryByteAndProvenanceRecordsTheDrawing) {
    // Bytes such as 0x00, 0x0f and 0x01 would expose dropped leading zeros, while 0x0f beside 0xa0
    // would expose swapped halves.
    const FixedBytes source({0x00, 0x0f, 0xa0, 0xff, 0x01, 0x10, 0xab, 0xcd, 0x00, 0x00, 0x09, 0x90, 0x7f, 0x80, 0xfe, 0x0a});
    auto generated = NonceBoundary::generate(16, "2026-12-13T21:18:11.250Z", "nonce generator v1", "collector v1", source);
    ASSERT_TRUE(generated.ok());
    EXPECT_EQ(generated->nonce, "000fa0ff0110abcd000009907f80fe0a");
    // The expected hash is taken over the 32-character text, and 128 is 16 bytes times 8.
    EXPECT_EQ(generated->provenance,
              (NonTargetInterfaceBindingNonceProvenance{
                  "vesk.owned-routing.non-target-interface-binding-nonce-provenance.v1",
                  StableHash::hashString("000fa0ff0110abcd000009907f80fe0a"), "2026-12-13T21:18:11.250Z",
                  "nonce generator v1", "Security.framework SecRandomCopyBytes", 128, true, false}));
    EXPECT_TRUE(generated->provenance.accepted(StableHash::hashString(generated->nonce)));

    // A numeric zone offset is accepted as well as Z. The bytes count up from 0xe0, so the text
    // starts e0e1e2e3, and 32 bytes give 64 digits and 256 bits.
    auto wide = NonceBoundary::generate(32, "2026-12-13T21:18:11+02:00", "gen", "col", FixedBytes::counting(32, 0xe0));
    ASSERT_TRUE(wide.ok());
    EXPECT_EQ(wide->nonce.size(), 64u);
    EXPECT_EQ(wide->nonce.substr(0, 8), "e0e1e2e3");
    EXPECT_EQ(wide->provenance.entropyBits, 256);
}

TEST(NonTargetInterfaceBindingSystemSecureRandomBytes, FillsExactlyTheCountAndRefusesOthersWithoutAllocating) {
    const NonTargetInterfaceBindingSystemSecureRandomBytes source;
    auto a = source.randomBytes(32);
    auto b = source.randomBytes(32);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 32u);
    // Two honest 32-byte draws match with a chance of 1 in 2^256, so equality would mean that the
    // buffer was not really filled.
    EXPECT_NE(*a, *b);
    // The limit itself is still served; the table below shows that one byte more is refused.
    auto large = source.randomBytes(NonTargetInterfaceBindingSystemSecureRandomBytes::maximumByteCount);
    ASSERT_TRUE(large.ok());
    EXPECT_EQ(large->size(), static_cast<std::size_t>(NonTargetInterfaceBindingSystemSecureRandomBytes::maximumByteCount));

    struct Case {
        std::int64_t count;
        Failure failure;
    };
    // The last count, 2^60 - 1, is the largest that passes the range check in generate, so the
    // source's own limit has to stop it.
    for (const Case c : {Case{0, Failure::invalidByteCount}, Case{-1, Failure::invalidByteCount},
                         Case{NonTargetInterfaceBindingSystemSecureRandomBytes::maximumByteCount + 1, Failure::randomSourceFailed},
                         Case{(std::int64_t{1} << 60) - 1, Failure::randomSourceFailed}}) {
        auto refused = source.randomBytes(c.count);
        ASSERT_FALSE(refused.ok()) << c.count;
        EXPECT_EQ(refused.error(), c.failure) << c.count;
    }

    // Joins both halves: 16 kernel bytes pass through generate and come out as 32 hex digits.
    auto drawn = NonceBoundary::generate(16, "2026-12-13T21:18:11Z", "gen", "col", source);
    ASSERT_TRUE(drawn.ok());
    EXPECT_EQ(drawn->nonce.size(), 32u);
}

// A getrandom stand-in that is interrupted once, then hands out at most three
// bytes a call; or fails outright.
int fakeCalls = 0;
// The counter is raised after the comparison, so the call that finds it at 0 is interrupted and
// later ones deliver bytes.
ssize_t interruptedThenShort(void* buffer, std::size_t length, unsigned int) {
    if (fakeCalls++ == 0) {
        errno = EINTR;
        return -1;
    }
    // Taking the smaller value keeps the last write inside the buffer when fewer than three bytes
    // remain.
    const std::size_t n = std::min<std::size_t>(length, 3);
    for (std::size_t i = 0; i < n; ++i) static_cast<std::uint8_t*>(buffer)[i] = 0xaa;
    return static_cast<ssize_t>(n);
}
// An error other than EINTR, which the fill loop must not retry.
ssize_t failsWithEIO(void*, std::size_t, unsigned int) {
    errno = EIO;
    return -1;
}
ssize_t returnsNothing(void*, std::size_t, unsigned int) { return 0; }

TEST(NonTargetInterfaceBindingSystemSecureRandomBytes, FillLoopRetriesInterruptionsAndShortReads) {
    std::vector<std::uint8_t> buffer(10, 0);
    // The counter is shared by the whole file; without this reset, an earlier use would skip the
    // interruption.
    fakeCalls = 0;
    EXPECT_TRUE(detail::fillRandom(buffer, interruptedThenShort));
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(10, 0xaa));
    // One interrupted call, then reads of 3, 3, 3 and 1 bytes make up the 10.
    EXPECT_EQ(fakeCalls, 5);
    EXPECT_FALSE(detail::fillRandom(buffer, failsWithEIO));
    // If the loop treated zero bytes as progress, this call would never return.
    EXPECT_FALSE(detail::fillRandom(buffer, returnsNothing));
}

}  // namespace
}  // namespace vesk
