#include "platform/events/LinuxSystemEventSources.hpp"

#include <linux/netlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/dispatch/EpollDispatchQueue.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Each test runs in a network namespace of its own, so the links, addresses
// and routes it makes touch nothing of the machine.
class InNetworkNamespace : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "tests need root to make a network namespace"; }
    static void ip(std::vector<std::string> arguments) {
        const CommandResult result = PosixToolRunner().run("/usr/sbin/ip", arguments);
        ASSERT_EQ(result.status, 0) << result.output;
    }
};

struct Counter {
    std::atomic<int> events{0};
    std::function<void()> handler() {
        return [this] { ++events; };
    }
    // Waits (up to 10 s, for a loaded machine) until at least one event has
    // been counted, then resets.
    bool sawEvent() {
        for (int i = 0; i < 1000 && events == 0; ++i) std::this_thread::sleep_for(10ms);
        return events.exchange(0) > 0;
    }
};

TEST_F(InNetworkNamespace, NetlinkSourcesSeeLinkAddressAndRouteChanges) {
    EpollDispatchQueue queue("test.events");
    LinuxSystemEventSources sources;
    Counter state, routes;
    auto stateSource = sources.make(SystemEventKind::networkState);
    auto routeSource = sources.make(SystemEventKind::routes);
    ASSERT_TRUE(stateSource->start(queue, state.handler()));
    ASSERT_TRUE(routeSource->start(queue, routes.handler()));

    ip({"link", "add", "vesk0", "type", "veth", "peer", "name", "vesk1"});
    EXPECT_TRUE(state.sawEvent());
    ip({"link", "set", "vesk0", "up"});
    ip({"link", "set", "vesk1", "up"});
    ip({"addr", "add", "10.77.0.1/24", "dev", "vesk0"});
    EXPECT_TRUE(state.sawEvent());
    routes.events = 0;
    ip({"route", "add", "10.78.0.0/16", "via", "10.77.0.2"});
    EXPECT_TRUE(routes.sawEvent());

    stateSource->cancel();
    routeSource->cancel();
    // Whatever the sources read before they were cancelled may still be on the
    // queue: let it run, then count from nothing.
    std::promise<void> drained;
    queue.async([&] { drained.set_value(); });
    drained.get_future().wait();
    state.events = 0;
    routes.events = 0;
    ip({"route", "del", "10.78.0.0/16"});
    ip({"link", "del", "vesk0"});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(state.events + routes.events, 0);
}

// The network configuration as a machine keeps it, under a folder of the
// test's own: the resolver file in "etc", first a file, then a link to one
// that a resolver service rewrites; one configuration folder present and one
// missing. Each step is seen or not, and the source's own reads of it are not.
TEST(LinuxSystemEventSources, NetworkConfigurationSeesTheResolverFileAndTheFolders) {
    testing::TemporaryDirectory root;
    for (const char* folder : {"etc", "run/resolve", "network", "elsewhere"}) std::filesystem::create_directories(root.file(folder));
    root.write("etc/resolv.conf", "nameserver 10.77.0.2\n");
    EpollDispatchQueue queue("test.configuration");
    LinuxSystemEventSources sources(NetworkConfigurationPaths{root.file("etc/resolv.conf"), {root.file("network"), root.file("absent")}});
    Counter configuration;
    auto source = sources.make(SystemEventKind::preferences);
    ASSERT_TRUE(source->start(queue, configuration.handler()));
    // One change can reach the source in more than one read: the rest of it
    // is let in and dropped before the next step.
    const auto saw = [&] {
        const bool seen = configuration.sawEvent();
        std::this_thread::sleep_for(150ms);
        configuration.events = 0;
        return seen;
    };
    const auto quiet = [&] {
        std::this_thread::sleep_for(200ms);
        return configuration.events.exchange(0) == 0;
    };
    const auto rename = [&](const char* from, const char* to) {
        ASSERT_EQ(std::rename(root.file(from).c_str(), root.file(to).c_str()), 0) << from;
    };

    struct Step {
        const char* name;
        std::function<void()> change;
        bool seen;
    };
    const Step steps[] = {
        {"another file of the resolver's folder", [&] { root.write("etc/hosts", "127.0.0.1 localhost\n"); }, false},
        {"the resolver file read", [&] { std::string line; std::getline(std::ifstream(root.file("etc/resolv.conf")) >> std::ws, line); }, false},
        {"the resolver file written in place", [&] { std::ofstream(root.file("etc/resolv.conf"), std::ios::app) << "search lan\n"; },
         true},
        {"a new resolver file renamed over it",
         [&] {
             root.write("etc/.resolv.conf.new", "nameserver 10.77.0.3\n");
             rename("etc/.resolv.conf.new", "etc/resolv.conf");
         },
         true},
        // Another path to the new file, as a bind mount over it gives.
        {"the new file written through another path to it",
         [&] {
             std::filesystem::create_hard_link(root.file("etc/resolv.conf"), root.file("elsewhere/alias"));
             std::this_thread::sleep_for(200ms);
             configuration.events = 0;
             std::ofstream(root.file("elsewhere/alias"), std::ios::app) << "nameserver 10.77.0.4\n";
         },
         true},
        {"a file of a configuration folder", [&] { root.write("network/interfaces", "auto lo\n"); }, true},
        {"the resolver file replaced by a link to a resolver service's file",
         [&] {
             root.write("run/resolve/stub-resolv.conf", "nameserver 127.0.0.53\n");
             std::filesystem::create_symlink("../run/resolve/stub-resolv.conf", root.file("etc/.link"));
             rename("etc/.link", "etc/resolv.conf");
         },
         true},
        {"the service's file renamed over by the service",
         [&] {
             root.write("run/resolve/.stub.new", "nameserver 127.0.0.54\n");
             rename("run/resolve/.stub.new", "run/resolve/stub-resolv.conf");
         },
         true},
        {"another file of the service's folder", [&] { root.write("run/resolve/resolv.conf", "nameserver 10.0.0.1\n"); }, false},
        {"the service's file written in place",
         [&] { std::ofstream(root.file("run/resolve/stub-resolv.conf"), std::ios::app) << "options edns0\n"; }, true},
        {"the resolver file removed", [&] { std::filesystem::remove(root.file("etc/resolv.conf")); }, true},
        {"the resolver file made again", [&] { root.write("etc/resolv.conf", "nameserver 10.77.0.2\n"); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        if (step.seen) EXPECT_TRUE(saw());
        else EXPECT_TRUE(quiet());
    }
    source->cancel();
    root.write("network/interfaces", "auto lo\nauto en0\n");
    EXPECT_TRUE(quiet());

    // A machine without any of it: the source starts and stays quiet.
    LinuxSystemEventSources nothing(NetworkConfigurationPaths{root.file("absent/resolv.conf"), {root.file("absent")}});
    auto idle = nothing.make(SystemEventKind::preferences);
    ASSERT_TRUE(idle->start(queue, configuration.handler()));
    root.write("etc/resolv.conf", "nameserver 10.77.0.9\n");
    EXPECT_TRUE(quiet());
    idle->cancel();
}

// The packet filter's ruleset, where another service's NAT is configured:
// tables, chains and rules count; the set elements the DNS gate publishes
// all through a session do not.
TEST_F(InNetworkNamespace, NetworkConfigurationSeesRulesetChangesButNotSetElements) {
    testing::TemporaryDirectory root;
    EpollDispatchQueue queue("test.ruleset");
    LinuxSystemEventSources sources(NetworkConfigurationPaths{root.file("resolv.conf"), {}});
    Counter configuration;
    auto source = sources.make(SystemEventKind::preferences);
    ASSERT_TRUE(source->start(queue, configuration.handler()));
    const auto nft = [](const std::string& command) {
        const CommandResult result = PosixToolRunner().run("/usr/sbin/nft", {command});
        ASSERT_EQ(result.status, 0) << command << ": " << result.output;
    };
    const std::vector<std::pair<std::string, bool>> steps = {
        {"add table inet vesk", true},
        {"add set inet vesk allowed { type ipv4_addr; }", false},
        {"add element inet vesk allowed { 10.77.1.10 }", false},
        {"delete element inet vesk allowed { 10.77.1.10 }", false},
        {"add table ip nat", true},
        {"add chain ip nat post { type nat hook postrouting priority 100; }", true},
        {"add rule ip nat post masquerade", true},
        {"flush chain ip nat post", true},
        {"delete table ip nat", true},
    };
    for (const auto& [command, seen] : steps) {
        SCOPED_TRACE(command);
        nft(command);
        if (seen) {
            EXPECT_TRUE(configuration.sawEvent());
        } else {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(configuration.events.exchange(0), 0);
        }
        std::this_thread::sleep_for(50ms);
        configuration.events = 0;
    }
    source->cancel();
}

// The session root and its session directories, those there at the start and
// those made later: the runtime's status rewrites (an append, a rename onto
// the file) and the gate's appends to its log inside them are seen; other
// files of a session are not.
TEST(LinuxSystemEventSources, SessionFilesFollowEachSessionDirectory) {
    testing::TemporaryDirectory root;
    std::filesystem::create_directory(root.file("vesk-old"));
    EpollDispatchQueue queue("test.sessions");
    LinuxSystemEventSources sources(NetworkConfigurationPaths{}, root.path(), {"status", "dns.log"});
    Counter sessions;
    auto source = sources.make(SystemEventKind::sessionFiles);
    ASSERT_TRUE(source->start(queue, sessions.handler()));
    const auto quiet = [&] {
        std::this_thread::sleep_for(200ms);
        return sessions.events.exchange(0) == 0;
    };
    // One change can reach the source in more than one read: the rest of it
    // is let in and dropped before the next step.
    const auto saw = [&] {
        const bool seen = sessions.sawEvent();
        std::this_thread::sleep_for(150ms);
        sessions.events = 0;
        return seen;
    };
    const auto append = [&](std::string_view name, std::string_view line) {
        std::ofstream(root.file(name), std::ios::app) << line;
    };

    append("vesk-old/status", "phase=active\n");
    EXPECT_TRUE(saw());
    std::filesystem::create_directory(root.file("vesk-new"));
    EXPECT_TRUE(saw());
    root.write("vesk-new/.status.tmp", "phase=active\n");
    append("vesk-new/runtime.log", "started\n");
    EXPECT_TRUE(quiet());
    ASSERT_EQ(std::rename(root.file("vesk-new/.status.tmp").c_str(), root.file("vesk-new/status").c_str()), 0);
    EXPECT_TRUE(saw());
    append("vesk-new/dns.log", "allow a.example\n");
    EXPECT_TRUE(saw());
    source->cancel();
    EXPECT_TRUE(quiet());
    append("vesk-new/status", "phase=stopped\n");
    EXPECT_TRUE(quiet());

    // A session directory made behind more events than one read takes is
    // still followed.
    auto later = sources.make(SystemEventKind::sessionFiles);
    ASSERT_TRUE(later->start(queue, sessions.handler()));
    std::promise<void> release;
    queue.async([gate = release.get_future().share()] { gate.wait(); });
    for (int i = 0; i < 200; ++i) {
        append("vesk-old/status", "x\n");
        append("vesk-old/dns.log", "x\n");
    }
    std::filesystem::create_directory(root.file("vesk-late"));
    release.set_value();
    EXPECT_TRUE(saw());
    append("vesk-late/dns.log", "allow b.example\n");
    EXPECT_TRUE(saw());
    later->cancel();

    // A missing root cannot be watched; no root configured makes no source.
    EXPECT_FALSE(LinuxSystemEventSources({}, root.file("absent")).make(SystemEventKind::sessionFiles)->start(queue, [] {}));
    EXPECT_EQ(LinuxSystemEventSources().make(SystemEventKind::sessionFiles), nullptr);
}

std::string uevent(std::string_view header, std::initializer_list<std::string_view> fields) {
    std::string message(header);
    message.push_back('\0');
    for (std::string_view field : fields) {
        message.append(field);
        message.push_back('\0');
    }
    return message;
}

TEST(UsbUevents, OnlyWholeDevicesAddedOrRemovedCount) {
    const std::string devpath = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    struct Case {
        const char* name;
        std::string message;
        bool counts;
    };
    const Case cases[] = {
        {"device added", uevent("add@" + devpath, {"ACTION=add", "DEVPATH=" + devpath, "SUBSYSTEM=usb", "DEVTYPE=usb_device", "PRODUCT=5ac/12a8/1101"}), true},
        {"device removed", uevent("remove@" + devpath, {"ACTION=remove", "SUBSYSTEM=usb", "DEVTYPE=usb_device"}), true},
        {"one interface of a device", uevent("add@" + devpath + "/1-2:1.0", {"ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_interface"}), false},
        {"device changed", uevent("change@" + devpath, {"ACTION=change", "SUBSYSTEM=usb", "DEVTYPE=usb_device"}), false},
        {"another subsystem", uevent("add@/devices/virtual/net/vesk0", {"ACTION=add", "SUBSYSTEM=net", "INTERFACE=vesk0"}), false},
        {"header and action disagree", uevent("change@" + devpath, {"ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_device"}), false},
        {"udev's own re-broadcast", uevent("libudev", {"ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_device"}), false},
        {"no fields", "add@" + devpath, false},
        {"empty", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isUsbDeviceArrivalOrRemoval(byteSpan(c.message)), c.counts) << c.name;
}

TEST_F(InNetworkNamespace, UsbSourceReportsDeviceUeventsOnly) {
    EpollDispatchQueue queue("test.usb");
    LinuxSystemEventSources sources;
    Counter usb;
    auto source = sources.make(SystemEventKind::usbDevices);
    ASSERT_TRUE(source->start(queue, usb.handler()));

    // A uevent sent inside this namespace reaches only listeners in it.
    const int sender = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    ASSERT_GE(sender, 0);
    sockaddr_nl kernelGroup{};
    kernelGroup.nl_family = AF_NETLINK;
    kernelGroup.nl_groups = 1;
    const auto send = [&](const std::string& message) {
        ASSERT_EQ(::sendto(sender, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&kernelGroup),
                           sizeof kernelGroup),
                  static_cast<ssize_t>(message.size()));
    };
    send(uevent("add@/devices/virtual/net/x", {"ACTION=add", "SUBSYSTEM=net"}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(usb.events, 0);
    send(uevent("add@/devices/usb1/1-2", {"ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_device"}));
    EXPECT_TRUE(usb.sawEvent());
    ::close(sender);
}

}  // namespace
}  // namespace vesk
