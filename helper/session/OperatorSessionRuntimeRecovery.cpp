#include "helper/session/OperatorSessionRuntime.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlan.hpp"
#include "VeskCore/contract-runtime/SessionProfileReceiptBuilder.hpp"
#include "VeskCore/contract/DNSActivityLogParser.hpp"
#include "VeskCore/contract/BoundedCaptureArtifact.hpp"
#include "VeskCore/contract/DNSActivitySnapshotWindow.hpp"
#include "VeskCore/contract/OperatorDiagnosticRecipes.hpp"
#include "VeskCore/contract/OperatorHelperXPCContract.hpp"
#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "VeskCore/signed-profiles/ProfileTrustManifest.hpp"
#include "VeskCore/signed-profiles/SignedProfilePack.hpp"
#include "helper/evidence/ForensicReport.hpp"
#include "helper/evidence/NewEvidenceFile.hpp"
#include "helper/preflight/TextLines.hpp"
#include "helper/session/SessionOwner.hpp"
#include "helper/session/OperatorSessionRuntimeParts.hpp"
#include "helper/session/SessionRecords.hpp"
#include "helper/texts/HelperTexts.hpp"
#include "platform/dispatch/EpollDispatchQueue.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

using namespace SessionRuntimeParts;
namespace R = RuntimeReaders;
namespace fs = std::filesystem;
using Lifecycle = OperatorSessionLifecycle;

namespace {

// A control group as the helper records one for a session: an absolute path
// whose last name is the session's id, with no "." or ".." on the way.
bool isRecordedControlGroup(const std::string& path) {
    if (!path.starts_with("/")) return false;
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view name = std::string_view(path).substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        start = end + 1;
    }
    return OperatorSessionRuntime::isHelperSessionID(std::string_view(path).substr(path.rfind('/') + 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Stop and emergency isolation

SessionOperationResult OperatorSessionRuntime::stop(const std::string& sessionID, bool emergency) {
    PendingAnswer reply;
    {
        MutexLock lock(mutex_);
        reply = stopLocked(sessionID, emergency);
    }
    // The reply's logs, and the tables of a runtime that would not end, are
    // read once the next stop or emergency isolation can run.
    return answered(std::move(reply));
}

OperatorSessionRuntime::PendingAnswer OperatorSessionRuntime::stopLocked(const std::string& sessionID, bool emergency) {
    reconcileExitedProcess();
    if (!active_ || active_->sessionID != sessionID) {
        // The last finished session, but not while another one runs: its
        // teardown cannot be judged while that session holds the path.
        std::optional<SnapshotSource> last;
        if (!active_ && lastFinished_)
            last = snapshotSource(*lastFinished_, {false, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt});
        return pending(OperatorHelperOutcome::blocked, Messages::notActiveSession, std::move(last));
    }
    endCapture(*active_);
    if (active_->process->waitForTermination(configuration_.runtimeStopWait)) {
        // Whatever the runtime's teardown left running ends with it, before the teardown is judged.
        endSessionGroup(*active_);
        active_->closeOutput();
        lastFinished_ = std::move(active_);
        SnapshotSource done = snapshotSource(*lastFinished_, {false, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt});
        if (done.teardownVerified)
            return pending(OperatorHelperOutcome::completed, emergency ? Messages::emergencyDone : Messages::stopped, std::move(done));
        return pending(OperatorHelperOutcome::failed, Messages::notVerified, std::move(done));
    }
    const RuntimeStatus st = R::readStatus(active_->statusPath);
    const std::string detail = st.detail.value_or(std::string(R::lifecycleMessage(Lifecycle::manualRecoveryRequired)));
    return pending(OperatorHelperOutcome::failed, Messages::didNotExit,
                   snapshotSource(*active_, {true, OperatorInternetSharingState::unknown, Lifecycle::manualRecoveryRequired, detail}));
}

// ---------------------------------------------------------------------------
// Teardown verification and recovery

OperatorSessionRuntime::PFState OperatorSessionRuntime::productPFAnchorState() {
    const std::string a(anchor);
    const std::string downstream(R::downstreamAllowedTable);
    // The listings do not depend on one another, and each run of the tool
    // is most of what a stop's verification costs on a loaded machine: they
    // run side by side, the downstream table's with them.
    const auto start = [&](std::vector<std::string> arguments) {
        return std::async(std::launch::async,
                          [this, arguments = std::move(arguments)] { return tools_->run(configuration_.pfctl, arguments); });
    };
    auto rulesRun = start({"-a", a, "-sr"});
    auto natRun = start({"-a", a, "-sn"});
    auto anchorsRun = start({"-a", a, "-s", "Anchors"});
    auto tablesRun = start({"-a", a, "-s", "Tables"});
    auto downstreamRun = start({"-a", a, "-t", downstream, "-T", "show"});
    const CommandResult rules = rulesRun.get();
    const CommandResult nat = natRun.get();
    const CommandResult anchors = anchorsRun.get();
    const CommandResult tables = tablesRun.get();
    const CommandResult downstreamTable = downstreamRun.get();
    if (rules.status != 0 || nat.status != 0 || anchors.status != 0 || tables.status != 0) return PFState::unreadable;
    if (!R::pfOutputIsEmpty(rules.output) || !R::pfOutputIsEmpty(nat.output) || !R::pfOutputIsEmpty(anchors.output))
        return PFState::holdsState;
    // Every table of the anchor, not only the downstream one: a service
    // table's address admits the phone just the same.
    const std::optional<std::vector<std::string>> listed = R::pfTableNames(tables.output);
    if (!listed) return PFState::unreadable;
    const std::set<std::string> names(listed->begin(), listed->end());
    std::vector<std::future<CommandResult>> others;
    for (const std::string& name : names)
        if (name != downstream) others.push_back(start({"-a", a, "-t", name, "-T", "show"}));
    std::vector<CommandResult> shown{downstreamTable};
    for (auto& other : others) shown.push_back(other.get());
    for (const CommandResult& table : shown) {
        if (table.status == 0) {
            if (!unicode::trimWhitespaceAndNewlines(table.output).empty()) return PFState::holdsState;
            continue;
        }
        if (!containsLowercased(table.output, "table does not exist") && !containsLowercased(table.output, "no such table") &&
            !containsLowercased(table.output, "not defined"))
            return PFState::unreadable;
    }
    return PFState::pristine;
}

std::optional<std::string> OperatorSessionRuntime::sysctlValue(const std::string& name) {
    const CommandResult result = tools_->run(configuration_.sysctl, {"-n", name});
    if (result.status != 0) return std::nullopt;
    return std::string(unicode::trimWhitespaceAndNewlines(result.output));
}

OperatorSessionRuntime::OwnedProcessCheck OperatorSessionRuntime::ownedProcesses(const std::string& pattern,
                                                                                 std::string_view executableName,
                                                                                 const RuntimeStatus& state,
                                                                                 std::vector<pid_t>* found,
                                                                                 const std::set<pid_t>& sessionProcesses) {
    const CommandResult result = tools_->run(configuration_.pgrep, {"-f", pattern});
    if (result.status == 1) return OwnedProcessCheck::none;
    if (result.status != 0 || unicode::trimWhitespaceAndNewlines(result.output).empty()) return OwnedProcessCheck::unverifiable;
    const std::vector<pid_t> ids = R::processIDs(result.output);
    if (ids.empty()) return OwnedProcessCheck::unverifiable;
    std::vector<pid_t> owned;
    // Another user's process that only looks alike is neither signalled nor
    // counted; the session's own services, which drop to accounts of their
    // own, are known by the session's control group, or, where the record
    // names none, by being the runtime's own.
    for (pid_t id : ids) {
        const bool sessions = sessionProcesses.contains(id) || (!state.controlGroup && isRuntimeService(id, executableName));
        const SessionProcessReader::Owner owner = sessions ? SessionProcessReader::Owner::anyUser : SessionProcessReader::Owner::root;
        if (processes_->isOwnedSessionProcess(id, executableName, owner)) owned.push_back(id);
    }
    if (found != nullptr) *found = owned;
    return owned.empty() ? OwnedProcessCheck::none : OwnedProcessCheck::running;
}

bool OperatorSessionRuntime::terminateOwnedProcesses(const std::string& pattern, std::string_view executableName,
                                                     const RuntimeStatus& state) {
    std::vector<pid_t> owned;
    const OwnedProcessCheck first = ownedProcesses(pattern, executableName, state, &owned);
    if (first == OwnedProcessCheck::none) return true;
    if (first == OwnedProcessCheck::unverifiable) return false;
    for (pid_t id : owned)
        if (::kill(id, SIGTERM) != 0 && errno != ESRCH) return false;
    for (int poll = 0; poll < 20; ++poll) {
        const OwnedProcessCheck again = ownedProcesses(pattern, executableName, state, nullptr);
        if (again == OwnedProcessCheck::none) return true;
        if (again == OwnedProcessCheck::unverifiable) return false;
        std::this_thread::sleep_for(configuration_.terminationPollInterval);
    }
    return false;
}

bool OperatorSessionRuntime::isRuntimeService(pid_t pid, std::string_view executableName) {
    // The runtime starts the gate publishing into the product's anchor, and
    // the DHCP server on the configuration file at its fixed path; neither
    // command line names the session itself, but this helper runs one session
    // at a time and verifies none while one runs.
    const std::vector<std::string> started =
        executableName == gateExecutable ? std::vector<std::string>{"--pf-anchor", std::string(anchor)}
                                         : std::vector<std::string>{"--conf-file=" + configuration_.dhcpConfigurationFile};
    std::error_code error;
    const fs::path file = fs::weakly_canonical(fs::path(configuration_.runtimeDirectory) / executableName, error);
    if (error || processes_->executable(pid) != file.string()) return false;
    const std::vector<std::string> arguments = processes_->arguments(pid);
    return std::search(arguments.begin(), arguments.end(), started.begin(), started.end()) != arguments.end();
}

bool OperatorSessionRuntime::isRecordedRuntime(const std::optional<std::int32_t>& pid) {
    if (!pid || *pid <= 1) return false;
    const std::string& bash = configuration_.bash;
    if (!processes_->isOwnedSessionProcess(*pid, std::string_view(bash).substr(bash.rfind('/') + 1),
                                           SessionProcessReader::Owner::root))
        return false;
    // Another root shell that was given the id again is not the runtime.
    const std::vector<std::string> arguments = processes_->arguments(*pid);
    return arguments.size() > 2 && arguments[2] == runtimeFirstArgument;
}

bool OperatorSessionRuntime::isRecordedService(const std::optional<std::int32_t>& pid, std::string_view executableName) {
    return pid && *pid > 1 && processes_->isOwnedSessionProcess(*pid, executableName, SessionProcessReader::Owner::anyUser);
}

OperatorSessionRuntime::OwnedProcessCheck OperatorSessionRuntime::gateUpdates(const std::optional<std::int32_t>& gatePID,
                                                                              std::vector<pid_t>* found) {
    if (!gatePID || *gatePID <= 1) return OwnedProcessCheck::none;
    const CommandResult result = tools_->run(configuration_.pgrep, {"-s", std::to_string(*gatePID)});
    if (result.status == 1) return OwnedProcessCheck::none;
    if (result.status != 0) return OwnedProcessCheck::unverifiable;
    std::vector<pid_t> members;
    for (pid_t id : R::processIDs(result.output))
        if (id != *gatePID && !processes_->arguments(id).empty()) members.push_back(id);
    if (found != nullptr) *found = members;
    return members.empty() ? OwnedProcessCheck::none : OwnedProcessCheck::running;
}

bool OperatorSessionRuntime::terminateRecordedProcesses(const RuntimeStatus& state) {
    const auto waitUntil = [&](const std::function<bool()>& ended, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(configuration_.terminationPollInterval);
        }
        return true;
    };
    const std::chrono::milliseconds serviceWait = configuration_.terminationPollInterval * 20;
    // The runtime first: ended by SIGTERM it tears its own path down, in the
    // order that keeps the path closed, as a stop would.
    if (isRecordedRuntime(state.runtimePID)) {
        if (::kill(*state.runtimePID, SIGTERM) != 0 && errno != ESRCH) return false;
        if (!waitUntil([&] { return !isRecordedRuntime(state.runtimePID); }, configuration_.runtimeStopWait)) return false;
    }
    if (isRecordedService(state.dhcpPID, dhcpExecutable)) {
        if (::kill(*state.dhcpPID, SIGTERM) != 0 && errno != ESRCH) return false;
        if (!waitUntil([&] { return !isRecordedService(state.dhcpPID, dhcpExecutable); }, serviceWait)) return false;
    }
    // The gate is held still while its table updates end, so that none
    // lands in the anchor after it was flushed.
    const bool gateRunning = isRecordedService(state.dnsGatePID, gateExecutable);
    if (gateRunning) ::kill(*state.dnsGatePID, SIGSTOP);
    std::vector<pid_t> updates;
    for (int round = 0; round < 20 && gateUpdates(state.dnsGatePID, &updates) == OwnedProcessCheck::running; ++round) {
        for (pid_t id : updates) ::kill(id, SIGKILL);
        std::this_thread::sleep_for(configuration_.terminationPollInterval);
    }
    if (gateRunning) {
        ::kill(*state.dnsGatePID, SIGTERM);
        ::kill(*state.dnsGatePID, SIGCONT);
        if (!waitUntil([&] { return !isRecordedService(state.dnsGatePID, gateExecutable); }, serviceWait)) return false;
    }
    if (gateUpdates(state.dnsGatePID, nullptr) != OwnedProcessCheck::none) return false;
    // Then everything else the session started, wherever it went.
    if (!state.controlGroup) return true;
    if (!isRecordedControlGroup(*state.controlGroup)) return false;
    auto group = ControlGroup::open(*state.controlGroup);
    if (!group) return group.error() == ENOENT;
    const std::string sessionID = state.controlGroup->substr(state.controlGroup->rfind('/') + 1);
    return endControlGroup(*group, sessionDirectory(sessionID) + "/runtime.log");
}

std::optional<std::set<pid_t>> OperatorSessionRuntime::sessionGroupProcesses(const RuntimeStatus& state) {
    if (!state.controlGroup) return std::set<pid_t>{};
    if (!isRecordedControlGroup(*state.controlGroup)) return std::nullopt;
    auto group = ControlGroup::open(*state.controlGroup);
    // Removed once it was emptied: nothing of the session runs.
    if (!group) return group.error() == ENOENT ? std::optional(std::set<pid_t>{}) : std::nullopt;
    const std::optional<std::vector<pid_t>> members = group->processes();
    if (!members) return std::nullopt;
    std::set<pid_t> live;
    // A process that has ended but is not yet reaped runs nothing.
    for (pid_t pid : *members)
        if (!processes_->arguments(pid).empty()) live.insert(pid);
    return live;
}

bool OperatorSessionRuntime::endControlGroup(const ControlGroup& group, const std::string& runtimeLog) {
    const std::optional<std::vector<pid_t>> left = group.processes();
    if (left && !left->empty()) {
        std::string ids;
        for (pid_t pid : *left) ids += (ids.empty() ? "" : " ") + std::to_string(pid);
        const int log = SessionRecords::openForAppend(runtimeLog, false);
        if (log >= 0) {
            (void)SessionRecords::appendAndSync(
                log, SessionRecords::logLine(Date::now(), SessionRecords::helperLabel,
                                             "ending the processes the session left running: " + ids));
            ::close(log);
        }
    }
    if (!group.killAll(configuration_.controlGroupEndWait)) return false;
    (void)group.remove();
    return true;
}

void OperatorSessionRuntime::endSessionGroup(ManagedSession& session) {
    if (!session.controlGroup) return;
    // Kept while anything of it runs, so that the verification finds it.
    if (endControlGroup(*session.controlGroup, session.runtimeLog)) session.controlGroup.reset();
}

std::optional<std::string_view> OperatorSessionRuntime::dhcpNamespaceLeft(std::int32_t id) {
    // Whatever holds the namespace (a process in it, a descriptor of it, a
    // socket made in it, handed to anyone) keeps it, and with it the id; the
    // kernel ends it a moment after the last let it go.
    for (int poll = 0;; ++poll) {
        const CommandResult listed = tools_->run(configuration_.ip, {"netns", "list-id"});
        if (listed.status != 0) return Messages::dhcpNamespaceUnverifiable;
        if (!R::listsNamespaceID(listed.output, id)) return std::nullopt;
        if (poll == 50) return Messages::dhcpNamespaceHeld;
        std::this_thread::sleep_for(configuration_.terminationPollInterval);
    }
}

std::pair<bool, std::string> OperatorSessionRuntime::verifyRecoveryTeardown(const RuntimeStatus& state,
                                                                            const std::optional<std::string>& phoneInterface) {
    // A runtime still running (its helper died) may change everything below at any moment.
    if (isRecordedRuntime(state.runtimePID)) return {false, std::string(Messages::runtimeStillRunning)};
    // Every process the session started, under whatever account.
    const std::optional<std::set<pid_t>> sessionProcesses = sessionGroupProcesses(state);
    const std::set<pid_t> members = sessionProcesses.value_or(std::set<pid_t>{});
    // The readings of tools, which cost the most, are taken side by side
    // and judged in turn below.
    const std::optional<std::string> interface = phoneInterface ? phoneInterface : state.phoneInterface;
    const bool interfaceNamed = interface && OperatorHelperRequest::isInterfaceName(*interface);
    const auto later = [](auto read) { return std::async(std::launch::async, std::move(read)); };
    auto ifconfigRun = later([&] { return interfaceNamed ? tools_->run(configuration_.ifconfig, {*interface}) : CommandResult{}; });
    auto linksRun = later([&] { return tools_->run(configuration_.ip, {"-d", "-o", "link", "show"}); });
    auto ipv4Run = later([&] { return state.originalIPv4Forwarding ? sysctlValue("net.inet.ip.forwarding") : std::nullopt; });
    auto ipv6Run = later([&] { return state.originalIPv6Forwarding ? sysctlValue("net.inet6.ip6.forwarding") : std::nullopt; });
    const PFState pf = productPFAnchorState();
    if (pf == PFState::unreadable) return {false, std::string(Messages::pfUnreadable)};
    if (pf == PFState::holdsState)
        return {false, std::string(Messages::pfHoldsState)};
    if (!interfaceNamed) return {false, std::string(Messages::interfaceUnavailable)};
    const CommandResult ifconfig = ifconfigRun.get();
    if (ifconfig.status != 0 && !containsLowercased(ifconfig.output, "does not exist"))
        return {false, std::string(Messages::interfaceUnreadable)};
    if (ifconfig.status == 0 && ifconfig.output.find("inet " + std::string(R::gatewayAddress) + " ") != std::string::npos)
        return {false, std::string(Messages::interfaceHoldsGateway)};
    // A MAC VLAN over the phone's interface (or any link over or above it)
    // reaches the phone's link beside the path; one in another namespace
    // could only be the DHCP service's, whose namespace is checked below.
    if (ifconfig.status == 0) {
        const CommandResult links = linksRun.get();
        if (links.status != 0) return {false, std::string(Messages::interfaceUnreadable)};
        if (!R::linksOver(links.output, *interface).empty()) return {false, std::string(Messages::interfaceCarriesLinks)};
    }
    // The DHCP service drops to its own account: the process the session
    // recorded is known by its id and executable, whoever it runs as.
    if (isRecordedService(state.dhcpPID, dhcpExecutable)) return {false, std::string(Messages::dhcpStillRunning)};
    switch (ownedProcesses(std::string(dhcpPattern), dhcpExecutable, state, nullptr, members)) {
        case OwnedProcessCheck::running: return {false, std::string(Messages::dhcpStillRunning)};
        case OwnedProcessCheck::unverifiable: return {false, std::string(Messages::dhcpUnverifiable)};
        case OwnedProcessCheck::none: break;
    }
    if (state.dhcpNamespaceID) {
        if (const std::optional<std::string_view> held = dhcpNamespaceLeft(*state.dhcpNamespaceID)) return {false, std::string(*held)};
    }
    struct stat ignored {};
    if (::lstat(configuration_.dhcpConfigurationFile.c_str(), &ignored) == 0)
        return {false, std::string(Messages::dhcpConfigurationRemains)};
    // A recycled id or a zombie is not the gate still running; the gate runs
    // under an account of its own.
    if (isRecordedService(state.dnsGatePID, gateExecutable))
        return {false, std::string(Messages::recordedGateStillRunning)};
    switch (ownedProcesses(std::string(gatePattern), gateExecutable, state, nullptr, members)) {
        case OwnedProcessCheck::running: return {false, std::string(Messages::gateStillRunning)};
        case OwnedProcessCheck::unverifiable: return {false, std::string(Messages::gateUnverifiable)};
        case OwnedProcessCheck::none: break;
    }
    // A table update the gate left behind would still publish its addresses.
    switch (gateUpdates(state.dnsGatePID, nullptr)) {
        case OwnedProcessCheck::running: return {false, std::string(Messages::gateUpdateStillRunning)};
        case OwnedProcessCheck::unverifiable: return {false, std::string(Messages::gateUnverifiable)};
        case OwnedProcessCheck::none: break;
    }
    // Anything else of the session still running could reopen the path at any moment.
    if (!sessionProcesses) return {false, std::string(Messages::sessionProcessesUnverifiable)};
    if (!sessionProcesses->empty()) return {false, std::string(Messages::sessionProcessStillRunning)};
    if (state.networkManagerHold == R::networkManagerHeld) return {false, std::string(Messages::networkManagerHoldNotHandedBack)};
    if (state.originalIPv4Forwarding) {
        const auto value = ipv4Run.get();
        if (!value || *value != *state.originalIPv4Forwarding)
            return {false, std::string(Messages::ipv4ForwardingNotRestored)};
    }
    if (state.originalIPv6Forwarding) {
        const auto value = ipv6Run.get();
        if (!value || *value != *state.originalIPv6Forwarding)
            return {false, std::string(Messages::ipv6ForwardingNotRestored)};
    }
    return {true, std::string(Messages::teardownVerified)};
}

std::pair<bool, std::string> OperatorSessionRuntime::verifySessionTeardown(const std::string& sessionID, const RuntimeStatus& state,
                                                                           const std::optional<std::string>& phoneInterface) {
    if (!hostPath_ || !isHelperSessionID(sessionID)) return verifyRecoveryTeardown(state, phoneInterface);
    const std::string directory = sessionDirectory(sessionID);
    const auto baseline = HostPathBaseline::read(directory);
    const std::optional<std::string> interface = phoneInterface ? phoneInterface : state.phoneInterface;
    // The host path is read by a tool of its own, side by side with the
    // teardown's readings (the runtime has ended: nothing of the session
    // changes it meanwhile that the readings would not find still running).
    std::future<std::optional<HostPathState>> reading;
    if (baseline && *baseline)
        reading = std::async(std::launch::async, [&] { return hostPath_->read(interface.value_or("")); });
    std::pair<bool, std::string> verdict = verifyRecoveryTeardown(state, phoneInterface);
    if (!verdict.first) return verdict;
    if (!baseline) return {false, std::string(Messages::hostPathUnreadable)};
    if (!*baseline) return verdict;
    const std::optional<HostPathState> now = reading.get();
    if (!now) return {false, std::string(Messages::hostPathUnreadable)};
    // Handed back, the interface is bound to the zone NetworkManager gives it.
    const bool handedBack = state.networkManagerHold == R::networkManagerHandedBack;
    if (auto opened = HostPathBaseline::opened(**baseline, *now, interface.value_or(""), handedBack)) return {false, std::move(*opened)};
    // Retired: what the machine does from now on is no longer the session's.
    ::unlink((directory + "/" + std::string(HostPathBaseline::fileName)).c_str());
    return verdict;
}

bool OperatorSessionRuntime::removeOwnedControlledPathResidue(const std::string& sessionID, RuntimeStatus& state,
                                                              const std::string& interface) {
    if (!OperatorHelperRequest::isInterfaceName(interface)) return false;
    if (!terminateRecordedProcesses(state)) return false;
    if (!terminateOwnedProcesses(std::string(dhcpPattern), dhcpExecutable, state)) return false;
    if (!terminateOwnedProcesses(std::string(gatePattern), gateExecutable, state)) return false;
    const PFState pf = productPFAnchorState();
    if (pf == PFState::unreadable) return false;
    if (pf == PFState::holdsState && tools_->run(configuration_.pfctl, {"-a", std::string(anchor), "-F", "all"}).status != 0)
        return false;
    // The session's own rules in another program's chain (Docker's DOCKER-USER),
    // as its directory's record has them, and only those.
    if (tools_->run(configuration_.hostFirewall,
                    {"close", "--phone-interface", interface, "--session-directory", sessionDirectory(sessionID)})
            .status != 0)
        return false;
    struct stat ignored {};
    if (::lstat(configuration_.dhcpConfigurationFile.c_str(), &ignored) == 0 &&
        ::unlink(configuration_.dhcpConfigurationFile.c_str()) != 0)
        return false;
    const CommandResult ifconfig = tools_->run(configuration_.ifconfig, {interface});
    if (ifconfig.status != 0 && !containsLowercased(ifconfig.output, "does not exist")) return false;
    if (ifconfig.status == 0 && ifconfig.output.find("inet " + std::string(R::gatewayAddress) + " ") != std::string::npos &&
        tools_->run(configuration_.ipconfig, {"set", interface, "NONE"}).status != 0)
        return false;
    // NetworkManager takes the interface again only once nothing of the
    // session is left on it (its tool says so too for an interface that is gone).
    if (state.networkManagerHold != R::networkManagerHeld) return true;
    if (tools_->run(configuration_.networkManager, {"set", "--phone-interface", interface, "--managed", "yes"}).status != 0)
        return false;
    const int status = SessionRecords::openForAppend(sessionDirectory(sessionID) + "/status", false);
    const bool recorded = status >= 0 && SessionRecords::appendAndSync(
                                             status, "network_manager_hold=" + std::string(R::networkManagerHandedBack) + "\n");
    if (status >= 0) ::close(status);
    if (!recorded) return false;
    state.networkManagerHold = std::string(R::networkManagerHandedBack);
    return true;
}

std::optional<RuntimeStatus> OperatorSessionRuntime::recoveryState(const std::string& sessionID) {
    if (!isHelperSessionID(sessionID)) return std::nullopt;
    const std::string path = sessionDirectory(sessionID) + "/status";
    struct stat ignored {};
    if (::lstat(path.c_str(), &ignored) != 0) return std::nullopt;
    RuntimeStatus state = R::readStatus(path);
    if (!state.phoneInterface || !OperatorHelperRequest::isInterfaceName(*state.phoneInterface)) return std::nullopt;
    return state;
}

void OperatorSessionRuntime::appendRecoveryEvent(const std::string& sessionID, std::string_view action) {
    if (!isHelperSessionID(sessionID)) return;
    const int log = SessionRecords::openForAppend(sessionDirectory(sessionID) + "/runtime.log", false);
    if (log < 0) return;
    (void)SessionRecords::appendAndSync(log, SessionRecords::logLine(Date::now(), SessionRecords::recoveryLabel, action));
    ::close(log);
}

bool OperatorSessionRuntime::recordVerifiedRecovery(const std::string& sessionID, const std::string& message) {
    if (!isHelperSessionID(sessionID)) return false;
    const std::string path = sessionDirectory(sessionID) + "/status";
    auto current = BoundedFileReader::read(AT_FDCWD, path, 16u << 20);
    if (!current || !unicode::isValidUtf8(current->asText())) return false;
    std::string text(current->asText());
    if (!text.empty() && text.back() != '\n') text += "\n";
    std::string flat = message;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    text += "phase=stopped\ndetail=" + R::firstCharacters(flat, R::maximumStatusValueCharacters) + "\n";
    return SessionRecords::replaceFileAtomically(path, text) == 0;
}

SessionOperationResult OperatorSessionRuntime::recover(const std::string& sessionID, bool controlledPath) {
    MutexLock lock(mutex_);
    appendRecoveryEvent(sessionID, controlledPath ? "controlled-path recovery requested" : "verify requested");
    reconcileExitedProcess();
    const auto finish = [&](OperatorHelperOutcome outcome, std::string message, bool logged) {
        if (logged) appendRecoveryEvent(sessionID, message);
        appendRecoveryEvent(sessionID, controlledPath ? "controlled-path recovery finished" : "verify finished");
        return answer(outcome, message);
    };
    if (active_) {
        return finish(OperatorHelperOutcome::blocked,
                      controlledPath ? std::string(Messages::activeBeforeRecovery)
                                     : std::string(Messages::activeBeforeRecoveryVerification),
                      false);
    }
    std::optional<RuntimeStatus> state = recoveryState(sessionID);
    if (!state) {
        std::string message = controlledPath ? std::string(Messages::recoveryRecordIncomplete)
                                             : std::string(Messages::recoveryRecordUnavailable);
        // A mistyped ID reads as one the helper does not know, not only as a damaged record.
        struct stat directory {};
        if (!isHelperSessionID(sessionID) || ::lstat(sessionDirectory(sessionID).c_str(), &directory) != 0)
            message += " " + std::string(Messages::recoverySessionUnknown);
        return finish(OperatorHelperOutcome::failed, message, false);
    }
    const std::string persistFailure =
        std::string(Messages::recoveryNotPersisted);
    const auto verifiedOutcome = [&](const std::string& success, const std::string& persistMessage,
                                     const std::string& failurePrefix) {
        auto [verified, message] = verifySessionTeardown(sessionID, *state, std::nullopt);
        if (!verified) return finish(OperatorHelperOutcome::failed, failurePrefix + message, true);
        if (!recordVerifiedRecovery(sessionID, success)) return finish(OperatorHelperOutcome::failed, persistMessage, false);
        return finish(OperatorHelperOutcome::completed, success, true);
    };
    if (!controlledPath) {
        return verifiedOutcome(std::string(Messages::recoveryVerified), persistFailure,
                               std::string(Messages::recoveryFailedPrefix));
    }
    const auto usable = [](const std::optional<std::string>& value) { return value && (*value == "0" || *value == "1"); };
    if (usable(state->originalIPv4Forwarding) && usable(state->originalIPv6Forwarding)) {
        if (!removeOwnedControlledPathResidue(sessionID, *state, *state->phoneInterface)) {
            return finish(OperatorHelperOutcome::failed,
                          std::string(Messages::controlledPathResidueRemains),
                          false);
        }
        if (tools_->run(configuration_.sysctl, {"-w", "net.inet.ip.forwarding=" + *state->originalIPv4Forwarding}).status != 0 ||
            tools_->run(configuration_.sysctl, {"-w", "net.inet6.ip6.forwarding=" + *state->originalIPv6Forwarding}).status != 0) {
            return finish(OperatorHelperOutcome::failed, std::string(Messages::forwardingNotRestored),
                          false);
        }
        return verifiedOutcome(std::string(Messages::controlledPathRecovered),
                               std::string(Messages::controlledPathNotPersisted),
                               std::string(Messages::cleanupFailedPrefix));
    }
    if (!removeOwnedControlledPathResidue(sessionID, *state, *state->phoneInterface)) {
        return finish(OperatorHelperOutcome::failed,
                      std::string(Messages::prelaunchResidueRemains), false);
    }
    return verifiedOutcome(
        std::string(Messages::prelaunchResidueRemoved), persistFailure,
        std::string(Messages::prelaunchResidueFailedPrefix));
}

SessionOperationResult OperatorSessionRuntime::verifyRecovery(const std::string& sessionID) { return recover(sessionID, false); }

SessionOperationResult OperatorSessionRuntime::recoverControlledPath(const std::string& sessionID) {
    return recover(sessionID, true);
}

// ---------------------------------------------------------------------------
// After a restart

void OperatorSessionRuntime::restoreLastFinishedSession() {
    MutexLock lock(mutex_);
    if (active_ || lastFinished_) return;
    DIR* root = ::opendir(configuration_.sessionRoot.c_str());
    if (root == nullptr) return;
    std::string newest;
    struct timespec newestTime {};
    while (const dirent* entry = ::readdir(root)) {
        const std::string name = entry->d_name;
        if (!isHelperSessionID(name)) continue;
        struct stat status {};
        const std::string directory = sessionDirectory(name);
        if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        // The status file changes with the session; the directory only when files come and go.
        struct stat statusFile {};
        const struct timespec when =
            ::lstat((directory + "/status").c_str(), &statusFile) == 0 ? statusFile.st_mtim : status.st_mtim;
        if (newest.empty() || when.tv_sec > newestTime.tv_sec ||
            (when.tv_sec == newestTime.tv_sec && when.tv_nsec > newestTime.tv_nsec)) {
            newest = name;
            newestTime = when;
        }
    }
    ::closedir(root);
    if (newest.empty()) return;

    auto session = std::make_unique<ManagedSession>();
    session->sessionID = newest;
    session->directory = sessionDirectory(newest);
    session->statusPath = session->directory + "/status";
    session->runtimeLog = session->directory + "/runtime.log";
    session->dnsLog = session->directory + "/dns.log";
    const RuntimeStatus st = R::readStatus(session->statusPath);
    session->phoneInterface = st.phoneInterface.value_or("");
    session->upstreamInterface = st.upstreamInterface.value_or("");
    if (auto receiptBytes = BoundedFileReader::read(AT_FDCWD, session->directory + "/profile-receipt.json",
                                                    SessionRecords::maximumReceiptBytes)) {
        if (auto receipt = json::decode<OperatorSessionProfileReceipt>(receiptBytes->asText(), json::stableForm)) {
            session->profileReceipt = *receipt;
            session->connectedDevice = receipt->connectedDevice;
        }
    }
    if (st.phase && *st.phase == "stopped" && verifySessionTeardown(newest, st, session->phoneInterface).first) return;
    session->restored = true;
    lastFinished_ = std::move(session);
}

}  // namespace vesk
