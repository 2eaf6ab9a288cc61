#pragma once
// Test-only: the network a controlled session runs in, made of namespaces
// the test owns. Call it from inside a private namespace (PrivateNamespace.hpp):
// that namespace is the operator's computer. Beside it:
//   the phone     a namespace behind the veth pair en5 <-> phone0, whose DHCP
//                 client (busybox udhcpc) takes an address from the session
//   the upstream  a namespace behind en0 <-> up0 (the computer's default
//                 route), holding the default public resolver's address and
//                 a private one (10.77.0.2) with dnsmasq serving only local
//                 records, and two web servers: 10.77.1.10 (the address
//                 "ppq.apple.com" resolves to) and 10.77.1.20 (the address of
//                 the refused "refused.test"); "public.test" resolves to a
//                 public address, 198.51.100.20, that nothing serves
// Each namespace is held by a sleeping process; all of it ends with the test.

#include <unistd.h>

#include <csignal>
#include <string>

#include "helper/testing/PrivateNamespace.hpp"
#include "helper/testing/SessionTestSupport.hpp"

namespace vesk::testing {

class SessionNetwork {
public:
    static constexpr const char* permittedServer = "10.77.1.10";
    static constexpr const char* otherServer = "10.77.1.20";
    static constexpr const char* phoneMAC = "02:00:00:00:00:05";
    static constexpr const char* privateResolver = "10.77.0.2";

    explicit SessionNetwork(std::string scratch) : scratch_(std::move(scratch)) {}
    ~SessionNetwork() {
        for (const std::string& pid : {phone_, upstream_})
            if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }

    // Builds both namespaces and starts the upstream services; false when a step failed.
    bool build() {
        phone_ = holder();
        upstream_ = holder();
        if (phone_.empty() || upstream_.empty()) return false;
        const std::string web = scratch_ + "/web";
        session::writeFile(scratch_ + "/udhcpc.sh", udhcpcScript(), 0755);
        const std::string steps =
            "set -e; ip link set lo up;"
            "ip link add en5 address " + std::string(phoneMAC) + " type veth peer name phone0;"
            "ip link set phone0 netns " + phone_ + "; ip link set en5 up;"
            "ip link add en0 type veth peer name up0; ip link set up0 netns " + upstream_ + ";"
            "ip address add 10.77.0.1/24 dev en0; ip link set en0 up; ip route add default via 10.77.0.2;" +
            inPhone("ip link set lo up; ip link set phone0 up") + ";" +
            inUpstream("ip link set lo up; ip link set up0 up; ip address add 10.77.0.2/24 dev up0;"
                       "ip address add 1.1.1.1/32 dev lo; ip address add 10.77.1.10/32 dev lo;"
                       "ip address add 10.77.1.20/32 dev lo") + ";"
            "mkdir -p " + web + "/permitted " + web + "/other;"
            "echo permitted > " + web + "/permitted/index.html; echo other > " + web + "/other/index.html;" +
            inUpstream("busybox httpd -p 10.77.1.10:80 -h " + web + "/permitted") + ";" +
            inUpstream("busybox httpd -p 10.77.1.20:80 -h " + web + "/other") + ";" +
            inUpstream("dnsmasq --conf-file=/dev/null --no-resolv --no-hosts --bind-interfaces --listen-address=1.1.1.1 "
                       "--listen-address=10.77.0.2 --user=root --pid-file=" + scratch_ + "/dnsmasq.pid "
                       "--host-record=ppq.apple.com,10.77.1.10 --host-record=refused.test,10.77.1.20 "
                       "--host-record=public.test,198.51.100.20 --local-ttl=60");
        return shell(steps) == 0;
    }

    // `command` run by sh inside the phone's or the upstream's namespace.
    std::string inPhone(const std::string& command) const { return enter(phone_, command); }
    std::string inUpstream(const std::string& command) const { return enter(upstream_, command); }

    // The phone's DHCP client: one lease, or false after `seconds`.
    bool takeLease(int seconds) const {
        return shell(inPhone("udhcpc -i phone0 -f -q -n -t " + std::to_string(seconds) + " -T 1 -s " + scratch_ +
                             "/udhcpc.sh >" + scratch_ + "/udhcpc.log 2>&1")) == 0;
    }
    // What the lease gave: "ip", "router" or "dns".
    std::string lease(const std::string& key) const {
        return shellOutput("sed -n 's/^" + key + "=//p' " + scratch_ + "/lease | head -n 1 | tr -d '\\n'");
    }
    // The answer section's addresses and the response code of one query from the phone.
    std::string resolve(const std::string& name) const {
        return shellOutput(inPhone("dig +time=8 +tries=1 +short @" + lease("dns") + " " + name + " A"));
    }
    std::string responseCode(const std::string& name) const {
        return shellOutput(inPhone("dig +time=8 +tries=1 @" + lease("dns") + " " + name + " A") +
                           " | sed -n 's/.*status: \\([A-Z]*\\).*/\\1/p' | tr -d '\\n'");
    }
    // The page of a web server as the phone sees it; empty when unreachable.
    std::string fetch(const std::string& address) const {
        return shellOutput(inPhone("curl -s -m 5 http://" + address + "/"));
    }

private:
    static std::string enter(const std::string& pid, const std::string& command) {
        return "nsenter -t " + pid + " -n sh -c '" + command + "'";
    }

    // A process alone in a new network namespace, until it is killed; its
    // id once the namespace is there.
    static std::string holder() {
        std::string pid = shellOutput("unshare -n sleep 3600 >/dev/null 2>&1 & echo $!");
        while (!pid.empty() && pid.back() == '\n') pid.pop_back();
        if (pid.empty()) return {};
        const std::string here = shellOutput("readlink /proc/self/ns/net");
        for (int i = 0; i < 200; ++i) {
            const std::string there = shellOutput("readlink /proc/" + pid + "/ns/net");
            if (!there.empty() && there != here) return pid;
            ::usleep(10000);
        }
        return {};
    }

    std::string udhcpcScript() const {
        return "#!/bin/sh\n"
               "case \"$1\" in\n"
               "  bound|renew)\n"
               "    ip address flush dev \"$interface\"\n"
               "    ip address add \"$ip/${mask:-24}\" dev \"$interface\"\n"
               "    for r in $router; do ip route replace default via \"$r\" dev \"$interface\"; break; done\n"
               "    printf 'ip=%s\\nrouter=%s\\ndns=%s\\n' \"$ip\" \"$router\" \"$dns\" > " + scratch_ + "/lease\n"
               "    ;;\n"
               "esac\n"
               "exit 0\n";
    }

    std::string scratch_;
    std::string phone_;
    std::string upstream_;
};

}  // namespace vesk::testing
