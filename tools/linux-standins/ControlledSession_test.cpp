// A controlled session for a simulated phone, end to end on Linux: the
// helper's session runtime starts the Linux runtime script from a root-owned
// bundle; the phone (a namespace behind en5) takes its address by DHCP,
// resolves through the DNS gate, and reaches only the server the gate let
// through; a changed link-layer address stops the session; recovery verifies
// that nothing of it is left.

#include <gtest/gtest.h>

#include "helper/OperatorSessionRuntime.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::SessionNetwork;
using testing::shell;
using Lifecycle = OperatorSessionLifecycle;

std::string gateExecutable() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path().string() + "/dns-gate/vesk-restricted-dns-gate";
}

std::string unavailableTools() {
    for (const char* tool : {"nft", "dnsmasq", "udhcpc", "busybox", "dig", "curl", "nsenter"})
        if (testing::shell(std::string("command -v ") + tool + " >/dev/null") != 0) return std::string(tool) + " is not installed";
    if (!exists(gateExecutable())) return "the DNS gate is not built";
    return {};
}

// The helper's runtime as the daemon builds it, with the Linux stand-ins at its tool paths.
SessionRuntimeConfiguration linuxConfiguration(const ControllerBundle& bundle) {
    SessionRuntimeConfiguration c;
    c.sessionRoot = bundle.sessionRoot();
    c.ifconfig = bundle.linuxTools() + "/ifconfig";
    c.pfctl = bundle.linuxTools() + "/pfctl";
    c.sysctl = bundle.linuxTools() + "/sysctl";
    c.ipconfig = bundle.linuxTools() + "/ipconfig";
    c.pgrep = "/usr/bin/pgrep";
    return c;
}

TEST(ControlledSession, APhoneGetsOnlyWhatTheProfilePermitsUntilItsBindingChanges) {
    if (const std::string missing = unavailableTools(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const DHCPConfigurationTurn turn;
    ControllerBundle bundle;
    bundle.installLinuxRuntime(gateExecutable());
    SessionNetwork network(bundle.base());
    ASSERT_TRUE(network.build());
    ASSERT_FALSE(exists("/etc/pf_tessaline_bootpd.plist")) << "another session's DHCP configuration is in the way";
    OperatorSessionRuntime runtime(linuxConfiguration(bundle), std::make_shared<PosixToolRunner>(),
                                   std::make_shared<NoPrivateNetworkProbe>(), std::make_shared<ProcSessionProcessInspector>());
    const auto status = [&] { return runtime.status(OperatorInternetSharingState::inactive); };
    const auto runtimeLog = [&](const std::string& id) { return readFile(bundle.sessionRoot() + "/" + id + "/runtime.log"); };

    const SessionOperationResult started = runtime.start(request(), preflight(), bundle.controller(), {});
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;
    const std::string id = started.snapshot->sessionID();
    ASSERT_TRUE(waitFor([&] { return status().snapshot->dnsGateRunning(); }, 10s)) << runtimeLog(id);
    EXPECT_EQ(status().snapshot->lifecycle(), Lifecycle::awaitingLease);

    // DHCP: the gateway is the phone's router and resolver.
    ASSERT_TRUE(network.takeLease(15)) << readFile(bundle.base() + "/udhcpc.log") << runtimeLog(id);
    EXPECT_EQ(network.lease("router"), "192.168.2.1");
    EXPECT_EQ(network.lease("dns"), "192.168.2.1");
    ASSERT_TRUE(waitFor([&] { return status().snapshot->lifecycle() == Lifecycle::active; })) << runtimeLog(id);
    EXPECT_EQ(status().snapshot->phoneAddress(), std::optional<std::string>(network.lease("ip")));

    // The permitted name resolves and its address is published; the other is refused.
    const auto dnsLog = [&] { return readFile(bundle.sessionRoot() + "/" + id + "/dns.log"); };
    EXPECT_EQ(network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n") << dnsLog() << runtimeLog(id);
    EXPECT_EQ(network.responseCode("refused.test"), "REFUSED");
    const SessionStatusResult active = status();
    ASSERT_TRUE(active.snapshot);
    EXPECT_EQ(active.snapshot->allowedServiceAddresses(), std::vector<std::string>{SessionNetwork::permittedServer});
    const auto& events = active.snapshot->dnsActivityEvents();
    const auto decided = [&](DNSActivityDecision decision) {
        return std::any_of(events.begin(), events.end(), [&](const DNSActivityEvent& e) { return e.decision == decision; });
    };
    EXPECT_TRUE(decided(DNSActivityDecision::allowed));
    EXPECT_TRUE(decided(DNSActivityDecision::refused));
    EXPECT_FALSE(active.snapshot->recentDNSDecisions().empty());

    // The packet filter, not DNS alone: the other server's address is unreachable directly.
    EXPECT_EQ(network.fetch(SessionNetwork::permittedServer), "permitted\n");
    EXPECT_EQ(network.fetch(SessionNetwork::otherServer), "");

    // A different device on the interface: the safety stop, then a verified recovery.
    ASSERT_EQ(shell("ip link set en5 address 02:00:00:00:00:77"), 0);
    const SessionStatusResult violated = status();
    EXPECT_EQ(violated.message,
              "Selected iPhone USB binding is no longer intact (interface en5 MAC changed (expected 02:00:00:00:00:05, "
              "observed 02:00:00:00:00:77)); emergency isolation and teardown were requested.");
    ASSERT_TRUE(waitFor([&] { return runtime.verifyRecovery(id).outcome != OperatorHelperOutcome::blocked; }, 20s));
    const SessionOperationResult verified = runtime.verifyRecovery(id);
    EXPECT_EQ(verified.outcome, OperatorHelperOutcome::completed) << verified.message << runtimeLog(id);
    EXPECT_EQ(verified.message, "Recovery verification passed. The VESK controlled path is clear.");
    EXPECT_EQ(network.fetch(SessionNetwork::permittedServer), "");
    EXPECT_FALSE(exists("/etc/pf_tessaline_bootpd.plist"));
    EXPECT_NE(runtimeLog(id).find("VESK runtime: teardown finished"), std::string::npos) << runtimeLog(id);
}

}  // namespace
}  // namespace vesk
