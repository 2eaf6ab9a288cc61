// The safety monitoring of the helper as a user installs it, on a Debian
// machine: installed from the console's bundle and started as its socket
// unit starts it, with no option. During a session of the built-in
// local-network profile, which pins the machine's private resolvers and
// routes, a change of the resolver file and a change of a route each stop
// the session by the helper's own watch of the machine, with no request
// asking. And the installed helper is the release helper: it takes none of
// the options of a test machine.

#include <gtest/gtest.h>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "system-tests/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::SessionNetwork;
using testing::shell;

// Why the installed helper's session cannot run here, or empty.
std::string installedSessionUnavailable() {
    if (std::string missing = liveSessionUnavailable(); !missing.empty()) return missing;
    return installedHelperUnavailable();
}

TEST(DaemonSafety, AResolverChangeAndARouteChangeEachStopTheInstalledHelpersSessionByThemselves) {
    if (const std::string missing = installedSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const InstalledSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const LiveSessions sessions(machine);
    const std::string privateResolver = SessionNetwork::privateResolver;

    struct Change {
        const char* name;
        std::string command;  // the change, by the machine's own means
        std::string undo;
        std::string violation;
    };
    const Change changes[] = {
        {"the resolver file names another private resolver", "", "",
         "The Local Network resolver binding changed; emergency isolation and teardown were requested."},
        {"another private network routed", "ip route add 172.16.0.0/12 via " + privateResolver, "ip route del 172.16.0.0/12",
         "The Local Network route binding changed; emergency isolation and teardown were requested."},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        const std::string id = sessions.startActive("local-network-rfc1918");
        ASSERT_FALSE(id.empty()) << readFile(machine.serviceState() + "/" + InstalledSessionMachine::label + ".log");
        EXPECT_EQ(machine.network.resolve("ppq.apple.com"), std::string(SessionNetwork::permittedServer) + "\n");
        EXPECT_EQ(machine.network.fetch(SessionNetwork::permittedServer), "permitted\n");

        if (c.command.empty()) machine.resolver.write("nameserver 10.77.0.3\n");
        else ASSERT_EQ(shell(c.command), 0);
        // Nothing is asked of the helper until its watch has stopped the session.
        const std::string stop = "] VESK Helper: terminating the runtime for a safety violation: " + c.violation + "\n";
        EXPECT_TRUE(waitFor([&] { return sessions.runtimeLog(id).find(stop) != std::string::npos; }, 15s)) << sessions.runtimeLog(id);

        const auto after = sessions.status();
        ASSERT_TRUE(after);
        EXPECT_EQ(after->sessionID(), id);
        EXPECT_NE(after->lifecycle(), OperatorSessionLifecycle::active) << after->detail();
        sessions.expectClear(id);
        EXPECT_EQ(machine.network.fetch(SessionNetwork::permittedServer), "");

        if (c.undo.empty()) machine.resolver.write(SessionMachine::resolverText());
        else ASSERT_EQ(shell(c.undo), 0);
    }
}

// Started by the first connection, the helper runs the installed file as the
// unit's ExecStart line names it, with nothing added; given an option of a
// test machine, it ends before it does anything else.
TEST(DaemonSafety, TheInstalledHelperTakesNoOptionOfATestMachine) {
    if (const std::string missing = installedSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const InstalledSessionMachine machine;
    ASSERT_TRUE(machine.ready());
    const DriverRun reply = drive(machine.bundle, machine.socketPath(), {"status"});
    ASSERT_TRUE(reply.response) << reply.output;
    const std::string helper = readFile(machine.serviceState() + "/" + InstalledSessionMachine::label + ".pid");
    EXPECT_EQ(shellOutput("tr '\\0' ' ' </proc/" + helper.substr(0, helper.find('\n')) + "/cmdline"), machine.helperFile() + " ");

    const std::string base = machine.bundle.base();
    for (const std::string& option : {"--socket=" + base + "/other.sock", "--tool-directory=" + base, "--session-root=" + base,
                                      "--runtime-directory=" + base, "--control-group-parent=" + base}) {
        EXPECT_EQ(shellOutput("timeout 10 " + machine.helperFile() + " '" + option + "' 2>&1; echo status $?"),
                  "com.tessaline.nodus.helper: unknown option " + option + "\nstatus 64\n");
    }
}

}  // namespace
}  // namespace vesk
