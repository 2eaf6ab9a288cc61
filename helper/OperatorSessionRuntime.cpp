/*
 * Runs one controlled network session at a time as a child bash process and judges it from its
 * status file, the PF anchor, the process list and the interface. start checks policy, plan and
 * runtime files, writes the session's records and launches; later calls first let
 * reconcileExitedProcess move an ended session from active_ to lastFinished_. Both slots are used
 * under mutex_, while prepared evidence archives have a lock of their own. Recovery takes its
 * facts from the records on disk and refuses while a session is active.
 */
#include "helper/OperatorSessionRuntime.hpp"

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
#include "VeskCore/contract/BoundedCaptureArtifact.hpp"
#include "VeskCore/contract/DNSActivityLogParser.hpp"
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
#include "helper/ForensicReport.hpp"
#include "helper/NewEvidenceFile.hpp"
#include "helper/SessionOwner.hpp"
#include "helper/SessionRecords.hpp"
#include "helper/TextLines.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

namespace {

namespace R = RuntimeReaders;
using Lifecycle = OperatorSessionLifecycle;

// The runtime gets this name as VESK_PF_ANCHOR, and the one flush during recovery is limited to
// it, so PF rules outside the anchor stay as they are.
constexpr std::string_view anchor = "com.apple/vesk";
// pgrep -f matches this as a regular expression against whole command lines, so other arguments
// may stand between the two names. A match is only a candidate: ownedProcesses still checks the
// executable name and the owner.
constexpr std::string_view dhcpPattern = "bootpd.*pf_tessaline_bootpd.plist";
constexpr std::string_view gatePattern = "vesk-restricted-dns-gate";
constexpr std::string_view dhcpExecutable = "bootpd";
constexpr std::string_view gateExecutable = "vesk-restricted-dns-gate";
// The runtime script's first argument after its path, which the helper puts there.
constexpr std::string_view runtimeFirstArgument = "--operator-session";
// The PATH handed to the runtime and to the capture, so that a tool they name without a directory
// is looked up in these system directories.
constexpr std::string_view childSearchPath = "/usr/bin:/bin:/usr/sbin:/sbin";
// These limits keep a snapshot small however long a session runs: at most 512 KiB from the end of
// the DNS log, and 256 KiB from the end of the runtime log, of which at most the last 512 lines
// are kept.
constexpr std::size_t dnsTailBytes = 524288;
constexpr std::size_t runtimeTailBytes = 262144;
constexpr std::size_t runtimeTailLines = 512;
constexpr std::int64_t leaseTimeoutSeconds = 120;
// The descriptor number under which the checked script reaches bash.
constexpr int scriptDescriptorInChild = 3;

namespace Messages {
constexpr std::string_view noSession = "No controlled session is active.";
constexpr std::string_view anotherActive = "Another controlled VESK session is already active.";
constexpr std::string_view previousNeedsRecovery =
    "The previous VESK session requires recovery before another session can start.";
constexpr std::string_view preflightNotAuthorized =
    "Fresh preflight does not authorize the selected iPhone session. Refresh and review the readiness checks.";
constexpr std::string_view localPolicy = "The helper could not apply this signed Local Network policy.";
constexpr std::string_view servicePolicy = "The helper could not apply this signed Service Allowlist policy.";
constexpr std::string_view trustManifest =
    "The helper could not verify the signed profile against the Divezerava trust manifest.";
constexpr std::string_view missingRuntime = "The signed controller bundle does not contain the audited VESK runtime.";
constexpr std::string_view noLinkIdentity =
    "The helper could not bind the selected iPhone interface to a stable link-layer identity.";
constexpr std::string_view prelaunchPrefix = "The controlled runtime could not be started: ";
constexpr std::string_view accepted = "Controlled session started; waiting for the runtime preflight and DHCP lease.";
constexpr std::string_view launching =
    "Helper launching the audited runtime; PF, DNS Gate and DHCP progress will follow.";
constexpr std::string_view stopped = "Controlled session stopped and teardown was verified.";
constexpr std::string_view emergencyDone = "Emergency isolation completed and teardown was verified.";
constexpr std::string_view notVerified = "The runtime stopped but teardown was not verified.";
constexpr std::string_view didNotExit =
    "The runtime did not exit after the termination request; manual recovery is required.";
constexpr std::string_view notActiveSession = "The requested session is not the active VESK session.";
constexpr std::string_view captureUnavailable =
    "A bounded capture is available only while the selected VESK session is active.";
constexpr std::string_view captureRunning = "A bounded downstream capture is already running for this session.";
constexpr std::string_view capturePlanRefused = "The helper could not construct a bounded downstream capture plan.";
constexpr std::string_view captureArtifactExists = "The helper rejected an existing capture artifact path.";
constexpr std::string_view captureNotStarted = "The bounded capture could not be started.";
constexpr std::string_view captureStarted =
    "Bounded downstream DNS/DHCP capture started; it stops after 256 packets or 60 seconds and excludes the Mac control plane.";
constexpr std::string_view diagnosticsUnavailable = "Diagnostics are available only for the current or most recent VESK session.";
constexpr std::string_view diagnosticSourceUnreadable = "The allowlisted diagnostic recipe could not read its helper-owned source.";
constexpr std::string_view diagnosticExists = "The helper rejected an existing diagnostic transcript path.";
constexpr std::string_view diagnosticNotPersisted = "The helper could not persist the diagnostic transcript.";
constexpr std::string_view diagnosticSaved = "Diagnostic transcript saved for the allowlisted recipe: ";
}  // namespace Messages

// Fills the part that all replies share. Callers with more to report, such as a failed start or an
// evidence export, set the session id or the archive fields on the result afterwards.
SessionOperationResult answer(OperatorHelperOutcome outcome, std::string_view message,
                              std::optional<OperatorSessionSnapshot> snapshot = std::nullopt) {
    SessionOperationResult result;
    result.outcome = outcome;
    result.message = std::string(message);
    result.snapshot = std::move(snapshot);
    return result;
}

// Only the text is lowered, so the needle must already be in lower case, as the literals passed by
// the callers are.
bool containsLowercased(const std::string& text, std::string_view needle) {
    return unicode::lowercased(text).find(needle) != std::string::npos;
}

// The last `maximumBytes` of a file; nothing when it cannot be read.
std::optional<std::string> boundedTail(const std::string& path, std::size_t maximumBytes) {
    auto file = BoundedFileReader::open(AT_FDCWD, path);
    if (!file) return std::nullopt;
    const off_t size = ::lseek(file->descriptor(), 0, SEEK_END);
    if (size < 0) return std::nullopt;
    // Starts at most maximumBytes before the end: with a limit of 524288, a file of 600000 bytes
    // is read from offset 75712 and a shorter one from 0. The tail may therefore begin in the
    // middle of a line, or even of a character.
    const off_t start = size > static_cast<off_t>(maximumBytes) ? size - static_cast<off_t>(maximumBytes) : 0;
    if (::lseek(file->descriptor(), start, SEEK_SET) < 0) return std::nullopt;
    std::string bytes;
    char buffer[16384];
    // Bounded by the limit and not by the size measured above, so a log that grows during the read
    // cannot make the result longer than asked. An early end of the file just gives a shorter
    // tail.
    while (bytes.size() < maximumBytes) {
        const ssize_t got = ::read(file->descriptor(), buffer, std::min(sizeof buffer, maximumBytes - bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// A log that cannot be read gives an empty list and no error, so a snapshot can still be built.
// Invalid bytes are replaced before the lines are picked, because the tail may start inside a
// multi-byte character.
std::vector<std::string> readRecentLines(const std::string& path) {
    const auto tail = boundedTail(path, dnsTailBytes);
    if (!tail) return {};
    return DNSActivitySnapshotWindow::recentLines(unicode::decodeReplacingInvalid(*tail));
}

std::vector<std::string> readRuntimeLogTail(const std::string& path) {
    const auto tail = boundedTail(path, runtimeTailBytes);
    if (!tail) return {};
    const std::string text = unicode::decodeReplacingInvalid(*tail);
    std::vector<std::string> lines;
    for (std::string_view line : TextLines::nonEmpty(text)) lines.emplace_back(line);
    // Keeps the newest lines: of 600, the first 88 are erased and 512 remain. The size test is
    // needed because with fewer lines the end of the erased range would lie before the beginning
    // of the vector.
    if (lines.size() > runtimeTailLines) lines.erase(lines.begin(), lines.end() - static_cast<long>(runtimeTailLines));
    return lines;
}

// The capabilities a signed profile may call on here; verifyDocument passes this one set for both
// capability arguments of the verification. It is built on first use, which C++ makes safe between
// threads, and is not changed afterwards.
const SignedProfilePack::CapabilitySet& capabilities() {
    static const SignedProfilePack::CapabilitySet set{
        "dns.enforcement.v1", std::string(OperatorHelperXPCContract::localNetworkProfileCapability),
        std::string(OperatorHelperXPCContract::serviceAllowlistProfileCapability),
        std::string(OperatorHelperXPCContract::serviceAllowlistV2ProfileCapability)};
    return set;
}

std::string signedProfileRefusal(SignedProfilePackError error) {
    return "The helper rejected the signed profile: " + std::string(rawValue(error)) + ".";
}

// The trust store of the controller's manifest: a missing file trusts no key;
// a file that is not root's alone, as everything else taken from the bundle
// must be, cannot be trusted.
Result<ProfileTrustStore, std::string> loadTrustStore(const AuthorizedDivezerava& controller) {
    const std::string path = controller.bundlePath + "/Contents/Resources/VeskProfileTrust.json";
    auto file = SealedFile::open(path);
    if (!file) {
        if (file.error() == SealedFile::Problem::missing) return ProfileTrustStore{{}, false};
        return fail(std::string(Messages::trustManifest));
    }
    std::string bytes;
    char buffer[16384];
    // Reading goes on while the size is at or below the limit, so a manifest of exactly
    // maximumBytes is accepted and a longer one is noticed after at most one extra buffer, without
    // being read whole.
    while (bytes.size() <= ProfileTrustManifest::maximumBytes) {
        const ssize_t got = ::read(file->descriptor(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(std::string(Messages::trustManifest));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > ProfileTrustManifest::maximumBytes) return fail(signedProfileRefusal(SignedProfilePackError::inputTooLarge));
    auto manifest = json::decode<ProfileTrustManifest>(bytes);
    if (!manifest) return fail(std::string(Messages::trustManifest));
    auto store = manifest->strictTrustStore();
    if (!store) return fail(signedProfileRefusal(store.error()));
    return std::move(store).value();
}

std::string planRefusal(OperatorRuntimeLaunchPlanError error) {
    switch (error) {
        case OperatorRuntimeLaunchPlanError::preflightNotAuthorized: return std::string(Messages::preflightNotAuthorized);
        case OperatorRuntimeLaunchPlanError::localPolicyNotAuthorized: return std::string(Messages::localPolicy);
        case OperatorRuntimeLaunchPlanError::servicePolicyNotAuthorized: return std::string(Messages::servicePolicy);
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new error is added without a text.
    return std::string(Messages::preflightNotAuthorized);
}

// The request must carry a document, since the optional is dereferenced without a test; both
// callers refuse before this when it is absent. The trust store is loaded anew on each call, so a
// start with a signed profile can read the manifest and verify the document twice, once for each
// kind of policy.
Result<VerifiedSignedProfile, std::string> verifyDocument(const OperatorHelperRequest& request,
                                                          const AuthorizedDivezerava& controller) {
    auto store = loadTrustStore(controller);
    if (!store) return fail(store.error());
    const Bytes& document = *request.profileDocumentData();
    auto verified = SignedProfilePack::verify(document.span(), *store, capabilities(), capabilities(), Date::now());
    if (!verified) return fail(signedProfileRefusal(verified.error()));
    return std::move(verified).value();
}

// Three results must be told apart: an error refuses the start, an empty optional means that this
// request has no local network policy, and a value is the policy to launch with. No profile id,
// another built-in id, or a verified document of another mode all give the empty optional.
Result<std::optional<OperatorLocalNetworkRuntimePolicy>, std::string> verifiedLocalPolicy(
    const OperatorHelperRequest& request, const AuthorizedDivezerava& controller, std::vector<std::string> resolvers,
    std::vector<OperatorLocalRouteBinding> bindings) {
    const auto& profileID = request.profileID();
    if (!profileID) return std::optional<OperatorLocalNetworkRuntimePolicy>{};
    if (*profileID == OperatorHelperXPCContract::localNetworkRFC1918ProfileID) {
        // Only the built-in profile takes the resolvers and route bindings that start measured.
        // The policy of a signed document is made from the verified document alone, so the two
        // vectors go unused on that path.
        auto policy = OperatorLocalNetworkRuntimePolicy::builtInRFC1918(std::move(resolvers), std::move(bindings));
        if (!policy) return fail(planRefusal(policy.error()));
        return std::optional<OperatorLocalNetworkRuntimePolicy>(std::move(policy).value());
    }
    if (OperatorHelperXPCContract::isBuiltInRuntimeProfileID(*profileID)) return std::optional<OperatorLocalNetworkRuntimePolicy>{};
    if (!request.profileDocumentData()) return fail(std::string(Messages::localPolicy));
    auto verified = verifyDocument(request, controller);
    if (!verified) return fail(verified.error());
    // The tier is tested before the mode, so a document of another tier is refused here even if it
    // is a service allowlist. start calls this method before verifiedServiceAllowlistPolicy, which
    // does not look at the tier itself, so the order of the two calls carries meaning.
    if (verified->trustTier != OperatorTrustTier::official) return fail(std::string(Messages::localPolicy));
    if (verified->document.policy.mode != ProfileEffectMode::localSelectedNetworks)
        return std::optional<OperatorLocalNetworkRuntimePolicy>{};
    auto policy = OperatorLocalNetworkRuntimePolicy::make(*verified);
    if (!policy) return fail(planRefusal(policy.error()));
    return std::optional<OperatorLocalNetworkRuntimePolicy>(std::move(policy).value());
}

// Has the same three results as verifiedLocalPolicy. Each of the two accepts a single document
// mode, and a different one, so a signed document yields at most one of the two policies.
Result<std::optional<OperatorServiceAllowlistRuntimePolicy>, std::string> verifiedServiceAllowlistPolicy(
    const OperatorHelperRequest& request, const AuthorizedDivezerava& controller) {
    const auto& profileID = request.profileID();
    if (!profileID || OperatorHelperXPCContract::isBuiltInRuntimeProfileID(*profileID))
        return std::optional<OperatorServiceAllowlistRuntimePolicy>{};
    if (!request.profileDocumentData()) return fail(std::string(Messages::servicePolicy));
    auto verified = verifyDocument(request, controller);
    if (!verified) return fail(verified.error());
    if (verified->document.policy.mode != ProfileEffectMode::serviceAllowlist)
        return std::optional<OperatorServiceAllowlistRuntimePolicy>{};
    auto policy = OperatorServiceAllowlistRuntimePolicy::make(*verified);
    if (!policy) return fail(planRefusal(policy.error()));
    return std::optional<OperatorServiceAllowlistRuntimePolicy>(std::move(policy).value());
}

// Whether a directory and everything below it is root's alone: directories
// and regular files only (no link), each owned by root and writable by no
// one else, at most `budget` entries in all. The runtime script runs the
// tools beside it as root, by their paths: with nothing in the tree that
// another user could write, none of them can be changed or swapped after
// this check.
bool isSealedTree(const std::string& directory, int depth, int& budget) {
    // The runtime directory is level 0, so levels 0 to 8 may be entered and a directory found at
    // level 9 refuses the whole tree.
    if (depth > 8 || !isSealedPathElement(directory, true)) return false;
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return false;
    // Failures inside the loop set this and break instead of returning, so that the closedir after
    // the loop runs on each way out.
    bool sealed = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = directory + "/" + name;
        struct stat status {};
        // lstat reports a link as a link, so the type test below refuses it. stat would follow it
        // and judge a target that may lie outside the tree.
        if (::lstat(path.c_str(), &status) != 0) {
            // Gone since it was listed: it can no longer be run.
            if (errno == ENOENT) continue;
            sealed = false;
            break;
        }
        // The budget is shared by the whole recursion: from 1024, the 1024th entry leaves 0 and
        // passes, while the 1025th gives -1 and refuses. The recursive call stands last, so a
        // subdirectory is entered only after its own type, owner and mode have passed.
        if (--budget < 0 || !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode)) || status.st_uid != 0 ||
            (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (S_ISDIR(status.st_mode) && !isSealedTree(path, depth + 1, budget))) {
            sealed = false;
            break;
        }
    }
    ::closedir(listing);
    return sealed;
}

// The runtime script and the DNS gate of the controller's bundle, opened and
// accepted only as executable files where only root could have put them,
// in a runtime directory whose every file is root's alone.
struct RuntimeFiles {
    // Owns the descriptor that start passes to the child, so this struct has to live until the
    // launch has returned.
    SealedFile script;
    std::string scriptPath;
    // Passed to the script as VESK_DNS_GATE_BIN. Unlike the script, the gate is handed on by its
    // path and not by a descriptor, so its protection rests on the sealed directory around it.
    std::string gatePath;
};

std::optional<RuntimeFiles> runtimeFiles(const std::string& bundle) {
    const std::string directory = bundle + "/Contents/Resources/VeskRuntime";
    const std::string scriptPath = directory + "/VeskSessionRuntime.sh";
    const std::string gatePath = directory + "/" + std::string(gateExecutable);
    auto script = SealedFile::open(scriptPath);
    auto gate = SealedFile::open(gatePath);
    if (!script || !gate || !script->isExecutable() || !gate->isExecutable()) return std::nullopt;
    int budget = 1024;
    if (!isSealedTree(directory, 0, budget)) return std::nullopt;
    return RuntimeFiles{std::move(script).value(), scriptPath, gatePath};
}

}  // namespace

ManagedSession::~ManagedSession() { closeOutput(); }

// The timer threads use this object, so they are joined before its members go away. stopping_ is
// set under timerMutex_, so that a timer cannot test it and then miss the wake-up. The joins run
// without that lock, because a woken timer has to take it again before it can leave.
OperatorSessionRuntime::~OperatorSessionRuntime() {
    {
        std::lock_guard lock(timerMutex_);
        stopping_ = true;
    }
    timerWake_.notify_all();
    for (std::thread& timer : timers_) timer.join();
}

// May be called repeatedly. The descriptor becomes -1 after the first close, so a later call, such
// as the destructor's after reconcileExitedProcess, cannot close a number that has since been
// given to another file.
void ManagedSession::closeOutput() {
    if (output >= 0) ::close(output);
    output = -1;
}

// Also false when no process was attached, as for a session restored from disk.
bool ManagedSession::processRunning() const { return process && process->isRunning(); }

OperatorSessionRuntime::OperatorSessionRuntime(SessionRuntimeConfiguration configuration, ToolRunnerPtr tools,
                                               RuntimeNetworkProbePtr network, SessionProcessInspectorPtr processes)
    : configuration_(std::move(configuration)),
      tools_(std::move(tools)),
      network_(std::move(network)),
      processes_(std::move(processes)) {}

// Accepts the five characters of the prefix followed by a UUID in lower case and nothing more.
// Text such as ".." or one with a slash fails here, before it can become part of a path. Upper
// case is refused too, so that a session has one spelling only, the one start generates.
bool OperatorSessionRuntime::isHelperSessionID(std::string_view text) {
    if (!text.starts_with("vesk-")) return false;
    const std::string_view uuid = text.substr(5);
    return isUuidText(uuid) && unicode::lowercased(uuid) == uuid;
}

// Joins the two parts without a check. Methods that receive an id from outside test it with
// isHelperSessionID before they come here.
std::string OperatorSessionRuntime::sessionDirectory(const std::string& sessionID) const {
    return configuration_.sessionRoot + "/" + sessionID;
}

// ---------------------------------------------------------------------------
// Reconciling, snapshots, status and safety

void OperatorSessionRuntime::reconcileExitedProcess() {
    // Runs under mutex_ at the start of an operation, so that the code after it finds in active_
    // only a session whose process was running a moment ago. The capture is ended first, which may
    // take a moment, and then the session replaces whatever lastFinished_ held; the records of the
    // replaced one stay on disk.
    if (!active_ || active_->processRunning()) return;
    endCapture(*active_);
    active_->closeOutput();
    lastFinished_ = std::move(active_);
}

// Gathers the view of a session afresh on each call and, as a side effect, finalises a capture
// that has ended. request.processRunning is the caller's word and is not tested here. When true,
// the gate and the PF tables are probed; when false, a session that reads as stopped has its
// teardown verified.
OperatorSessionSnapshot OperatorSessionRuntime::snapshot(ManagedSession& session, const SnapshotRequest& request) {
    finalizeCaptureIfNeeded(session);
    const RuntimeStatus st = R::readStatus(session.statusPath);
    // A forced lifecycle comes from status or stop, when they know something the status file does
    // not say yet, such as a safety violation or a runtime that would not end.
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
        // Signal 0 delivers nothing and only asks whether the process exists and could be
        // signalled. The id must be positive, because kill treats 0 as the caller's own process
        // group and negative numbers as groups or as all processes.
        gateRunning = st.dnsGatePID && *st.dnsGatePID > 0 && ::kill(*st.dnsGatePID, 0) == 0;
        allowed = readPublishedPFAddresses();
    } else if (lifecycle == Lifecycle::stopped) {
        // The status file only claims that the session stopped. The claim is passed on when the
        // probes agree; otherwise the lifecycle becomes manualRecoveryRequired, and for the last
        // finished session that makes start refuse a new one.
        auto [verified, verifierMessage] = verifyRecoveryTeardown(st, session.phoneInterface);
        if (verified) {
            teardownVerified = true;
        } else {
            lifecycle = Lifecycle::manualRecoveryRequired;
            message = verifierMessage;
        }
    }
    std::vector<std::string> recent = readRecentLines(session.dnsLog);
    // Parsed from the very lines that are reported, and before recent is moved into the fields
    // below, after which its content can no longer be relied on.
    std::vector<DNSActivityEvent> events = DNSActivityLogParser::parse(recent, DNSRole::enforcement);
    OperatorSessionSnapshot::Fields fields;
    fields.sessionID = session.sessionID;
    fields.lifecycle = lifecycle;
    fields.internetSharingState = request.internetSharingState;
    // What the runtime wrote to the status file takes precedence; the value stored with the
    // session fills in when the file has no such entry.
    fields.phoneInterface = st.phoneInterface.value_or(session.phoneInterface);
    fields.phoneAddress = st.phoneAddress;
    fields.connectedDevice = session.connectedDevice;
    fields.profileReceipt = session.profileReceipt;
    fields.upstreamInterface = st.upstreamInterface.value_or(session.upstreamInterface);
    fields.dnsGateRunning = gateRunning;
    fields.dnsDecisionLog = session.dnsLog;
    fields.recentDNSDecisions = std::move(recent);
    fields.runtimeLogTail = readRuntimeLogTail(session.runtimeLog);
    fields.dnsActivityEvents = std::move(events);
    fields.allowedServiceAddresses = std::move(allowed);
    fields.captureInProgress = session.capture && session.capture->process->isRunning();
    fields.captureMetadata = session.captureMetadata;
    fields.captureFailure = session.captureFinalizationError;
    fields.teardownVerified = teardownVerified;
    fields.detail = request.forcedMessage.value_or(message);
    return OperatorSessionSnapshot(std::move(fields));
}

// Returns the reason why the interface is no longer the one the session was started on, or nothing
// when it still is. It must exist, be up, hold the gateway address and have the recorded MAC. The
// last test is needed because a name can pass to another device after a replug, and the name alone
// would not show it.
std::optional<std::string> OperatorSessionRuntime::activeSessionBindingFailure(const ManagedSession& session) {
    const std::string& name = session.phoneInterface;
    const CommandResult result = tools_->run(configuration_.ifconfig, {name});
    if (result.status != 0) return "interface " + name + " no longer exists";
    // Lowered because ifconfig prints the flag as RUNNING. Either the flag or an active status
    // line is enough.
    const std::string lower = unicode::lowercased(result.output);
    if (lower.find("running") == std::string::npos && lower.find("status: active") == std::string::npos)
        return "interface " + name + " is no longer active";
    if (!R::holdsGatewayAddress(result.output)) return "interface " + name + " no longer holds " + std::string(R::gatewayAddress);
    // An address that cannot be read becomes the word "missing", so it fails the comparison with
    // the recorded one and also shows up in the reason.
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
        // Keeps the last name of the first listing from running into the first name of the second.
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

// Opens the log for this one line. A log that cannot be opened or written is passed over, so the
// caller's action, such as ending the runtime, does not depend on it.
void OperatorSessionRuntime::appendHelperLine(const ManagedSession& session, std::string_view message) {
    const int log = SessionRecords::openForAppend(session.runtimeLog, false);
    if (log < 0) return;
    (void)SessionRecords::appendAndSync(log, SessionRecords::logLine(Date::now(), SessionRecords::helperLabel, message));
    ::close(log);
}

// Does more than report: it tests the running session against its safety conditions and asks the
// runtime to end when one is broken. Nothing in this class repeats these tests by itself, so they
// happen only as often as this method is called.
SessionStatusResult OperatorSessionRuntime::status(OperatorInternetSharingState internetSharingState) {
    MutexLock lock(mutex_);
    reconcileExitedProcess();
    if (active_) {
        ManagedSession& session = *active_;
        const RuntimeStatus st = R::readStatus(session.statusPath);
        const Lifecycle lifecycle = R::lifecycle(st.phase, true);
        std::optional<std::string> violation;
        // The binding is tested only once the runtime reports itself active. Earlier the gateway
        // address may not be on the interface yet, and a normal start would look like a lost
        // binding.
        if (lifecycle == Lifecycle::active) {
            // The first mismatch found gives the text. The stored resolvers and route bindings are
            // filled only for the built-in RFC 1918 profile, and an empty list skips its
            // comparison. Whole vectors are compared, so a changed order counts as a change as
            // well.
            if (auto reason = activeSessionBindingFailure(session)) {
                violation = "Selected iPhone USB binding is no longer intact (" + *reason +
                            "); emergency isolation and teardown were requested.";
            } else if (!session.localPrivateResolvers.empty() &&
                       network_->privateRFC1918Resolvers() != session.localPrivateResolvers) {
                violation = "The Local Network resolver binding changed; emergency isolation and teardown were requested.";
            } else if (!session.localRouteBindings.empty() &&
                       network_->privateRFC1918RouteBindings(session.phoneInterface) != session.localRouteBindings) {
                violation = "The Local Network route binding changed; emergency isolation and teardown were requested.";
            }
        }
        // Internet Sharing is watched over a wider range than the binding, from starting to
        // stopping. A state that could not be determined counts as a violation just as an active
        // one does, with a different text, and a binding violation found above keeps its own
        // message.
        const bool watched = lifecycle == Lifecycle::starting || lifecycle == Lifecycle::awaitingLease ||
                             lifecycle == Lifecycle::active || lifecycle == Lifecycle::stopping;
        if (!violation && watched && internetSharingState != OperatorInternetSharingState::inactive) {
            violation = internetSharingState == OperatorInternetSharingState::active
                            ? "macOS Internet Sharing became active during this controlled session. Emergency isolation "
                              "was requested; manual recovery is required."
                            : "macOS Internet Sharing state could not be verified during this controlled session. "
                              "Emergency isolation was requested; manual recovery is required.";
        }
        if (violation) {
            // The capture ends before the runtime is signalled. Ending it may take time, so the
            // process is asked again afterwards whether it still runs.
            endCapture(session);
            if (session.processRunning()) {
                // The runtime log records why the helper ended the script.
                appendHelperLine(session, "terminating the runtime for a safety violation: " + *violation);
                session.process->signal(SIGTERM);
            }
            // SIGTERM only asks the runtime to end and this method does not wait for it, so the
            // status file may still say active. The lifecycle and the message are therefore
            // forced. The session stays in active_ until a later call finds that the process has
            // exited.
            SnapshotRequest request{true, internetSharingState, Lifecycle::manualRecoveryRequired, violation};
            return {*violation, snapshot(session, request)};
        }
        OperatorSessionSnapshot current = snapshot(session, {true, internetSharingState, std::nullopt, std::nullopt});
        return {current.detail(), current};
    }
    if (lastFinished_) {
        // Passing false for the running process makes the snapshot verify the teardown again on
        // each call, so residue that turns up later changes the answer from stopped to needing
        // recovery.
        OperatorSessionSnapshot last = snapshot(*lastFinished_, {false, internetSharingState, std::nullopt, std::nullopt});
        return {last.detail(), last};
    }
    return {std::string(Messages::noSession), std::nullopt};
}

// ---------------------------------------------------------------------------
// Start

SessionOperationResult OperatorSessionRuntime::start(const OperatorHelperRequest& request,
                                                     const OperatorPreflightSnapshot& preflight,
                                                     const AuthorizedDivezerava& controller,
                                                     const OperatorDeviceConnectionObservation& deviceConnectionObservation) {
    // The checks that can refuse without leaving a trace come first: other sessions, policies,
    // plan, runtime files and the interface's address. Only then is the session directory made,
    // and from there on a failure is recorded in the session's own files. The lock is held
    // throughout, so two starts cannot both find active_ empty.
    MutexLock lock(mutex_);
    reconcileExitedProcess();
    if (active_) {
        return answer(OperatorHelperOutcome::blocked, Messages::anotherActive,
                      snapshot(*active_, {true, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt}));
    }
    // Read again from disk at this point. recover writes its result only to the status file and
    // does not touch lastFinished_, so this snapshot is what lets a new start through after a
    // successful recovery.
    if (lastFinished_) {
        OperatorSessionSnapshot last =
            snapshot(*lastFinished_, {false, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt});
        if (last.lifecycle() == Lifecycle::manualRecoveryRequired)
            return answer(OperatorHelperOutcome::blocked, Messages::previousNeedsRecovery, std::move(last));
    }
    const std::string sessionID = "vesk-" + randomUuidString(UuidCase::lower);
    const std::string phoneRequested = request.interfaceName().value_or("");
    // Measured once and handed to the policy, so that the values status compares against later are
    // the ones the session was launched with.
    std::vector<OperatorLocalRouteBinding> bindings = network_->privateRFC1918RouteBindings(phoneRequested);
    std::vector<std::string> resolvers = network_->privateRFC1918Resolvers();

    auto localPolicy = verifiedLocalPolicy(request, controller, resolvers, bindings);
    if (!localPolicy) return answer(OperatorHelperOutcome::blocked, localPolicy.error());
    auto servicePolicy = verifiedServiceAllowlistPolicy(request, controller);
    if (!servicePolicy) return answer(OperatorHelperOutcome::blocked, servicePolicy.error());

    auto plan = OperatorRuntimeLaunchPlan::make(request, preflight, sessionID, *localPolicy, *servicePolicy, leaseTimeoutSeconds);
    if (!plan) return answer(OperatorHelperOutcome::blocked, planRefusal(plan.error()));

    auto files = runtimeFiles(controller.bundlePath);
    if (!files) return answer(OperatorHelperOutcome::failed, Messages::missingRuntime);

    // The address has to be known before the launch, because activeSessionBindingFailure compares
    // against it for the rest of the session. Without one, a device swapped under the same
    // interface name could not be recognised, so the start fails.
    const CommandResult interfaceState = tools_->run(configuration_.ifconfig, {plan->phoneInterface()});
    const std::optional<std::string> mac =
        interfaceState.status == 0 ? R::interfaceHardwareAddress(interfaceState.output) : std::nullopt;
    if (!mac) return answer(OperatorHelperOutcome::failed, Messages::noLinkIdentity);

    auto session = std::make_unique<ManagedSession>();
    session->sessionID = sessionID;
    session->phoneInterface = plan->phoneInterface();
    session->phoneInterfaceMAC = *mac;
    session->upstreamInterface = plan->upstreamInterface();
    session->directory = sessionDirectory(sessionID);
    session->statusPath = session->directory + "/status";
    session->runtimeLog = session->directory + "/runtime.log";
    session->dnsLog = session->directory + "/dns.log";
    // Looks for the device that owns the planned interface, so that with several devices attached
    // the snapshot and the receipt name the right one. The preflight's single device is used only
    // when none of them lists that interface.
    for (const OperatorUSBDeviceIdentity& device : preflight.connectedDevices()) {
        const auto& interfaces = device.networkInterfaces();
        if (std::find(interfaces.begin(), interfaces.end(), plan->phoneInterface()) != interfaces.end()) {
            session->connectedDevice = device;
            break;
        }
    }
    if (!session->connectedDevice) session->connectedDevice = preflight.connectedDevice();
    session->profileReceipt =
        makeSessionProfileReceipt(*plan, session->connectedDevice, deviceConnectionObservation, Date::now());

    // Pre-launch records and the launch; the first error ends the start.
    const auto launch = [&]() -> Result<void, SessionRecords::PrelaunchError> {
        VESK_TRY_VOID(SessionRecords::prepareSessionDirectory(configuration_.sessionRoot, session->directory));
        // Whose session this is, before any other record, so that even a
        // start that fails later leaves its evidence to the one who asked.
        const std::string ownerPath = session->directory + "/" + std::string(SessionOwnerRecord::fileName);
        if (SessionRecords::replaceFileAtomically(ownerPath, SessionOwnerRecord::encoded(controller.userID)) != 0)
            return fail(SessionRecords::writeFailed(ownerPath));
        auto statusText = SessionRecords::initialStatusText(plan->phoneInterface(), plan->upstreamInterface());
        if (!statusText) return fail(statusText.error());
        auto receipt = json::encode(*session->profileReceipt, json::stableForm);
        if (!receipt) return fail(SessionRecords::fileWriteUnknown());
        if (receipt->size() > SessionRecords::maximumReceiptBytes) return fail(SessionRecords::receiptTooLarge(receipt->size()));
        const Date startTime = Date::now();
        const std::string attempt = SessionRecords::startAttemptJSON(startTime, *plan);
        const std::string runtimeSeed = SessionRecords::runtimeLogSeed(startTime, *plan);
        const std::string dnsSeed(SessionRecords::dnsLogSeed);
        // Sizes are tested before the first of the five artifacts is written, so text that is too
        // large leaves none of them behind. The directory and the owner record exist by then and
        // remain.
        for (const std::string* seed : {&attempt, &runtimeSeed, &dnsSeed})
            if (seed->size() > SessionRecords::maximumSeedBytes) return fail(SessionRecords::fileWriteUnknown());
        // The table holds pointers to the strings above, which outlive the loop. The status file
        // comes first, so a later failure still leaves the record that recoveryState asks for. The
        // first four names are also the ones retainedEvidenceRecord requires, and a change to a
        // name has to be made there and in restoreLastFinishedSession too.
        const std::pair<std::string, const std::string*> artifacts[] = {
            {"status", &*statusText},       {"runtime.log", &runtimeSeed},       {"dns.log", &dnsSeed},
            {"profile-receipt.json", &*receipt}, {"start-attempt.json", &attempt}};
        for (const auto& [name, bytes] : artifacts) {
            if (bytes->empty()) return fail(SessionRecords::emptyArtifact(name));
            const std::string path = session->directory + "/" + name;
            if (SessionRecords::replaceFileAtomically(path, *bytes) != 0) return fail(SessionRecords::writeFailed(path));
        }
        // Opened only after the seeded log was put in place. An atomic replacement puts a new file
        // under the name, so a descriptor opened earlier would go on writing to the file that was
        // replaced.
        session->output = SessionRecords::openForAppend(session->runtimeLog, false);
        if (session->output < 0) return fail(SessionRecords::systemError(errno));
        // errno can be 0 when the append fails without a failed system call. EIO then stands in,
        // so that the error does not read as success.
        if (!SessionRecords::appendAndSync(session->output,
                                           SessionRecords::logLine(Date::now(), SessionRecords::helperLabel, Messages::launching)))
            return fail(SessionRecords::systemError(errno != 0 ? errno : EIO));

        ChildProcess::Launch child;
        child.executable = configuration_.bash;
        // bash reads the very file that was checked, through its descriptor.
        child.arguments.push_back("/proc/self/fd/" + std::to_string(scriptDescriptorInChild));
        // These follow the script's path, so the first of them stands at index 2 of the new
        // process's argument list. isRecordedRuntime looks for it at exactly that place; anything
        // inserted before it would make recovery miss a runtime that still runs.
        for (std::string& argument : plan->arguments()) child.arguments.push_back(std::move(argument));
        // The status file and the DNS log named here must be the same paths that were seeded
        // above, because snapshot learns about the runtime only by reading them back.
        child.environment = {
            {"PATH", std::string(childSearchPath)},
            {"VESK_DNS_GATE_BIN", files->gatePath},
            {"VESK_SESSION_ID", sessionID},
            {"VESK_SESSION_STATUS_FILE", session->statusPath},
            {"VESK_DNS_GATE_LOG", session->dnsLog},
            {"VESK_DNS_POLICY_ID", plan->dnsPolicyIdentity()},
            {"VESK_PF_ANCHOR", std::string(anchor)},
            {"VESK_PF_ANCHOR_RULES_FILE", session->directory + "/vesk-anchor.conf"},
        };
        // Policy variables are assigned after the fixed ones and replace an entry of the same
        // name, so a policy must not reuse one of the names above unless it is meant to win.
        if (plan->localNetworkPolicy())
            for (auto& [key, value] : plan->localNetworkPolicy()->runtimeEnvironment()) child.environment[key] = value;
        if (plan->serviceAllowlistPolicy())
            for (auto& [key, value] : plan->serviceAllowlistPolicy()->runtimeEnvironment()) child.environment[key] = value;
        // The script's output goes to the runtime log that the helper's own lines are appended to,
        // which puts both into one record. The helper keeps its descriptor until the session is
        // found to have ended, or stop closes it.
        child.outputDescriptor = session->output;
        child.passedDescriptors = {{files->script.descriptor(), scriptDescriptorInChild}};
        auto process = ChildProcess::launch(child);
        if (!process) return fail(SessionRecords::systemError(process.error()));
        session->process = std::move(process).value();
        return {};
    };
    // A session that failed to launch is placed neither in active_ nor in lastFinished_, so it
    // does not block the next start. Its snapshot is filled by hand, since there is no process to
    // probe and no teardown to verify, and the session id is added so that the caller can find the
    // evidence left on disk.
    if (auto launched = launch(); !launched) {
        const std::string message = std::string(Messages::prelaunchPrefix) + launched.error().description;
        // The log is closed before the failure is recorded, because recordPrelaunchFailure is
        // given the path and not this descriptor.
        session->closeOutput();
        SessionRecords::recordPrelaunchFailure(message, *plan, session->statusPath, session->runtimeLog);
        OperatorSessionSnapshot::Fields fields;
        fields.sessionID = sessionID;
        fields.lifecycle = Lifecycle::failed;
        fields.internetSharingState = OperatorInternetSharingState::unknown;
        fields.phoneInterface = plan->phoneInterface();
        fields.upstreamInterface = plan->upstreamInterface();
        fields.connectedDevice = session->connectedDevice;
        fields.profileReceipt = makeSessionProfileReceipt(*plan, session->connectedDevice, std::nullopt, Date::now());
        fields.dnsDecisionLog = session->dnsLog;
        fields.recentDNSDecisions = readRecentLines(session->dnsLog);
        fields.runtimeLogTail = readRuntimeLogTail(session->runtimeLog);
        fields.detail = message;
        SessionOperationResult result = answer(OperatorHelperOutcome::failed, message, OperatorSessionSnapshot(std::move(fields)));
        result.sessionID = sessionID;
        return result;
    }
    // Pinned only for the built-in profile, whose policy was made from the live network, so that
    // status can notice a change. For any other profile both lists stay empty and status skips the
    // comparison.
    if (plan->profileID() == OperatorHelperXPCContract::localNetworkRFC1918ProfileID && plan->localNetworkPolicy()) {
        session->localPrivateResolvers = plan->localNetworkPolicy()->resolverAddresses();
        session->localRouteBindings = plan->localNetworkPolicy()->routeBindings();
    }
    // Only a launched session gets here. Up to this move, giving up simply drops the local object;
    // from here on the other operations see the session.
    active_ = std::move(session);
    return answer(OperatorHelperOutcome::accepted, Messages::accepted,
                  snapshot(*active_, {true, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt}));
}

// Takes no lock, since it reads only the configured root and a file on disk. The id is tested
// before a path is built from it, and an id of another form gives no owner.
std::optional<uid_t> OperatorSessionRuntime::sessionOwner(const std::string& sessionID) {
    if (!isHelperSessionID(sessionID)) return std::nullopt;
    return SessionOwnerRecord::read(sessionDirectory(sessionID));
}

// ---------------------------------------------------------------------------
// Stop and emergency isolation

SessionOperationResult OperatorSessionRuntime::stop(const std::string& sessionID, bool emergency) {
    // The wait for the runtime below happens with this lock held, so status and the other session
    // operations can be held up for as long as runtimeStopWait. The emergency flag changes only
    // the text of a successful reply; the process is ended in the same way.
    MutexLock lock(mutex_);
    reconcileExitedProcess();
    // The id of a session that has just ended is refused here as well, since it is no longer
    // active. The reply then carries the snapshot of the last finished session, which shows what
    // became of it.
    if (!active_ || active_->sessionID != sessionID) {
        std::optional<OperatorSessionSnapshot> last;
        if (lastFinished_) last = snapshot(*lastFinished_, {false, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt});
        return answer(OperatorHelperOutcome::blocked, Messages::notActiveSession, std::move(last));
    }
    endCapture(*active_);
    // That the process ended is not enough for success. The session moves to lastFinished_, where
    // the snapshot verifies the teardown, and only a verified one is reported as completed.
    if (active_->process->waitForTermination(configuration_.runtimeStopWait)) {
        active_->closeOutput();
        lastFinished_ = std::move(active_);
        OperatorSessionSnapshot done =
            snapshot(*lastFinished_, {false, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt});
        if (done.teardownVerified())
            return answer(OperatorHelperOutcome::completed, emergency ? Messages::emergencyDone : Messages::stopped, std::move(done));
        return answer(OperatorHelperOutcome::failed, Messages::notVerified, std::move(done));
    }
    // The process is still alive, so the session stays in active_, its log stays open and a new
    // start remains blocked. A later call notices the exit through reconcileExitedProcess.
    const RuntimeStatus st = R::readStatus(active_->statusPath);
    const std::string detail = st.detail.value_or(std::string(R::lifecycleMessage(Lifecycle::manualRecoveryRequired)));
    return answer(OperatorHelperOutcome::failed, Messages::didNotExit,
                  snapshot(*active_, {true, OperatorInternetSharingState::unknown, Lifecycle::manualRecoveryRequired, detail}));
}

// ---------------------------------------------------------------------------
// Teardown verification and recovery

OperatorSessionRuntime::PFState OperatorSessionRuntime::productPFAnchorState() {
    const std::string a(anchor);
    const CommandResult rules = tools_->run(configuration_.pfctl, {"-a", a, "-sr"});
    const CommandResult nat = tools_->run(configuration_.pfctl, {"-a", a, "-sn"});
    const CommandResult anchors = tools_->run(configuration_.pfctl, {"-a", a, "-s", "Anchors"});
    const CommandResult tables = tools_->run(configuration_.pfctl, {"-a", a, "-s", "Tables"});
    if (rules.status != 0 || nat.status != 0 || anchors.status != 0 || tables.status != 0) return PFState::unreadable;
    if (!R::pfOutputIsEmpty(rules.output) || !R::pfOutputIsEmpty(nat.output) || !R::pfOutputIsEmpty(anchors.output))
        return PFState::holdsState;
    // Every table of the anchor, not only the downstream one: a service
    // table's address admits the phone just the same.
    const std::optional<std::vector<std::string>> listed = R::pfTableNames(tables.output);
    if (!listed) return PFState::unreadable;
    std::set<std::string> names(listed->begin(), listed->end());
    // Asked for even when the listing does not name it. The set keeps it from being queried twice
    // when it does.
    names.insert(std::string(R::downstreamAllowedTable));
    for (const std::string& name : names) {
        const CommandResult table = tools_->run(configuration_.pfctl, {"-a", a, "-t", name, "-T", "show"});
        if (table.status == 0) {
            // A table that exists but holds no address does not count as state, while a single
            // address does.
            if (!unicode::trimWhitespaceAndNewlines(table.output).empty()) return PFState::holdsState;
            continue;
        }
        // pfctl also fails for a table that is not there, which here is the wanted result, so only
        // its message can tell that case from a real error.
        if (!containsLowercased(table.output, "table does not exist") && !containsLowercased(table.output, "no such table") &&
            !containsLowercased(table.output, "not defined"))
            return PFState::unreadable;
    }
    return PFState::pristine;
}

// sysctl ends its output with a newline. It is trimmed because the callers compare the value with
// the text recorded in the status file, such as "0" or "1".
std::optional<std::string> OperatorSessionRuntime::sysctlValue(const std::string& name) {
    const CommandResult result = tools_->run(configuration_.sysctl, {"-n", name});
    if (result.status != 0) return std::nullopt;
    return std::string(unicode::trimWhitespaceAndNewlines(result.output));
}

OperatorSessionRuntime::OwnedProcessCheck OperatorSessionRuntime::ownedProcesses(const std::string& pattern,
                                                                                 std::string_view executableName,
                                                                                 std::vector<pid_t>* found) {
    const CommandResult result = tools_->run(configuration_.pgrep, {"-f", pattern});
    // pgrep exits with 1 when nothing matched and with higher values on errors, so only 1 proves
    // absence. Success without a readable process id contradicts itself and counts as
    // unverifiable.
    if (result.status == 1) return OwnedProcessCheck::none;
    if (result.status != 0 || unicode::trimWhitespaceAndNewlines(result.output).empty()) return OwnedProcessCheck::unverifiable;
    const std::vector<pid_t> ids = R::processIDs(result.output);
    if (ids.empty()) return OwnedProcessCheck::unverifiable;
    std::vector<pid_t> owned;
    // Another user's process that only looks alike is neither signalled nor counted.
    for (pid_t id : ids)
        if (processes_->isOwnedSessionProcess(id, executableName, SessionProcessInspector::Owner::root)) owned.push_back(id);
    // Receives only the processes that passed the owner test. On the earlier returns the caller's
    // vector is left as it was.
    if (found != nullptr) *found = owned;
    return owned.empty() ? OwnedProcessCheck::none : OwnedProcessCheck::running;
}

// Signals once, then searches again up to 20 times with a pause after each find; with a pause of
// 100 ms that is about two seconds plus the time pgrep takes. A search that cannot be trusted
// gives false at any stage, and so does a process that outlasts the polls.
bool OperatorSessionRuntime::terminateOwnedProcesses(const std::string& pattern, std::string_view executableName) {
    std::vector<pid_t> owned;
    const OwnedProcessCheck first = ownedProcesses(pattern, executableName, &owned);
    if (first == OwnedProcessCheck::none) return true;
    if (first == OwnedProcessCheck::unverifiable) return false;
    for (pid_t id : owned)
        if (::kill(id, SIGTERM) != 0 && errno != ESRCH) return false;
    for (int poll = 0; poll < 20; ++poll) {
        // Searches by pattern again instead of following the ids found first, so a process started
        // in the meantime also keeps the answer from being true.
        const OwnedProcessCheck again = ownedProcesses(pattern, executableName, nullptr);
        if (again == OwnedProcessCheck::none) return true;
        if (again == OwnedProcessCheck::unverifiable) return false;
        std::this_thread::sleep_for(configuration_.terminationPollInterval);
    }
    return false;
}

// The id comes from a file and may since have been given to another process, so it counts only
// when the owner, the executable and the arguments all fit. Ids up to 1 are refused before any
// test, because kill reads 0 and negative numbers as process groups and 1 is the system's first
// process.
bool OperatorSessionRuntime::isRecordedRuntime(const std::optional<std::int32_t>& pid) {
    if (!pid || *pid <= 1) return false;
    const std::string& bash = configuration_.bash;
    // Takes the part after the last slash, so "/bin/bash" gives "bash". Without a slash rfind
    // returns npos, and npos + 1 wraps to 0, which keeps the whole name.
    if (!processes_->isOwnedSessionProcess(*pid, std::string_view(bash).substr(bash.rfind('/') + 1),
                                           SessionProcessInspector::Owner::root))
        return false;
    // Another root shell that was given the id again is not the runtime.
    const std::vector<std::string> arguments = processes_->arguments(*pid);
    // Index 0 is bash, 1 the script's path and 2 the marker argument. The size test also covers a
    // process that has ended since and gives an empty list.
    return arguments.size() > 2 && arguments[2] == runtimeFirstArgument;
}

// Accepts any owner, since these services may run under accounts of their own; the recorded id and
// the executable name identify them together. ownedProcesses starts from a mere text pattern and
// insists on root instead.
bool OperatorSessionRuntime::isRecordedService(const std::optional<std::int32_t>& pid, std::string_view executableName) {
    return pid && *pid > 1 && processes_->isOwnedSessionProcess(*pid, executableName, SessionProcessInspector::Owner::anyUser);
}

// Finds the processes that share the gate's session, the gate itself excluded. A process session
// keeps its id after its leader has ended, so updates left behind by a dead gate are found too.
// Without a recorded gate there is nothing to look for, and the answer is none.
OperatorSessionRuntime::OwnedProcessCheck OperatorSessionRuntime::gateUpdates(const std::optional<std::int32_t>& gatePID,
                                                                              std::vector<pid_t>* found) {
    if (!gatePID || *gatePID <= 1) return OwnedProcessCheck::none;
    // Selects by session id, so this works only for a gate that leads a session of its own.
    const CommandResult result = tools_->run(configuration_.pgrep, {"-s", std::to_string(*gatePID)});
    if (result.status == 1) return OwnedProcessCheck::none;
    if (result.status != 0) return OwnedProcessCheck::unverifiable;
    std::vector<pid_t> members;
    // A process without readable arguments, such as a zombie waiting to be reaped, can no longer
    // change a table and is left out.
    for (pid_t id : R::processIDs(result.output))
        if (id != *gatePID && !processes_->arguments(id).empty()) members.push_back(id);
    if (found != nullptr) *found = members;
    return members.empty() ? OwnedProcessCheck::none : OwnedProcessCheck::running;
}

bool OperatorSessionRuntime::terminateRecordedProcesses(const RuntimeStatus& state) {
    // Tests the condition before the deadline in each round, so a process that has already ended
    // passes without a pause, whatever the limit.
    const auto waitUntil = [&](const std::function<bool()>& ended, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!ended()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(configuration_.terminationPollInterval);
        }
        return true;
    };
    // The same allowance as the 20 polls of terminateOwnedProcesses, written as a length of time.
    const std::chrono::milliseconds serviceWait = configuration_.terminationPollInterval * 20;
    // The runtime first: ended by SIGTERM it tears its own path down, in the
    // order that keeps the path closed, as a stop would.
    if (isRecordedRuntime(state.runtimePID)) {
        // A runtime that tears its path down may take the DHCP service and the gate with it; the
        // steps below then find nothing and pass. If it does not end in time the method gives up
        // here, because a live runtime could undo the later steps.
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
    // A stopped process cannot start new updates, so the loop below does not race with the gate.
    // Only a process that still passes as the recorded gate is signalled.
    if (gateRunning) ::kill(*state.dnsGatePID, SIGSTOP);
    std::vector<pid_t> updates;
    // Kills and searches again, at most 20 times. The loop gives no verdict of its own: whether
    // anything is left is decided by the return at the end, which repeats the search.
    for (int round = 0; round < 20 && gateUpdates(state.dnsGatePID, &updates) == OwnedProcessCheck::running; ++round) {
        for (pid_t id : updates) ::kill(id, SIGKILL);
        std::this_thread::sleep_for(configuration_.terminationPollInterval);
    }
    // A stopped process keeps SIGTERM pending until it is continued, so the gate meets the request
    // as soon as it resumes. Sent the other way round, SIGCONT would give it time to start another
    // update; without SIGCONT it would not act on the request at all.
    if (gateRunning) {
        ::kill(*state.dnsGatePID, SIGTERM);
        ::kill(*state.dnsGatePID, SIGCONT);
        if (!waitUntil([&] { return !isRecordedService(state.dnsGatePID, gateExecutable); }, serviceWait)) return false;
    }
    return gateUpdates(state.dnsGatePID, nullptr) == OwnedProcessCheck::none;
}

// Only looks and changes nothing. It returns the first failure with its text, and success only
// when each applicable probe has passed. snapshot, recover and the restore after a restart share
// it, so they judge a teardown by the same standard.
std::pair<bool, std::string> OperatorSessionRuntime::verifyRecoveryTeardown(const RuntimeStatus& state,
                                                                            const std::optional<std::string>& phoneInterface) {
    // A runtime still running (its helper died) may change everything below at any moment.
    if (isRecordedRuntime(state.runtimePID)) return {false, "The recorded VESK session runtime is still running after teardown."};
    const PFState pf = productPFAnchorState();
    if (pf == PFState::unreadable) return {false, "Could not inspect the VESK PF anchor after teardown."};
    if (pf == PFState::holdsState)
        return {false, "The VESK PF anchor still contains rules, NAT, or allowed addresses after teardown."};
    // The caller's interface takes precedence. recover passes none and so relies on the one in the
    // status file.
    const std::optional<std::string> interface = phoneInterface ? phoneInterface : state.phoneInterface;
    if (!interface || !OperatorHelperRequest::isInterfaceName(*interface))
        return {false, "The recorded VESK interface is unavailable for teardown verification."};
    const CommandResult ifconfig = tools_->run(configuration_.ifconfig, {*interface});
    // An interface that is gone cannot hold the gateway address, so its absence passes. Any other
    // ifconfig failure proves nothing and does not.
    if (ifconfig.status != 0 && !containsLowercased(ifconfig.output, "does not exist"))
        return {false, "Could not inspect the controlled iPhone interface after teardown."};
    if (ifconfig.status == 0 && ifconfig.output.find("inet " + std::string(R::gatewayAddress) + " ") != std::string::npos)
        return {false, "The controlled iPhone interface still holds the VESK gateway address."};
    // The DHCP service drops to its own account: the process the session
    // recorded is known by its id and executable, whoever it runs as.
    if (isRecordedService(state.dhcpPID, dhcpExecutable)) return {false, "An VESK bootpd process is still running after teardown."};
    // A second search, by command line, because the recorded id may be missing or out of date. It
    // counts root's processes only, while the test above covers the recorded process under any
    // account.
    switch (ownedProcesses(std::string(dhcpPattern), dhcpExecutable, nullptr)) {
        case OwnedProcessCheck::running: return {false, "An VESK bootpd process is still running after teardown."};
        case OwnedProcessCheck::unverifiable: return {false, "Could not verify that the VESK DHCP process stopped."};
        case OwnedProcessCheck::none: break;
    }
    struct stat ignored {};
    // lstat also succeeds on a link whose target is missing, so anything left under this name
    // counts as residue.
    if (::lstat(configuration_.dhcpConfigurationFile.c_str(), &ignored) == 0)
        return {false, "The VESK DHCP configuration file still exists after teardown."};
    // A recycled id or a zombie is not the gate still running; the gate runs
    // under an account of its own.
    if (isRecordedService(state.dnsGatePID, gateExecutable))
        return {false, "The recorded restricted DNS gate process is still running after teardown."};
    switch (ownedProcesses(std::string(gatePattern), gateExecutable, nullptr)) {
        case OwnedProcessCheck::running: return {false, "An VESK restricted DNS gate process is still running after teardown."};
        case OwnedProcessCheck::unverifiable: return {false, "Could not verify that the restricted DNS gate stopped."};
        case OwnedProcessCheck::none: break;
    }
    // A table update the gate left behind would still publish its addresses.
    switch (gateUpdates(state.dnsGatePID, nullptr)) {
        case OwnedProcessCheck::running: return {false, "A restricted DNS gate table update is still running after teardown."};
        case OwnedProcessCheck::unverifiable: return {false, "Could not verify that the restricted DNS gate stopped."};
        case OwnedProcessCheck::none: break;
    }
    // Compared only when the status file holds the earlier value. A session that ended before
    // recording it gives nothing to compare with, and the test is skipped; a recorded value that
    // sysctl cannot confirm fails.
    if (state.originalIPv4Forwarding) {
        const auto value = sysctlValue("net.inet.ip.forwarding");
        if (!value || *value != *state.originalIPv4Forwarding)
            return {false, "IPv4 forwarding was not restored to its pre-session value."};
    }
    if (state.originalIPv6Forwarding) {
        const auto value = sysctlValue("net.inet6.ip6.forwarding");
        if (!value || *value != *state.originalIPv6Forwarding)
            return {false, "IPv6 forwarding was not restored to its pre-session value."};
    }
    return {true, "Teardown completed and product-owned state was verified."};
}

// The order matters: processes end first, because a live runtime or gate could refill the anchor
// or bring the configuration back after it was cleared. The first failing step stops the rest. A
// step that finds nothing to do passes, so the cleanup can be run again after it stopped halfway.
bool OperatorSessionRuntime::removeOwnedControlledPathResidue(const RuntimeStatus& state, const std::string& interface) {
    if (!OperatorHelperRequest::isInterfaceName(interface)) return false;
    if (!terminateRecordedProcesses(state)) return false;
    if (!terminateOwnedProcesses(std::string(dhcpPattern), dhcpExecutable)) return false;
    if (!terminateOwnedProcesses(std::string(gatePattern), gateExecutable)) return false;
    const PFState pf = productPFAnchorState();
    if (pf == PFState::unreadable) return false;
    if (pf == PFState::holdsState && tools_->run(configuration_.pfctl, {"-a", std::string(anchor), "-F", "all"}).status != 0)
        return false;
    struct stat ignored {};
    if (::lstat(configuration_.dhcpConfigurationFile.c_str(), &ignored) == 0 &&
        ::unlink(configuration_.dhcpConfigurationFile.c_str()) != 0)
        return false;
    const CommandResult ifconfig = tools_->run(configuration_.ifconfig, {interface});
    // Nothing is left to clean on an interface that no longer exists; any other failure leaves its
    // state unknown and counts as not removed.
    if (ifconfig.status != 0) return containsLowercased(ifconfig.output, "does not exist");
    // Only the gateway address makes the interface a leftover of the session. One that has
    // received another address since is left alone.
    if (ifconfig.output.find("inet " + std::string(R::gatewayAddress) + " ") != std::string::npos)
        return tools_->run(configuration_.ipconfig, {"set", interface, "NONE"}).status == 0;
    return true;
}

// Gives the recorded state only when it is good enough to act on. The lstat is needed because
// readStatus returns a status and no error, so a missing file would not stand out. The interface
// name is validated because it is later passed to ifconfig and ipconfig.
std::optional<RuntimeStatus> OperatorSessionRuntime::recoveryState(const std::string& sessionID) {
    if (!isHelperSessionID(sessionID)) return std::nullopt;
    const std::string path = sessionDirectory(sessionID) + "/status";
    struct stat ignored {};
    if (::lstat(path.c_str(), &ignored) != 0) return std::nullopt;
    RuntimeStatus state = R::readStatus(path);
    if (!state.phoneInterface || !OperatorHelperRequest::isInterfaceName(*state.phoneInterface)) return std::nullopt;
    return state;
}

// recover calls this before it has checked the id, so the test here is what keeps an odd id from
// becoming a path. Writing is best effort, and a session without a log simply gets no line.
void OperatorSessionRuntime::appendRecoveryEvent(const std::string& sessionID, std::string_view action) {
    if (!isHelperSessionID(sessionID)) return;
    const int log = SessionRecords::openForAppend(sessionDirectory(sessionID) + "/runtime.log", false);
    if (log < 0) return;
    (void)SessionRecords::appendAndSync(log, SessionRecords::logLine(Date::now(), SessionRecords::recoveryLabel, action));
    ::close(log);
}

// Adds the result at the end of the existing text, so the earlier entries remain as evidence. This
// relies on a later entry of the same key taking precedence when the file is read back.
bool OperatorSessionRuntime::recordVerifiedRecovery(const std::string& sessionID, const std::string& message) {
    if (!isHelperSessionID(sessionID)) return false;
    const std::string path = sessionDirectory(sessionID) + "/status";
    // Limited to 16 MiB. A file that is larger, unreadable or not valid UTF-8 is refused, so it is
    // not replaced by a shortened or altered copy.
    auto current = BoundedFileReader::read(AT_FDCWD, path, 16u << 20);
    if (!current || !unicode::isValidUtf8(current->asText())) return false;
    std::string text(current->asText());
    // Without this, a file cut off in the middle of a line would swallow "phase=stopped" into that
    // last line.
    if (!text.empty() && text.back() != '\n') text += "\n";
    std::string flat = message;
    // The file holds one entry per line, so a newline inside the message would begin a new one:
    // "done\nphase=active" would write a second phase. The text is also cut to the longest value
    // the reader allows.
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    text += "phase=stopped\ndetail=" + R::firstCharacters(flat, R::maximumStatusValueCharacters) + "\n";
    return SessionRecords::replaceFileAtomically(path, text) == 0;
}

// Verifies only when controlledPath is false; otherwise it first removes the residue and then
// verifies in the same way. In both cases the result goes to disk, and the in-memory session is
// not changed; its next snapshot reads the new status.
SessionOperationResult OperatorSessionRuntime::recover(const std::string& sessionID, bool controlledPath) {
    MutexLock lock(mutex_);
    appendRecoveryEvent(sessionID, controlledPath ? "controlled-path recovery requested" : "verify requested");
    reconcileExitedProcess();
    // The returns below all pass through here, so a request line in the log is followed by a
    // finish line. logged decides whether the message itself is written between them.
    const auto finish = [&](OperatorHelperOutcome outcome, std::string message, bool logged) {
        if (logged) appendRecoveryEvent(sessionID, message);
        appendRecoveryEvent(sessionID, controlledPath ? "controlled-path recovery finished" : "verify finished");
        return answer(outcome, message);
    };
    if (active_) {
        return finish(OperatorHelperOutcome::blocked,
                      controlledPath ? "A controlled VESK session is still active; stop it before recovery."
                                     : "A controlled VESK session is still active; stop it before recovery verification.",
                      false);
    }
    // Read once, before the cleanup. Both the cleanup and the verification work from this copy, so
    // the recorded process ids and forwarding values stay the same even if a runtime that is being
    // ended rewrites its status file.
    const std::optional<RuntimeStatus> state = recoveryState(sessionID);
    if (!state) {
        return finish(OperatorHelperOutcome::failed,
                      controlledPath ? "The retained VESK recovery record is incomplete; automatic cleanup was not attempted."
                                     : "The retained VESK recovery record is unavailable; automatic recovery cannot be verified.",
                      false);
    }
    const std::string persistFailure =
        "Recovery verification passed, but VESK could not persist the verified recovery result in its evidence record.";
    // Success needs both a passed verification and a written record. The record counts because the
    // next start judges the session by its status file; had it not been written, the session could
    // go on blocking after a reported success.
    const auto verifiedOutcome = [&](const std::string& success, const std::string& persistMessage,
                                     const std::string& failurePrefix) {
        auto [verified, message] = verifyRecoveryTeardown(*state, std::nullopt);
        if (!verified) return finish(OperatorHelperOutcome::failed, failurePrefix + message, true);
        if (!recordVerifiedRecovery(sessionID, success)) return finish(OperatorHelperOutcome::failed, persistMessage, false);
        return finish(OperatorHelperOutcome::completed, success, true);
    };
    if (!controlledPath) {
        return verifiedOutcome("Recovery verification passed. The VESK controlled path is clear.", persistFailure,
                               "Recovery verification did not pass: ");
    }
    // Only the texts "0" and "1" are accepted, since the value becomes part of a sysctl
    // assignment. If either is missing or different, both are left alone and the pre-launch branch
    // below is taken.
    const auto usable = [](const std::optional<std::string>& value) { return value && (*value == "0" || *value == "1"); };
    if (usable(state->originalIPv4Forwarding) && usable(state->originalIPv6Forwarding)) {
        if (!removeOwnedControlledPathResidue(*state, *state->phoneInterface)) {
            return finish(OperatorHelperOutcome::failed,
                          "Could not remove the identified VESK controlled-path residue; automatic cleanup stopped without "
                          "touching unrelated PF rules.",
                          false);
        }
        // Forwarding is restored only after the residue is gone. If the first command fails the
        // second is not run, and the recovery ends as failed before any verification.
        if (tools_->run(configuration_.sysctl, {"-w", "net.inet.ip.forwarding=" + *state->originalIPv4Forwarding}).status != 0 ||
            tools_->run(configuration_.sysctl, {"-w", "net.inet6.ip6.forwarding=" + *state->originalIPv6Forwarding}).status != 0) {
            return finish(OperatorHelperOutcome::failed, "Could not restore the recorded IP forwarding settings during recovery.",
                          false);
        }
        return verifiedOutcome("Controlled-path recovery completed and was independently verified.",
                               "Controlled-path recovery passed, but VESK could not persist the verified recovery result in "
                               "its evidence record.",
                               "Recovery cleanup completed, but verification did not pass: ");
    }
    // The same cleanup as above, but without writing forwarding settings, because at least one
    // recorded value cannot be used. The verification still compares any value that was recorded.
    if (!removeOwnedControlledPathResidue(*state, *state->phoneInterface)) {
        return finish(OperatorHelperOutcome::failed,
                      "Could not remove the identified VESK pre-launch residue; no user network settings were changed.", false);
    }
    return verifiedOutcome(
        "Pre-launch VESK residue was removed without changing forwarding settings; recovery is verified.", persistFailure,
        "VESK removed its identified pre-launch residue without changing forwarding settings, but recovery verification did "
        "not pass: ");
}

SessionOperationResult OperatorSessionRuntime::verifyRecovery(const std::string& sessionID) { return recover(sessionID, false); }

SessionOperationResult OperatorSessionRuntime::recoverControlledPath(const std::string& sessionID) {
    return recover(sessionID, true);
}

// ---------------------------------------------------------------------------
// After a restart

void OperatorSessionRuntime::restoreLastFinishedSession() {
    // Puts the newest session on disk into lastFinished_, so that one left unfinished by an
    // earlier helper process keeps blocking new starts until it is recovered. A session already in
    // memory makes this do nothing.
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
        // lstat does not follow links, so a link named like a session is passed over even when it
        // leads to a directory.
        if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) continue;
        // The status file changes with the session; the directory only when files come and go.
        struct stat statusFile {};
        const struct timespec when =
            ::lstat((directory + "/status").c_str(), &statusFile) == 0 ? statusFile.st_mtim : status.st_mtim;
        // Seconds are compared first and nanoseconds only when they are equal: 100 s and 500 ns is
        // newer than 100 s and 200 ns. On a complete tie the directory listed first stays.
        if (newest.empty() || when.tv_sec > newestTime.tv_sec ||
            (when.tv_sec == newestTime.tv_sec && when.tv_nsec > newestTime.tv_nsec)) {
            newest = name;
            newestTime = when;
        }
    }
    ::closedir(root);
    if (newest.empty()) return;

    // The object has no process and no hardware address, as neither can be regained. That is
    // enough for lastFinished_, since the binding check runs only on active_.
    auto session = std::make_unique<ManagedSession>();
    session->sessionID = newest;
    session->directory = sessionDirectory(newest);
    session->statusPath = session->directory + "/status";
    session->runtimeLog = session->directory + "/runtime.log";
    session->dnsLog = session->directory + "/dns.log";
    const RuntimeStatus st = R::readStatus(session->statusPath);
    session->phoneInterface = st.phoneInterface.value_or("");
    session->upstreamInterface = st.upstreamInterface.value_or("");
    // A receipt that is missing, too large or cannot be decoded only leaves the two fields empty;
    // the session is restored without them.
    if (auto receiptBytes = BoundedFileReader::read(AT_FDCWD, session->directory + "/profile-receipt.json",
                                                    SessionRecords::maximumReceiptBytes)) {
        if (auto receipt = json::decode<OperatorSessionProfileReceipt>(receiptBytes->asText(), json::stableForm)) {
            session->profileReceipt = *receipt;
            session->connectedDevice = receipt->connectedDevice;
        }
    }
    // A session that stopped and verifies needs no attention, so the slot stays empty. Any other
    // one is marked restored, which makes snapshot ask for recovery until the status reads stopped
    // and the probes agree.
    if (st.phase && *st.phase == "stopped" && verifyRecoveryTeardown(st, session->phoneInterface).first) return;
    session->restored = true;
    lastFinished_ = std::move(session);
}

// ---------------------------------------------------------------------------
// Evidence

namespace {

// Far above what a capture should need: 256 packets of at most 128 bytes, with 16 bytes of header
// each and 24 for the file, make 36888 bytes. A larger file is refused and not described.
constexpr std::int64_t maximumCaptureFileBytes = 524288;
constexpr std::size_t maximumCaptureMetadataBytes = 16384;
constexpr std::string_view captureFileName = "downstream-capture.pcap";
constexpr std::string_view captureMetadataName = "capture-metadata.json";

// The capture file's packet count and digest as its metadata, or the failure's text.
Result<SessionCaptureMetadata, std::string> captureRecord(const ManagedSession& session, const ManagedCapture& capture) {
    const std::string path = session.directory + "/" + std::string(captureFileName);
    struct stat status {};
    // Asked first so that a capture that left no file is reported as missing and not as a read
    // error.
    if (::lstat(path.c_str(), &status) != 0) return fail(std::string("missingCapture"));
    auto bytes = BoundedFileReader::read(AT_FDCWD, path, static_cast<std::size_t>(maximumCaptureFileBytes));
    if (!bytes) {
        if (bytes.error().kind == BoundedFileReader::Error::Kind::tooLarge) return fail(std::string("captureTooLarge"));
        return fail(std::string(std::strerror(bytes.error().systemError != 0 ? bytes.error().systemError : EIO)));
    }
    // The count and the digest are both taken from the bytes already in memory, so they describe
    // the same content even if the file changes afterwards.
    auto packets = BoundedCaptureArtifact::packetCount(bytes->span(), capture.plan.maximumPacketCount);
    if (!packets) return fail(std::string(rawValue(packets.error())));
    return SessionCaptureMetadata{session.sessionID, capture.plan.downstreamInterface,
                                  std::string(BoundedSessionCapturePlan::packetScope), capture.startedAt, Date::now(), *packets,
                                  StableHash::sha256Hex(bytes->span())};
}

// Writes the record once, never over an existing file; the failure's text.
std::optional<std::string> writeCaptureMetadata(const SessionCaptureMetadata& metadata, const std::string& directory) {
    // Answers early for a file that is already there, and counts a dangling link as one. A file
    // that appears after this test is still caught by EEXIST from the creation below.
    if (::faccessat(AT_FDCWD, (directory + "/" + std::string(captureMetadataName)).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
        return "metadataAlreadyExists";
    auto encoded = json::encode(metadata, json::standardForm);
    if (!encoded) return "metadataWriteFailed";
    if (encoded->size() > maximumCaptureMetadataBytes) return "metadataWriteFailed";
    const int written = createNewEvidenceFile(directory, std::string(captureMetadataName), *encoded);
    if (written == EEXIST) return "metadataAlreadyExists";
    if (written != 0) return "metadataWriteFailed";
    return std::nullopt;
}

}  // namespace

// Does nothing without a capture or while it runs, so it may be called at any time under mutex_.
// Otherwise the ended capture is described once, and either the metadata or the error is set while
// the other is cleared, so a snapshot does not show both.
void OperatorSessionRuntime::finalizeCaptureIfNeeded(ManagedSession& session) {
    if (!session.capture || session.capture->process->isRunning()) return;
    auto record = captureRecord(session, *session.capture);
    std::optional<std::string> failure;
    if (!record) failure = record.error();
    else failure = writeCaptureMetadata(*record, session.directory);
    if (failure) {
        session.captureMetadata.reset();
        session.captureFinalizationError = std::move(failure);
    } else {
        session.captureMetadata = std::move(record).value();
        session.captureFinalizationError.reset();
    }
    // Dropping the capture keeps the metadata from being written a second time. It also lets the
    // timer's weak pointer expire, so a late timer finds nothing to signal.
    session.capture.reset();
}

// Gives a running capture two seconds to end. If it is still running then, the finalising step
// does nothing and the capture stays attached for a later call.
void OperatorSessionRuntime::endCapture(ManagedSession& session) {
    if (session.capture && session.capture->process->isRunning())
        session.capture->process->waitForTermination(std::chrono::seconds(2));
    finalizeCaptureIfNeeded(session);
}

// The deadline is taken before the thread starts, so a slow thread start does not lengthen the
// capture. The thread holds only a weak pointer and does not keep an ended capture alive. It stays
// in timers_ until the destructor joins it.
void OperatorSessionRuntime::armCaptureTimer(std::weak_ptr<ManagedCapture> capture) {
    const auto due = std::chrono::steady_clock::now() + configuration_.captureDuration;
    std::lock_guard timers(timerMutex_);
    timers_.emplace_back([this, capture = std::move(capture), due] {
        {
            std::unique_lock lock(timerMutex_);
            // With a predicate, wait_until returns the predicate's value: true when the runtime
            // object is being destroyed, false when the deadline was reached.
            if (timerWake_.wait_until(lock, due, [this] { return stopping_; })) return;
        }
        // Taken only after the scope above has released timerMutex_. startBoundedCapture locks
        // mutex_ first and timerMutex_ second, so holding both here in the other order could
        // deadlock.
        MutexLock lock(mutex_);
        // A capture already finalised, or replaced, is gone: nothing to signal.
        const std::shared_ptr<ManagedCapture> armed = capture.lock();
        if (!armed) return;
        // lastFinished_ is asked too, because a capture that outlasted the wait in endCapture
        // moves there with its session. The signal only asks tcpdump to stop; the result is
        // finalised by a later operation on the session.
        const bool current = (active_ && active_->capture == armed) || (lastFinished_ && lastFinished_->capture == armed);
        if (current && armed->process->isRunning()) armed->process->signal(SIGTERM);
    });
}

SessionOperationResult OperatorSessionRuntime::startBoundedCapture(const std::string& sessionID) {
    MutexLock lock(mutex_);
    reconcileExitedProcess();
    if (!active_ || active_->sessionID != sessionID) return answer(OperatorHelperOutcome::blocked, Messages::captureUnavailable);
    ManagedSession& session = *active_;
    const auto reply = [&](OperatorHelperOutcome outcome, std::string_view message) VESK_REQUIRES(mutex_) {
        return answer(outcome, message, snapshot(session, {true, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt}));
    };
    // Refused before anything is built, since a session has room for a single capture and a second
    // one would push the running one out of its slot.
    if (session.capture && session.capture->process->isRunning()) return reply(OperatorHelperOutcome::blocked, Messages::captureRunning);
    // An ended capture is finalised before anything else is decided.
    finalizeCaptureIfNeeded(session);
    auto plan = BoundedSessionCapturePlan::make(session.sessionID, session.phoneInterface, BoundedSessionCapturePlan::maximumPackets,
                                                BoundedSessionCapturePlan::maximumDurationSeconds, false);
    if (!plan) return reply(OperatorHelperOutcome::failed, Messages::capturePlanRefused);
    const std::string capturePath = session.directory + "/" + std::string(captureFileName);
    struct stat existing {};
    // The file name is fixed and an existing capture is not overwritten, so a session that already
    // has one cannot take another, even after the first has ended.
    if (::lstat(capturePath.c_str(), &existing) == 0) return reply(OperatorHelperOutcome::failed, Messages::captureArtifactExists);

    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return reply(OperatorHelperOutcome::failed, Messages::captureNotStarted);
    ChildProcess::Launch launch;
    launch.executable = configuration_.tcpdump;
    // -n avoids name lookups, which would themselves cause DNS traffic. -s limits each packet to
    // 128 bytes and -c ends the capture at the planned count. The time limit is not among the
    // arguments, as armCaptureTimer keeps it. No shell is involved, so the filter travels as one
    // argument.
    launch.arguments = {"-i", plan->downstreamInterface, "-n", "-s", "128", "-c", std::to_string(plan->maximumPacketCount), "-w",
                        capturePath, std::string(BoundedSessionCapturePlan::captureFilterDescription)};
    launch.environment = {{"PATH", std::string(childSearchPath)}};
    launch.outputDescriptor = null;
    auto process = ChildProcess::launch(launch);
    ::close(null);
    if (!process) return reply(OperatorHelperOutcome::failed, Messages::captureNotStarted);
    // Shared ownership is what lets the timer hold a weak pointer; the session remains the lasting
    // owner.
    session.capture = std::make_shared<ManagedCapture>(ManagedCapture{std::move(process).value(), *plan, Date::now()});
    armCaptureTimer(session.capture);
    return reply(OperatorHelperOutcome::accepted, Messages::captureStarted);
}

SessionOperationResult OperatorSessionRuntime::runDiagnostic(const std::string& sessionID, OperatorDiagnosticRecipeID recipeID) {
    MutexLock lock(mutex_);
    reconcileExitedProcess();
    // The active session takes precedence, and the last finished one is used only without it, so
    // its diagnostics are unavailable while another session runs. The plain pointer stays valid
    // because mutex_ is held until the method returns.
    ManagedSession* session = active_ ? active_.get() : lastFinished_.get();
    if (!session || session->sessionID != sessionID) return answer(OperatorHelperOutcome::blocked, Messages::diagnosticsUnavailable);
    const auto reply = [&](OperatorHelperOutcome outcome, std::string_view message) VESK_REQUIRES(mutex_) {
        return answer(outcome, message,
                      snapshot(*session, {session == active_.get(), OperatorInternetSharingState::unknown, std::nullopt, std::nullopt}));
    };
    const OperatorDiagnosticRecipe recipe = OperatorDiagnosticRecipes::recipe(recipeID);
    // Any recipe other than the two named reads the runtime log, so a recipe added later would do
    // so too unless it gets a case here.
    const std::string& source = recipeID == OperatorDiagnosticRecipeID::sessionStatus        ? session->statusPath
                                : recipeID == OperatorDiagnosticRecipeID::recentDNSDecisions ? session->dnsLog
                                                                                             : session->runtimeLog;
    const std::optional<std::string> tail = boundedTail(source, static_cast<std::size_t>(recipe.maximumTranscriptBytes));
    if (!tail) return reply(OperatorHelperOutcome::failed, Messages::diagnosticSourceUnreadable);
    const std::string id(rawValue(recipeID));
    // The header's byte count is that of the copied tail alone and does not include the header
    // line: for a tail of 10 bytes it says bytes=10.
    const std::string transcript = "recipe=" + id + " session=" + sessionID + " bytes=" + std::to_string(tail->size()) + "\n" + *tail;
    // The name depends only on the recipe, so while the first transcript exists, running the same
    // recipe again for this session is answered with EEXIST.
    const int written = createNewEvidenceFile(session->directory, "diagnostic-" + id + ".txt", transcript);
    if (written == EEXIST) return reply(OperatorHelperOutcome::failed, Messages::diagnosticExists);
    if (written != 0) return reply(OperatorHelperOutcome::failed, Messages::diagnosticNotPersisted);
    return reply(OperatorHelperOutcome::completed,
                 std::string(Messages::diagnosticSaved) + recipe.displayName + ".");
}

// The caller must hold evidenceExportsMutex_. No timer drives this: expired archives go away when
// an export or a chunk is next requested. An entry whose age equals the expiry exactly is still
// kept.
void OperatorSessionRuntime::discardExpiredEvidenceExports() {
    const auto cutoff = configuration_.clock() - EvidenceExport::expiry;
    for (auto it = preparedEvidenceExports_.begin(); it != preparedEvidenceExports_.end();) {
        if (it->second.preparedAt < cutoff) {
            ::unlink(it->second.archivePath.c_str());
            // erase returns the entry after the removed one. Incrementing the old iterator would
            // be undefined, which is why the loop header has no increment.
            it = preparedEvidenceExports_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<OperatorSessionRuntime::RetainedEvidenceRecord> OperatorSessionRuntime::retainedEvidenceRecord(
    const std::string& sessionID) const {
    // Only a helper session id names a directory under the session root: a
    // safe token such as ".." would lead the report, the staging directory
    // and the archive outside it.
    if (!isHelperSessionID(sessionID)) return std::nullopt;
    RetainedEvidenceRecord record;
    record.sessionID = sessionID;
    record.directory = sessionDirectory(sessionID);
    struct stat directory {};
    // Refuses a link in place of the session's directory, since lstat reports the link itself.
    if (::lstat(record.directory.c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode)) return std::nullopt;
    record.statusPath = record.directory + "/status";
    record.runtimeLog = record.directory + "/runtime.log";
    record.dnsLog = record.directory + "/dns.log";
    record.profileReceiptPath = record.directory + "/profile-receipt.json";
    // All four records must exist, so a session whose start failed before they were written cannot
    // be exported from disk. Their content is not judged here, apart from the interface name in
    // the status below.
    for (const std::string* path : {&record.statusPath, &record.runtimeLog, &record.dnsLog, &record.profileReceiptPath}) {
        struct stat status {};
        if (::stat(path->c_str(), &status) != 0) return std::nullopt;
    }
    record.state = R::readStatus(record.statusPath);
    if (!record.state.phoneInterface || !OperatorHelperRequest::isInterfaceName(*record.state.phoneInterface)) return std::nullopt;
    return record;
}

SessionOperationResult OperatorSessionRuntime::exportEvidence(const std::string& sessionID, const std::string& exportID,
                                                              const std::set<OperatorEvidenceOptionalMaterial>& optionalMaterials) {
    namespace M = EvidenceExport::Messages;
    MutexLock lock(mutex_);
    {
        // Taken inside mutex_ and released again at once. readEvidenceArchiveChunk takes only this
        // inner lock, so blocks of a finished archive can be read while an export or a stop holds
        // mutex_ for long.
        MutexLock exports(evidenceExportsMutex_);
        discardExpiredEvidenceExports();
    }
    reconcileExitedProcess();

    // A session in memory serves only if its id matches. Any other id is looked up on disk, so an
    // older session can be exported even while a new one is running.
    ManagedSession* inMemory = active_ ? active_.get() : lastFinished_.get();
    if (inMemory && inMemory->sessionID != sessionID) inMemory = nullptr;
    std::optional<RetainedEvidenceRecord> retained;
    if (!inMemory) {
        retained = retainedEvidenceRecord(sessionID);
        if (!retained) return answer(OperatorHelperOutcome::blocked, M::unavailable);
    }
    // Built when the reply is, after the export's work; an export from disk carries none.
    const auto reply = [&](OperatorHelperOutcome outcome, std::string_view message) VESK_REQUIRES(mutex_) {
        std::optional<OperatorSessionSnapshot> snapshotOfSession;
        if (inMemory)
            snapshotOfSession = snapshot(*inMemory, {inMemory == active_.get(), OperatorInternetSharingState::unknown,
                                                     std::nullopt, std::nullopt});
        return answer(outcome, message, std::move(snapshotOfSession));
    };

    // The random part gives each export a name of its own, so a repeated one does not meet the
    // archive of the one before.
    const std::string archiveName = "VESK-" + sessionID + "-" + randomUuidString(UuidCase::lower) + ".tar.gz";
    const std::string directory = inMemory ? inMemory->directory : retained->directory;
    // The report is written before the archive is built from the same directory. A failure here
    // ends the export with nothing registered.
    const auto report =
        inMemory ? ForensicReport::write(directory, inMemory->statusPath, inMemory->dnsLog, inMemory->phoneInterface,
                                         inMemory->upstreamInterface)
                 : ForensicReport::write(directory, retained->statusPath, retained->dnsLog,
                                         retained->state.phoneInterface.value_or("Unavailable"),
                                         retained->state.upstreamInterface.value_or("Unavailable"));
    if (!report) return reply(OperatorHelperOutcome::failed, std::string(M::failedPrefix) + report.error());

    const bool supportDiagnostics = optionalMaterials.contains(OperatorEvidenceOptionalMaterial::supportDiagnostics);
    auto built = EvidenceExport::build({directory, sessionID, exportID, archiveName, supportDiagnostics}, *tools_,
                                       configuration_.tar);
    if (!built) return reply(OperatorHelperOutcome::failed, built.error());

    {
        MutexLock exports(evidenceExportsMutex_);
        // Registered only after the archive was built, so a chunk request cannot find an
        // unfinished one. An export id that is used again refers to the newest archive from then
        // on.
        preparedEvidenceExports_.insert_or_assign(exportID, PreparedEvidenceExport{sessionID, archiveName, built->archivePath,
                                                                                   built->byteCount, built->sha256,
                                                                                   configuration_.clock()});
    }
    SessionOperationResult result = reply(OperatorHelperOutcome::completed, built->message);
    result.evidenceArchiveName = archiveName;
    result.evidenceArchiveSize = built->byteCount;
    result.evidenceArchiveSHA256 = built->sha256;
    return result;
}

SessionOperationResult OperatorSessionRuntime::readEvidenceArchiveChunk(const std::string& sessionID, const std::string& exportID,
                                                                        std::int64_t offset) {
    namespace M = EvidenceExport::Messages;
    PreparedEvidenceExport prepared;
    {
        // The entry is copied under the lock and the block is read after it is released, so a slow
        // read does not hold up other requests.
        MutexLock exports(evidenceExportsMutex_);
        discardExpiredEvidenceExports();
        const auto found = preparedEvidenceExports_.find(exportID);
        // An export that belongs to another session gets the same answer as an unknown or expired
        // one, so the reply does not reveal that it exists.
        if (found == preparedEvidenceExports_.end() || found->second.sessionID != sessionID)
            return answer(OperatorHelperOutcome::blocked, M::exportGone);
        prepared = found->second;
    }
    // Valid offsets run from 0 to byteCount - 1: for an archive of 1000 bytes, 999 is accepted and
    // 1000 refused. The end is therefore not signalled by an empty block, and the reader has to
    // stop by the archive size sent with each block.
    if (offset < 0 || offset >= prepared.byteCount) return answer(OperatorHelperOutcome::failed, M::invalidOffset);
    auto block = EvidenceExport::readBlock(prepared, offset);
    if (!block) return answer(OperatorHelperOutcome::failed, block.error());
    SessionOperationResult result = answer(OperatorHelperOutcome::completed, M::blockReady);
    result.sessionID = sessionID;
    result.evidenceArchiveName = prepared.archiveName;
    result.evidenceArchiveSize = prepared.byteCount;
    result.evidenceArchiveSHA256 = prepared.sha256;
    result.evidenceArchiveChunk = std::move(block->bytes);
    return result;
}

}  // namespace vesk
