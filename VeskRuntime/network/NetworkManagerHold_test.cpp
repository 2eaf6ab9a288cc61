// NetworkManager's hold on the phone's interface, from nmcli's recorded
// answers: what the stand-in asks, what it tells, and the sentence that names
// NetworkManager and what failed where it cannot be asked or told.

#include "VeskRuntime/network/NetworkManagerHold.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/testing/LocalUser.hpp"
#include "helper/testing/PrivateNamespace.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk::linux_runtime {
namespace {

using Call = RecordedToolRunner::Call;

// The states of a machine the cases need, as sets of tools that differ in whether nmcli can be
// executed, whether NetworkManager is said to run, and how long a change may take. The paths in
// them lead into `directory`, so a Machine has to outlive every run that uses one of its sets.
struct Machine {
    testing::TemporaryDirectory directory;
    NetworkManagerTools tools;
    // Neither the client nor NetworkManager: nothing holds the interface, so asking gives "none"
    // and telling succeeds without a call.
    NetworkManagerTools withoutNmcli;
    // The same missing client, but NetworkManager is said to run. It may then hold the interface
    // and cannot be asked, so this is a failure and not "none".
    NetworkManagerTools withoutNmcliButRunning;
    // NetworkManager not on the system bus (where none runs, say), nmcli installed.
    NetworkManagerTools notOnTheBus;
    // One that looks once after telling.
    NetworkManagerTools impatient;

    Machine() {
        const std::string nmcli = directory.write("nmcli", "");
        ::chmod(nmcli.c_str(), 0755);
        // Makes a presence check with a fixed answer. The inner function keeps its own copy of
        // `yes`, as it is called long after this one has returned.
        const auto runs = [](bool yes) { return [yes] { return Result<bool, std::string>(yes); }; };
        tools.nmcli = nmcli;
        tools.runs = runs(true);
        // Far below the defaults of 10 s and 100 ms, so a case that has to ask again does so after
        // a millisecond.
        tools.settle = std::chrono::milliseconds(50);
        tools.poll = std::chrono::milliseconds(1);
        // Each variant is a copy taken once the set before it is complete, and then changes only
        // what sets it apart. Moving a copy up would leave it with default values, such as the
        // real /usr/bin/nmcli.
        withoutNmcli = tools;
        withoutNmcli.nmcli = directory.file("absent");
        withoutNmcli.runs = runs(false);
        withoutNmcliButRunning = withoutNmcli;
        withoutNmcliButRunning.runs = runs(true);
        notOnTheBus = tools;
        notOnTheBus.runs = runs(false);
        impatient = tools;
        // The deadline has then passed at the first look at the clock. setHold asks before it
        // looks, so there is still exactly one query after the telling.
        impatient.settle = std::chrono::milliseconds(0);
    }
};

TEST(NetworkManagerHold, AsksAndTellsNetworkManagerThroughNmcli) {
    Machine machine;
    const std::string nmcli = machine.tools.nmcli;
    const Call show{nmcli, {"-g", "GENERAL.NM-MANAGED", "device", "show", "en5"}};
    const auto set = [&](const char* word) { return Call{nmcli, {"device", "set", "en5", "managed", word}}; };
    const std::vector<std::string> managed = {"managed", "--phone-interface", "en5"};
    const std::vector<std::string> leave = {"set", "--phone-interface", "en5", "--managed", "no"};
    // Handing back takes another path than leaving alone: with nmcli at hand, NetworkManager is
    // told without a check first whether it runs, and its status 8 is a failure. Leaving alone
    // checks first, and takes status 8 as success.
    const std::vector<std::string> handBack = {"set", "--phone-interface", "en5", "--managed", "yes"};
    struct Case {
        const char* name;
        // Points into `machine`, which is declared before the cases and so outlives them.
        const NetworkManagerTools* tools;
        std::vector<std::string> arguments;
        std::vector<CommandResult> results;
        std::vector<Call> calls;
        int status;
        std::string output;  // standard output for status 0, else standard error
    };
    // The results answer the calls in order. In "left alone once it says so" the set succeeds, the
    // first query still says "yes", so the loop sleeps and asks again, and "no" ends it: three
    // results, three calls. The impatient set gets "yes" once and gives up, with "0 s" in its
    // message from a wait of 0 ms. Status 10 means in either direction that the device is gone and
    // nothing is left to do. An answer other than yes or no is a failure even with status 0.
    const Case cases[] = {
        {"it manages the phone's interface", &machine.tools, managed, {{0, "yes\n"}}, {show}, 0, "yes\n"},
        {"it leaves it alone", &machine.tools, managed, {{0, "no\n"}}, {show}, 0, "no\n"},
        {"it does not run", &machine.tools, managed, {{8, "Error: NetworkManager is not running.\n"}}, {show}, 0, "none\n"},
        {"it does not know the device", &machine.tools, managed, {{10, "Error: Device 'en5' not found.\n"}}, {show}, 0, "none\n"},
        {"no nmcli and no NetworkManager", &machine.withoutNmcli, managed, {}, {}, 0, "none\n"},
        {"no nmcli, but NetworkManager runs", &machine.withoutNmcliButRunning, managed, {}, {}, 1,
         "network-manager: NetworkManager runs, but " + machine.withoutNmcli.nmcli +
             ", which asks it about en5 and tells it to leave it alone, is not installed\n"},
        {"nmcli, but NetworkManager is not on the system bus", &machine.notOnTheBus, managed, {}, {}, 0, "none\n"},
        {"it does not answer", &machine.tools, managed, {{3, "Error: Timeout expired.\n"}}, {show}, 1,
         "network-manager: NetworkManager could not be asked whether it manages en5 (nmcli -g GENERAL.NM-MANAGED device "
         "show en5: Error: Timeout expired.)\n"},
        {"an answer that is neither", &machine.tools, managed, {{0, "unknown\n"}}, {show}, 1,
         "network-manager: NetworkManager could not be asked whether it manages en5 (nmcli -g GENERAL.NM-MANAGED device "
         "show en5: unknown)\n"},

        {"left alone once it says so", &machine.tools, leave, {{0, ""}, {0, "yes\n"}, {0, "no\n"}}, {set("no"), show, show}, 0, ""},
        {"it refuses", &machine.tools, leave, {{1, "Error: Not authorized to modify the device.\n"}}, {set("no")}, 1,
         "network-manager: NetworkManager refused to leave en5 alone (nmcli device set en5 managed no: Error: Not authorized "
         "to modify the device.)\n"},
        {"it still says it manages it when the wait is over", &machine.impatient, leave, {{0, ""}, {0, "yes\n"}},
         {set("no"), show}, 1, "network-manager: NetworkManager still manages en5 0 s after nmcli device set en5 managed no\n"},
        {"it stopped meanwhile: nothing holds the device", &machine.tools, leave, {{8, "Error: NetworkManager is not running.\n"}},
         {set("no")}, 0, ""},
        {"nmcli, but NetworkManager is not on the system bus: nothing holds the device", &machine.notOnTheBus, leave, {}, {}, 0,
         ""},
        {"no nmcli, but NetworkManager runs: it cannot be told", &machine.withoutNmcliButRunning, leave, {}, {}, 1,
         "network-manager: NetworkManager could not be told to leave en5 alone: " + machine.withoutNmcli.nmcli +
             " is not installed\n"},

        {"handed back", &machine.tools, handBack, {{0, ""}, {0, "yes\n"}}, {set("yes"), show}, 0, ""},
        {"the interface is gone", &machine.tools, handBack, {{10, "Error: Device 'en5' not found.\n"}}, {set("yes")}, 0, ""},
        // Started again, it would keep the device as it was last told.
        {"it does not run: not handed back", &machine.tools, handBack, {{8, "Error: NetworkManager is not running.\n"}},
         {set("yes")}, 1,
         "network-manager: NetworkManager does not run, so it could not be told to manage en5 again (nmcli device set en5 "
         "managed yes)\n"},
        {"nothing of NetworkManager is left", &machine.withoutNmcli, handBack, {}, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedToolRunner runner(c.results);
        const ProgramRun run = networkManagerHold(c.arguments, runner, *c.tools);
        EXPECT_EQ(run.status, c.status);
        // A successful "set" prints nothing, so its cases expect an empty text here.
        EXPECT_EQ(c.status == 0 ? run.output : run.error, c.output);
        EXPECT_EQ(runner.calls(), c.calls);
    }
}

TEST(NetworkManagerHold, RefusesAnyOtherCommandLine) {
    Machine machine;
    // Each line fails on one thing. The first three are too short; "extra" makes four arguments,
    // where only three or five are taken; "maybe" is neither yes nor no; "set" without --managed
    // has the right count for "managed" but the wrong first word. "-h" and "en5 en0" have the
    // right shape and fail as names of a link, which matters because the name becomes an argument
    // of nmcli.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"managed"}, {"managed", "--phone-interface"}, {"managed", "--phone-interface", "-h"},
          {"managed", "--phone-interface", "en5", "extra"}, {"set", "--phone-interface", "en5", "--managed", "maybe"},
          {"set", "--phone-interface", "en5"}, {"unmanage", "--phone-interface", "en5"},
          {"managed", "--phone-interface", "en5 en0"}}) {
        // Has no results to give: the command line is judged before nmcli or NetworkManager is
        // asked anything.
        RecordedToolRunner runner;
        const ProgramRun run = networkManagerHold(arguments, runner, machine.tools);
        EXPECT_EQ(run.status, 2);
        EXPECT_TRUE(run.error.starts_with("usage: network-manager managed --phone-interface IF\n"));
        EXPECT_TRUE(runner.calls().empty());
    }
}

// A forked child of the test, ended (and waited for) with the object.
struct ForkedChild {
    // Stays -1 until something is forked, and is -1 as well after a fork that failed.
    pid_t pid = -1;
    ForkedChild() = default;
    // Two objects with one pid would both end it, the second perhaps hitting a process that has
    // been given the number since.
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;
    ~ForkedChild() {
        // Needed for more than tidiness: kill() takes -1 as every process it may signal and 0 as
        // the caller's own process group, and this runs as root. The guard covers the object that
        // never forked, the failed fork, and the copy inside the child, where the pid is 0.
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// A message bus of the test's own on `socket`, whose policy lets any
// account own any name: the worst a local user could meet (the system
// bus's own lets root alone own NetworkManager's name).
class PrivateBus {
public:
    // Writes the configuration, starts the daemon on it and returns once a connection succeeds or
    // the tries run out. A constructor cannot report failure by a value, so the caller has to
    // check listening() before using the bus.
    PrivateBus(const std::string& directory, const std::string& socket) {
        const std::string configuration = directory + "/bus.conf";
        std::FILE* file = std::fopen(configuration.c_str(), "w");
        if (file == nullptr) return;
        std::fprintf(file,
                     "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                     "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><listen>unix:path=%s</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                     "<allow receive_sender=\"*\"/></policy></busconfig>\n",
                     socket.c_str());
        // Closed before the fork, so that the daemon finds the whole text on disk and the child
        // inherits no unwritten buffer.
        std::fclose(file);
        daemon_.pid = ::fork();
        // With --nofork the daemon keeps this child's pid, so ending the ForkedChild ends the bus
        // itself. If the program cannot be executed, _exit leaves without running the test's own
        // cleanup in the child; the parent then finds nobody listening.
        if (daemon_.pid == 0) {
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--nofork", "--nosyslog", ("--config-file=" + configuration).c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // The daemon needs a moment to make its socket, and until then connecting fails. 500 tries
        // with pauses of 20 ms come to 10 s of waiting at most, besides the time the attempts
        // take. The mode is widened only afterwards, since the socket has to exist first;
        // connecting to it takes write permission, which another account would otherwise lack.
        for (int tries = 0; tries < 500 && !listening_; ++tries) {
            listening_ = SystemBus::connect(socket, std::chrono::seconds(2)).ok();
            if (!listening_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::chmod(socket.c_str(), 0777);
    }
    bool listening() const { return listening_; }

private:
    ForkedChild daemon_;
    bool listening_ = false;
};

// A process of account `uid`, named `name` (as prctl names it), that owns
// NetworkManager's name on the bus at `socket`; ended with the object.
class NameOwner {
public:
    // The child takes on the account, connects, requests the name and reports one character
    // through the pipe; the parent waits for it, so owned() is settled when the constructor
    // returns. The child then sleeps for good with its connection open, because the bus takes a
    // name back when its owner disconnects.
    NameOwner(const std::string& socket, uid_t uid, const char* name) {
        int pipe[2];
        if (::pipe(pipe) != 0) return;
        owner_.pid = ::fork();
        if (owner_.pid == 0) {
            ::close(pipe[0]);
            ::prctl(PR_SET_NAME, name, 0, 0, 0);
            // The group goes first: once the user is no longer root, the process may not change
            // its group. Real, effective and saved ids are all set, so it cannot go back. `uid`
            // serves as the group's number too.
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(1);
            // Connected only after the change of account, since the bus takes the user of a
            // connection from the process that opens it.
            auto bus = SystemBus::connect(socket, std::chrono::seconds(5));
            // Stays '0' when the bus cannot be reached or gives the name to someone else.
            char owned = '0';
            if (bus) {
                // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 is "the primary owner".
                auto reply = bus->askBus("RequestName", {std::string("org.freedesktop.NetworkManager"), std::uint32_t{4}});
                if (reply && reply->firstNumber() == 1u) owned = '1';
            }
            (void)!::write(pipe[1], &owned, 1);
            while (true) ::pause();
        }
        ::close(pipe[1]);
        char owned = '0';
        // The parent has closed its own writing end by now. Otherwise a child that exits before it
        // writes would leave this read waiting forever; as it is, the read returns 0 and the name
        // counts as not owned.
        owned_ = ::read(pipe[0], &owned, 1) == 1 && owned == '1';
        ::close(pipe[0]);
    }
    bool owned() const { return owned_; }

private:
    ForkedChild owner_;
    bool owned_ = false;
};

// The reason to skip, or an empty text when the test can run.
std::string whyNoBusTest() {
    if (::geteuid() != 0) return "needs root, to run processes of other accounts";
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return "dbus-daemon is not installed";
    return {};
}

// NetworkManager is the root owner of its name on the system bus, running
// the distribution's program; nothing else is, whatever its name.
TEST(NetworkManagerHold, NetworkManagerIsTheRootOwnerOfItsNameOnTheSystemBusRunningItsProgram) {
    if (const std::string why = whyNoBusTest(); !why.empty()) GTEST_SKIP() << why;
    // The bus speaks only to accounts it can look up: one of this namespace's own.
    VESK_IN_PRIVATE_NAMESPACE();
    // Made inside the private namespace, so this has to come after the line that enters it.
    const testing::LocalUser user;
    ASSERT_TRUE(user.made());
    testing::TemporaryDirectory directory;
    ::chmod(directory.path().c_str(), 0755);
    // The directory was opened to other accounts just above: the local user's process has to pass
    // through it to reach this socket.
    const std::string socket = directory.file("bus");
    NetworkManagerPresence presence;
    presence.systemBus = socket;
    presence.limit = std::chrono::seconds(5);
    // The children that own the name are forked without executing anything, so their /proc entry
    // leads to this same test program. Naming it as the expected executable makes such a child
    // pass for NetworkManager's program.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

    // A missing socket is an answer, false, and not an error: value() is there only if the check
    // could be made.
    EXPECT_EQ(networkManagerRuns(presence).value(), false) << "no system bus";
    {
        // A socket that nothing listens on, as a bus that ended leaves.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // One byte less than the field holds, so that the zeroed address keeps its final null.
        std::strncpy(address.sun_path, socket.c_str(), sizeof(address.sun_path) - 1);
        // bind() creates the socket's file, and closing the descriptor leaves it behind.
        // Connecting then finds a file but is refused, which has to count as no bus, just like a
        // missing file.
        ASSERT_EQ(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        ::close(stale);
        EXPECT_EQ(networkManagerRuns(presence).value(), false) << "a socket no bus listens on";
        ::unlink(socket.c_str());
    }
    // Declared before the name owners, so it is ended after them.
    const PrivateBus bus(directory.path(), socket);
    ASSERT_TRUE(bus.listening());
    EXPECT_EQ(networkManagerRuns(presence).value(), false) << "nobody owns its name";
    // Each of the first two fails on one condition alone. The local user's process runs the
    // expected program but has the wrong account; the second is root's, but its program is `self`
    // and not /usr/sbin/NetworkManager. Only the third meets both. All three carry the same
    // process name, which therefore decides nothing.
    const struct {
        const char* name;
        uid_t uid;
        std::string program;  // what NetworkManager's program is taken to be
        bool runs;
    } owners[] = {
        {"a local user's process named NetworkManager", user.uid(), self, false},
        {"a process of root's that runs another program", 0, "/usr/sbin/NetworkManager", false},
        {"a process of root's that runs NetworkManager's program", 0, self, true},
    };
    for (const auto& owner : owners) {
        SCOPED_TRACE(owner.name);
        // Ends with each turn. The request does not queue, so the next owner gets the name only if
        // nobody holds it.
        const NameOwner holder(socket, owner.uid, "NetworkManager");
        ASSERT_TRUE(holder.owned());
        presence.executable = owner.program;
        auto runs = networkManagerRuns(presence);
        // Tells a check that failed from one that answered false.
        ASSERT_TRUE(runs.ok()) << runs.error();
        EXPECT_EQ(*runs, owner.runs);
    }
}

// The stand-in as the runtime runs it, on a machine without nmcli: a local
// user's process named NetworkManager, with no system bus and then owning
// NetworkManager's name on one, changes nothing of what it answers.
TEST(NetworkManagerHold, ALocalUsersProcessNamedNetworkManagerChangesNothingOfWhatTheStandInAnswers) {
    if (const std::string why = whyNoBusTest(); !why.empty()) GTEST_SKIP() << why;
    VESK_IN_PRIVATE_NAMESPACE();
    const testing::LocalUser user;
    ASSERT_TRUE(user.made());
    const uid_t localUser = user.uid();
    // This namespace's own /run (no system bus) and, where the machine has one, no nmcli.
    ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
    // A bind mount needs an existing target, hence the check. /dev/null has no execute bit, so the
    // program's test for an executable nmcli fails even for root.
    if (::access("/usr/bin/nmcli", F_OK) == 0) {
        ASSERT_EQ(::mount("/dev/null", "/usr/bin/nmcli", nullptr, MS_BIND, nullptr), 0);
    }
    // The built program itself is run, with its default paths, which is why /run and nmcli had to
    // be changed for this namespace. VESK_BINARY_DIR has to be set.
    const std::string standIn = std::string(std::getenv("VESK_BINARY_DIR")) + "/VeskRuntime/bin/network-manager";
    ASSERT_EQ(::access(standIn.c_str(), X_OK), 0) << standIn;
    // Both answers as one text, each a status, a space and the output.
    const auto answers = [&] {
        PosixToolRunner runner(std::chrono::seconds(30));
        const CommandResult managed = runner.run(standIn, {"managed", "--phone-interface", "en5"});
        const CommandResult leave = runner.run(standIn, {"set", "--phone-interface", "en5", "--managed", "no"});
        return std::to_string(managed.status) + " " + managed.output + std::to_string(leave.status) + " " + leave.output;
    };
    // "managed" gives status 0 and "none"; "set ... no" gives status 0 and prints nothing, so the
    // text ends at the space.
    const std::string nothingHolds = "0 none\n0 ";
    {
        SCOPED_TRACE("no system bus");
        ForkedChild named;
        named.pid = ::fork();
        if (named.pid == 0) {
            ::prctl(PR_SET_NAME, "NetworkManager", 0, 0, 0);
            if (::setresuid(localUser, localUser, localUser) != 0) ::_exit(1);
            while (true) ::pause();
        }
        // Makes sure that a process of that name can be found, without which the answer below
        // would prove nothing.
        ASSERT_TRUE(testing::shell("pgrep -x NetworkManager >/dev/null") == 0);
        EXPECT_EQ(answers(), nothingHolds);
    }
    SCOPED_TRACE("a system bus, NetworkManager's name owned by the local user's process");
    // The fresh tmpfs on /run is empty, so the socket's directory has to be made before the bus
    // can listen there.
    ASSERT_EQ(::mkdir("/run/dbus", 0755), 0);
    const PrivateBus bus("/run", SystemBus::defaultSocket);
    ASSERT_TRUE(bus.listening());
    // The harder case: the bus now does report an owner of the name, and its account is what rules
    // it out.
    const NameOwner holder(SystemBus::defaultSocket, localUser, "NetworkManager");
    ASSERT_TRUE(holder.owned());
    EXPECT_EQ(answers(), nothingHolds);
}

// Where nmcli is installed but no system bus runs, NetworkManager cannot
// run: nmcli's "Could not create NMClient object" is not asked for, and
// neither the hold nor the observation of sharing is blocked by it.
TEST(NetworkManagerHold, WhereNoSystemBusRunsAnInstalledNmcliIsNotAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    VESK_IN_PRIVATE_NAMESPACE();
    ASSERT_EQ(::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0);
    // Has to succeed before anything is written below /usr/bin. It gives an empty text on success.
    ASSERT_EQ(testing::ownCopyOf("/usr/bin"), "");
    // Exit status 1 is neither of the two that askHold reads as "none" (8 and 10), so asking this
    // client would end in a failure. The "none" expected below thus shows that it was not asked.
    const std::string nmcli =
        "#!/bin/sh\necho 'Error: Could not create NMClient object: Could not connect: No such file or directory.'\nexit 1\n";
    std::FILE* file = std::fopen("/usr/bin/nmcli", "w");
    ASSERT_NE(file, nullptr);
    std::fputs(nmcli.c_str(), file);
    // Closed before anything runs: the text has to be written out, and a file still open for
    // writing cannot be executed.
    std::fclose(file);
    // Without the execute bit nmcli would count as not installed, which is another case than the
    // one meant here.
    ASSERT_EQ(::chmod("/usr/bin/nmcli", 0755), 0);
    const std::string bin = std::string(std::getenv("VESK_BINARY_DIR")) + "/VeskRuntime/bin/";
    PosixToolRunner runner(std::chrono::seconds(30));
    const CommandResult managed = runner.run(bin + "network-manager", {"managed", "--phone-interface", "en5"});
    EXPECT_EQ(managed.status, 0) << managed.output;
    EXPECT_EQ(managed.output, "none\n");
    // The other program that consults NetworkManager has to come to the same view: sharing is off,
    // with status 0 and not a failure.
    const CommandResult sharing = runner.run(bin + "internet-sharing", {});
    EXPECT_EQ(sharing.status, 0) << sharing.output;
    EXPECT_EQ(sharing.output, "{\n    Enabled = 0;\n}\n");
}

}  // namespace
}  // namespace vesk::linux_runtime
