#include "VeskCore/signed-profiles/SignedProfilePack.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/signed-profiles/testing/ProfileTestSigner.hpp"

namespace vesk {
namespace {

using testing::ProfileTestKey;

TEST(SignedProfileVerification, AcceptsASignedTrustedProfile) {
    const ProfileTestKey key = ProfileTestKey::generate();
    const Bytes bytes = testing::signedBytes(testing::localNetworksDocument(), key);
    const ProfileTrustStore store{{key.trustKey("test-publisher")}, false};
    const auto caps = testing::standardCapabilities();
    auto verified = SignedProfilePack::verify(bytes, store, caps, caps, *parseInternetDateTime("2026-01-01T00:00:00Z"));
    ASSERT_TRUE(verified.ok()) << rawValue(verified.error());
    EXPECT_EQ(verified->trustTier, OperatorTrustTier::official);
}

}  // namespace
}  // namespace vesk
