#include "helper/session/OperatorSessionRuntime.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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
using Lifecycle = OperatorSessionLifecycle;

ManagedSession::~ManagedSession() { closeOutput(); }

ManagedCapture::~ManagedCapture() {
    if (stopTimer) stopTimer->cancel();
}

OperatorSessionRuntime::~OperatorSessionRuntime() {
    MutexLock lock(timerGuard_->mutex);
    timerGuard_->ended = true;
}

void ManagedSession::closeOutput() {
    if (output >= 0) ::close(output);
    output = -1;
}

bool ManagedSession::processRunning() const { return process && process->isRunning(); }

OperatorSessionRuntime::OperatorSessionRuntime(SessionRuntimeConfiguration configuration, ToolRunnerPtr tools,
                                               RuntimeNetworkProbePtr network, SessionProcessReaderPtr processes,
                                               DispatchQueuePtr timerQueue, HostPathReaderPtr hostPath)
    : configuration_(std::move(configuration)),
      tools_(std::move(tools)),
      network_(std::move(network)),
      processes_(std::move(processes)),
      hostPath_(std::move(hostPath)),
      timerQueue_(timerQueue ? std::move(timerQueue)
                             : std::make_shared<EpollDispatchQueue>(std::string(captureTimerQueueLabel))) {}

bool OperatorSessionRuntime::isHelperSessionID(std::string_view text) {
    if (!text.starts_with("vesk-")) return false;
    const std::string_view uuid = text.substr(5);
    return isUuidText(uuid) && unicode::lowercased(uuid) == uuid;
}

std::string OperatorSessionRuntime::sessionDirectory(const std::string& sessionID) const {
    return configuration_.sessionRoot + "/" + sessionID;
}

// ---------------------------------------------------------------------------
// Reconciling, snapshots, status and safety

void OperatorSessionRuntime::reconcileExitedProcess() {
    if (!active_ || active_->processRunning()) return;
    endCapture(*active_);
    // Nothing of a session outlives its runtime.
    endSessionGroup(*active_);
    active_->closeOutput();
    lastFinished_ = std::move(active_);
}

OperatorSessionRuntime::SnapshotSource OperatorSessionRuntime::snapshotSource(ManagedSession& session,
                                                                              const SnapshotRequest& request) {
    finalizeCaptureIfNeeded(session);
    SnapshotSource source;
    source.request = request;
    source.status = R::readStatus(session.statusPath);
    const RuntimeStatus& st = source.status;
    Lifecycle lifecycle = request.forcedLifecycle.value_or(R::lifecycle(st.phase, request.processRunning));
    std::string message = st.detail.value_or(std::string(R::lifecycleMessage(lifecycle)));
    // A session found on disk after a restart has no process this helper
    // could watch end: until it reads as stopped (by its runtime or by a
    // recovery) and verifies, it needs recovery, whatever else it says.
    if (session.restored && !request.forcedLifecycle && lifecycle != Lifecycle::stopped) {
        lifecycle = Lifecycle::manualRecoveryRequired;
        message = std::string(R::lifecycleMessage(lifecycle));
    }
    // Under the lock: nothing starts, stops or recovers while the machine
    // is held to what this session left, and no second verification
    // retires the baseline that this one is about to read.
    if (!request.processRunning && lifecycle == Lifecycle::stopped) {
        auto [verified, verifierMessage] = verifySessionTeardown(session.sessionID, st, session.phoneInterface);
        if (verified) {
            source.teardownVerified = true;
        } else {
            lifecycle = Lifecycle::manualRecoveryRequired;
            message = std::move(verifierMessage);
        }
    }
    source.lifecycle = lifecycle;
    source.message = std::move(message);
    source.sessionID = session.sessionID;
    source.runtimeLog = session.runtimeLog;
    source.dnsLog = session.dnsLog;
    source.phoneInterface = session.phoneInterface;
    source.upstreamInterface = session.upstreamInterface;
    source.connectedDevice = session.connectedDevice;
    source.profileReceipt = session.profileReceipt;
    source.captureInProgress = session.capture && session.capture->process->isRunning();
    source.captureMetadata = session.captureMetadata;
    source.captureFailure = session.captureFinalizationError;
    return source;
}

OperatorSessionSnapshot OperatorSessionRuntime::assembleSnapshot(const SnapshotSource& source) {
    const SnapshotRequest& request = source.request;
    const RuntimeStatus& st = source.status;
    bool gateRunning = false;
    PublishedAddresses allowed;
    if (request.processRunning) {
        gateRunning = st.dnsGatePID && *st.dnsGatePID > 0 && ::kill(*st.dnsGatePID, 0) == 0;
        allowed = source.published ? *source.published : readPublishedPFAddresses();
    }
    DNSActivityLogParser::RecentActivity recent = readRecentActivity(source.dnsLog);
    OperatorSessionSnapshot::Fields fields;
    fields.sessionID = source.sessionID;
    fields.lifecycle = source.lifecycle;
    fields.internetSharingState = request.internetSharingState;
    fields.phoneInterface = st.phoneInterface.value_or(source.phoneInterface);
    fields.phoneAddress = st.phoneAddress;
    fields.connectedDevice = source.connectedDevice;
    fields.profileReceipt = source.profileReceipt;
    fields.upstreamInterface = st.upstreamInterface.value_or(source.upstreamInterface);
    fields.dnsGateRunning = gateRunning;
    fields.dnsDecisionLog = source.dnsLog;
    fields.recentDNSDecisions = std::move(recent.lines);
    fields.runtimeLogTail = readRuntimeLogTail(source.runtimeLog);
    fields.dnsActivityEvents = std::move(recent.events);
    fields.allowedServiceAddresses = std::move(allowed.first);
    if (request.processRunning) fields.allowedServiceAddressCount = static_cast<std::int64_t>(allowed.count);
    fields.captureInProgress = source.captureInProgress;
    fields.captureMetadata = source.captureMetadata;
    fields.captureFailure = source.captureFailure;
    fields.teardownVerified = source.teardownVerified;
    fields.detail = request.forcedMessage.value_or(source.message);
    return OperatorSessionSnapshot(std::move(fields));
}

OperatorSessionRuntime::PendingAnswer OperatorSessionRuntime::pending(OperatorHelperOutcome outcome, std::string_view message,
                                                                      std::optional<SnapshotSource> snapshot) {
    return {answer(outcome, message), std::move(snapshot)};
}

SessionOperationResult OperatorSessionRuntime::answered(PendingAnswer pending) {
    if (pending.snapshot) pending.result.snapshot = assembleSnapshot(*pending.snapshot);
    return std::move(pending.result);
}

std::optional<OperatorSessionSnapshot> OperatorSessionRuntime::currentSnapshot(const std::string& sessionID) {
    std::optional<SnapshotSource> source;
    {
        MutexLock lock(mutex_);
        reconcileExitedProcess();
        ManagedSession* session = active_ ? active_.get() : lastFinished_.get();
        if (!session || session->sessionID != sessionID) return std::nullopt;
        source = snapshotSource(*session, {session == active_.get(), OperatorInternetSharingState::unknown, std::nullopt,
                                           std::nullopt});
    }
    return assembleSnapshot(*source);
}

std::optional<std::string> OperatorSessionRuntime::activeSessionBindingFailure(const SafetyBinding& session) {
    const std::string& name = session.phoneInterface;
    const CommandResult result = tools_->run(configuration_.ifconfig, {name});
    if (result.status != 0) return "interface " + name + " no longer exists";
    const std::string lower = unicode::lowercased(result.output);
    if (lower.find("running") == std::string::npos && lower.find("status: active") == std::string::npos)
        return "interface " + name + " is no longer active";
    if (!R::holdsGatewayAddress(result.output)) return "interface " + name + " no longer holds " + std::string(R::gatewayAddress);
    const std::string observed = R::interfaceHardwareAddress(result.output).value_or("missing");
    if (observed == session.phoneInterfaceMAC) return std::nullopt;
    return "interface " + name + " MAC changed (expected " + session.phoneInterfaceMAC + ", observed " + observed + ")";
}

OperatorSessionRuntime::PublishedAddresses OperatorSessionRuntime::readPublishedPFAddresses() {
    // The session's tables live in its anchor alone: the main ruleset holds
    // none of them, so each is read there once.
    const std::string a(anchor);
    const CommandResult listed = tools_->run(configuration_.pfctl, {"-a", a, "-s", "Tables"});
    // Each table holds no more than its set's size in the kernel, so a
    // listing costs a bounded time; of all of them together the snapshot
    // lists the first and counts the rest, so that it stays small for every
    // reply and push.
    std::set<std::string> addresses;
    for (const std::string& table : R::publishedPFTableNames(listed.status == 0 ? listed.output : std::string())) {
        const CommandResult shown = tools_->run(configuration_.pfctl, {"-a", a, "-t", table, "-T", "show"});
        if (shown.status != 0) continue;
        for (std::string_view line : TextLines::nonEmpty(shown.output))
            if (auto address = R::normalizedIPv4Address(line)) addresses.insert(*address);
    }
    PublishedAddresses published;
    published.count = addresses.size();
    for (const std::string& address : addresses) {
        if (published.first.size() == listedTableAddresses) break;
        published.first.push_back(address);
    }
    return published;
}

void OperatorSessionRuntime::appendHelperLine(const ManagedSession& session, std::string_view message) {
    const int log = SessionRecords::openForAppend(session.runtimeLog, false);
    if (log < 0) return;
    (void)SessionRecords::appendAndSync(log, SessionRecords::logLine(Date::now(), SessionRecords::helperLabel, message));
    ::close(log);
}

std::optional<std::string> OperatorSessionRuntime::safetyViolation(const SafetyBinding& binding,
                                                                   OperatorInternetSharingState internetSharingState) {
    const RuntimeStatus status = R::readStatus(binding.statusPath);
    const Lifecycle lifecycle = R::lifecycle(status.phase, true);
    const bool watched = lifecycle == Lifecycle::starting || lifecycle == Lifecycle::awaitingLease ||
                         lifecycle == Lifecycle::active || lifecycle == Lifecycle::stopping;
    // What the helper cannot read of a running session's record, it cannot
    // check either: the session goes, rather than run on unwatched.
    if (watched && status.unreadable)
        return std::string(Messages::statusUnreadablePrefix) + *status.unreadable + std::string(Messages::statusUnreadableSuffix);
    if (lifecycle == Lifecycle::active) {
        if (auto reason = activeSessionBindingFailure(binding))
            return std::string(Messages::usbBindingBrokenPrefix) + *reason + std::string(Messages::usbBindingBrokenSuffix);
        if (!binding.localPrivateResolvers.empty() && network_->privateRFC1918Resolvers() != binding.localPrivateResolvers)
            return std::string(Messages::resolverBindingChanged);
        if (!binding.localRouteBindings.empty() &&
            network_->privateRFC1918RouteBindings(binding.phoneInterface) != binding.localRouteBindings)
            return std::string(Messages::routeBindingChanged);
        // A session reported active must carry the phone's traffic.
        if (auto blocked = network_->hostFirewallObstacle(binding.phoneInterface, binding.upstreamInterface))
            return std::string(Messages::hostFirewallBlocks) + *blocked;
    }
    if (watched && internetSharingState != OperatorInternetSharingState::inactive) {
        return internetSharingState == OperatorInternetSharingState::active ? std::string(Messages::internetSharingActive)
                                                                             : std::string(Messages::internetSharingUnknown);
    }
    return std::nullopt;
}

SessionStatusResult OperatorSessionRuntime::status(OperatorInternetSharingState internetSharingState) {
    // The lock is held only while the session's record is read or changed:
    // the checks' tool runs and the snapshot's reads (the tables, the logs)
    // are made without it, on what the record held, so that a stop never
    // waits behind them. A session that ended or was stopped meanwhile is
    // asked about again; that takes a whole session's end each time round.
    SnapshotSource source;
    while (true) {
        SafetyBinding binding;
        {
            MutexLock lock(mutex_);
            reconcileExitedProcess();
            if (!active_) {
                if (!lastFinished_) return {std::string(Messages::noSession), std::nullopt};
                // Its teardown is judged here, under the lock, before a start can change what that reads.
                source = snapshotSource(*lastFinished_, {false, internetSharingState, std::nullopt, std::nullopt});
                break;
            }
            const ManagedSession& session = *active_;
            binding = {session.sessionID, session.statusPath, session.phoneInterface, session.upstreamInterface,
                       session.phoneInterfaceMAC, session.localPrivateResolvers, session.localRouteBindings};
            source = snapshotSource(*active_, {true, internetSharingState, std::nullopt, std::nullopt});
        }
        // The tables are read beside the checks: on a machine the phone
        // keeps busy, each program they run waits its turn for a core, and
        // the two together then take about the time of the longer.
        auto tables = std::async(std::launch::async, [this] { return readPublishedPFAddresses(); });
        const std::optional<std::string> violation = safetyViolation(binding, internetSharingState);
        PublishedAddresses published = tables.get();
        if (violation) {
            MutexLock lock(mutex_);
            reconcileExitedProcess();
            if (!active_ || active_->sessionID != binding.sessionID) continue;
            ManagedSession& session = *active_;
            endCapture(session);
            if (session.processRunning()) {
                // The runtime log records why the helper ended the script,
                // once: while the script tears down (or ignores the request),
                // every status call and push finds the violation again.
                if (session.recordedViolations.insert(*violation).second)
                    appendHelperLine(session, "terminating the runtime for a safety violation: " + *violation);
                session.process->signal(SIGTERM);
            }
            source = snapshotSource(session, {true, internetSharingState, Lifecycle::manualRecoveryRequired, violation});
        }
        source.published = std::move(published);
        break;
    }
    // A violation is the snapshot's detail too.
    OperatorSessionSnapshot current = assembleSnapshot(source);
    return {current.detail(), std::move(current)};
}

}  // namespace vesk
