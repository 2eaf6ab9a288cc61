/*
 * Checks that incremental, one-shot, reused and moved hashing agree with each other and with two
 * known digests.
 */
#include "VeskCore/foundations/Sha256.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

TEST(Sha256, IncrementalUpdatesGiveTheOneShotDigestAndFinishStartsOver) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text.push_back(static_cast<char>('a' + i % 26));
    const Sha256Digest oneShot = Sha256::digest(text);
    // SHA-256 works on 64-byte blocks: the steps fall just below, on and just above one, and 999
    // leaves a last piece of one byte.
    for (std::size_t step : {1u, 7u, 63u, 64u, 65u, 999u}) {
        Sha256 sha;
        for (std::size_t i = 0; i < text.size(); i += step) sha.update(std::string_view(text).substr(i, step));
        sha.update(std::string_view());
        EXPECT_EQ(sha.finish(), oneShot) << step;
        sha.update("abc");
        EXPECT_EQ(StableHash::hexDigest(sha.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
    // At 56 bytes, the padding byte and 8-byte length no longer fit in the first block, so a
    // second one is hashed.
    EXPECT_EQ(StableHash::hexDigest(Sha256::digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    Sha256 moved;
    moved.update("ab");
    // The pending "ab" moves along with the context.
    Sha256 target = std::move(moved);
    target.update("c");
    EXPECT_EQ(target.finish(), Sha256::digest("abc"));
}

}  // namespace
}  // namespace vesk
