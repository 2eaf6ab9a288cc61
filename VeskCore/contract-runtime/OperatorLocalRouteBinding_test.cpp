/*
 * Checks that make admits only private networks on lowercase, non-loopback interface names, and
 * that comparison looks at both fields.
 */
#include "VeskCore/contract-runtime/OperatorLocalRouteBinding.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(OperatorLocalRouteBinding, AcceptsPrivateNetworksOnLowercaseNonLoopbackInterfaces) {
    const auto binding = OperatorLocalRouteBinding::make("192.168.1.0/24", "en1");
    ASSERT_TRUE(binding.has_value());
    EXPECT_EQ(binding->cidr(), "192.168.1.0/24");
    EXPECT_EQ(binding->interfaceName(), "en1");
    EXPECT_TRUE(OperatorLocalRouteBinding::make("10.0.0.0/8", "bridge100").has_value());
    EXPECT_TRUE(OperatorLocalRouteBinding::make("172.31.255.0/24", "utun").has_value());
}

TEST(OperatorLocalRouteBinding, RefusesOtherNetworksAndInterfaceNames) {
    for (const char* name : {"lo0", "En0", "0en", "en-1", "", "en0 ", "é0"})
        EXPECT_FALSE(OperatorLocalRouteBinding::make("10.0.0.0/8", name).has_value()) << name;
    for (const char* cidr : {"172.32.0.0/16", "192.168.1.1/24", "10.0.0.0/7", "8.8.8.0/24", "192.168.0.0", ""})
        EXPECT_FALSE(OperatorLocalRouteBinding::make(cidr, "en0").has_value()) << cidr;
}

TEST(OperatorLocalRouteBinding, EqualityAndOrderCoverBothFields) {
    const auto a = *OperatorLocalRouteBinding::make("10.0.0.0/8", "en0");
    const auto b = *OperatorLocalRouteBinding::make("10.0.0.0/8", "en1");
    const auto c = *OperatorLocalRouteBinding::make("192.168.1.0/24", "en0");
    EXPECT_EQ(a, *OperatorLocalRouteBinding::make("10.0.0.0/8", "en0"));
    EXPECT_NE(a, b);
    // The networks tie here, so the interface name decides; below, the network decides although
    // en1 sorts after en0.
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

}  // namespace
}  // namespace vesk
