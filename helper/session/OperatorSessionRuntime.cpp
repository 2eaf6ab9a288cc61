#include "helper/session/OperatorSessionRuntime.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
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

OperatorSessionSnapshot OperatorSessionRuntime::snapshot(ManagedSession& session, const SnapshotRequest& request) {
    finalizeCaptureIfNeeded(session);
    const RuntimeStatus st = R::readStatus(session.statusPath);
    Lifecycle lifecycle = request.forcedLifecycle.value_or(R::lifecycle(st.phase, request.processRunning));
    std::string message = st.detail.value_or(std::string(R::lifecycleMessage(lifecycle)));
    // A session found on disk after a restart has no process this helper
    // could watch end: until it reads as stopped (by its runtime or by a
    // recovery) and verifies, it needs recovery, whatever else it says.
    if (session.restored && !request.forcedLifecycle && lifecycle != Lifecycle::stopped) {
        lifecycle = Lifecycle::manualRecoveryRequired;
        message = std::string(R::lifecycleMessage(lifecycle));
    }
    bool gateRunning = false;
    bool teardownVerified = false;
    std::vector<std::string> allowed;
    if (request.processRunning) {
        gateRunning = st.dnsGatePID && *st.dnsGatePID > 0 && ::kill(*st.dnsGatePID, 0) == 0;
        allowed = readPublishedPFAddresses();
    } else if (lifecycle == Lifecycle::stopped) {
        auto [verified, verifierMessage] = verifySessionTeardown(session.sessionID, st, session.phoneInterface);
        if (verified) {
            teardownVerified = true;
        } else {
            lifecycle = Lifecycle::manualRecoveryRequired;
            message = verifierMessage;
        }
    }
    DNSActivityLogParser::RecentActivity recent = readRecentActivity(session.dnsLog);
    OperatorSessionSnapshot::Fields fields;
    fields.sessionID = session.sessionID;
    fields.lifecycle = lifecycle;
    fields.internetSharingState = request.internetSharingState;
    fields.phoneInterface = st.phoneInterface.value_or(session.phoneInterface);
    fields.phoneAddress = st.phoneAddress;
    fields.connectedDevice = session.connectedDevice;
    fields.profileReceipt = session.profileReceipt;
    fields.upstreamInterface = st.upstreamInterface.value_or(session.upstreamInterface);
    fields.dnsGateRunning = gateRunning;
    fields.dnsDecisionLog = session.dnsLog;
    fields.recentDNSDecisions = std::move(recent.lines);
    fields.runtimeLogTail = readRuntimeLogTail(session.runtimeLog);
    fields.dnsActivityEvents = std::move(recent.events);
    fields.allowedServiceAddresses = std::move(allowed);
    fields.captureInProgress = session.capture && session.capture->process->isRunning();
    fields.captureMetadata = session.captureMetadata;
    fields.captureFailure = session.captureFinalizationError;
    fields.teardownVerified = teardownVerified;
    fields.detail = request.forcedMessage.value_or(message);
    return OperatorSessionSnapshot(std::move(fields));
}

std::optional<std::string> OperatorSessionRuntime::activeSessionBindingFailure(const ManagedSession& session) {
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

std::vector<std::string> OperatorSessionRuntime::readPublishedPFAddresses() {
    const std::string a(anchor);
    std::string listing;
    const CommandResult anchored = tools_->run(configuration_.pfctl, {"-a", a, "-s", "Tables"});
    const CommandResult global = tools_->run(configuration_.pfctl, {"-s", "Tables"});
    if (anchored.status == 0) listing += anchored.output;
    if (global.status == 0) {
        if (!listing.empty()) listing += "\n";
        listing += global.output;
    }
    std::set<std::string> addresses;
    for (const std::string& table : R::publishedPFTableNames(listing)) {
        for (const auto& arguments : {std::vector<std::string>{"-a", a, "-t", table, "-T", "show"},
                                      std::vector<std::string>{"-t", table, "-T", "show"}}) {
            const CommandResult shown = tools_->run(configuration_.pfctl, arguments);
            if (shown.status != 0) continue;
            for (std::string_view line : TextLines::nonEmpty(shown.output))
                if (auto address = R::normalizedIPv4Address(line)) addresses.insert(*address);
        }
    }
    return {addresses.begin(), addresses.end()};
}

void OperatorSessionRuntime::appendHelperLine(const ManagedSession& session, std::string_view message) {
    const int log = SessionRecords::openForAppend(session.runtimeLog, false);
    if (log < 0) return;
    (void)SessionRecords::appendAndSync(log, SessionRecords::logLine(Date::now(), SessionRecords::helperLabel, message));
    ::close(log);
}

SessionStatusResult OperatorSessionRuntime::status(OperatorInternetSharingState internetSharingState) {
    MutexLock lock(mutex_);
    reconcileExitedProcess();
    if (active_) {
        ManagedSession& session = *active_;
        const RuntimeStatus st = R::readStatus(session.statusPath);
        const Lifecycle lifecycle = R::lifecycle(st.phase, true);
        std::optional<std::string> violation;
        if (lifecycle == Lifecycle::active) {
            if (auto reason = activeSessionBindingFailure(session)) {
                violation = std::string(Messages::usbBindingBrokenPrefix) + *reason + std::string(Messages::usbBindingBrokenSuffix);
            } else if (!session.localPrivateResolvers.empty() &&
                       network_->privateRFC1918Resolvers() != session.localPrivateResolvers) {
                violation = std::string(Messages::resolverBindingChanged);
            } else if (!session.localRouteBindings.empty() &&
                       network_->privateRFC1918RouteBindings(session.phoneInterface) != session.localRouteBindings) {
                violation = std::string(Messages::routeBindingChanged);
            }
        }
        const bool watched = lifecycle == Lifecycle::starting || lifecycle == Lifecycle::awaitingLease ||
                             lifecycle == Lifecycle::active || lifecycle == Lifecycle::stopping;
        if (!violation && watched && internetSharingState != OperatorInternetSharingState::inactive) {
            violation = internetSharingState == OperatorInternetSharingState::active
                            ? std::string(Messages::internetSharingActive)
                            : std::string(Messages::internetSharingUnknown);
        }
        if (violation) {
            endCapture(session);
            if (session.processRunning()) {
                // The runtime log records why the helper ended the script,
                // once: while the script tears down (or ignores the request),
                // every status call and push finds the violation again.
                if (session.recordedViolations.insert(*violation).second)
                    appendHelperLine(session, "terminating the runtime for a safety violation: " + *violation);
                session.process->signal(SIGTERM);
            }
            SnapshotRequest request{true, internetSharingState, Lifecycle::manualRecoveryRequired, violation};
            return {*violation, snapshot(session, request)};
        }
        OperatorSessionSnapshot current = snapshot(session, {true, internetSharingState, std::nullopt, std::nullopt});
        return {current.detail(), current};
    }
    if (lastFinished_) {
        OperatorSessionSnapshot last = snapshot(*lastFinished_, {false, internetSharingState, std::nullopt, std::nullopt});
        return {last.detail(), last};
    }
    return {std::string(Messages::noSession), std::nullopt};
}

}  // namespace vesk
