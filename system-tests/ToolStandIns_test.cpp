// The pfctl and sysctl stand-ins on their own, in a private namespace: each
// command line the helper and the runtime script issue, what it prints, and
// what it refuses.

#include <gtest/gtest.h>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::shell;
using testing::shellOutput;

std::string standIn(const std::string& tool) { return std::string(std::getenv("VESK_SOURCE_DIR")) + "/VeskRuntime/desktop-tools/" + tool; }
std::string built(const std::string& tool) { return std::string(std::getenv("VESK_BINARY_DIR")) + "/VeskRuntime/bin/" + tool; }

TEST(LinuxToolStandIns, PfctlKeepsTheSessionAnchorInOneNftablesTable) {
    if (shell("command -v nft >/dev/null") != 0) GTEST_SKIP() << "nft is not installed";
    VESK_IN_PRIVATE_NAMESPACE();
    vesk::testing::TemporaryDirectory scratch;
    const std::string dir = scratch.path();
    // The comment line must be accepted by the load. The two rules sit in different chains, so -sr
    // and -sn can each be expected to print just one of them.
    writeFile(dir + "/rules", "# the session's rules\nadd table inet vesk\n"
                              "add chain inet vesk forward { type filter hook forward priority 0; }\n"
                              "add rule inet vesk forward iifname \"en5\" drop\n"
                              "add chain inet vesk postrouting { type nat hook postrouting priority 100; }\n"
                              "add rule inet vesk postrouting oifname \"en0\" masquerade\n");
    // The first line alone stays within the session's table; the second names another one, and the
    // load is expected to fail with status 1.
    writeFile(dir + "/outside", "add table inet vesk\nadd table ip filter\n");
    writeFile(dir + "/two", "10.0.0.2\n10.0.0.1\n");
    writeFile(dir + "/one", "10.0.0.2\n10.0.0.9\n");
    writeFile(dir + "/bad", "10.0.0.300x\n");
    std::string thousand;
    for (int i = 0; i < 1000; ++i) thousand += "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "\n";
    writeFile(dir + "/thousand", thousand);
    struct Step {
        std::string arguments;
        int status;
        std::string output;  // standard output; standard error is dropped
    };
    // The trailing space lets a step append its options directly.
    const std::string a = "-a com.apple/vesk ";
    const std::string t = a + "-t vesk_downstream_allowed_v4 -T ";
    // The steps share one ruleset, so their order matters: each expectation rests on what the
    // earlier steps left.
    const std::vector<Step> steps{
        {a + "-sr", 0, ""},
        {t + "show", 1, ""},
        {a + "-f " + dir + "/outside", 1, ""},
        {a + "-sr", 0, ""},
        {a + "-f " + dir + "/rules", 0, ""},
        {a + "-sr", 0, "iifname \"en5\" drop\n"},
        {a + "-sn", 0, "oifname \"en0\" masquerade\n"},
        {a + "-s Anchors", 0, ""},
        {t + "add -f " + dir + "/two", 0, ""},
        {t + "show", 0, "   10.0.0.1\n   10.0.0.2\n"},
        // An address the table lacks (10.0.0.9) is no error.
        {t + "delete -f " + dir + "/one", 0, ""},
        {t + "show", 0, "   10.0.0.1\n"},
        // A thousand at once, each way, one transaction each.
        {t + "add -f " + dir + "/thousand", 0, ""},
        {t + "delete -f " + dir + "/thousand", 0, ""},
        {t + "show", 0, "   10.0.0.1\n"},
        {a + "-t vesk_srv_t443 -T replace -f " + dir + "/two", 0, ""},
        {a + "-t vesk_srv_t443 -T replace -f " + dir + "/one", 0, ""},
        {a + "-t vesk_srv_t443 -T show", 0, "   10.0.0.2\n   10.0.0.9\n"},
        {t + "add -f " + dir + "/bad", 1, ""},
        {a + "-s Tables", 0, "vesk_downstream_allowed_v4\nvesk_srv_t443\n"},
        // A load replaces the whole anchor: no table of an earlier session stays.
        {a + "-f " + dir + "/rules", 0, ""},
        {a + "-s Tables", 0, ""},
        {a + "-t vesk_srv_t443 -T show", 1, ""},
        {a + "-sr", 0, "iifname \"en5\" drop\n"},
        // The main ruleset holds none of the session's tables; other anchors are refused.
        {"-s Tables", 0, ""},
        {"-t vesk_downstream_allowed_v4 -T show", 1, ""},
        {"-a com.apple/other -sr", 1, ""},
        {"-a com.apple/vesk -F all", 0, ""},
        {a + "-sr", 0, ""},
        {a + "-sn", 0, ""},
        {t + "show", 1, ""},
        {"-a com.apple/vesk -F all", 0, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments);
        const std::string command = built("pfctl") + " " + step.arguments;
        EXPECT_EQ(shell(command + " >/dev/null 2>&1"), step.status);
        EXPECT_EQ(shellOutput(command + " 2>/dev/null"), step.output);
    }
    // The steps drop standard error, so the message for a missing table is checked here, after the
    // last flush.
    EXPECT_NE(shellOutput(built("pfctl") + " " + t + "show 2>&1").find("Table does not exist."), std::string::npos);
    // Nothing outside the session's own table was ever made.
    EXPECT_EQ(shellOutput("nft list tables"), "");
}

TEST(LinuxToolStandIns, SysctlReadsAndWritesOnlyTheForwardingSwitches) {
    VESK_IN_PRIVATE_NAMESPACE();
    const std::string sysctl = standIn("sysctl");
    // Has to come before the write, whose report names 0 as the old value.
    EXPECT_EQ(shellOutput(sysctl + " -n net.inet.ip.forwarding"), "0\n");
    EXPECT_EQ(shellOutput(sysctl + " -w net.inet.ip.forwarding=1"), "net.inet.ip.forwarding: 0 -> 1\n");
    // Reads the kernel's own switch, so the tool's printed report is not the only evidence.
    EXPECT_EQ(readFile("/proc/sys/net/ipv4/ip_forward"), "1\n");
    EXPECT_EQ(shell(sysctl + " -w net.inet6.ip6.forwarding=1 >/dev/null"), 0);
    EXPECT_EQ(readFile("/proc/sys/net/ipv6/conf/all/forwarding"), "1\n");
    // The last entry names a permitted switch but has neither -n nor -w, so it is refused for its
    // form, not its name.
    for (const char* refused : {"-w net.inet.ip.forwarding=2", "-w kernel.hostname=x", "-n kernel.hostname", "net.inet.ip.forwarding"})
        EXPECT_NE(shell(sysctl + " " + refused + " 2>/dev/null"), 0) << refused;
    // Still 1, so the refused write of 2 changed nothing.
    EXPECT_EQ(shellOutput(sysctl + " -n net.inet.ip.forwarding"), "1\n");
}

}  // namespace
}  // namespace vesk
