#include "VeskRuntime/packet-filter/nftables/GateTablesProgram.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <vector>

#include "VeskCore/contract/IPv4NetworkChecks.hpp"
#include "VeskRuntime/packet-filter/nftables/GateTableService.hpp"
#include "VeskRuntime/packet-filter/nftables/LibNftables.hpp"
#include "VeskRuntime/packet-filter/nftables/NetlinkSetElements.hpp"
#include "VeskRuntime/packet-filter/nftables/PfctlStandIn.hpp"

namespace vesk::linux_runtime {

namespace {

constexpr const char* programName = "vesk-gate-tables";
// Set by SIGTERM: the service writes what has arrived of the log and ends.
volatile std::sig_atomic_t stopRequested = 0;
constexpr int channelInGate = 3;
// Far beyond any session's sets: what a table size may be at all.
constexpr std::size_t maximumTableSize = 1u << 20;

void say(const std::string& line) {
    const std::string text = "VESK gate tables: " + line + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Keeps CAP_NET_ADMIN (the table updates) and CAP_KILL (ending the gate it
// refuses, which runs under another account) alone, as `account`: every
// other capability leaves the bounding set, the ambient set is emptied and no
// exec can raise anything. The gate's account cannot trace, signal or limit
// this process, whose account and capabilities it lacks.
bool keepOnlyTableUpdates(const std::string& account) {
    const passwd* entry = ::getpwnam(account.c_str());
    if (entry == nullptr) return false;
    const uid_t uid = entry->pw_uid;
    const gid_t gid = entry->pw_gid;
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
    for (unsigned long capability = 0; capability < 64; ++capability) {
        if (capability == CAP_NET_ADMIN || capability == CAP_KILL) continue;
        if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
            if (errno == EINVAL) break;  // past the kernel's last capability
            return false;
        }
    }
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[0].effective = data[0].permitted = (1u << CAP_NET_ADMIN) | (1u << CAP_KILL);
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return false;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    uid_t real = 0, effective = 0, saved = 0;
    return ::getresuid(&real, &effective, &saved) == 0 && real == uid && effective == uid && saved == uid;
}

// In the child: the channel on descriptor 3, the pipe on 1 and 2, then the gate's launch.
[[noreturn]] void startGate(const std::vector<std::string>& command, int channel, int output) {
    if (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0 || ::dup2(channel, channelInGate) < 0)
        ::_exit(127);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO, channelInGate}) ::fcntl(fd, F_SETFD, 0);
    std::vector<char*> argv;
    for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    const std::string text = std::string(programName) + ": cannot start " + command[0] + ": " + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    ::_exit(127);
}

// Keeps only the standard streams and `kept`: what was inherited for the
// gate's sake (its decision log, for one) is the gate's, not this side's.
void closeInheritedExcept(std::initializer_list<int> kept) {
    std::vector<int> open;
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(listing)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd > STDERR_FILENO && fd != ::dirfd(listing)) open.push_back(static_cast<int>(fd));
        }
        ::closedir(listing);
    }
    for (int fd : open)
        if (std::find(kept.begin(), kept.end(), fd) == kept.end()) ::close(fd);
}

}  // namespace

Result<GateTablesOptions, std::string> parseGateTablesArguments(const std::vector<std::string>& arguments) {
    GateTablesOptions options;
    std::size_t i = 0;
    for (; i < arguments.size() && arguments[i] != "--"; ++i) {
        const std::string& option = arguments[i];
        if (option != "--account" && option != "--table" && option != "--table-size" && option != "--network" &&
            option != "--decision-log")
            return fail("unknown argument " + option);
        if (i + 1 >= arguments.size()) return fail("missing value for " + option);
        const std::string& value = arguments[++i];
        if (option == "--account") {
            if (options.account || value.empty()) return fail(std::string("one account, not empty, is needed"));
            options.account = value;
        } else if (option == "--table") {
            if (!isTableName(value)) return fail("not a table name: " + value);
            options.scope.tables.insert(value);
        } else if (option == "--table-size") {
            std::size_t size = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), size);
            if (options.scope.tableSize != 0 || error != std::errc() || end != value.data() + value.size() || size == 0 ||
                size > maximumTableSize || value.front() == '0')
                return fail("one table size, from 1 to " + std::to_string(maximumTableSize) + ", is needed");
            options.scope.tableSize = size;
        } else if (option == "--decision-log") {
            if (options.decisionLog || !value.starts_with("/")) return fail(std::string("one decision log, an absolute path, is needed"));
            options.decisionLog = value;
        } else {
            const auto network = IPv4NetworkChecks::safeCIDRRange(value);
            if (!network) return fail("not a network of a profile: " + value);
            options.scope.networks.push_back(*network);
        }
    }
    if (options.scope.tables.empty()) return fail(std::string("no table to serve"));
    // A root side without a bound would apply whatever a gate asked for.
    if (options.scope.tableSize == 0) return fail(std::string("no table size"));
    if (i + 1 >= arguments.size()) return fail(std::string("no gate to start after --"));
    options.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
    if (!options.command[0].starts_with("/")) return fail("the gate's launch is not an absolute path: " + options.command[0]);
    return options;
}

int runGateTables(int argc, char** argv) {
    auto options = parseGateTablesArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    if (!options) {
        const std::string text = std::string(programName) + ": " + options.error() +
                                 "\nUsage: vesk-gate-tables --account NAME --table NAME [--table NAME]... --table-size N "
                                 "[--network CIDR]... [--decision-log FILE] -- PROGRAM [ARGUMENT]...\n";
        (void)!::write(STDERR_FILENO, text.data(), text.size());
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGCHLD, SIG_DFL);
    int channel[2];
    int output[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        say(std::string("cannot make the gate's channel: ") + std::strerror(errno));
        return 1;
    }
    const pid_t gate = ::fork();
    if (gate < 0) {
        say(std::string("cannot start the gate: ") + std::strerror(errno));
        return 1;
    }
    if (gate == 0) startGate(options->command, channel[1], output[1]);
    ::close(channel[1]);
    ::close(output[1]);
    closeInheritedExcept({channel[0], output[0]});
    const auto endGate = [&] {
        ::kill(gate, SIGKILL);
        ::waitpid(gate, nullptr, 0);
    };
    // Opened once the gate is started, while this side is still root: the
    // gate has never held it, and cannot reach it by its name.
    std::optional<GateDecisionLog> decisionLog;
    if (options->decisionLog) {
        auto opened = GateDecisionLog::open(*options->decisionLog);
        if (!opened) {
            say(opened.error() + "; the gate is ended");
            endGate();
            return 1;
        }
        decisionLog.emplace(std::move(opened).value());
    }
    if (options->account && !keepOnlyTableUpdates(*options->account)) {
        say("cannot give up every privilege but the table updates; the gate is ended");
        endGate();
        return 1;
    }
    // The session's teardown ends this side once the gate has ended, and
    // the gate does not wait for its log lines' answers: told to stop, this
    // side writes the lines that have arrived before it ends. The signal is
    // let in only while the service waits, so that none is missed.
    struct sigaction stop {};
    stop.sa_handler = [](int) { stopRequested = 1; };
    sigemptyset(&stop.sa_mask);
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &terminate, nullptr) != 0 || ::sigaction(SIGTERM, &stop, nullptr) != 0) {
        say(std::string("cannot take the signal to stop: ") + std::strerror(errno) + "; the gate is ended");
        endGate();
        return 1;
    }
    // The gate's address changes go straight to the kernel as one netlink
    // batch each; libnftables keeps whatever else the service asks.
    LibNftables libNftables;
    NetlinkSetElements nftables(libNftables);
    const GateTableServiceEnd end = serveGateTables(channel[0], output[0], STDERR_FILENO, options->scope, nftables, {},
                                                    decisionLog ? &*decisionLog : nullptr, &stopRequested);
    ::close(channel[0]);
    if (end.kind == GateTableServiceEnd::Kind::gateClosed) {
        ::waitpid(gate, nullptr, 0);
        return 0;
    }
    if (end.kind == GateTableServiceEnd::Kind::stopped) {
        endGate();
        return 0;
    }
    const bool refused = end.kind == GateTableServiceEnd::Kind::refused;
    const bool logRefused = end.kind == GateTableServiceEnd::Kind::logRefused;
    say((refused      ? "refused a request of the DNS gate ("
         : logRefused ? "refused a decision log line of the DNS gate ("
                      : "the DNS gate's channel failed (") +
        end.reason + "); no table is changed any more and the gate is ended");
    endGate();
    return refused ? 2 : logRefused ? 3 : 1;
}

}  // namespace vesk::linux_runtime
