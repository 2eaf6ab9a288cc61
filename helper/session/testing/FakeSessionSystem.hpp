#pragma once
// Test-only: the machine a session runs on, as the session runtime's tools
// see it. One stateful fake answers ifconfig, pfctl, pgrep, sysctl,
// ipconfig, ip, host-firewall and network-manager at the tool paths of
// `configuration()`, and tar packs an evidence archive for real; a flush, an ipconfig or a
// sysctl write changes what later runs print. The PF anchor holds rules
// while the file "pf-rules" exists in the state directory, so a runtime
// script under test can set up and leave residue of its own.

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "helper/session/OperatorSessionRuntime.hpp"
#include "helper/preflight/RuntimeNetworkProbe.hpp"
#include "helper/session/SessionProcessReader.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk::testing {

class FakeSessionSystem final : public ToolRunner {
public:
    struct Interface {
        bool exists = true;
        bool running = true;
        bool gateway = true;
        std::string mac = "02:00:00:00:00:05";
    };

    explicit FakeSessionSystem(std::string stateDirectory) : stateDirectory_(std::move(stateDirectory)) {
        interfaces_["en5"] = Interface{};
    }

    SessionRuntimeConfiguration configuration(const std::string& sessionRoot, const std::string& runtimeDirectory) const {
        SessionRuntimeConfiguration c;
        c.sessionRoot = sessionRoot;
        c.runtimeDirectory = runtimeDirectory;
        c.ifconfig = "/fake/sbin/ifconfig";
        c.pfctl = "/fake/sbin/pfctl";
        c.pgrep = "/fake/usr/bin/pgrep";
        c.sysctl = "/fake/usr/sbin/sysctl";
        c.ipconfig = "/fake/usr/sbin/ipconfig";
        c.ip = "/fake/usr/sbin/ip";
        c.hostFirewall = "/fake/usr/libexec/host-firewall";
        c.networkManager = "/fake/usr/libexec/network-manager";
        c.dhcpConfigurationFile = stateDirectory_ + "/pf_tessaline_bootpd.plist";
        c.terminationPollInterval = std::chrono::milliseconds(1);
        return c;
    }

    template <typename Change>
    void change(Change&& changeIt) {
        std::lock_guard lock(mutex_);
        changeIt(*this);
    }

    std::map<std::string, Interface> interfaces_;
    bool pfReadable_ = true;
    std::string allowedTable_;                 // the downstream table's listing
    std::map<std::string, std::string> sysctl_{{"net.inet.ip.forwarding", "0"}, {"net.inet6.ip6.forwarding", "0"}};
    std::vector<pid_t> bootpd_;                // what pgrep finds for the DHCP pattern
    std::vector<pid_t> gates_;                 // and for the gate pattern
    std::map<std::string, std::vector<pid_t>> sessions_;  // "pgrep -s": the members of a session
    std::string links_;                        // what "ip -d -o link show" lists
    std::set<std::int32_t> namespaceIDs_;      // the network namespaces "ip netns list-id" lists
    CommandResult networkManagerResult_{0, ""};  // what every run of network-manager gives
    std::vector<std::string> calls_;

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // The next run of `tool` with `argument` among its arguments waits until
    // it is released, as a slow one would (a listing of a huge table, say);
    // the fake's other runs answer meanwhile.
    void holdNextRun(std::string tool, std::string argument) {
        std::lock_guard lock(holdMutex_);
        held_ = {std::move(tool), std::move(argument)};
    }
    // Whether the held run has begun within `limit`.
    bool runHeld(std::chrono::milliseconds limit) {
        std::unique_lock lock(holdMutex_);
        return holdChanged_.wait_for(lock, limit, [&] { return runWaits_; });
    }
    void releaseRun() {
        std::lock_guard lock(holdMutex_);
        held_.reset();
        runWaits_ = false;
        holdChanged_.notify_all();
    }

    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments) override {
        {
            std::unique_lock hold(holdMutex_);
            if (held_ && executable.substr(executable.rfind('/') + 1) == held_->first &&
                std::find(arguments.begin(), arguments.end(), held_->second) != arguments.end()) {
                held_.reset();
                runWaits_ = true;
                holdChanged_.notify_all();
                holdChanged_.wait(hold, [&] { return !runWaits_; });
            }
        }
        std::lock_guard lock(mutex_);
        std::string call = executable.substr(executable.rfind('/') + 1);
        for (const std::string& argument : arguments) call += " " + argument;
        calls_.push_back(call);
        const std::string tool = executable.substr(executable.rfind('/') + 1);
        if (tool == "ifconfig") return ifconfig(arguments.at(0));
        if (tool == "pfctl") return pfctl(arguments);
        if (tool == "pgrep") return arguments.at(0) == "-s" ? sessionMembers(arguments.at(1)) : pgrep(arguments.at(1));
        if (tool == "sysctl") return sysctlRun(arguments);
        if (tool == "ip") {
            if (arguments.at(0) != "netns") return {0, links_};
            std::string text;
            for (std::int32_t id : namespaceIDs_) text += "nsid " + std::to_string(id) + " \n";
            return {0, text};
        }
        // Another program's firewall holds nothing of the session's.
        if (tool == "host-firewall") return {0, ""};
        if (tool == "network-manager") return networkManagerResult_;
        if (tool == "tar") return PosixToolRunner().run(executable, arguments);
        if (tool == "ipconfig") {
            auto found = interfaces_.find(arguments.at(1));
            if (found == interfaces_.end()) return {1, "no such interface\n"};
            found->second.gateway = false;
            return {0, ""};
        }
        return {-1, "unknown tool"};
    }

private:
    bool pfRules() const {
        struct stat ignored {};
        return ::lstat((stateDirectory_ + "/pf-rules").c_str(), &ignored) == 0;
    }

    CommandResult ifconfig(const std::string& name) {
        auto found = interfaces_.find(name);
        if (found == interfaces_.end() || !found->second.exists)
            return {1, "ifconfig: interface " + name + " does not exist\n"};
        const Interface& i = found->second;
        std::string text = name + ": flags=8863<UP,BROADCAST,SMART," + std::string(i.running ? "RUNNING," : "") +
                           "SIMPLEX,MULTICAST> mtu 1500\n";
        if (!i.mac.empty()) text += "\tether " + i.mac + "\n";
        struct stat ignored {};
        if (i.gateway && ::lstat((stateDirectory_ + "/gateway").c_str(), &ignored) == 0) text += "\tinet 192.168.2.1 netmask 0xffffff00 broadcast 192.168.2.255\n";
        text += std::string("\tstatus: ") + (i.running ? "active" : "inactive") + "\n";
        return {0, text};
    }

    CommandResult pfctl(const std::vector<std::string>& arguments) {
        if (!pfReadable_) return {1, "pfctl: /dev/pf: Permission denied\n"};
        const auto has = [&](const std::string& a) { return std::find(arguments.begin(), arguments.end(), a) != arguments.end(); };
        if (has("-F")) {
            ::unlink((stateDirectory_ + "/pf-rules").c_str());
            allowedTable_.clear();
            return {0, "rules cleared\n"};
        }
        if (has("-sr")) return {0, pfRules() ? "pass quick on en5 all\n" : "No ALTQ support in kernel\n"};
        if (has("-sn")) return {0, pfRules() ? "nat on en0 from 192.168.2.0/24 to any -> (en0)\n" : ""};
        if (has("-T")) {
            const bool anchored = has("-a");
            if (!anchored) return {1, "pfctl: Table does not exist.\n"};
            return {0, allowedTable_};
        }
        if (has("Tables")) return {0, has("-a") && !allowedTable_.empty() ? "vesk_downstream_allowed_v4\n" : ""};
        return {0, ""};
    }

public:
    // Listed processes that have ended (zombies included) are not found.
    static bool alive(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(in, line)) return false;
        const std::size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    }

private:

    CommandResult pgrep(const std::string& pattern) {
        const std::vector<pid_t>& ids = pattern.find("bootpd") != std::string::npos ? bootpd_ : gates_;
        std::string text;
        for (pid_t id : ids)
            if (alive(id)) text += std::to_string(id) + "\n";
        if (text.empty()) return {1, ""};
        return {0, text};
    }

    CommandResult sessionMembers(const std::string& session) {
        std::string text;
        for (pid_t id : sessions_[session])
            if (alive(id)) text += std::to_string(id) + "\n";
        if (text.empty()) return {1, ""};
        return {0, text};
    }

    CommandResult sysctlRun(const std::vector<std::string>& arguments) {
        if (arguments.at(0) == "-n") {
            auto found = sysctl_.find(arguments.at(1));
            if (found == sysctl_.end()) return {1, "unknown oid\n"};
            return {0, found->second + "\n"};
        }
        const std::string& assignment = arguments.at(1);
        const std::size_t equals = assignment.find('=');
        sysctl_[assignment.substr(0, equals)] = assignment.substr(equals + 1);
        return {0, ""};
    }

    std::string stateDirectory_;
    std::mutex mutex_;
    std::mutex holdMutex_;
    std::condition_variable holdChanged_;
    std::optional<std::pair<std::string, std::string>> held_;
    bool runWaits_ = false;
};

// Processes the test declares the session's own; everything else is a look-alike.
class FakeSessionProcessReader final : public SessionProcessReader {
public:
    void own(pid_t pid) {
        std::lock_guard lock(mutex_);
        owned_.insert(pid);
    }
    // An owned process that has ended (a zombie included) is no longer found.
    bool isOwnedSessionProcess(pid_t pid, std::string_view, Owner) override {
        std::lock_guard lock(mutex_);
        return owned_.count(pid) != 0 && FakeSessionSystem::alive(pid);
    }
    // An owned process has the arguments of a session runtime, any other live one those of a sleeper.
    std::vector<std::string> arguments(pid_t pid) override {
        std::lock_guard lock(mutex_);
        if (!FakeSessionSystem::alive(pid)) return {};
        if (owned_.count(pid) == 0) return {"/bin/sleep", "30"};
        return {"/bin/bash", "/proc/self/fd/3", "--operator-session"};
    }
    std::string executable(pid_t pid) override {
        const std::vector<std::string> started = arguments(pid);
        return started.empty() ? std::string() : started.front();
    }

private:
    std::mutex mutex_;
    std::set<pid_t> owned_;
};

class FixedNetworkProbe final : public RuntimeNetworkProbe {
public:
    std::vector<std::string> resolvers;
    std::vector<OperatorLocalRouteBinding> bindings;
    std::optional<std::string> firewallObstacle;
    std::vector<std::string> privateRFC1918Resolvers() override { return resolvers; }
    std::vector<OperatorLocalRouteBinding> privateRFC1918RouteBindings(const std::string&) override { return bindings; }
    std::optional<std::string> hostFirewallObstacle(const std::string&, const std::string&) override { return firewallObstacle; }
};

}  // namespace vesk::testing
