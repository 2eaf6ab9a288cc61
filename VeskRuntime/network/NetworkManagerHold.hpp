#pragma once
// NetworkManager's hold on the phone's interface. Where NetworkManager runs,
// it takes a new ethernet device, the phone's among them, as a wired
// connection of its own and runs its DHCP client on it; nothing answers
// that client, and when it gives up (after 45 s) NetworkManager takes the
// session's gateway address away. A session therefore has NetworkManager
// leave the interface alone while it runs, as "nmcli device set IF managed
// no" does (until NetworkManager is told otherwise or the device goes; none
// of NetworkManager's own configuration files is changed), and hands it
// back at its end.
//
//   network-manager managed --phone-interface IF
//       "yes" when NetworkManager runs and manages IF, "no" when it runs and
//       leaves IF alone, "none" when it does not run or does not know IF;
//       status 0
//   network-manager set --phone-interface IF --managed yes|no
//       has NetworkManager manage IF again, or leave it alone, and waits
//       until it says it does; status 0, also where NetworkManager does not
//       know IF (nothing holds it) or, for "no", does not run
// When NetworkManager runs but cannot be asked or told (nmcli is missing,
// the system bus does not say whether it runs,
// it does not answer, it refuses, it still says otherwise after the wait),
// a sentence naming NetworkManager and what failed on standard error,
// prefixed "network-manager: ", and status 1; any other command line, a
// usage message and status 2.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "VeskCore/foundations/Result.hpp"
#include "platform/process/ToolRunner.hpp"
#include "VeskRuntime/program-run/ProgramRun.hpp"
#include "VeskRuntime/network/SystemBus.hpp"

namespace vesk::linux_runtime {

// Where NetworkManager is looked for: it runs exactly when the owner of its
// name on the system bus (which the bus's policy gives root alone) is a
// process of root's whose program is the distribution's NetworkManager. No
// system bus, no NetworkManager: it does not run without one. A process of
// any other account, whatever its name, is not NetworkManager.
struct NetworkManagerPresence {
    std::string systemBus = SystemBus::defaultSocket;
    std::string proc = "/proc";
    std::string executable = "/usr/sbin/NetworkManager";
    std::chrono::milliseconds limit{std::chrono::seconds(5)};
};

// Whether NetworkManager runs; the sentence saying why that cannot be told (the bus does not answer).
Result<bool, std::string> networkManagerRuns(const NetworkManagerPresence& presence);
using NetworkManagerRuns = std::function<Result<bool, std::string>()>;

struct NetworkManagerTools {
    // NetworkManager's own command-line client, which its Debian package installs.
    std::string nmcli = "/usr/bin/nmcli";
    // Whether NetworkManager runs, asked before nmcli is: where it does not,
    // nothing holds the phone's interface (and nmcli could not ask it).
    NetworkManagerRuns runs = [] { return networkManagerRuns(NetworkManagerPresence{}); };
    // How long NetworkManager may take to say it did what it was told.
    std::chrono::milliseconds settle{std::chrono::seconds(10)};
    std::chrono::milliseconds poll{100};
};

// The command line through `runner`, and on this machine.
ProgramRun networkManagerHold(const std::vector<std::string>& arguments, ToolRunner& runner, const NetworkManagerTools& tools);
ProgramRun networkManagerHold(const std::vector<std::string>& arguments);

}  // namespace vesk::linux_runtime
