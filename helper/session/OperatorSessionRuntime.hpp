#pragma once
// The helper's one session owner: at most one active session (its runtime
// script launched and not yet seen to exit) and the last one that ended.
// One mutex guards the session record; start, stop, emergency isolation and
// the recoveries hold it from their first step to their last, tool runs and
// bounded waits included. Every other operation, and the snapshot each reply
// carries, holds it only to read and change the record: the long reads (the
// tables' listings, the logs' tails, an evidence archive, a diagnostic's
// transcript, a status's checks) are made without it, on what the record
// held, so that a stop or an emergency isolation never waits behind them. A
// teardown verification is no such read: it runs under the mutex, so that
// none runs beside a stop's, a start's or a recovery's. Each operation first
// notices a runtime script that has exited and moves its session to the
// last-finished slot.
//
// The runtime script reports only through the session's status file and
// runtime log; the helper ends it only with SIGTERM. What a finished session
// left behind is judged by an independent teardown verification with the
// system tools, and the two recovery operations remove only what the helper's
// own sessions create.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeskCore/contract-runtime/OperatorLocalRouteBinding.hpp"
#include "VeskCore/contract/BoundedSessionCapturePlan.hpp"
#include "VeskCore/contract/SessionCaptureMetadata.hpp"
#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "helper/evidence/EvidenceExport.hpp"
#include "helper/session/HostPathState.hpp"
#include "helper/session/RuntimeStatus.hpp"
#include "helper/session/SessionRuntime.hpp"
#include "helper/preflight/RuntimeNetworkProbe.hpp"
#include "helper/session/SessionProcessReader.hpp"
#include "platform/dispatch/DispatchQueue.hpp"
#include "platform/helperinstaller/InstalledHelperLayout.hpp"
#include "platform/process/ChildProcess.hpp"
#include "platform/process/ControlGroup.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

// What a session runs and where it keeps its records. The defaults are the
// installed helper's: the runtime that Install helper put in its fixed place,
// its stand-ins of the desktop OS's tools, and the Linux system's own tools.
struct SessionRuntimeConfiguration {
    static constexpr std::string_view defaultSessionRoot = "/var/db/vesk-davurero/sessions";

    std::string sessionRoot{defaultSessionRoot};
    // The session runtime script, the DNS gate beside it and the tools the
    // script runs: accepted only as a tree that is root's alone.
    std::string runtimeDirectory{InstalledHelperLayout::runtimeDirectory};
    std::string ifconfig = InstalledHelperLayout::standIn("ifconfig");
    std::string pfctl = InstalledHelperLayout::standIn("pfctl");
    std::string pgrep = "/usr/bin/pgrep";
    std::string sysctl = InstalledHelperLayout::standIn("sysctl");
    std::string ipconfig = InstalledHelperLayout::standIn("ipconfig");
    // The host firewall: the session's rules in it, and what of it concerns the phone's path.
    std::string hostFirewall = InstalledHelperLayout::standIn("host-firewall");
    // NetworkManager's hold on the phone's interface, handed back by recovery.
    std::string networkManager = InstalledHelperLayout::standIn("network-manager");
    std::string bash = "/bin/bash";
    // Linux's own (iproute2's, where the file itself lies: a tool is run only
    // by a path without a symbolic link): the links over the phone's
    // interface, and the network namespaces this one knows by id.
    std::string ip = "/usr/bin/ip";
    std::string dhcpConfigurationFile = "/etc/pf_tessaline_bootpd.plist";
    std::string tar = "/usr/bin/tar";
    // Debian's tcpdump (its package installs it in /usr/bin).
    std::string tcpdump = "/usr/bin/tcpdump";
    // When a bounded capture's stop timer fires.
    std::chrono::milliseconds captureDuration{std::chrono::seconds(BoundedSessionCapturePlan::maximumDurationSeconds)};
    // Wall-clock time, for the age of prepared evidence exports.
    std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
    std::chrono::milliseconds runtimeStopWait{std::chrono::seconds(30)};
    std::chrono::milliseconds terminationPollInterval{100};
    // Where each session's control group is made (the helper's own group):
    // every process the session starts stays in it, whatever it does to its
    // process group or parent, and ends with it. Absent: sessions run without
    // one (tests of the runtime's other parts); empty: the machine offers no
    // control group, and no session starts.
    std::optional<std::string> controlGroupParent;
    // How long ending the processes left in a session's group may take.
    std::chrono::milliseconds controlGroupEndWait{std::chrono::seconds(5)};
};

// A running bounded capture: the tcpdump process and its bounds. Shared with
// the stop timer, which holds it weakly; a capture that goes (finalised, or
// with its session) cancels its timer.
struct ManagedCapture {
    ManagedCapture(std::unique_ptr<ChildProcess> process, BoundedSessionCapturePlan plan, Date startedAt)
        : process(std::move(process)), plan(std::move(plan)), startedAt(startedAt) {}
    ManagedCapture(const ManagedCapture&) = delete;
    ManagedCapture& operator=(const ManagedCapture&) = delete;
    ~ManagedCapture();

    std::unique_ptr<ChildProcess> process;
    BoundedSessionCapturePlan plan;
    Date startedAt;
    DispatchHandle stopTimer;
};

// One session: its identity and files, what start pinned for the safety
// checks, and its runtime script with the descriptor that takes its output.
struct ManagedSession {
    std::string sessionID;
    std::string phoneInterface;
    std::string phoneInterfaceMAC;
    std::optional<OperatorUSBDeviceIdentity> connectedDevice;
    std::optional<OperatorSessionProfileReceipt> profileReceipt;
    std::string upstreamInterface;
    std::string directory;
    std::string statusPath;
    std::string runtimeLog;
    std::string dnsLog;
    std::vector<std::string> localPrivateResolvers;
    std::vector<OperatorLocalRouteBinding> localRouteBindings;
    std::unique_ptr<ChildProcess> process;
    int output = -1;  // the runtime log, O_APPEND, shared with the script
    // The bounded capture: running until finalised, then its record or why there is none.
    std::shared_ptr<ManagedCapture> capture;
    std::optional<SessionCaptureMetadata> captureMetadata;
    std::optional<std::string> captureFinalizationError;
    // Found on disk after a restart, not launched by this helper.
    bool restored = false;
    // Where the runtime and everything it starts run, until it is emptied and removed.
    std::optional<ControlGroup> controlGroup;
    // The safety violations the runtime log already records: each is written
    // once, however many status calls and pushes find it standing.
    std::set<std::string> recordedViolations;

    ManagedSession() = default;
    ManagedSession(const ManagedSession&) = delete;
    ManagedSession& operator=(const ManagedSession&) = delete;
    ~ManagedSession();
    void closeOutput();
    bool processRunning() const;
};

class OperatorSessionRuntime final : public SessionRuntime {
public:
    static constexpr std::string_view captureTimerQueueLabel = "com.tessaline.nodus.helper.capture-timers";

    // The capture stop timers run on `timerQueue`; without one the runtime
    // makes its own queue. With `hostPath`, each session records the
    // machine's path state outside its anchor before launch, and its
    // teardown is verified against it too.
    OperatorSessionRuntime(SessionRuntimeConfiguration configuration, ToolRunnerPtr tools, RuntimeNetworkProbePtr network,
                           SessionProcessReaderPtr processes, DispatchQueuePtr timerQueue = nullptr,
                           HostPathReaderPtr hostPath = nullptr);
    // Waits for a stop timer that is running; those still queued then do nothing.
    ~OperatorSessionRuntime() override;

    // "vesk-" + a lowercase UUID: the only session identifier that names a directory.
    static bool isHelperSessionID(std::string_view text);

    // After a helper restart: the newest session directory whose status is
    // not a verified "stopped" (its processes ended included) becomes the
    // last finished session, which needs recovery: it blocks start until a
    // recovery has ended its processes and verified the teardown.
    void restoreLastFinishedSession();

    SessionStatusResult status(OperatorInternetSharingState internetSharingState) override;
    SessionOperationResult start(const OperatorHelperRequest& request, const OperatorPreflightSnapshot& preflight,
                                 const AuthorizedDivezerava& controller,
                                 const OperatorDeviceConnectionObservation& deviceConnectionObservation) override;
    SessionOperationResult stop(const std::string& sessionID, bool emergency) override;
    SessionOperationResult verifyRecovery(const std::string& sessionID) override;
    SessionOperationResult recoverControlledPath(const std::string& sessionID) override;
    SessionOperationResult startBoundedCapture(const std::string& sessionID) override;
    SessionOperationResult runDiagnostic(const std::string& sessionID, OperatorDiagnosticRecipeID recipeID) override;
    SessionOperationResult exportEvidence(const std::string& sessionID, const std::string& exportID,
                                          const std::set<OperatorEvidenceOptionalMaterial>& optionalMaterials) override;
    SessionOperationResult readEvidenceArchiveChunk(const std::string& sessionID, const std::string& exportID,
                                                    std::int64_t offset) override;
    std::optional<uid_t> sessionOwner(const std::string& sessionID) override;

    // The teardown verification: (verified, message).
    std::pair<bool, std::string> verifyRecoveryTeardown(const RuntimeStatus& state,
                                                        const std::optional<std::string>& phoneInterface);
    // The same, and then the machine outside the anchor against the
    // session's baseline, which the first verification that passes retires:
    // what the machine does after that is no longer the session's.
    std::pair<bool, std::string> verifySessionTeardown(const std::string& sessionID, const RuntimeStatus& state,
                                                       const std::optional<std::string>& phoneInterface);

private:
    struct SnapshotRequest {
        bool processRunning = false;
        OperatorInternetSharingState internetSharingState = OperatorInternetSharingState::unknown;
        std::optional<OperatorSessionLifecycle> forcedLifecycle;
        std::optional<std::string> forcedMessage;
    };
    // The first addresses, in text order, of the session's tables, and how many they hold.
    struct PublishedAddresses {
        std::vector<std::string> first;
        std::size_t count = 0;
    };
    // What a snapshot takes under the lock: the session's record, its
    // status file and, for a session that has ended, its lifecycle as the
    // teardown verification decides it. The rest (the gate, the tables, the
    // logs' tails) is read from the machine and the files without it.
    struct SnapshotSource {
        SnapshotRequest request;
        RuntimeStatus status;
        OperatorSessionLifecycle lifecycle = OperatorSessionLifecycle::starting;
        std::string message;
        bool teardownVerified = false;
        std::string sessionID, runtimeLog, dnsLog, phoneInterface, upstreamInterface;
        std::optional<OperatorUSBDeviceIdentity> connectedDevice;
        std::optional<OperatorSessionProfileReceipt> profileReceipt;
        bool captureInProgress = false;
        std::optional<SessionCaptureMetadata> captureMetadata;
        std::optional<std::string> captureFailure;
        // The tables, when they were read already (beside a status's checks).
        std::optional<PublishedAddresses> published;
    };
    // An answer whose snapshot is still to be read, after the lock is released.
    struct PendingAnswer {
        SessionOperationResult result;
        std::optional<SnapshotSource> snapshot;
    };
    // What the safety checks hold a running session to, from its record.
    struct SafetyBinding {
        std::string sessionID, statusPath, phoneInterface, upstreamInterface, phoneInterfaceMAC;
        std::vector<std::string> localPrivateResolvers;
        std::vector<OperatorLocalRouteBinding> localRouteBindings;
    };
    enum class PFState { pristine, holdsState, unreadable };

    void reconcileExitedProcess() VESK_REQUIRES(mutex_);
    // Finalises an ended capture of the session, then takes what its
    // snapshot needs of the record and, for an ended session, verifies its teardown.
    SnapshotSource snapshotSource(ManagedSession& session, const SnapshotRequest& request) VESK_REQUIRES(mutex_);
    // Reads the gate, the tables and the logs' tails; takes no lock, and is
    // called without the runtime's, so that no stop waits behind it.
    OperatorSessionSnapshot assembleSnapshot(const SnapshotSource& source) VESK_EXCLUDES(mutex_);
    SessionOperationResult answered(PendingAnswer pending) VESK_EXCLUDES(mutex_);
    PendingAnswer pending(OperatorHelperOutcome outcome, std::string_view message,
                          std::optional<SnapshotSource> snapshot = std::nullopt);
    // The snapshot a reply carries for the session with this id, when it is
    // still the one its operation would pick: the active session, else the last finished.
    std::optional<OperatorSessionSnapshot> currentSnapshot(const std::string& sessionID) VESK_EXCLUDES(mutex_);
    PendingAnswer startLocked(const OperatorHelperRequest& request, const OperatorPreflightSnapshot& preflight,
                              const AuthorizedDivezerava& controller,
                              const OperatorDeviceConnectionObservation& deviceConnectionObservation) VESK_REQUIRES(mutex_);
    PendingAnswer stopLocked(const std::string& sessionID, bool emergency) VESK_REQUIRES(mutex_);
    // Why the session no longer holds to its binding or Internet Sharing; takes no lock.
    std::optional<std::string> safetyViolation(const SafetyBinding& binding, OperatorInternetSharingState internetSharingState);
    // Records an ended capture's metadata, or why there is none, once.
    void finalizeCaptureIfNeeded(ManagedSession& session) VESK_REQUIRES(mutex_);
    // Ends a running capture (waiting at most 2 s) and finalises it.
    void endCapture(ManagedSession& session) VESK_REQUIRES(mutex_);
    void armCaptureTimer(ManagedCapture& capture, std::weak_ptr<ManagedCapture> weak);
    std::optional<std::string> activeSessionBindingFailure(const SafetyBinding& binding);
    PublishedAddresses readPublishedPFAddresses();
    PFState productPFAnchorState();
    std::optional<std::string> sysctlValue(const std::string& name);
    // pgrep for the pattern, kept to the session's own processes.
    enum class OwnedProcessCheck { none, running, unverifiable };
    // A match counts when it runs as root, or under any account in the
    // session's control group (`sessionProcesses`); for a record that names
    // no control group (an older helper's), also under any account when it
    // is the runtime's own service (isRuntimeService).
    OwnedProcessCheck ownedProcesses(const std::string& pattern, std::string_view executableName, const RuntimeStatus& state,
                                     std::vector<pid_t>* found, const std::set<pid_t>& sessionProcesses = {});
    bool terminateOwnedProcesses(const std::string& pattern, std::string_view executableName, const RuntimeStatus& state);
    // Why the DHCP service's network namespace, known by its id, has not
    // ended (still held, or unreadable); nothing once it has.
    std::optional<std::string_view> dhcpNamespaceLeft(std::int32_t id);
    // Whether `pid` runs the runtime directory's `executableName` with the
    // arguments the runtime starts that service with, whatever its account.
    bool isRuntimeService(pid_t pid, std::string_view executableName);
    // Whether the recorded id is the session's runtime script, still running.
    bool isRecordedRuntime(const std::optional<std::int32_t>& pid);
    // Whether the recorded id is a service of the session (its executable
    // sealed and so named), still running under whatever account.
    bool isRecordedService(const std::optional<std::int32_t>& pid, std::string_view executableName);
    // The processes of the recorded gate's session but the gate: its table updates.
    OwnedProcessCheck gateUpdates(const std::optional<std::int32_t>& gatePID, std::vector<pid_t>* found);
    // Ends the runtime, the DHCP service, the gate's table updates and the
    // gate that the session recorded, then whatever else of the session's
    // control group runs; true when none of them runs afterwards.
    bool terminateRecordedProcesses(const RuntimeStatus& state);
    // The live processes of the session's recorded control group: none
    // without a record or once the group is gone; nothing when it cannot be read.
    std::optional<std::set<pid_t>> sessionGroupProcesses(const RuntimeStatus& state);
    // Ends what is left in a control group and removes it; true when nothing
    // of it runs afterwards. The session's runtime log says what was ended.
    bool endControlGroup(const ControlGroup& group, const std::string& runtimeLog);
    // The same for a session this helper launched, once its runtime has ended.
    void endSessionGroup(ManagedSession& session) VESK_REQUIRES(mutex_);
    // Removes what the session left, its processes first; NetworkManager's
    // hold on the interface is handed back last, and recorded in `state` and
    // in the session's status file.
    bool removeOwnedControlledPathResidue(const std::string& sessionID, RuntimeStatus& state, const std::string& interface);
    std::optional<RuntimeStatus> recoveryState(const std::string& sessionID);
    void appendRecoveryEvent(const std::string& sessionID, std::string_view action);
    bool recordVerifiedRecovery(const std::string& sessionID, const std::string& message);
    void appendHelperLine(const ManagedSession& session, std::string_view message);
    std::string sessionDirectory(const std::string& sessionID) const;
    SessionOperationResult recover(const std::string& sessionID, bool controlledPath);
    // Forgets prepared exports older than 30 minutes and deletes their archives.
    void discardExpiredEvidenceExports() VESK_REQUIRES(evidenceExportsMutex_);
    // An older session of which only its directory remains.
    struct RetainedEvidenceRecord {
        std::string sessionID, directory, statusPath, runtimeLog, dnsLog, profileReceiptPath;
        RuntimeStatus state;
    };
    std::optional<RetainedEvidenceRecord> retainedEvidenceRecord(const std::string& sessionID) const;

    SessionRuntimeConfiguration configuration_;
    ToolRunnerPtr tools_;
    RuntimeNetworkProbePtr network_;
    SessionProcessReaderPtr processes_;
    HostPathReaderPtr hostPath_;
    // Capture stop timers are delayed work on this queue. Each holds the
    // guard while it runs and does nothing once the runtime has ended it.
    struct TimerGuard {
        Mutex mutex;
        bool ended VESK_GUARDED_BY(mutex) = false;
    };
    DispatchQueuePtr timerQueue_;
    const std::shared_ptr<TimerGuard> timerGuard_ = std::make_shared<TimerGuard>();

    Mutex mutex_;
    std::unique_ptr<ManagedSession> active_ VESK_GUARDED_BY(mutex_);
    std::unique_ptr<ManagedSession> lastFinished_ VESK_GUARDED_BY(mutex_);
    // Keyed by the controller's export id; in memory only. A lock of their
    // own, taken after `mutex_` when both are held, so that serving an
    // archive's blocks never waits for a status read or a session action.
    Mutex evidenceExportsMutex_;
    std::map<std::string, PreparedEvidenceExport> preparedEvidenceExports_ VESK_GUARDED_BY(evidenceExportsMutex_);
};

}  // namespace vesk
