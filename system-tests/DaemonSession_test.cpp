// A controlled session for a phone on USB, end to end on Linux through
// the built helper daemon: the console's client (the session driver, run
// from a root-owned console bundle that carries the Linux session runtime)
// asks for preflight and starts a session with the built-in local profile,
// then one with a signed service allowlist. Each time the phone (a
// namespace behind en5) takes its address by DHCP, resolves through the DNS
// gate and reaches only the server the gate let through; the first session
// takes a bounded capture of the phone's queries and is stopped, the second
// ends by the safety stop when the phone's link-layer address changes;
// recovery verifies that nothing of either is left, and the exported
// evidence verifies and lists with tar.

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <algorithm>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "system-tests/testing/DaemonSession.hpp"
#include "system-tests/testing/UdevAdd.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::FixtureUsbTree;
using testing::SessionNetwork;
using testing::shell;
using testing::shellOutput;
using Lifecycle = OperatorSessionLifecycle;

// The signed profile of the second session: the permitted name on port 80,
// resolved by the default public resolver.
SignedProfileDocument permittedServiceProfile() {
    return SignedProfileDocument::make(
        2, "service-permitted-web", 1, "Permitted web service", "2030-01-01T00:00:00Z",
        {"policy.service-allowlist.v2", "dns.enforcement.v1"},
        SignedProfilePolicy::make(ProfileEffectMode::serviceAllowlist, DNSRole::enforcement, false, {}, {"1.1.1.1"}, {},
                                  {ServiceAllowlistRule::make("ppq.apple.com", {80}, {})}, true),
        {}, "");
}

bool decided(const OperatorSessionSnapshot& snapshot, DNSActivityDecision decision) {
    const auto& events = snapshot.dnsActivityEvents();
    return std::any_of(events.begin(), events.end(), [&](const DNSActivityEvent& e) { return e.decision == decision; });
}

TEST(DaemonSession, APhoneGetsOnlyWhatEachProfilePermitsThroughTheHelperDaemon) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const ConsoleBundle& bundle = machine.bundle;
    const SessionNetwork& network = machine.network;
    const SessionHelperDaemon& daemon = machine.daemon;
    const auto run = [&](std::vector<std::string> arguments) { return drive(bundle, daemon, std::move(arguments)); };
    const auto status = [&] {
        const DriverRun reply = run({"status"});
        return reply.response && reply.response->session ? reply.response->session : std::nullopt;
    };
    const auto runtimeLog = [&](const std::string& id) { return machine.runtimeLog(id); };

    const DriverRun preflight = run({"preflight"});
    ASSERT_TRUE(preflight.response) << preflight.output;
    EXPECT_EQ(preflight.response->outcome, OperatorHelperOutcome::completed);
    ASSERT_TRUE(preflight.response->preflight);
    // The phone on USB behind en5, found through the live stand-ins, is ready.
    EXPECT_EQ(preflight.response->message, "Read-only preflight completed.");
    EXPECT_TRUE(preflight.response->preflight->macReady());
    EXPECT_EQ(preflight.response->preflight->blockingReasons(), std::vector<std::string>{});

    struct Session {
        const char* name;
        std::string profileID;
        std::string document;     // the signed profile's file, or empty for a built-in one
        // A name outside the profile: its answer, and how the gate's log records it.
        std::string otherName;
        std::string otherResponseCode;
        DNSActivityDecision otherDecision;
        bool endsByBindingChange;  // else by STOP_SESSION
    };
    const Session sessions[] = {
        // Any name may be asked; an answer outside the private networks is not passed on.
        {"built-in local networks", "local-network-rfc1918", "", "public.test", "SERVFAIL", DNSActivityDecision::error, false},
        {"signed service allowlist", "service-permitted-web", bundle.signedProfile(permittedServiceProfile()), "refused.test",
         "REFUSED", DNSActivityDecision::refused, true},
    };
    for (const Session& s : sessions) {
        SCOPED_TRACE(s.name);
        std::vector<std::string> start = {"start", s.profileID, "en5"};
        if (!s.document.empty()) start.push_back(s.document);
        const DriverRun started = run(start);
        ASSERT_TRUE(started.response) << started.output;
        ASSERT_EQ(started.response->outcome, OperatorHelperOutcome::accepted) << started.response->message;
        ASSERT_TRUE(started.response->sessionID);
        const std::string id = *started.response->sessionID;
        ASSERT_TRUE(waitFor([&] { auto st = status(); return st && st->dnsGateRunning(); }, 15s)) << runtimeLog(id);

        // DHCP: the gateway is the phone's router and resolver.
        ASSERT_TRUE(network.takeLease(15)) << readFile(bundle.base() + "/udhcpc.log") << runtimeLog(id);
        EXPECT_EQ(network.lease("router"), "192.168.2.1");
        EXPECT_EQ(network.lease("dns"), "192.168.2.1");
        ASSERT_TRUE(waitFor([&] { auto st = status(); return st && st->lifecycle() == Lifecycle::active; })) << runtimeLog(id);

        // The bounded capture, Debian's tcpdump on en5, of the phone's DNS queries to come.
        if (!s.endsByBindingChange) {
            const DriverRun capture = run({"capture", id});
            ASSERT_TRUE(capture.response) << capture.output;
            EXPECT_EQ(capture.response->outcome, OperatorHelperOutcome::accepted) << capture.response->message;
            // tcpdump writes its file once it has opened the interface.
            ASSERT_TRUE(waitFor([&] { return exists(machine.sessionRoot + "/" + id + "/downstream-capture.pcap"); }))
                << capture.output;
        }

        // The permitted name resolves and its address is published; the other is not answered.
        const auto dnsLog = [&] { return machine.dnsLog(id); };
        EXPECT_EQ(network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n") << dnsLog();
        EXPECT_EQ(network.responseCode(s.otherName), s.otherResponseCode) << dnsLog();
        const auto active = status();
        ASSERT_TRUE(active);
        EXPECT_EQ(active->lifecycle(), Lifecycle::active);
        EXPECT_EQ(active->phoneAddress(), std::optional<std::string>(network.lease("ip")));
        EXPECT_EQ(active->allowedServiceAddresses(), std::vector<std::string>{SessionNetwork::permittedServer});
        EXPECT_TRUE(decided(*active, DNSActivityDecision::allowed)) << dnsLog();
        EXPECT_TRUE(decided(*active, s.otherDecision)) << dnsLog();

        // The packet filter, not DNS alone: the other server's address is unreachable directly.
        EXPECT_EQ(network.fetch(SessionNetwork::permittedServer), "permitted\n");
        EXPECT_EQ(network.fetch(SessionNetwork::otherServer), "");

        if (s.endsByBindingChange) {
            // A different device on the interface: the safety stop.
            ASSERT_EQ(shell("ip link set en5 address 02:00:00:00:00:77"), 0);
            // The stop is the answer of the first status read that sees the
            // change: this driver's, or the daemon's own watch a moment before.
            const std::string stopMessage =
                "Selected iPhone USB binding is no longer intact (interface en5 MAC changed (expected 02:00:00:00:00:05, "
                "observed 02:00:00:00:00:77)); emergency isolation and teardown were requested.";
            EXPECT_TRUE(waitFor([&] {
                const DriverRun violated = run({"status"});
                return violated.response && (violated.response->message == stopMessage || !violated.response->session ||
                                             violated.response->session->lifecycle() != Lifecycle::active);
            }));
            EXPECT_TRUE(waitFor([&] {
                return runtimeLog(id).find("terminating the runtime for a safety violation: " + stopMessage) != std::string::npos;
            })) << runtimeLog(id);
        } else {
            const DriverRun stopped = run({"stop", id});
            ASSERT_TRUE(stopped.response) << stopped.output;
            EXPECT_EQ(stopped.response->outcome, OperatorHelperOutcome::completed) << stopped.response->message << runtimeLog(id);
            // The stop ended the capture first; it holds the phone's queries.
            ASSERT_TRUE(stopped.response->session);
            const auto& captured = stopped.response->session->captureMetadata();
            ASSERT_TRUE(captured) << stopped.response->session->captureFailure().value_or("no capture");
            EXPECT_EQ(captured->downstreamInterfaceIdentity, "en5");
            EXPECT_GE(captured->packetCount, 2);
        }
        DriverRun verified;
        ASSERT_TRUE(waitFor([&] {
            verified = run({"verify-recovery", id});
            return verified.response && verified.response->outcome != OperatorHelperOutcome::blocked;
        }, 40s)) << runtimeLog(id);
        EXPECT_EQ(verified.response->outcome, OperatorHelperOutcome::completed) << verified.response->message << runtimeLog(id);
        EXPECT_EQ(verified.response->message, "Recovery verification passed. The VESK controlled path is clear.");
        EXPECT_EQ(network.fetch(SessionNetwork::permittedServer), "");
        EXPECT_FALSE(exists("/etc/pf_tessaline_bootpd.plist"));
        EXPECT_NE(runtimeLog(id).find("VESK runtime: teardown finished"), std::string::npos) << runtimeLog(id);

        // The evidence, read back in blocks, verifies; tar lists it.
        const std::string archive = bundle.base() + "/" + s.profileID + ".tar.gz";
        const DriverRun exported = run({"export", id, archive});
        EXPECT_EQ(exported.status, 0) << exported.output;
        EXPECT_EQ(exported.value("verified"), "yes") << exported.output;
        const std::string listing = shellOutput("tar -tzf " + archive);
        for (const char* member : {"evidence-manifest.json", "profile-receipt.json", "runtime.log", "dns.log", "status"})
            EXPECT_NE(listing.find(member), std::string::npos) << member << " not in:\n" << listing;
    }
}

// The helper as its service unit starts it, where no program it runs may gain
// a privilege by exec (NoNewPrivileges=yes: the helper and everything it
// starts inherit it, as from this test's own process): the phone still gets
// its lease from the session's DHCP service, and the stop is verified.
TEST(DaemonSession, UnderNoNewPrivilegesThePhoneGetsItsLease) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    const std::string id = sessions.startActive("local-network-rfc1918");
    ASSERT_FALSE(id.empty());
    const std::string dhcp = statusValue(machine, id, "dhcp_pid");
    EXPECT_EQ(procStatusField(dhcp, "NoNewPrivs"), "1");
    // As its account, with CAP_NET_ADMIN and CAP_NET_RAW of its own user namespace, and nothing it could take up later.
    const std::string account = shellOutput("{ id -u dnsmasq 2>/dev/null || id -u nobody; } | tr -d '\\n'");
    EXPECT_EQ(procStatusField(dhcp, "Uid"), account + "\t" + account + "\t" + account + "\t" + account);
    for (const char* set : {"CapPrm", "CapEff", "CapBnd"}) EXPECT_EQ(procStatusField(dhcp, set), "0000000000003000") << set;
    EXPECT_EQ(sessions.machine.network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");
    const DriverRun stopped = sessions.run({"stop", id});
    ASSERT_TRUE(stopped.response) << stopped.output;
    EXPECT_EQ(stopped.response->message, "Controlled session stopped and teardown was verified.") << sessions.runtimeLog(id);
}

// A phone whose interface the kernel named by its place on the bus, as a
// Debian workstation names it: preflight offers it to no one and says how it
// gets a name the helper takes; this machine's udev, with the rule Install
// helper lays down, names it en100 as the kernel adds it; and a whole
// session then runs on en100 as on en5.
TEST(DaemonSession, APhoneTheKernelNamedIsNamedByUdevAndRunsASession) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    if (const std::string missing = testing::udevAddUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    const SessionNetwork& network = machine.network;
    const std::string kernelName = "enp0s20f0u2c4i2";
    // The phone's link, up, and the USB tree as the kernel names them.
    ASSERT_EQ(shell("ip link set en5 down && ip link set en5 name " + kernelName + " && ip link set " + kernelName + " up"), 0);
    ASSERT_TRUE(machine.usb.renameInterface("en5", kernelName));
    const DriverRun unnamed = sessions.run({"preflight"});
    ASSERT_TRUE(unnamed.response && unnamed.response->preflight) << unnamed.output;
    EXPECT_FALSE(unnamed.response->preflight->macReady());
    EXPECT_EQ(unnamed.response->preflight->phoneInterfaceCandidates(), std::vector<std::string>{});
    EXPECT_EQ(unnamed.response->preflight->blockingReasons(),
              (std::vector<std::string>{
                  "No usable iPhone USB network interface was detected.",
                  "The iPhone USB network interface enp0s20f0u2c4i2 still has the name Linux gave it, which the helper cannot use; "
                  "the helper's udev rule names it when the iPhone is plugged in. Unplug the iPhone and plug it in again, or run as "
                  "root: udevadm trigger --action=add /sys/class/net/enp0s20f0u2c4i2"}));

    // Plugged in again: the kernel adds the link (down, as a new one is), and udev names it.
    ASSERT_EQ(shell("ip link set " + kernelName + " down"), 0);
    ASSERT_TRUE(testing::linkFixtureInterface(machine.usb, kernelName));
    const testing::UdevAdd added = testing::udevAdd(machine.usb, FixtureUsbTree::phoneInterfaceDevpath(1, kernelName));
    ASSERT_EQ(added.status, 0) << added.output;
    EXPECT_EQ(added.ruleErrors(), "") << added.output;
    ASSERT_EQ(shell("ip link show dev en100 >/dev/null"), 0) << added.output << shellOutput("ip -o link");
    ASSERT_TRUE(machine.usb.renameInterface(kernelName, "en100"));
    ASSERT_EQ(shell("ip link set en100 up"), 0);

    const DriverRun named = sessions.run({"preflight"});
    ASSERT_TRUE(named.response && named.response->preflight) << named.output;
    EXPECT_TRUE(named.response->preflight->macReady());
    EXPECT_EQ(named.response->preflight->phoneInterfaceCandidates(), std::vector<std::string>{"en100"});
    EXPECT_EQ(named.response->preflight->blockingReasons(), std::vector<std::string>{});
    ASSERT_TRUE(named.response->preflight->connectedDevice());
    EXPECT_EQ(named.response->preflight->connectedDevice()->networkInterfaces(), std::vector<std::string>{"en100"});

    const std::string id = sessions.startActive("local-network-rfc1918", {}, "en100");
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(network.lease("router"), "192.168.2.1");
    EXPECT_EQ(network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n") << machine.dnsLog(id);
    EXPECT_EQ(network.responseCode("public.test"), "SERVFAIL") << machine.dnsLog(id);
    EXPECT_EQ(network.fetch(SessionNetwork::permittedServer), "permitted\n");
    EXPECT_EQ(network.fetch(SessionNetwork::otherServer), "");
    const DriverRun stopped = sessions.run({"stop", id});
    ASSERT_TRUE(stopped.response) << stopped.output;
    EXPECT_EQ(stopped.response->message, "Controlled session stopped and teardown was verified.") << sessions.runtimeLog(id);
    sessions.expectClear(id);
}

}  // namespace
}  // namespace vesk
