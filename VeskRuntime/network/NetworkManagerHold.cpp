#include "VeskRuntime/network/NetworkManagerHold.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "platform/process/PosixToolRunner.hpp"

namespace vesk::linux_runtime {

namespace {

// nmcli's exit statuses: NetworkManager does not run; the device it was
// asked about does not exist (for NetworkManager).
constexpr int notRunning = 8;
constexpr int noSuchDevice = 10;

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    if (line.empty()) line = "no output";
    return line;
}

ProgramRun failed(const std::string& sentence) { return {1, {}, "network-manager: " + sentence + "\n"}; }

enum class Hold { managed, unmanaged, none };

// What NetworkManager says of the device, or the sentence saying why it could not be asked.
Result<Hold, std::string> askHold(ToolRunner& runner, const NetworkManagerTools& tools, const std::string& phone) {
    auto runs = tools.runs();
    if (!runs) return fail("NetworkManager could not be looked for: " + runs.error());
    if (!*runs) return Hold::none;
    if (::access(tools.nmcli.c_str(), X_OK) != 0)
        return fail("NetworkManager runs, but " + tools.nmcli + ", which asks it about " + phone +
                    " and tells it to leave it alone, is not installed");
    const std::vector<std::string> show = {"-g", "GENERAL.NM-MANAGED", "device", "show", phone};
    const CommandResult shown = runner.run(tools.nmcli, show);
    if (shown.status == notRunning || shown.status == noSuchDevice) return Hold::none;
    const std::string answer = shown.output.substr(0, shown.output.find('\n'));
    if (shown.status == 0 && answer == "yes") return Hold::managed;
    if (shown.status == 0 && answer == "no") return Hold::unmanaged;
    return fail("NetworkManager could not be asked whether it manages " + phone + " (nmcli -g GENERAL.NM-MANAGED device show " +
                phone + ": " + firstLine(shown.output) + ")");
}

ProgramRun setHold(ToolRunner& runner, const NetworkManagerTools& tools, const std::string& phone, bool managed) {
    const std::string word = managed ? "yes" : "no";
    const std::string command = "nmcli device set " + phone + " managed " + word;
    // Nothing of NetworkManager runs to hold the device, nor to be told to
    // leave it alone (one that is to take it back is told, and fails if it
    // does not run).
    if (!managed) {
        auto runs = tools.runs();
        if (!runs) return failed("NetworkManager could not be looked for: " + runs.error());
        if (!*runs) return {0, {}, {}};
    }
    if (::access(tools.nmcli.c_str(), X_OK) != 0) {
        if (managed) {
            auto runs = tools.runs();
            if (!runs) return failed("NetworkManager could not be looked for: " + runs.error());
            if (!*runs) return {0, {}, {}};
        }
        return failed((managed ? "NetworkManager could not be told to manage " : "NetworkManager could not be told to leave ") + phone +
                      (managed ? " again" : " alone") + ": " + tools.nmcli + " is not installed");
    }
    const CommandResult set = runner.run(tools.nmcli, {"device", "set", phone, "managed", word});
    if (set.status == noSuchDevice || (!managed && set.status == notRunning)) return {0, {}, {}};
    // Started again, it would keep the device as it was told before it stopped.
    if (set.status == notRunning)
        return failed("NetworkManager does not run, so it could not be told to manage " + phone + " again (" + command + ")");
    if (set.status != 0)
        return failed((managed ? "NetworkManager refused to manage " : "NetworkManager refused to leave ") + phone +
                      (managed ? " again (" : " alone (") + command + ": " + firstLine(set.output) + ")");
    // NetworkManager applies it on its own time: the gateway address goes on
    // only once it says it leaves the device alone.
    const auto deadline = std::chrono::steady_clock::now() + tools.settle;
    while (true) {
        auto hold = askHold(runner, tools, phone);
        if (!hold) return failed(hold.error());
        if (*hold == Hold::none || (*hold == Hold::managed) == managed) return {0, {}, {}};
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(tools.poll);
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(tools.settle).count();
    return failed("NetworkManager still " + std::string(managed ? "leaves " : "manages ") + phone + (managed ? " alone " : " ") +
                  std::to_string(seconds) + " s after " + command);
}

}  // namespace

Result<bool, std::string> networkManagerRuns(const NetworkManagerPresence& presence) {
    auto bus = SystemBus::connect(presence.systemBus, presence.limit);
    if (!bus) {
        if (std::holds_alternative<SystemBus::Absent>(bus.error())) return false;
        return fail(std::get<std::string>(bus.error()));
    }
    VESK_TRY(std::optional<std::string> owner, bus->nameOwner("org.freedesktop.NetworkManager"));
    if (!owner) return false;
    VESK_TRY(std::uint32_t user, bus->connectionUser(*owner));
    if (user != 0) return false;
    VESK_TRY(std::uint32_t process, bus->connectionProcess(*owner));
    // The program it runs, as the kernel resolved it at its start; one
    // replaced by an upgrade since is the same program.
    char target[4096];
    const std::string link = presence.proc + "/" + std::to_string(process) + "/exe";
    const ssize_t length = ::readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0) return false;
    std::string program(target, static_cast<std::size_t>(length));
    if (program.ends_with(" (deleted)")) program.resize(program.size() - 10);
    return program == presence.executable;
}

ProgramRun networkManagerHold(const std::vector<std::string>& arguments, ToolRunner& runner, const NetworkManagerTools& tools) {
    const ProgramRun usage{2, {},
                           "usage: network-manager managed --phone-interface IF\n"
                           "       network-manager set --phone-interface IF --managed yes|no\n"};
    const bool asks = arguments.size() == 3 && arguments[0] == "managed";
    const bool tells = arguments.size() == 5 && arguments[0] == "set" && arguments[3] == "--managed" &&
                       (arguments[4] == "yes" || arguments[4] == "no");
    if ((!asks && !tells) || arguments[1] != "--phone-interface" || !isLinkName(arguments[2])) return usage;
    const std::string& phone = arguments[2];
    if (tells) return setHold(runner, tools, phone, arguments[4] == "yes");
    auto hold = askHold(runner, tools, phone);
    if (!hold) return failed(hold.error());
    return {0, *hold == Hold::managed ? "yes\n" : *hold == Hold::unmanaged ? "no\n" : "none\n", {}};
}

ProgramRun networkManagerHold(const std::vector<std::string>& arguments) {
    PosixToolRunner runner(std::chrono::seconds(20));
    return networkManagerHold(arguments, runner, NetworkManagerTools{});
}

}  // namespace vesk::linux_runtime
