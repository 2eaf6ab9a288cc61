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

TEST(LinuxSystemEventSources, PreferencesDirectorySeesWritesRenamesAndDeletions) {
    testing::TemporaryDirectory directory;
    EpollDispatchQueue queue("test.preferences");
    LinuxSystemEventSources sources(directory.path());
    Counter preferences;
    auto source = sources.make(SystemEventKind::preferences);
    ASSERT_TRUE(source->start(queue, preferences.handler()));

    directory.write("com.apple.nat.plist", "<plist/>");
    EXPECT_TRUE(preferences.sawEvent());
    std::this_thread::sleep_for(50ms);
    preferences.events = 0;
    ASSERT_EQ(std::rename(directory.file("com.apple.nat.plist").c_str(), directory.file("moved").c_str()), 0);
    EXPECT_TRUE(preferences.sawEvent());
    ASSERT_EQ(std::remove(directory.file("moved").c_str()), 0);
    EXPECT_TRUE(preferences.sawEvent());

    LinuxSystemEventSources missing(directory.file("absent"));
    EXPECT_FALSE(missing.make(SystemEventKind::preferences)->start(queue, [] {}));
}

// The session root and its session directories, those there at the start and
// those made later: the runtime's status rewrites (an append, a rename onto
// the file) and the gate's appends to its log inside them are seen; other
// files of a session are not.
TEST(LinuxSystemEventSources, SessionFilesFollowEachSessionDirectory) {
    testing::TemporaryDirectory root;
    std::filesystem::create_directory(root.file("vesk-old"));
    EpollDispatchQueue queue("test.sessions");
    LinuxSystemEventSources sources(root.file("preferences"), root.path(), {"status", "dns.log"});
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
    EXPECT_FALSE(LinuxSystemEventSources(root.path(), root.file("absent")).make(SystemEventKind::sessionFiles)->start(queue, [] {}));
    EXPECT_EQ(LinuxSystemEventSources(root.path()).make(SystemEventKind::sessionFiles), nullptr);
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
