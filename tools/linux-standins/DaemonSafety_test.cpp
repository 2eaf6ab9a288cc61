// The helper daemon's safety monitoring on a Debian machine. During a
// session of the built-in local-network profile, which pins the machine's
// private resolvers and routes, a change of the resolver file and a change
// of a route each stop the session by the daemon's own watch of the machine,
// with no request asking. And the daemon as the service manager starts it,
// with no option at all, has its monitoring on, so a START is not refused
// for the want of it.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionNetwork.hpp"
#include "helper/texts/HelperTexts.hpp"
#include "tools/linux-standins/testing/DaemonSession.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::SessionNetwork;
using testing::shell;

TEST(DaemonSafety, AResolverChangeAndARouteChangeEachStopTheSessionByThemselves) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    const LiveSessionMachine machine;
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
        ASSERT_FALSE(id.empty());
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

        if (c.undo.empty()) machine.resolver.write(LiveSessionMachine::resolverText());
        else ASSERT_EQ(shell(c.undo), 0);
    }
}

// The helper started as systemd's socket activation starts it (the socket
// handed over, no option), its state folder in this namespace alone.
TEST(DaemonSafety, TheHelperAsTheServiceManagerStartsItMonitorsTheMachine) {
    if (const std::string missing = liveSessionUnavailable(); !missing.empty()) GTEST_SKIP() << missing;
    if (!exists("/usr/bin/systemd-socket-activate")) GTEST_SKIP() << "systemd-socket-activate is not installed";
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(shell("mount -t tmpfs -o mode=0755 vesk-var /var"), 0);
    const ConsoleBundle bundle;
    const std::string socketPath = bundle.base() + "/helper.sock";
    const std::string daemon = daemonExecutable();
    const char* argv[] = {"/usr/bin/systemd-socket-activate", "-l", socketPath.c_str(), daemon.c_str(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ), 0);
    const auto end = [&] {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    };
    if (!waitFor([&] { return exists(socketPath); })) end();
    ASSERT_TRUE(exists(socketPath));

    const DriverRun started = drive(bundle, socketPath, {"start", "local-network-rfc1918", "en5"});
    end();
    ASSERT_TRUE(started.response) << started.output;
    // This machine has no phone, so preflight refuses; monitoring does not.
    EXPECT_EQ(started.response->outcome, OperatorHelperOutcome::blocked);
    EXPECT_NE(started.response->message, HelperTexts::monitoringUnavailable);
    EXPECT_TRUE(exists("/var/db/vesk-davurero/sessions"));
}

}  // namespace
}  // namespace vesk
