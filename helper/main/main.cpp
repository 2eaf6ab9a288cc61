// The helper daemon's program entry, built twice: the helper that the
// console bundle carries and Install helper puts in place, which takes
// only the administrator's "--operator-group=GROUP" (only root and that
// group's members are served; a group that does not exist ends start-up,
// status 78) and otherwise uses its constants: the runtime and the tool
// stand-ins where Install helper put them, its own control group, the
// socket the service manager hands over; and the tests' daemon, compiled
// with VESK_HELPER_TEST_OPTIONS, which also takes the options of a test
// machine: "--socket=PATH", "--tool-directory=DIR", "--session-root=DIR",
// "--runtime-directory=DIR" and "--control-group-parent=DIR". Any other
// option ends start-up, status 64. Does not return unless start-up fails.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "helper/preflight/LocalNetworkObserver.hpp"
#include "helper/preflight/ReadOnlyPreflightCollector.hpp"
#include "helper/service/EmbeddedPropertyLists.hpp"
#include "helper/service/SealedToolRunner.hpp"
#include "helper/service/VeskPrivilegedHelper.hpp"
#include "helper/session/LinuxHostPathReader.hpp"
#include "helper/session/OperatorSessionRuntime.hpp"
#include "helper/session/ProcSessionProcessReader.hpp"
#include "helper/session/SessionControlGroups.hpp"
#include "helper/session/SessionRecords.hpp"
#include "platform/codesign/LinuxPeerCodeChecker.hpp"
#include "platform/dispatch/EpollDispatchQueue.hpp"
#include "platform/events/LinuxSystemEventSources.hpp"
#include "platform/process/ControlGroup.hpp"
#include "platform/process/LargeBufferReuse.hpp"
#include "platform/process/PosixToolRunner.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

namespace {

// The process state the daemon relies on, set instead of inherited.
void prepareProcess() {
    reuseLargeBuffers();
    // Writes to a vanished controller become errors, not the end of the helper.
    std::signal(SIGPIPE, SIG_IGN);
    // An inherited ignored SIGCHLD would make every wait for a tool fail.
    std::signal(SIGCHLD, SIG_DFL);
    ::umask(022);
    // Standard descriptors that are closed would be reused by sockets and
    // then receive a tool's output.
    for (int descriptor = 0; descriptor <= 2; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) < 0) {
            const int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != descriptor) ::close(opened);
        }
    }
}

// The listening socket the service manager passed, when it passed one.
std::optional<int> handedOverSocket() {
    const char* pid = std::getenv("LISTEN_PID");
    const char* count = std::getenv("LISTEN_FDS");
    if (pid == nullptr || count == nullptr) return std::nullopt;
    if (std::strtol(pid, nullptr, 10) != ::getpid() || std::strcmp(count, "1") != 0) return std::nullopt;
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return 3;
}

// Each session's processor time is bounded through the cpu controller of
// its group, made in the helper's own: where the helper's living there keeps
// the controller from the sessions' groups, it moves into a group of its own
// beside theirs (helper/session/SessionControlGroups.hpp).
void makeRoomForSessionBounds(const std::string& parent) {
    if (auto moved = SessionControlGroups::makeRoomBelow(parent, "cpu"); !moved)
        std::fprintf(stderr, "%s: sessions run without a bound on their processor time: %s\n",
                     VeskPrivilegedHelper::serviceName.data(), std::strerror(moved.error()));
}

int runHelper(int argc, char** argv) {
    using Helper = VeskPrivilegedHelper;
    prepareProcess();
    std::string socketPath(Helper::defaultSocketPath);
    std::optional<std::string> toolDirectory;
    std::optional<std::string> sessionRoot;
    std::optional<std::string> runtimeDirectory;
    std::optional<std::string> controlGroupParent;
    bool configuredForTest = false;
    std::optional<std::string> operatorGroup;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument.starts_with("--operator-group=")) {
            // The administrator's restriction of the helper to one group's
            // members (and root); a setting of the installed service, so it
            // keeps the service manager's socket.
            operatorGroup = std::string(argument.substr(17));
            continue;
        }
#if VESK_HELPER_TEST_OPTIONS
        // The options of a test machine, which the tests' daemon alone has.
        if (argument.starts_with("--socket=")) {
            socketPath = argument.substr(9);
        } else if (argument.starts_with("--tool-directory=")) {
            // The observation tools, the Internet Sharing preference and the
            // session runtime's ifconfig, pfctl, sysctl and ipconfig of a test machine.
            toolDirectory = std::string(argument.substr(17));
        } else if (argument.starts_with("--session-root=")) {
            // Where a test machine's sessions keep their directories.
            sessionRoot = std::string(argument.substr(15));
        } else if (argument.starts_with("--runtime-directory=")) {
            // A test machine's session runtime, in place of the installed one.
            runtimeDirectory = std::string(argument.substr(20));
        } else if (argument.starts_with("--control-group-parent=")) {
            // Where a test machine's sessions make their control groups.
            controlGroupParent = std::string(argument.substr(23));
        } else {
            std::fprintf(stderr, "%s: unknown option %s\n", Helper::serviceName.data(), argv[i]);
            return 64;
        }
        configuredForTest = true;
#else
        std::fprintf(stderr, "%s: unknown option %s\n", Helper::serviceName.data(), argv[i]);
        return 64;
#endif
    }

    // The installed helper serves only from a file that root alone could
    // have put where it is: one that a user could have rewritten since it was
    // installed ends start-up before the helper touches anything.
    if (!configuredForTest) {
        char self[4096] = {};
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        const std::string path = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string();
        if (path.empty() || !isSealedPathElement(path, false) || !hasSealedAncestors(path)) {
            std::fprintf(stderr, "%s: %s can be changed by a user other than root; install the helper again\n", Helper::serviceName.data(),
                         path.c_str());
            return 78;
        }
    }
    HelperDependencies dependencies;
    if (operatorGroup) {
        // A group that does not exist ends start-up (status 78) rather than serving everyone.
        const group* found = ::getgrnam(operatorGroup->c_str());
        if (found == nullptr) {
            std::fprintf(stderr, "%s: no operator group %s\n", Helper::serviceName.data(), operatorGroup->c_str());
            return 78;
        }
        dependencies.operatorGroup = found->gr_gid;
    }
    // The installed helper runs each tool only while root alone could have
    // put it where it is; a test machine's tool directory is its own.
    ToolRunnerPtr tools = std::make_shared<PosixToolRunner>();
    if (!toolDirectory) tools = std::make_shared<SealedToolRunner>(std::move(tools));
    const PreflightToolPaths observationTools = toolDirectory ? PreflightToolPaths::inDirectory(*toolDirectory) : PreflightToolPaths{};
    SessionRuntimeConfiguration sessionConfiguration;
    if (sessionRoot) sessionConfiguration.sessionRoot = *sessionRoot;
    if (runtimeDirectory) sessionConfiguration.runtimeDirectory = *runtimeDirectory;
    // Each session's processes in a control group of its own below the
    // helper's (under systemd, the part of the tree the service is delegated).
    sessionConfiguration.controlGroupParent = controlGroupParent ? *controlGroupParent : ControlGroup::ownGroup().value_or("");
    if (!controlGroupParent && !sessionConfiguration.controlGroupParent->empty())
        makeRoomForSessionBounds(*sessionConfiguration.controlGroupParent);
    if (toolDirectory) {
        // The session's own system tools come from the same directory as the observation's.
        for (std::string* path : {&sessionConfiguration.ifconfig, &sessionConfiguration.pfctl, &sessionConfiguration.sysctl,
                                  &sessionConfiguration.ipconfig, &sessionConfiguration.hostFirewall,
                                  &sessionConfiguration.networkManager})
            *path = *toolDirectory + path->substr(path->rfind('/'));
    }
    auto sessionRuntime = std::make_shared<OperatorSessionRuntime>(
        sessionConfiguration, tools,
        std::make_shared<ObservedPrivateNetworkProbe>(LocalNetworkObserver(tools, observationTools)),
        std::make_shared<ProcSessionProcessReader>(), nullptr, std::make_shared<LinuxHostPathReader>(tools, sessionConfiguration.hostFirewall));
    // A session that needed recovery before a restart still blocks start.
    sessionRuntime->restoreLastFinishedSession();
    dependencies.sessionRuntime = sessionRuntime;
    dependencies.makeCollector = ReadOnlyPreflightCollector::factory(tools, observationTools);
    // Made now, so a subscription can watch for the first session's directory.
    if (auto root = SessionRecords::prepareSessionRoot(sessionConfiguration.sessionRoot); !root)
        std::fprintf(stderr, "%s: cannot prepare the session root %s\n", Helper::serviceName.data(), sessionConfiguration.sessionRoot.c_str());
    // The machine's own network configuration, the resolver file among it.
    // A session shows its progress in its status file and the gate's log;
    // the runtime log is left out, as the helper itself writes to it while
    // answering (a safety stop), which would wake it again.
    dependencies.eventSources = std::make_shared<LinuxSystemEventSources>(
        NetworkConfigurationPaths{}, sessionConfiguration.sessionRoot, std::vector<std::string>{"status", "dns.log"});
    dependencies.codeChecker = std::make_shared<LinuxPeerCodeChecker>();
    dependencies.helperInfo = &EmbeddedPropertyLists::informationList();
    dependencies.makeQueue = [](std::string_view label) { return std::make_shared<EpollDispatchQueue>(std::string(label)); };

    // Created once for the life of the process; never destroyed.
    static Helper* helper = new Helper(std::move(dependencies));
    auto started = helper->start(socketPath, configuredForTest ? std::nullopt : handedOverSocket());
    if (!started) {
        std::fprintf(stderr, "%s: cannot listen on %s: %s\n", Helper::serviceName.data(), socketPath.c_str(), started.error().c_str());
        return 71;
    }
    // Everything else happens on the listener's and the monitors' threads.
    while (true) ::pause();
}

}  // namespace

}  // namespace vesk

int main(int argc, char** argv) { return vesk::runHelper(argc, argv); }
