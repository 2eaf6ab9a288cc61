// NetworkManager's hold on the phone's interface, from nmcli's recorded
// answers: what the stand-in asks, what it tells, and the sentence that names
// NetworkManager and what failed where it cannot be asked or told.

#include "tools/linux-standins/NetworkManagerHold.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk::standins {
namespace {

using Call = RecordedToolRunner::Call;

// The filesystem a case runs against: a file in nmcli's place and two process trees, one empty and
// one with NetworkManager in it. The four tool sets combine these, so a case picks its situation
// by picking a set. No real nmcli or NetworkManager is needed, since the answers come from the
// recorded runner.
struct Machine {
    testing::TemporaryDirectory directory;
    NetworkManagerTools tools;
    NetworkManagerTools withoutNmcli;
    NetworkManagerTools withoutNmcliButRunning;
    // One that looks once after telling.
    NetworkManagerTools impatient;

    Machine() {
        // The file can be empty because the cases need nmcli only to be present and executable;
        // what it would print comes from each case's results.
        const std::string nmcli = directory.write("nmcli", "");
        ::chmod(nmcli.c_str(), 0755);
        ::mkdir(directory.file("proc").c_str(), 0755);
        ::mkdir(directory.file("running").c_str(), 0755);
        ::mkdir(directory.file("running/812").c_str(), 0755);
        // The folder name is the process id and comm holds the process name with a newline after
        // it, as in the kernel's own /proc.
        directory.write("running/812/comm", "NetworkManager\n");
        ::mkdir(directory.file("running/9").c_str(), 0755);
        directory.write("running/9/comm", "NetworkManagerX\n");
        tools.nmcli = nmcli;
        tools.proc = directory.file("proc");
        // The wait must be long enough for a second look after the first: the case that is told
        // yes and then no depends on it. Both values are small so that the cases stay quick.
        tools.settle = std::chrono::milliseconds(50);
        tools.poll = std::chrono::milliseconds(1);
        // The sets are copied one from another, so tools has to be complete before this line. Each
        // copy then changes a single field, and a case that uses it differs from its source in
        // that respect alone.
        withoutNmcli = tools;
        // Nothing creates this path, which is what makes nmcli missing here.
        withoutNmcli.nmcli = directory.file("absent");
        withoutNmcliButRunning = withoutNmcli;
        withoutNmcliButRunning.proc = directory.file("running");
        impatient = tools;
        // With no time to wait, one look still follows the telling, so the case expects one set
        // and one show, and its message says 0 s.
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
    const std::vector<std::string> handBack = {"set", "--phone-interface", "en5", "--managed", "yes"};
    struct Case {
        const char* name;
        const NetworkManagerTools* tools;
        std::vector<std::string> arguments;
        std::vector<CommandResult> results;
        std::vector<Call> calls;
        int status;
        std::string output;  // standard output for status 0, else standard error
    };
    // The same nmcli failure leads to different ends depending on the command. Status 8, not
    // running, gives "none" when asked and success when told no, but an error when told yes. In
    // "left alone once it says so", the set succeeds, the first show still says yes, and the
    // second says no: three calls, then status 0.
    const Case cases[] = {
        {"it manages the phone's interface", &machine.tools, managed, {{0, "yes\n"}}, {show}, 0, "yes\n"},
        {"it leaves it alone", &machine.tools, managed, {{0, "no\n"}}, {show}, 0, "no\n"},
        {"it does not run", &machine.tools, managed, {{8, "Error: NetworkManager is not running.\n"}}, {show}, 0, "none\n"},
        {"it does not know the device", &machine.tools, managed, {{10, "Error: Device 'en5' not found.\n"}}, {show}, 0, "none\n"},
        {"no nmcli and no NetworkManager", &machine.withoutNmcli, managed, {}, {}, 0, "none\n"},
        {"no nmcli, but NetworkManager runs", &machine.withoutNmcliButRunning, managed, {}, {}, 1,
         "network-manager: NetworkManager runs, but " + machine.withoutNmcli.nmcli +
             ", which asks it about en5 and tells it to leave it alone, is not installed\n"},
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
        // A new runner for each case, so that neither answers nor recorded calls carry over from
        // the one before.
        RecordedToolRunner runner(c.results);
        const StandInRun run = networkManagerHold(c.arguments, runner, *c.tools);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(c.status == 0 ? run.output : run.error, c.output);
        // The whole list is compared, so an extra, missing or reordered call fails even when the
        // status and the text are right.
        EXPECT_EQ(runner.calls(), c.calls);
    }
}

TEST(NetworkManagerHold, RefusesAnyOtherCommandLine) {
    Machine machine;
    // Among these are an option where the interface name belongs, a managed value other than yes
    // or no, and two names in one argument, which the shell would not have split.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"managed"}, {"managed", "--phone-interface"}, {"managed", "--phone-interface", "-h"},
          {"managed", "--phone-interface", "en5", "extra"}, {"set", "--phone-interface", "en5", "--managed", "maybe"},
          {"set", "--phone-interface", "en5"}, {"unmanage", "--phone-interface", "en5"},
          {"managed", "--phone-interface", "en5 en0"}}) {
        RecordedToolRunner runner;
        const StandInRun run = networkManagerHold(arguments, runner, machine.tools);
        EXPECT_EQ(run.status, 2);
        // Only the first usage line is compared, so the lines after it can change without touching
        // this test.
        EXPECT_TRUE(run.error.starts_with("usage: network-manager managed --phone-interface IF\n"));
        // A refused command line must not reach nmcli at all, not even to ask.
        EXPECT_TRUE(runner.calls().empty());
    }
    // The two trees give both answers: one holds process 812 with NetworkManager's name, the other
    // has no process folders.
    EXPECT_TRUE(networkManagerRuns(machine.withoutNmcliButRunning.proc));
    EXPECT_FALSE(networkManagerRuns(machine.tools.proc));
}

}  // namespace
}  // namespace vesk::standins
