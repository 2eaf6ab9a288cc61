// The executable's command line and start-up, run as a child process. Every
// run names a loopback listen address and a loopback upstream.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>
#include <regex>

#include "dns-gate/testing/FakePfctl.hpp"
#include "dns-gate/testing/FakeUpstream.hpp"
#include "dns-gate/testing/GateUnderTest.hpp"
#include "dns-gate/testing/TemporaryDirectory.hpp"
#include "dns-gate/testing/TestNetwork.hpp"
#include "dns-gate/testing/TestProcess.hpp"

namespace vesk::dnsgate::testing {
namespace {

// Starts the gate executable with chosen command lines and checks what its parent can see: exit
// status, output streams, log lines and the pfctl tables. Runs that must end by themselves go
// through runToEnd, which gathers the results in a Finished. Runs that must keep serving are held
// in a GateUnderTest or a bare TestProcess and polled until they log or answer. The signal tests
// share a fixture holding the upstream and the fake pfctl, because both are needed to build the
// gate's arguments or environment.
struct Finished {
    int status;
    std::string output;
    std::string error;
};

// Waits at most 10 s for the exit. A run that has not ended by then is reported as status -1,
// which matches neither the 0 nor the 1 the tests expect, so a hang shows up as a failed status
// check.
Finished runToEnd(const std::vector<std::string>& arguments) {
    TemporaryDirectory dir;
    std::optional<int> status;
    {
        // The inner block ends this object's life before the two files are read, while dir,
        // declared outside it, keeps them on disk until the result has been built.
        TestProcess gate(VESK_GATE_PATH, arguments, {}, dir.path() + "/out", dir.path() + "/err");
        status = gate.waitForExit(std::chrono::seconds(10));
    }
    return {status.value_or(-1), readWholeFile(dir.path() + "/out"), readWholeFile(dir.path() + "/err")};
}

std::vector<std::string> loopbackArguments(std::vector<std::string> extra) {
    std::vector<std::string> arguments{"--listen-address", "127.0.0.1", "--listen-port", "1",
                                       "--upstream-address", "127.0.0.1", "--upstream-port", "1"};
    // The extra arguments go last on purpose: {"--listen-port"} then leaves the option at the very
    // end with no value after it. Placed in front, it would be followed by "--listen-address" and
    // would not be missing a value.
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

TEST(GateStartup, HelpPrintsTheUsageTextAndExitsZero) {
    // The unknown option after --help must not matter: status 0 and an empty error stream show
    // that help is acted on before --bogus could be reported.
    Finished run = runToEnd(loopbackArguments({"--help", "--bogus"}));
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.error.empty());
    // Pins the length of the usage text, so adding or removing a line there means changing this
    // number too.
    ASSERT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 20);
    // With a start position of 0, rfind can match only at index 0, which makes this a prefix test.
    EXPECT_EQ(run.output.rfind("Usage: vesk-restricted-dns-gate [options]\n", 0), 0u);
    EXPECT_NE(run.output.find("\n  --max-ttl <seconds>       Cap A-record freshness metadata (default: 300)\n"),
              std::string::npos);
}

TEST(GateStartup, FatalErrorsAreOneLineAndStatusOne) {
    // Exists so that the --log case fails for one reason only: the parent "missing" is absent from
    // a directory that is itself present.
    TemporaryDirectory dir;
    struct Case {
        std::vector<std::string> arguments;
        // The bare message; the loop adds the program's prefix and the closing newline.
        std::string error;
    };
    // "Observation" shows that mode names are case-sensitive, and "::1" that a valid IPv6 address
    // is turned down just like a host name.
    const Case cases[] = {
        {{"--mode", "Observation"}, "invalidArgument(\"--mode must be enforcement or observation\")"},
        {{"--listen-port"}, "invalidArgument(\"missing value for --listen-port\")"},
        {{"--frobnicate"}, "invalidArgument(\"unknown argument: --frobnicate\")"},
        {{"--listen-address", "gw.local"}, "invalidArgument(\"IPv4 address required: gw.local\")"},
        {{"--listen-address", "::1"}, "invalidArgument(\"IPv4 address required: ::1\")"},
        {{"--log", dir.path() + "/missing/dns.log"},
         "cannot open log file " + dir.path() + "/missing/dns.log: No such file or directory"},
    };
    for (const Case& c : cases) {
        Finished run = runToEnd(loopbackArguments(c.arguments));
        EXPECT_EQ(run.status, 1) << c.error;
        // Compares the whole stream, so a second line or a missing newline fails as well.
        EXPECT_EQ(run.error, "vesk-restricted-dns-gate: " + c.error + "\n");
        EXPECT_TRUE(run.output.empty());
    }
}

TEST(GateStartup, PortInUseEndsStartUp) {
    const std::string address = uniqueLoopbackAddress();
    const std::uint16_t port = freePort(address);
    // Takes only the TCP port. The UDP port of the same number is left alone, so the expected
    // error has to come from the gate's TCP listener.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    Finished run = runToEnd({"--listen-address", address, "--listen-port", std::to_string(port),
                             "--upstream-address", "127.0.0.1"});
    // Closed only after the run has ended; closing it earlier would free the port while the gate
    // was still starting.
    close(holder);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.error, "vesk-restricted-dns-gate: socketFailure(\"cannot listen on " + address + ":" +
                             std::to_string(port) + "\")\n");
}

TEST(GateStartup, StartLineNamesTheConfiguration) {
    FakePfctl pfctl;
    GateUnderTest gate(pfctl, {"127.0.0.1", "127.0.0.2"}, 5300,
                       {"--policy-id", "session:7", "--pf-anchor", "com.apple/vesk", "--service-table",
                        "b.example=web_b", "--service-table", "a.example=web_a", "--service-table",
                        "b.example=web_a", "--table", "main_t"});
    ASSERT_TRUE(gate.waitUntilServing()) << gate.errorOutput();
    auto lines = gate.logLines();
    ASSERT_EQ(lines.size(), 1u);
    // The service tables are not listed in the order given: web_b, web_a, web_a on the command
    // line come out as web_a,web_a,web_b, and the repeated table is kept.
    EXPECT_EQ(lines[0], "event=start mode=enforcement policy_id=session:7 listen=" + gate.address() + ":" +
                            std::to_string(gate.port()) +
                            " transports=udp,tcp upstream=127.0.0.1,127.0.0.2:5300 table=main_t"
                            " service_tables=web_a,web_a,web_b anchor=com.apple/vesk");
}

TEST(GateStartup, LogFileKeepsEarlierLinesAndWithoutLogLinesGoToStandardError) {
    FakePfctl pfctl;
    {
        // The last argument is the log file's content before the gate starts, which must survive
        // as the first line.
        GateUnderTest gate(pfctl, {"127.0.0.1"}, 5300, {"--mode", "observation"}, "# session dns log\n");
        ASSERT_TRUE(gate.waitUntilServing()) << gate.errorOutput();
        auto lines = gate.logLines();
        ASSERT_EQ(lines.size(), 2u);
        // The seeded line carries no time stamp, and logLines marks such a line with "<bad time>"
        // instead of dropping it.
        EXPECT_EQ(lines[0], "<bad time> # session dns log");
        EXPECT_EQ(lines[1].rfind("event=start mode=observation policy_id=builtin.apple-activation ", 0), 0u);
        // No table, service table or anchor was given, so these are the defaults; an empty service
        // list still prints its key.
        EXPECT_NE(lines[1].find(" table=vesk_downstream_allowed_v4 service_tables= anchor=root"), std::string::npos);
    }
    TemporaryDirectory dir;
    const std::string address = uniqueLoopbackAddress();
    // Started directly, without --log, so that the lines go to standard error. /bin/true accepts
    // whatever arguments it gets and exits 0, which lets the table update at start-up succeed.
    TestProcess gate(VESK_GATE_PATH,
                     {"--listen-address", address, "--listen-port", std::to_string(freePort(address)),
                      "--upstream-address", "127.0.0.1", "--pfctl", "/bin/true"},
                     {}, dir.path() + "/out", dir.path() + "/err");
    EXPECT_TRUE(eventually([&] { return readWholeFile(dir.path() + "/err").find("event=start") != std::string::npos; }));
    // regex_match must cover the whole text and "." does not match a newline, so this also proves
    // that exactly one line was written.
    EXPECT_TRUE(std::regex_match(readWholeFile(dir.path() + "/err"),
                                 std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ event=start mode=enforcement .*\n")));
}

// The gate sets the signal dispositions it depends on, whatever its parent left.
class GateStartupSignals : public ::testing::Test {
protected:
    GateStartupSignals()
        : upstream([](const Message& q, bool) -> std::optional<Message> {
              // Answers with ok.test's record whatever is asked; the tests built on this fixture
              // query no other name.
              return encode(replyTo(q, {TestRecord::a("ok.test", "192.0.2.20", 60)}));
          }) {}

    // As fixture members, the upstream and the fake pfctl outlive the gate, which each test holds
    // as a local.
    FakeUpstream upstream;
    FakePfctl pfctl;
};

TEST_F(GateStartupSignals, StartedWithSIGCHLDIgnoredItStillWaitsForPfctl) {
    // An ignored SIGCHLD is inherited across exec, and children are then reaped by the kernel, so
    // waiting for one yields no exit status. A gate that kept this setting could not tell whether
    // pfctl had succeeded.
    GateUnderTest gate(pfctl, {upstream.address()}, upstream.port(), {"--allow", "ok.test"}, "",
                       LaunchOptions{.ignoredSignals = {SIGCHLD}});
    ASSERT_TRUE(gate.waitUntilServing()) << gate.errorOutput();
    auto reply = udpExchange(gate.address(), gate.port(), query("ok.test"));
    ASSERT_TRUE(reply);
    ASSERT_TRUE(decode(*reply));
    // The log is read only if the check fails: two lines are the start line and this query's,
    // which names the error.
    EXPECT_EQ(decode(*reply)->rcode(), 0) << gate.waitForLogLines(2).back();
    EXPECT_EQ(pfctl.table("vesk_downstream_allowed_v4"), std::vector<std::string>{"192.0.2.20"});
}

TEST_F(GateStartupSignals, LogLinesToAClosedStandardErrorDoNotEndIt) {
    TemporaryDirectory dir;
    const std::string address = uniqueLoopbackAddress();
    const std::uint16_t port = freePort(address);
    // Standard error is a pipe nobody reads, so each log line written there would raise SIGPIPE,
    // which ends a process by default. The error path is empty because there is nothing to
    // collect.
    TestProcess gate(VESK_GATE_PATH,
                     {"--listen-address", address, "--listen-port", std::to_string(port), "--upstream-address",
                      upstream.address(), "--upstream-port", std::to_string(upstream.port()), "--pfctl",
                      FakePfctl::executablePath(), "--allow", "ok.test"},
                     {pfctl.environmentEntry(), "TMPDIR=" + dir.path()}, dir.path() + "/out", "",
                     LaunchOptions{.ignoredSignals = {}, .errorToClosedPipe = true});
    std::optional<Message> reply;
    // With no readable log, readiness is found by asking. The 200 ms limit lets a query sent too
    // early be repeated soon, and a gate that has ended stops the wait at once.
    EXPECT_TRUE(eventually([&] {
        reply = udpExchange(address, port, query("ok.test"), std::chrono::milliseconds(200));
        return reply.has_value() || !gate.running();
    }));
    ASSERT_TRUE(reply) << "the gate ended before answering";
    ASSERT_TRUE(decode(*reply));
    EXPECT_EQ(decode(*reply)->rcode(), 0);
    // An answer alone is not enough: the gate must also survive the log writes made up to this
    // point.
    EXPECT_TRUE(gate.running());
}

}  // namespace
}  // namespace vesk::dnsgate::testing
