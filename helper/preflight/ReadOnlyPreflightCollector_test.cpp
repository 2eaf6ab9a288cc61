/*
 * Runs the preflight collector against prepared tool answers and the identity enricher against
 * real shell scripts, so that no attached phone is needed. In the first half a test queues the
 * answers in the order the collector asks for them, collects once, then checks the snapshot and
 * often the exact list of calls. An answer carries no tool name, so a queue one entry short or
 * long shifts the later answers to other tools. In the second half, scripts in a temporary folder
 * log their runs, and a clock moved by hand decides when cached answers expire.
 */
#include "helper/preflight/ReadOnlyPreflightCollector.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "VeskCore/contract/IOSHardwareReferenceCatalog.hpp"
#include "VeskCore/contract/IOSUSBDeviceInventory.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/testing/PreflightFixtures.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk {
namespace {

using testing::fixture;
using Call = RecordedToolRunner::Call;

// The registry fixtures must carry these two identifiers in exactly this spelling. In the fixture
// with both devices the iPad comes first, which the tests on choosing a device rely on.
const std::string iPhoneUDID = "00008030-001A2B3C4D5E6F70";
const std::string iPadUDID = "00008027-000C11D23E45F600";

// A collector without a bundle over recorded tool outputs; Internet Sharing
// is off unless a test says otherwise.
struct Preflight {
    // Members are initialized in the order of declaration: the paths need the directory, and the
    // collector needs the tools and the paths. Moving the collector up would hand it members that
    // do not exist yet.
    testing::TemporaryDirectory directory;
    std::shared_ptr<RecordedToolRunner> tools = std::make_shared<RecordedToolRunner>();
    // Puts xcrun inside the test's own temporary directory, so an Xcode installed on the machine
    // running the tests has no influence. The other paths keep their defaults, and the expected
    // calls are built from this same object.
    PreflightToolPaths paths = [this] {
        PreflightToolPaths p;
        p.xcrun = directory.file("no-xcrun");
        return p;
    }();
    ReadOnlyPreflightCollector collector{std::nullopt, tools, paths};

    // A collection whose Internet Sharing stand-in answers `sharing`, the
    // host firewall stand-in (for a candidate interface, with a default
    // route) `firewall`, and NetworkManager's stand-in, the last tool it runs
    // (for a candidate interface), `networkManager`.
    OperatorPreflightSnapshot collect(CommandResult sharing = {0, fixture("internet-sharing-off.txt")}, CommandResult firewall = {0, ""},
                                      CommandResult networkManager = {0, "none\n"}) {
        // These three go to the end of the queue, so the tests record the answers for ifconfig
        // before calling this. An answer not asked for stays behind or moves on: with a candidate
        // but no default route the firewall is skipped, NetworkManager gets the firewall's empty
        // answer, and one answer is left over.
        tools->record(std::move(sharing));
        tools->record(std::move(firewall));
        tools->record(std::move(networkManager));
        return collector.collect();
    }

    // Queues the exit status together with the fixture's text, so a test can pair a good output
    // with a failing status, as the case of ifconfig failing for en5 does.
    void record(std::int32_t status, const std::string& fixtureName) { tools->record({status, fixture(fixtureName)}); }
    void recordText(std::int32_t status, std::string text) { tools->record({status, std::move(text)}); }
    // route, networksetup, ioreg: the three tools every collection runs first.
    void recordBasics(bool defaultRoute, const std::string& registry) {
        // Without a default route the status is 1 as well as the text being different, so the
        // collector sees a failed run and not merely an output without an interface.
        record(defaultRoute ? 0 : 1, defaultRoute ? "route-default-en0.txt" : "route-no-default.txt");
        record(0, "networksetup-hardwareports.txt");
        record(0, registry);
    }
    Call call(const std::string& executable, std::vector<std::string> arguments) const { return {executable, std::move(arguments)}; }
    // The order must stay that of recordBasics, since the first call takes the first answer, the
    // second call the second, and so on.
    std::vector<Call> basicCalls() const {
        return {call(paths.route, {"-n", "get", "default"}), call(paths.networksetup, {"-listallhardwareports"}),
                call(paths.ioreg, {"-a", "-l", "-w0", "-p", "IOService"})};
    }
};

// The full sequence for a Mac that is ready: the three basic tools, the interface list, one look
// at en5, then Internet Sharing, the firewall and NetworkManager. The last two depend on what came
// before, because en5 and en0 in their arguments are taken from the earlier answers.
TEST(ReadOnlyPreflightCollector, AMacWithAnActiveTetheredIPhoneIsReady) {
    Preflight p;
    p.recordBasics(true, "ioreg-one-iphone.xml");
    p.record(0, "ifconfig-list.txt");
    p.record(0, "ifconfig-en5-active.txt");

    const OperatorPreflightSnapshot snapshot = p.collect();
    EXPECT_TRUE(snapshot.macReady());
    EXPECT_EQ(snapshot.defaultRouteInterface(), "en0");
    EXPECT_EQ(snapshot.phoneInterfaceCandidates(), std::vector<std::string>{"en5"});
    EXPECT_TRUE(snapshot.connectedIPhoneDetected());
    ASSERT_TRUE(snapshot.connectedDevice());
    EXPECT_EQ(snapshot.connectedDevice()->udid(), iPhoneUDID);
    EXPECT_EQ(snapshot.connectedDevices().size(), 1u);
    EXPECT_EQ(snapshot.internetSharingState(), OperatorInternetSharingState::inactive);
    EXPECT_FALSE(snapshot.internetSharingActive());
    EXPECT_TRUE(snapshot.blockingReasons().empty());

    // Compares the whole list, so an extra run, a missing one or a changed order fails the test
    // even when the snapshot comes out the same.
    std::vector<Call> expected = p.basicCalls();
    expected.push_back(p.call(p.paths.ifconfig, {"-l"}));
    expected.push_back(p.call(p.paths.ifconfig, {"en5"}));
    expected.push_back(p.call(p.paths.internetSharing, {}));
    expected.push_back(p.call(p.paths.hostFirewall, {"check", "--phone-interface", "en5", "--upstream-interface", "en0"}));
    expected.push_back(p.call(p.paths.networkManager, {"managed", "--phone-interface", "en5"}));
    EXPECT_EQ(p.tools->calls(), expected);
    // Nothing left over means that each queued answer was read, including those for the firewall
    // and NetworkManager.
    EXPECT_EQ(p.tools->remaining(), 0u);
}

// What would drop the phone's traffic comes after the device's reasons, as
// the host firewall stand-in words it; what shares is named after the
// sentence for Internet Sharing.
TEST(ReadOnlyPreflightCollector, TheHostFirewallAndWhatSharesAreNamed) {
    const std::string ufw =
        "The host firewall (ufw) drops the phone's traffic forwarded between en5 and en0: iptables table filter (nftables table ip "
        "filter), chain FORWARD, its policy drop. Allow it: ufw route allow in on en5 out on en0 from 192.168.2.0/24.";
    // The NetworkManager answer comes last and has a default, so a row names it only when that
    // answer matters. "none" and "no" both leave Start unblocked.
    struct Case {
        const char* name;
        CommandResult sharing;
        CommandResult firewall;
        std::vector<std::string> reasons;
        CommandResult networkManager = {0, "none\n"};
    };
    const Case cases[] = {
        {"a forward drop", {0, fixture("internet-sharing-off.txt")},
         {0, "blocked: " + ufw + "\npassage: iptables table filter, chain DOCKER-USER\n"}, {ufw}},
        {"a firewall that cannot be read", {0, fixture("internet-sharing-off.txt")},
         {1, "host-firewall: the packet filter's ruleset cannot be listed: Error: Operation not permitted\n"},
         {"The host firewall could not be read (the packet filter's ruleset cannot be listed: Error: Operation not permitted); "
          "Start remains blocked."}},
        {"Docker's forward drop, which the session's rules pass", {0, fixture("internet-sharing-off.txt")},
         {0, "passage: iptables table filter, chain DOCKER-USER\n"}, {}},
        {"NAT and a shared connection", {0, fixture("internet-sharing-nat.txt")}, {0, ""},
         {"macOS Internet Sharing is active. Shared by: nftables table ip nat, chain POSTROUTING: masquerade; NetworkManager "
          "connection 2b7e1f3a-0c1d-4e5f-8a9b-1c2d3e4f5a6b: shared."}},
        // NetworkManager runs where it cannot be told to leave the phone's interface alone: before Start, not after.
        {"NetworkManager without nmcli", {0, fixture("internet-sharing-off.txt")}, {0, ""},
         {"NetworkManager cannot be kept off the iPhone interface for the session (NetworkManager runs, but /usr/bin/nmcli, "
          "which asks it about en5 and tells it to leave it alone, is not installed); Start remains blocked."},
         {1, "network-manager: NetworkManager runs, but /usr/bin/nmcli, which asks it about en5 and tells it to leave it alone, is "
             "not installed\n"}},
        {"NetworkManager leaves it alone already", {0, fixture("internet-sharing-off.txt")}, {0, ""}, {}, {0, "no\n"}},
    };
    for (const Case& c : cases) {
        // Each case gets its own queue and collector, so an answer one case leaves unread cannot
        // be served to the next.
        Preflight p;
        p.recordBasics(true, "ioreg-one-iphone.xml");
        p.record(0, "ifconfig-list.txt");
        p.record(0, "ifconfig-en5-active.txt");
        const OperatorPreflightSnapshot snapshot = p.collect(c.sharing, c.firewall, c.networkManager);
        EXPECT_EQ(snapshot.blockingReasons(), c.reasons) << c.name;
        // Readiness has to agree with the list of reasons: ready exactly when the list is empty.
        EXPECT_EQ(snapshot.macReady(), c.reasons.empty()) << c.name;
    }
}

// All three kinds of obstacle at once, to fix the order in which they are listed. A missing device
// brings its own sentence and not the one about an unusable interface as well, so the operator
// reads three reasons and not four.
TEST(ReadOnlyPreflightCollector, BlockingReasonsComeInRouteSharingDeviceOrder) {
    Preflight p;
    p.recordBasics(false, "ioreg-no-apple-device.xml");

    const OperatorPreflightSnapshot snapshot = p.collect({0, fixture("internet-sharing-nat.txt")});
    EXPECT_EQ(snapshot.blockingReasons(),
              (std::vector<std::string>{"No default upstream route is available.",
                                        "macOS Internet Sharing is active. Shared by: nftables table ip nat, chain POSTROUTING: "
                                        "masquerade; NetworkManager connection 2b7e1f3a-0c1d-4e5f-8a9b-1c2d3e4f5a6b: shared.",
                                        "No iPhone USB device was detected."}));
    EXPECT_FALSE(snapshot.macReady());
    EXPECT_FALSE(snapshot.connectedIPhoneDetected());
    EXPECT_FALSE(snapshot.connectedDevice());
    EXPECT_TRUE(snapshot.phoneInterfaceCandidates().empty());
    EXPECT_TRUE(snapshot.internetSharingActive());
    // Without a device no ifconfig runs, although networksetup lists an iPhone port.
    for (const Call& call : p.tools->calls()) EXPECT_NE(call.executable, p.paths.ifconfig);
}

// Shows that a device is still reported when its interface cannot be used. The connected device is
// the one that owns a candidate interface, and the first in the registry when none does: with the
// same two devices the iPhone is chosen while en5 is active, and the iPad when it is not.
TEST(ReadOnlyPreflightCollector, SnapshotsOfPartlyReadyMacs) {
    struct Case {
        std::string name;
        bool defaultRoute;
        std::string registry;
        // Answers for ifconfig alone, in call order, starting with the interface list. The number
        // of entries must equal the number of ifconfig runs, or ifconfig would read the answer
        // meant for Internet Sharing.
        std::vector<std::pair<std::int32_t, std::string>> afterBasics;  // status, fixture
        std::vector<std::string> expectedReasons;
        std::vector<std::string> expectedCandidates;
        std::optional<std::string> expectedDevice;
    };
    const std::string noUsable = "No usable iPhone USB network interface was detected.";
    // The rows for names that Linux gave or a shell would misread record the interface list only:
    // such an interface is turned down by its name, without a further ifconfig run to look at it.
    const std::vector<Case> cases = {
        {"tethering interface down", true, "ioreg-one-iphone.xml",
         {{0, "ifconfig-list.txt"}, {0, "ifconfig-inactive.txt"}}, {noUsable}, {}, iPhoneUDID},
        {"ifconfig fails for the interface", true, "ioreg-one-iphone.xml",
         {{0, "ifconfig-list.txt"}, {1, "ifconfig-en5-active.txt"}}, {noUsable}, {}, iPhoneUDID},
        {"everything but a default route", false, "ioreg-one-iphone.xml",
         {{0, "ifconfig-list.txt"}, {0, "ifconfig-en5-active.txt"}}, {"No default upstream route is available."}, {"en5"},
         iPhoneUDID},
        {"only the second device owns a candidate", true, "ioreg-ipad-then-iphone.xml",
         {{0, "ifconfig-list.txt"}, {0, "ifconfig-en5-active.txt"}}, {}, {"en5"}, iPhoneUDID},
        // The phone's interface as Linux names it: offered to no one, and
        // the operator told how it gets its name.
        {"tethering interface named by Linux", true, "ioreg-iphone-linux-named.xml", {{0, "ifconfig-list.txt"}},
         {noUsable,
          "The iPhone USB network interface enp0s20f0u2c4i2 still has the name Linux gave it, which the helper cannot use; the "
          "helper's udev rule names it when the iPhone is plugged in. Unplug the iPhone and plug it in again, or run as root: "
          "udevadm trigger --action=add /sys/class/net/enp0s20f0u2c4i2"},
         {}, iPhoneUDID},
        // No command to run as root is made of a name a shell would read otherwise.
        {"a name a shell would read", true, "ioreg-iphone-shell-named.xml", {{0, "ifconfig-list.txt"}}, {noUsable}, {}, iPhoneUDID},
        {"two devices, no candidate: the first", true, "ioreg-ipad-then-iphone.xml",
         {{0, "ifconfig-list.txt"}, {0, "ifconfig-inactive.txt"}}, {noUsable}, {}, iPadUDID},
        // No tethering interface: the iPhone port en7 and the device's en7 are
        // down; en5 lies outside every hardware port, is up and link-local;
        // en8 is up without a link-local address.
        {"no tethering interface", true, "ioreg-iphone-no-tethering.xml",
         {{0, "ifconfig-list.txt"}, {0, "ifconfig-inactive.txt"}, {0, "ifconfig-inactive.txt"},
          {0, "ifconfig-en5-active.txt"}, {0, "ifconfig-en5-active.txt"}, {0, "ifconfig-en8-up-no-linklocal.txt"},
          {0, "ifconfig-en8-up-no-linklocal.txt"}},
         {}, {"en5"}, iPhoneUDID},
    };
    // The collection adds three answers of its own, and Internet Sharing takes the first in each
    // case. Without a candidate two stay unread, with a candidate and a route none, and with a
    // candidate but no route one.
    for (const Case& c : cases) {
        Preflight p;
        p.recordBasics(c.defaultRoute, c.registry);
        for (const auto& [status, name] : c.afterBasics) p.record(status, name);
        const OperatorPreflightSnapshot snapshot = p.collect();
        EXPECT_EQ(snapshot.blockingReasons(), c.expectedReasons) << c.name;
        EXPECT_EQ(snapshot.phoneInterfaceCandidates(), c.expectedCandidates) << c.name;
        EXPECT_TRUE(snapshot.connectedIPhoneDetected()) << c.name;
        ASSERT_TRUE(snapshot.connectedDevice()) << c.name;
        EXPECT_EQ(snapshot.connectedDevice()->udid(), c.expectedDevice) << c.name;
        // The expected reasons decide readiness here too, so the row without a tethering interface
        // counts as ready once en5 has been found by the fallback rule.
        EXPECT_EQ(snapshot.macReady(), c.expectedReasons.empty()) << c.name;
        // The host firewall is asked for a candidate interface with a route out, NetworkManager for any candidate.
        EXPECT_EQ(p.tools->remaining(), c.expectedCandidates.empty() ? 2u : c.defaultRoute ? 0u : 1u) << c.name;
    }
}

// Fixes the order of the search when no tethering interface is known: en7, then en5, then en8,
// each looked at twice. Only en5 comes out as a candidate, so the firewall and NetworkManager are
// asked about en5 alone.
TEST(ReadOnlyPreflightCollector, TheCandidateRuleAsksIfconfigInItsOrder) {
    Preflight p;
    p.recordBasics(true, "ioreg-iphone-no-tethering.xml");
    // One list and six looks, matching the seven ifconfig calls below in number and order. Answers
    // for one interface stand side by side, so a changed search order would give en5 the text of
    // another interface.
    for (const char* name : {"ifconfig-list.txt", "ifconfig-inactive.txt", "ifconfig-inactive.txt", "ifconfig-en5-active.txt",
                             "ifconfig-en5-active.txt", "ifconfig-en8-up-no-linklocal.txt", "ifconfig-en8-up-no-linklocal.txt"})
        p.record(0, name);
    (void)p.collect();
    std::vector<Call> expected = p.basicCalls();
    for (std::vector<std::string> arguments : std::vector<std::vector<std::string>>{
             {"-l"}, {"en7"}, {"en7"}, {"en5"}, {"en5"}, {"en8"}, {"en8"}})
        expected.push_back(p.call(p.paths.ifconfig, arguments));
    expected.push_back(p.call(p.paths.internetSharing, {}));
    expected.push_back(p.call(p.paths.hostFirewall, {"check", "--phone-interface", "en5", "--upstream-interface", "en0"}));
    expected.push_back(p.call(p.paths.networkManager, {"managed", "--phone-interface", "en5"}));
    EXPECT_EQ(p.tools->calls(), expected);
}

// A tool that cannot start yields status -1 with an error sentence as its text. That sentence must
// not be read as a registry: the device list stays empty, while the route found before it is still
// reported.
TEST(ReadOnlyPreflightCollector, AnIoregThatCannotStartMeansNoDevice) {
    Preflight p;
    p.record(0, "route-default-en0.txt");
    p.record(0, "networksetup-hardwareports.txt");
    p.recordText(-1, "The tool /usr/sbin/ioreg could not be started: No such file or directory.");
    const OperatorPreflightSnapshot snapshot = p.collect();
    EXPECT_EQ(snapshot.defaultRouteInterface(), "en0");
    EXPECT_EQ(snapshot.blockingReasons(), std::vector<std::string>{"No iPhone USB device was detected."});
    EXPECT_TRUE(snapshot.connectedDevices().empty());
}

// ---------------------------------------------------------------------------
// Device identity enrichment, with the device tools as scripts in a folder
// whose directories are root's alone, as the machine's /usr/bin is.

class DeviceToolDirectory {
public:
    // Builds the folder that the installation check will judge, so ownership and modes matter
    // here. It aborts when the folder cannot be created, because a constructor cannot end a test
    // with a fatal assertion, and running on would write the tools elsewhere.
    DeviceToolDirectory() {
        // mkdtemp writes the final name over the six X characters in this buffer, which is why the
        // string must be modifiable and base_ is copied from it only afterwards.
        std::string pattern = "/run/vesk-device-tools-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        base_ = pattern;
        bin_ = base_ + "/usr/bin";
        std::filesystem::create_directories(bin_);
        // Walks from usr/bin up to the base folder and stops at /run, whose path is shorter than
        // the base. The modes are set outright because mkdtemp creates its folder with 0700 and
        // the rest depend on the umask: with a umask of 002 they would be group-writable, and the
        // tools would be refused.
        for (std::filesystem::path p = bin_; p.string().size() >= base_.size(); p = p.parent_path())
            ::chmod(p.c_str(), 0755);
        log_ = base_ + "/runs.log";
    }
    ~DeviceToolDirectory() { std::filesystem::remove_all(base_); }

    // Writes a tool; each run appends "<name> <arguments>" to the run log first.
    std::string writeTool(const std::string& name, const std::string& body, mode_t mode = 0755) const {
        const std::string path = bin_ + "/" + name;
        // Writing a tool a second time replaces it, body and mode, which is how a test spoils one
        // that was sound before.
        writeScript(path, body, mode);
        return path;
    }
    std::string writeScript(const std::string& path, const std::string& body, mode_t mode = 0755) const {
        // The stream is a temporary, so the file is closed at the end of this statement, before
        // anyone can run it; Linux refuses to execute a file still open for writing. The chmod
        // that follows sets the exact mode whatever the umask, also for a file that existed
        // already.
        std::ofstream(path, std::ios::trunc) << "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> " << log_ << "\n" << body << "\n";
        ::chmod(path.c_str(), mode);
        return path;
    }
    // Counts the logged runs whose line starts with the prefix. An empty prefix counts all of
    // them, and a log not written yet gives 0. The arguments belong to the line, so "ideviceinfo
    // -u" does not count the public queries, which start with "ideviceinfo -s".
    int runs(const std::string& prefix) const {
        std::ifstream in(log_);
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line.starts_with(prefix) ? 1 : 0;
        return count;
    }
    const std::string& base() const { return base_; }
    const std::string& bin() const { return bin_; }
    std::string info() const { return bin_ + "/ideviceinfo"; }
    std::string list() const { return bin_ + "/idevice_id"; }

private:
    std::string base_, bin_, log_;
};

// ideviceinfo answering from "key=value" lines; the public query is the one with -s.
std::string lockdownTool(const std::string& publicAnswers, const std::string& trustedAnswers) {
    // The key is the fifth argument in "-s -u <udid> -k <key>" and the fourth without -s. For
    // ProductType and the line "ProductType=iPhone12,1" sed leaves "iPhone12,1"; a key without a
    // line, or with an empty value, exits 1. The answers stand in single quotes in the script, so
    // they must not contain one.
    return "case \"$1\" in -s) key=\"$5\"; answers='" + publicAnswers + "';; *) key=\"$4\"; answers='" + trustedAnswers +
           "';; esac\n"
           "value=$(printf '%s\\n' \"$answers\" | sed -n \"s/^$key=//p\")\n"
           "[ -n \"$value\" ] || exit 1\nprintf '%s\\n' \"$value\"";
}

OperatorUSBDeviceIdentity registryIPhone() {
    // Parses anew on each call, so a test may change its copy. A fixture without a device makes
    // at() throw, where plain indexing would read past the end.
    return IOSUSBDeviceInventory::parseIORegistryXML(byteSpan(fixture("ioreg-one-iphone.xml"))).at(0);
}

// The clock starts at zero and moves only when a test adds to it. The enricher's clock refers back
// to this object, so the object must outlive the enricher and stay where it is.
struct Enrichment {
    DeviceToolDirectory tools;
    std::chrono::steady_clock::time_point now{};
    std::string xcrun = tools.base() + "/xcrun";

    // The installation check runs during this call, so the tools have to be written before it.
    // Tools written later leave the enricher without device tools.
    std::unique_ptr<DeviceIdentityEnricher> enricher(bool withTools = true) {
        return std::make_unique<DeviceIdentityEnricher>(
            std::make_shared<PosixToolRunner>(),
            withTools ? DeviceTools::installed(tools.info(), tools.list()) : std::nullopt, xcrun, [this] { return now; });
    }
};

// Lists another device first and the iPhone in lower case, while the registry has it in upper
// case. The match must look beyond the first line and ignore case; the queries afterwards use the
// registry's spelling.
const std::string listsTheIPhoneDashedLowercase = "echo 00008027-000c11d23e45f600; echo 00008030-001a2b3c4d5e6f70";

TEST(DeviceIdentityEnrichment, LockdownAnswersFillTheIdentity) {
    Enrichment e;
    e.tools.writeTool("idevice_id", listsTheIPhoneDashedLowercase);
    // The regulatory number stands among the public answers only. The trusted query for it
    // therefore fails, and the value can arrive only through the second, public attempt.
    e.tools.writeTool("ideviceinfo", lockdownTool("ProductType=iPhone12,1\nProductVersion=17.5.1\nBuildVersion=21F90\n"
                                                   "HardwareModel=N104AP\nRegulatoryModelNumber=A2111",
                                                   "DeviceName=Lab iPhone\nSerialNumber=F2LZK0AAN72J"));
    const OperatorUSBDeviceIdentity device = e.enricher()->enrich(registryIPhone());
    EXPECT_EQ(device.productType(), "iPhone12,1");
    EXPECT_EQ(device.iosVersion(), "17.5.1");
    EXPECT_EQ(device.iosBuild(), "21F90");
    EXPECT_EQ(device.hardwareModel(), "N104AP");
    EXPECT_EQ(device.regulatoryModelNumber(), "A2111");
    EXPECT_EQ(device.deviceName(), "Lab iPhone");
    EXPECT_EQ(device.hardwareSerialNumber(), "F2LZK0AAN72J");
    // The expected reference comes from the catalog itself, so this checks that the three answers
    // are passed to it and its result kept, not what the catalog contains.
    const auto resolution = IOSHardwareReferenceCatalog::resolve("iPhone12,1", "A2111", "N104AP");
    EXPECT_EQ(device.hardwareReference(), resolution.reference);
    EXPECT_EQ(device.hardwareReferenceStatus(), resolution.status);
    EXPECT_EQ(device.udid(), iPhoneUDID);
    EXPECT_EQ(device.networkInterfaces(), std::vector<std::string>{"en5"});
    EXPECT_EQ(device.observationSources(), (std::vector<std::string>{"IORegistry USB descriptor", "libimobiledevice public lockdownd",
                                                                     "libimobiledevice trusted lockdownd"}));
    // One list run; four public keys, then name, serial and regulatory number
    // trusted, the last once more in public.
    EXPECT_EQ(e.tools.runs("idevice_id -l"), 1);
    EXPECT_EQ(e.tools.runs("ideviceinfo -s -u 00008030-001A2B3C4D5E6F70 -k "), 5);
    EXPECT_EQ(e.tools.runs("ideviceinfo -u 00008030-001A2B3C4D5E6F70 -k "), 3);
}

TEST(DeviceIdentityEnrichment, PublicAnswersAloneAddOnlyThePublicSource) {
    Enrichment e;
    e.tools.writeTool("idevice_id", listsTheIPhoneDashedLowercase);
    // With no trusted answers each trusted query exits 1, as it does for a phone that answers no
    // trusted query. The name and serial number then stay as the registry had them, and the
    // trusted source is not listed.
    e.tools.writeTool("ideviceinfo", lockdownTool("ProductType=iPhone12,1\nProductVersion=17.5.1\nBuildVersion=21F90\n"
                                                   "HardwareModel=N104AP",
                                                   ""));
    const OperatorUSBDeviceIdentity device = e.enricher()->enrich(registryIPhone());
    EXPECT_EQ(device.observationSources(),
              (std::vector<std::string>{"IORegistry USB descriptor", "libimobiledevice public lockdownd"}));
    EXPECT_EQ(device.deviceName(), registryIPhone().deviceName());
    EXPECT_EQ(device.hardwareSerialNumber(), registryIPhone().hardwareSerialNumber());
}

// The same device appears twice under different names, and the first line wins: "Lab iPhone" with
// 17.5.1, not "Second Line" with 18.0. The name, the version and the identifier are told apart by
// the last two parentheses. The text goes into a single-quoted shell string, so it must not
// contain a single quote.
const std::string xctraceList =
    "== Devices ==\n"
    "Operator MacBook Pro (14.5) (4C3F1E2A-5B6D-4E7F-8091-A2B3C4D5E6F7)\n"
    "Lab iPhone (17.5.1) (00008030-001A2B3C4D5E6F70)\n"
    "Second Line (18.0) (00008030-001A2B3C4D5E6F70)\n"
    "== Simulators ==\n"
    "iPhone 15 Simulator (17.5) (9E0B5A4C-1D2E-4F30-8A9B-0C1D2E3F4A5B)\n";

TEST(DeviceIdentityEnrichment, FallsBackToXcodeWhenLockdownKnowsNoModel) {
    struct Case {
        std::string name;
        std::optional<std::string> idevice_id;  // absent: no device tools
        std::string lockdownPublic, lockdownTrusted;
    };
    // Without a product type the lockdown answers are dropped as a whole: "Owner iPhone" gives way
    // to Xcode's "Lab iPhone", and no lockdown source is listed. In the second row a product type
    // is on offer but never asked for, because the device is not in the list.
    const std::vector<Case> cases = {
        {"only DeviceName answered", listsTheIPhoneDashedLowercase, "", "DeviceName=Owner iPhone"},
        {"device not listed", "echo 00008027-000c11d23e45f600", "ProductType=iPhone12,1", ""},
        {"no device tools", std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        Enrichment e;
        if (c.idevice_id) {
            e.tools.writeTool("idevice_id", *c.idevice_id);
            e.tools.writeTool("ideviceinfo", lockdownTool(c.lockdownPublic, c.lockdownTrusted));
        }
        e.tools.writeScript(e.xcrun, "printf '%s' '" + xctraceList + "'");
        auto enricher = e.enricher();
        // Confirms that the case takes the path it is meant to: the first two fall back although
        // the tools are there, the last because they are not.
        EXPECT_EQ(enricher->tools().has_value(), c.idevice_id.has_value()) << c.name;
        const OperatorUSBDeviceIdentity device = enricher->enrich(registryIPhone());
        EXPECT_EQ(device.deviceName(), "Lab iPhone") << c.name;
        EXPECT_EQ(device.iosVersion(), "17.5.1") << c.name;
        EXPECT_FALSE(device.productType()) << c.name;
        EXPECT_EQ(device.observationSources(), (std::vector<std::string>{"IORegistry USB descriptor", "Xcode xctrace"})) << c.name;
        EXPECT_EQ(e.tools.runs("xcrun xctrace list devices"), 1) << c.name;
    }
}

TEST(DeviceIdentityEnrichment, XcodeFillsOnlyAbsentValues) {
    Enrichment e;
    e.tools.writeScript(e.xcrun, "printf '%s' '" + xctraceList + "'");
    OperatorUSBDeviceIdentity::Fields fields = registryIPhone().fields();
    // The version is set to one that differs from Xcode's 17.5.1, so an overwrite would show. The
    // name is absent in the registry and is therefore filled in.
    fields.iosVersion = "17.4";
    const OperatorUSBDeviceIdentity device = e.enricher(false)->enrichFromXcode(OperatorUSBDeviceIdentity(fields));
    EXPECT_EQ(device.iosVersion(), "17.4");
    EXPECT_EQ(device.deviceName(), "Lab iPhone");
}

// An enrichment that learned nothing is kept like any other, so an unlisted device does not start
// the tools again at each collection. Stored at 0 s, the answer still serves at 59 s and no longer
// at 60 s.
TEST(DeviceIdentityEnrichment, KeepsAnswersForSixtySecondsEvenForAnUnknownDevice) {
    Enrichment e;
    e.tools.writeTool("idevice_id", "echo 00008027-000c11d23e45f600");  // lists another device only
    e.tools.writeTool("ideviceinfo", "exit 1");
    e.tools.writeScript(e.xcrun, "echo '== Devices =='");
    auto enricher = e.enricher();
    const OperatorUSBDeviceIdentity registry = registryIPhone();
    EXPECT_EQ(enricher->enrich(registry), registry);
    e.now += std::chrono::seconds(59);
    // A cache hit takes the USB side afresh: a new interface shows at once.
    OperatorUSBDeviceIdentity::Fields moved = registry.fields();
    moved.networkInterfaces = {"en5", "en6"};
    EXPECT_EQ(enricher->enrich(OperatorUSBDeviceIdentity(moved)).networkInterfaces(), (std::vector<std::string>{"en5", "en6"}));
    EXPECT_EQ(e.tools.runs("idevice_id"), 1);
    e.now += std::chrono::seconds(1);  // 60 s after storing: expired
    (void)enricher->enrich(registry);
    EXPECT_EQ(e.tools.runs("idevice_id"), 2);
    // The Xcode fallback is covered by the same cached entry: it ran once for each lookup that
    // missed, not for the hit in between.
    EXPECT_EQ(e.tools.runs("xcrun"), 2);
}

TEST(DeviceIdentityEnrichment, ADeviceWithoutUDIDIsNeitherAskedNorKept) {
    Enrichment e;
    e.tools.writeTool("idevice_id", listsTheIPhoneDashedLowercase);
    e.tools.writeTool("ideviceinfo", "exit 1");
    OperatorUSBDeviceIdentity::Fields fields = registryIPhone().fields();
    // The serial number is removed along with the UDID, so that neither is left to name the device
    // by.
    fields.udid.reset();
    fields.serialNumber.reset();
    const OperatorUSBDeviceIdentity device(fields);
    EXPECT_EQ(e.enricher()->enrich(device), device);
    // The empty prefix matches any logged line, so 0 means that neither device tool ran, not even
    // to list the devices.
    EXPECT_EQ(e.tools.runs(""), 0);
}

// The cache lock is not held while a tool runs: two enrichments of one device
// meet inside the slow tool, which answers only when both have arrived.
TEST(DeviceIdentityEnrichment, ASlowToolDoesNotHoldUpAConcurrentEnrichment) {
    Enrichment e;
    e.tools.writeTool("idevice_id", listsTheIPhoneDashedLowercase);
    const std::string meeting = e.tools.base() + "/meeting";
    // Only the public query has ProductType as its fifth argument; the others exit 1 at once. Each
    // run adds a line and waits until there are two. The wait ends after 200 rounds of 0.05 s,
    // about 10 s, so if the lock were held the first run would give up without an answer and the
    // test would fail instead of hanging.
    e.tools.writeTool("ideviceinfo",
                       "[ \"$5\" = ProductType ] || exit 1\n"
                       "echo x >> " + meeting + "\n"
                       "i=0; while [ \"$(wc -l < " + meeting + ")\" -lt 2 ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                       "[ \"$(wc -l < " + meeting + ")\" -ge 2 ] && echo iPhone12,1");
    // Both threads must share one enricher, since the lock belongs to its cache. Each writes to
    // its own variable, which is read only after the join.
    auto enricher = e.enricher();
    std::optional<std::string> first, second;
    std::thread a([&] { first = enricher->enrich(registryIPhone()).productType(); });
    std::thread b([&] { second = enricher->enrich(registryIPhone()).productType(); });
    a.join();
    b.join();
    EXPECT_EQ(first, "iPhone12,1");
    EXPECT_EQ(second, "iPhone12,1");
}

// A controller's collector asks the device through the machine's tools
// where they are installed, sealed; the safety checks' collector never does.
TEST(DeviceIdentityEnrichment, UsesTheDeviceToolsOnlyWhenRootAloneCouldHavePutThemThere) {
    // Each case starts from two sound tools and spoils one thing, so a refusal can be traced to
    // that change alone.
    struct Case {
        std::string name;
        std::function<void(const DeviceToolDirectory&)> spoil;
        bool accepted;
    };
    // Both tools have to pass: one bad file, or one loose directory above them, leaves the
    // collector with neither.
    const std::vector<Case> cases = {
        {"sealed executables", [](const DeviceToolDirectory&) {}, true},
        {"not executable", [](const DeviceToolDirectory& b) { b.writeTool("ideviceinfo", "", 0644); }, false},
        {"group-writable tool", [](const DeviceToolDirectory& b) { b.writeTool("idevice_id", "", 0775); }, false},
        {"other-writable directory", [](const DeviceToolDirectory& b) { ::chmod((b.base() + "/usr").c_str(), 0777); }, false},
        {"tool is a symbolic link",
         [](const DeviceToolDirectory& b) {
             // The link's target is itself an executable with mode 0755 in a sound folder, so it
             // is the link that causes the refusal and not what it points to.
             const std::string target = b.writeScript(b.base() + "/elsewhere", "");
             std::filesystem::remove(b.list());
             std::filesystem::create_symlink(target, b.list());
         },
         false},
        // Debian's libimobiledevice-utils not installed.
        {"tool missing", [](const DeviceToolDirectory& b) { std::filesystem::remove(b.info()); }, false},
    };
    for (const Case& c : cases) {
        DeviceToolDirectory tools;
        tools.writeTool("idevice_id", "");
        tools.writeTool("ideviceinfo", "");
        c.spoil(tools);
        EXPECT_EQ(DeviceTools::installed(tools.info(), tools.list()).has_value(), c.accepted) << c.name;
        PreflightToolPaths paths;
        paths.ideviceinfo = tools.info();
        paths.ideviceID = tools.list();
        // The test does not create this bundle. That a path is given at all is what makes the
        // collector look for the tools; with nullopt it has none, even where they are sealed.
        ReadOnlyPreflightCollector collector("/Applications/VeskDivezerava.app", std::make_shared<RecordedToolRunner>(), paths);
        EXPECT_EQ(collector.deviceTools(), c.accepted ? DeviceTools::installed(tools.info(), tools.list()) : std::nullopt) << c.name;
        EXPECT_FALSE(ReadOnlyPreflightCollector(std::nullopt, std::make_shared<RecordedToolRunner>(), paths).deviceTools()) << c.name;
    }
}

}  // namespace
}  // namespace vesk
