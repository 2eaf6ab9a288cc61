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
// it does not answer, it refuses, it still says otherwise after the wait),
// a sentence naming NetworkManager and what failed on standard error,
// prefixed "network-manager: ", and status 1; any other command line, a
// usage message and status 2.

#include <chrono>
#include <string>
#include <vector>

#include "platform/process/ToolRunner.hpp"
#include "tools/linux-standins/StandInRun.hpp"

namespace vesk::standins {

struct NetworkManagerTools {
    // NetworkManager's own command-line client, which its Debian package installs.
    std::string nmcli = "/usr/bin/nmcli";
    // Where NetworkManager's process is looked for when nmcli is missing.
    std::string proc = "/proc";
    // How long NetworkManager may take to say it did what it was told.
    std::chrono::milliseconds settle{std::chrono::seconds(10)};
    std::chrono::milliseconds poll{100};
};

// Whether a process of that name runs, read from `proc`'s process folders.
bool networkManagerRuns(const std::string& proc);

// The command line through `runner`, and on this machine.
StandInRun networkManagerHold(const std::vector<std::string>& arguments, ToolRunner& runner, const NetworkManagerTools& tools);
StandInRun networkManagerHold(const std::vector<std::string>& arguments);

}  // namespace vesk::standins
