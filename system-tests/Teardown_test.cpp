// What a session leaves behind must be visible to the helper's teardown
// verification through the Linux stand-ins: each residue in turn, on a real
// interface in a private namespace. And the Linux runtime script tears down
// cleanly whenever it is stopped.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "helper/session/OperatorSessionRuntime.hpp"
#include "helper/preflight/testing/NoPrivateNetworkProbe.hpp"
#include "helper/session/ProcSessionProcessReader.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {
namespace {

using namespace testing::session;
using testing::shell;
using testing::shellOutput;

std::string gateExecutable() { return std::string(std::getenv("VESK_BINARY_DIR")) + "/dns-gate/vesk-restricted-dns-gate"; }

// Returns the reason for a skip, naming the first thing found lacking, or an empty string when the
// tests can run.
std::string unavailableTools() {
    for (const char* tool : {"nft", "dnsmasq"})
        if (shell(std::string("command -v ") + tool + " >/dev/null") != 0) return std::string(tool) + " is not installed";
    if (!exists(gateExecutable())) return "the DNS gate is not built";
    return {};
}

// en5 (one end of a veth pair, its peer up so that it runs) and en0.
void makeInterfaces() {
    // The 02 at the start of en5's address marks it as locally administered, so it cannot be one
    // that a manufacturer has assigned.
    ASSERT_EQ(shell("ip link set lo up && ip link add en5 address 02:00:00:00:00:05 type veth peer name en5-peer && "
                    "ip link set en5-peer up && ip link set en5 up && ip link add en0 type veth peer name en0-peer && "
                    "ip link set en0-peer up && ip link set en0 up"),
              0);
}

// The members are declared in the order they depend on each other: the configuration's paths lie
// in the bundle, and the runtime is built from the configuration. Destruction goes the other way,
// so the runtime ends before its files do.
class LinuxTeardown {
public:
    // The paths are filled in before the runtime is built from them. A test that changes one
    // afterwards builds the runtime again, as the second test does for the DHCP file.
    LinuxTeardown() {
        EXPECT_TRUE(sessionAccountsMade());
        bundle.installLinuxRuntime(gateExecutable());
        configuration.sessionRoot = bundle.sessionRoot();
        configuration.runtimeDirectory = bundle.runtimeDirectory();
        configuration.ifconfig = bundle.linuxTools() + "/ifconfig";
        configuration.pfctl = bundle.linuxTools() + "/pfctl";
        configuration.sysctl = bundle.linuxTools() + "/sysctl";
        configuration.ipconfig = bundle.linuxTools() + "/ipconfig";
        configuration.hostFirewall = bundle.linuxTools() + "/host-firewall";
        // The only tool here that is the system's own; the others named above come from the
        // bundle.
        configuration.pgrep = "/usr/bin/pgrep";
        configuration.dhcpConfigurationFile = bundle.state("pf_tessaline_bootpd.plist");
        runtime = std::make_unique<OperatorSessionRuntime>(configuration, std::make_shared<PosixToolRunner>(),
                                                           std::make_shared<NoPrivateNetworkProbe>(),
                                                           std::make_shared<ProcSessionProcessReader>());
    }
    // The result is text for a shell, so the arguments may carry redirections or a following &&,
    // as several callers do.
    std::string pfctl(const std::string& arguments) const { return bundle.linuxTools() + "/pfctl " + arguments; }
    std::string sysctl(const std::string& arguments) const { return bundle.linuxTools() + "/sysctl " + arguments; }
    // A long-running process whose executable, in the root-owned bundle, is
    // named `name`; run as root, or as nobody (a sleep so named) when
    // `unprivileged`. A "holder" is unshare, which holds a namespace.
    std::unique_ptr<ChildProcess> run(const std::string& name, std::vector<std::string> arguments, bool unprivileged = false) const {
        // Two directories, because one name can stand for two programs: bootpd is a copy of
        // dnsmasq when run as root and of sleep when unprivileged, and a copy already there is not
        // written again.
        const std::string directory = bundle.state(unprivileged ? "unprivileged" : "residue");
        fs::create_directories(directory);
        ::chmod(directory.c_str(), 0755);
        const std::string path = directory + "/" + name;
        const std::string program = name == "holder" ? "/usr/bin/unshare" : name == "bootpd" && !unprivileged ? "/usr/sbin/dnsmasq" : "/bin/sleep";
        // A copy and not a symbolic link: the kernel reports the resolved file as a process's
        // executable, so a linked sleep would appear under its own name.
        if (!exists(path)) writeFile(path, readFile(program), 0755);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::string executable = path;
        if (unprivileged) {
            // setpriv changes the account and then executes the program in the same process. The
            // child's PID is therefore that of the named program, and a test can record it as the
            // service's.
            arguments.insert(arguments.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "--", path});
            executable = "/usr/bin/setpriv";
        }
        auto child = ChildProcess::launch({executable, std::move(arguments), {}, null, {}});
        ::close(null);
        return child.ok() ? std::move(child).value() : nullptr;
    }

    ControllerBundle bundle;
    SessionRuntimeConfiguration configuration;
    std::unique_ptr<OperatorSessionRuntime> runtime;
};

// Messages are compared whole, so a case also fails when the verification reports something other
// than the residue just left. The check after each removal shows that the next case starts clean.
TEST(LinuxTeardownVerification, SeesEachResidueInTurn) {
    if (const std::string missing = unavailableTools(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    makeInterfaces();
    LinuxTeardown t;
    // Matches the "0" recorded below as the values before the session. With either switch left on,
    // the verification could not give the clear message the cases start from.
    ASSERT_EQ(shell(t.sysctl("-w net.inet.ip.forwarding=0 >/dev/null && ") + t.sysctl("-w net.inet6.ip6.forwarding=0 >/dev/null")), 0);
    // Holds what all the cases have in common. PIDs and the namespace ID are absent, so a case
    // that needs one adds it to its own copy.
    RuntimeStatus recorded;
    recorded.phoneInterface = "en5";
    recorded.originalIPv4Forwarding = "0";
    recorded.originalIPv6Forwarding = "0";
    const std::string clear = "Teardown completed and product-owned state was verified.";
    const std::string pf = "The VESK PF anchor still contains rules, NAT, or allowed addresses after teardown.";
    const std::string rules = t.bundle.state("rules.conf");
    const std::string addresses = t.bundle.state("addresses");
    writeFile(addresses, "10.77.1.10\n");
    // A DHCP service's own configuration elsewhere: the process alone is the residue.
    fs::create_directories(t.bundle.state("other"));
    const std::string otherConfiguration = t.bundle.state("other/pf_tessaline_bootpd.plist");
    // The file keeps its usual name because the process is looked for by that name on its command
    // line. With port=0 dnsmasq serves no DNS, and user=root keeps it from changing to another
    // account.
    writeFile(otherConfiguration, "port=0\nuser=root\n");

    // Nothing is left behind while the list is built: leave runs when its case's turn comes and
    // returns the matching removal. record is called after leave, since it may read the PID of the
    // process that leave has just started.
    struct Case {
        const char* name;
        std::function<std::function<void()>()> leave;  // leaves the residue, returns its removal
        std::function<void(RuntimeStatus&)> record;
        std::string message;
    };
    // One variable for all the process cases. Their lambdas hold it by reference and read it when
    // they run, so endProcess always acts on the latest process.
    std::unique_ptr<ChildProcess> process;
    // SIGKILL cannot be caught or put off. The wait is needed before the next verification, which
    // could otherwise still find the process.
    const std::function<void()> endProcess = [&] {
        process->signal(SIGKILL);
        process->waitForTermination(5s);
    };
    // Only prepares a command: with a second pair of parentheses it runs at once, and without them
    // it is returned as the removal to run later.
    const auto sh = [](std::string command) { return [command] { ASSERT_EQ(shell(command), 0) << command; }; };
    const std::vector<Case> cases{
        {"a filter rule",
         [&] {
             writeFile(rules, "add table inet vesk\nadd chain inet vesk forward { type filter hook forward priority 0; }\n"
                              "add rule inet vesk forward iifname \"en5\" accept\n");
             sh(t.pfctl("-a com.apple/vesk -f " + rules))();
             return sh(t.pfctl("-a com.apple/vesk -F all >/dev/null 2>&1"));
         },
         {}, pf},
        {"a NAT rule",
         [&] {
             // The case before has emptied the anchor, so this NAT rule is the only residue and a
             // look at filter rules alone would miss it.
             writeFile(rules, "add table inet vesk\nadd chain inet vesk postrouting { type nat hook postrouting priority 100; }\n"
                              "add rule inet vesk postrouting oifname \"en0\" masquerade\n");
             sh(t.pfctl("-a com.apple/vesk -f " + rules))();
             return sh(t.pfctl("-a com.apple/vesk -F all >/dev/null 2>&1"));
         },
         {}, pf},
        {"an allowed address in the table",
         [&] {
             // No rule is loaded here: an address in a table has to count as residue by itself.
             sh(t.pfctl("-a com.apple/vesk -t vesk_downstream_allowed_v4 -T add -f " + addresses + " 2>/dev/null"))();
             return sh(t.pfctl("-a com.apple/vesk -F all >/dev/null 2>&1"));
         },
         {}, pf},
        {"an address in a service table",
         [&] {
             sh(t.pfctl("-a com.apple/vesk -t vesk_srv_t80 -T add -f " + addresses + " 2>/dev/null"))();
             return sh(t.pfctl("-a com.apple/vesk -F all >/dev/null 2>&1"));
         },
         {}, pf},
        {"the gateway address",
         [&] {
             sh("ip address add 192.168.2.1/24 dev en5")();
             return sh("ip address del 192.168.2.1/24 dev en5");
         },
         {}, "The controlled iPhone interface still holds the VESK gateway address."},
        {"a MAC VLAN over the phone's interface",
         [&] {
             sh("ip link add vesk-dhcp0 link en5 type macvlan mode private")();
             return sh("ip link del vesk-dhcp0");
         },
         {}, "Another network link is still over or above the controlled iPhone interface after teardown."},
        {"a master above the phone's interface",
         [&] {
             // The reverse of the case before: there the new link sits on en5, here en5 is a port
             // of the new link. Both lead to the same message.
             sh("ip link add vesk-br0 type bridge && ip link set en5 master vesk-br0")();
             return sh("ip link del vesk-br0");
         },
         {}, "Another network link is still over or above the controlled iPhone interface after teardown."},
        // Named in this namespace as the runtime names the DHCP service's, and held by a process in it.
        {"the DHCP service's network namespace",
         [&] {
             const std::string own = shellOutput("readlink /proc/self/ns/net");
             process = t.run("holder", {"-n", "/bin/sleep", "600"});
             const std::string pid = std::to_string(process->pid());
             // Until unshare has done its work the child is still in the test's own namespace, and
             // naming that one would give the ID to the wrong namespace.
             EXPECT_TRUE(waitFor([&] { return shellOutput("readlink /proc/" + pid + "/ns/net") != own; }));
             sh(t.bundle.linuxTools() + "/vesk-dhcp-namespace name --pid " + pid + " --id 1073741900")();
             // The namespace lives only as long as a process is in it, so ending this one releases
             // it as well.
             return endProcess;
         },
         [&](RuntimeStatus& s) { s.dhcpNamespaceID = 1073741900; },
         "The network namespace of the VESK DHCP service, with its link to the iPhone, is still held after teardown."},
        {"a DHCP process",
         [&] {
             process = t.run("bootpd", {"--keep-in-foreground", "--conf-file=" + otherConfiguration});
             // The pattern is tied to the start of the command line, so the shell that carries it
             // in its own arguments is not matched. Verifying before pgrep can see the process
             // might find nothing.
             EXPECT_TRUE(waitFor([] { return shell("pgrep -f '^/run/.*bootpd.*pf_tessaline_bootpd.plist' >/dev/null") == 0; }));
             return endProcess;
         },
         {}, "An VESK bootpd process is still running after teardown."},
        {"the DHCP configuration file",
         [&] {
             writeFile(t.configuration.dhcpConfigurationFile, "port=0\n");
             return [&] { ::unlink(t.configuration.dhcpConfigurationFile.c_str()); };
         },
         {}, "The VESK DHCP configuration file still exists after teardown."},
        {"the recorded DNS gate",
         [&] {
             process = t.run("vesk-restricted-dns-gate", {"600"});
             return endProcess;
         },
         [&](RuntimeStatus& s) { s.dnsGatePID = process->pid(); },
         "The recorded restricted DNS gate process is still running after teardown."},
        // The services drop root: the ones the session recorded are found whoever they run as.
        {"the recorded DHCP service under its own account",
         [&] {
             process = t.run("bootpd", {"600"}, true);
             return endProcess;
         },
         [&](RuntimeStatus& s) { s.dhcpPID = process->pid(); }, "An VESK bootpd process is still running after teardown."},
        {"the recorded DNS gate under its own account",
         [&] {
             process = t.run("vesk-restricted-dns-gate", {"600"}, true);
             return endProcess;
         },
         [&](RuntimeStatus& s) { s.dnsGatePID = process->pid(); },
         "The recorded restricted DNS gate process is still running after teardown."},
        {"a DNS gate not recorded",
         [&] {
             // The same process as in the recorded case, but its PID is given to nobody, so it has
             // to be found by other means. The message differs accordingly.
             process = t.run("vesk-restricted-dns-gate", {"600"});
             return endProcess;
         },
         {}, "An VESK restricted DNS gate process is still running after teardown."},
        {"IPv4 forwarding",
         [&] {
             sh(t.sysctl("-w net.inet.ip.forwarding=1 >/dev/null"))();
             return sh(t.sysctl("-w net.inet.ip.forwarding=0 >/dev/null"));
         },
         {}, "IPv4 forwarding was not restored to its pre-session value."},
        {"IPv6 forwarding",
         [&] {
             sh(t.sysctl("-w net.inet6.ip6.forwarding=1 >/dev/null"))();
             return sh(t.sysctl("-w net.inet6.ip6.forwarding=0 >/dev/null"));
         },
         {}, "IPv6 forwarding was not restored to its pre-session value."},
    };
    // Shows that the setup itself leaves no residue, so that the messages below come from the
    // cases.
    ASSERT_EQ(t.runtime->verifyRecoveryTeardown(recorded, std::nullopt).second, clear);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<void()> remove = c.leave();
        // A copy for each case, so that a PID recorded in one is not carried into the next.
        RuntimeStatus state = recorded;
        // Calling an empty std::function throws, and cases that record nothing leave it empty.
        if (c.record) c.record(state);
        EXPECT_EQ(t.runtime->verifyRecoveryTeardown(state, std::nullopt).second, c.message);
        remove();
        // Uses the same state as before the removal, so a recorded PID whose process has ended
        // must count as gone.
        EXPECT_EQ(t.runtime->verifyRecoveryTeardown(state, std::nullopt).second, clear);
    }
    // An interface that is gone has nothing left on it.
    ASSERT_EQ(shell("ip link del en5"), 0);
    // The record still names en5, so a missing link has to read as clear and not as an error.
    EXPECT_EQ(t.runtime->verifyRecoveryTeardown(recorded, std::nullopt).second, clear);
}

// No client on the far end of en5 asks for an address, so the session stays at waiting for a lease
// until the test stops it.
TEST(LinuxSessionRuntime, AStopBeforeTheLeaseTearsEverythingDown) {
    if (const std::string missing = unavailableTools(); !missing.empty()) GTEST_SKIP() << missing;
    VESK_IN_PRIVATE_NAMESPACE();
    // This session uses a fixed path for its DHCP file, unlike the test above. A file already
    // there would be mistaken below for the one this session writes.
    ASSERT_TRUE(noOtherSessionsDHCPConfiguration());
    makeInterfaces();
    LinuxTeardown t;
    t.configuration.dhcpConfigurationFile = dhcpConfigurationFile;
    t.runtime = std::make_unique<OperatorSessionRuntime>(t.configuration, std::make_shared<PosixToolRunner>(),
                                                         std::make_shared<NoPrivateNetworkProbe>(),
                                                         std::make_shared<ProcSessionProcessReader>());
    const SessionOperationResult started = t.runtime->start(request(), preflight(), t.bundle.controller(), {});
    ASSERT_EQ(started.outcome, OperatorHelperOutcome::accepted) << started.message;
    const std::string id = started.snapshot->sessionID();
    const std::string directory = t.bundle.sessionRoot() + "/" + id;
    // An accepted start does not mean that the services are up yet. The DHCP file's appearance is
    // the sign that the script has come that far, and the log is shown if it does not within 15 s.
    ASSERT_TRUE(waitFor([&] { return exists(dhcpConfigurationFile); }, 15s)) << readFile(directory + "/runtime.log");
    const SessionStatusResult waiting = t.runtime->status(OperatorInternetSharingState::inactive);
    ASSERT_TRUE(waiting.snapshot);
    EXPECT_EQ(waiting.snapshot->lifecycle(), OperatorSessionLifecycle::awaitingLease);
    // Proves that the session did switch forwarding on, so the 0 read after the stop is a restored
    // value and not one that never changed.
    EXPECT_EQ(shellOutput(t.sysctl("-n net.inet.ip.forwarding")), "1\n");

    // The checks that follow do not wait for anything, so stop must return only once the teardown
    // is finished.
    const SessionOperationResult stopped = t.runtime->stop(id, false);
    EXPECT_EQ(stopped.outcome, OperatorHelperOutcome::completed) << stopped.message << readFile(directory + "/runtime.log");
    ASSERT_TRUE(stopped.snapshot);
    EXPECT_TRUE(stopped.snapshot->teardownVerified());
    EXPECT_EQ(shellOutput(t.sysctl("-n net.inet.ip.forwarding")), "0\n");
    EXPECT_FALSE(exists(dhcpConfigurationFile));
    // The gate and its root side ended as at any stop: neither says it failed.
    EXPECT_EQ(readFile(directory + "/runtime.log").find("VESK gate tables:"), std::string::npos) << readFile(directory + "/runtime.log");
    // The rules it loaded are the ones its anchor file names.
    EXPECT_NE(readFile(directory + "/vesk-anchor.conf").find("add rule inet vesk forward iifname \"en5\" drop"), std::string::npos);
}

}  // namespace
}  // namespace vesk
