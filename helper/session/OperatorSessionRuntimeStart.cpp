/*
 * Turns an authorised start request into a running session with its records on disk, or into an
 * answer that says why there is none. The order is fixed: settle a runtime that has exited, refuse
 * beside an active or unrecovered session, verify the policies, build the launch plan, check the
 * installed runtime, write the records, and launch bash on the checked script last. All of it runs
 * under mutex_. active_ is set after a successful launch, so a start that fails on the way leaves
 * no active session, although its directory may stay behind as evidence.
 */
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
#include "helper/session/SessionControlGroups.hpp"
#include "helper/session/SessionRecords.hpp"
#include "helper/texts/HelperTexts.hpp"
#include "platform/dispatch/EpollDispatchQueue.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

using namespace SessionRuntimeParts;
namespace R = RuntimeReaders;
using Lifecycle = OperatorSessionLifecycle;

namespace {

// The set is built on the first call and shared by reference afterwards. verifyDocument passes it
// for both capability parameters of SignedProfilePack::verify, so the two cannot drift apart.
const SignedProfilePack::CapabilitySet& capabilities() {
    static const SignedProfilePack::CapabilitySet set{
        "dns.enforcement.v1", std::string(OperatorHelperXPCContract::localNetworkProfileCapability),
        std::string(OperatorHelperXPCContract::serviceAllowlistProfileCapability),
        std::string(OperatorHelperXPCContract::serviceAllowlistV2ProfileCapability)};
    return set;
}

// Gives the refusal its final wording: prefix, raw error value and full stop, as in "The helper
// rejected the signed profile: unknown_or_missing_field."
std::string signedProfileRefusal(SignedProfilePackError error) {
    return std::string(Messages::signedProfileRefusedPrefix) + std::string(rawValue(error)) + ".";
}

// The trust store of the controller's manifest: a missing file trusts no key;
// a file that is not root's alone, as everything else taken from the bundle
// must be, cannot be trusted.
Result<ProfileTrustStore, std::string> loadTrustStore(const AuthorizedDivezerava& controller) {
    const std::string path = controller.bundlePath + "/Contents/Resources/VeskProfileTrust.json";
    auto file = SealedFile::open(path);
    if (!file) {
        // Problems other than a missing file refuse the start. They do not fall back to the empty
        // store, so a manifest that was refused is not mistaken for one that was not there.
        if (file.error() == SealedFile::Problem::missing) return ProfileTrustStore{{}, false};
        return fail(std::string(Messages::trustManifest));
    }
    std::string bytes;
    char buffer[16384];
    // Reads at most 16 KiB a round and stops once the limit is passed, so memory stays bounded
    // however large the file is. A file of exactly the limit gets one more round, reads 0 and is
    // accepted. One byte more leaves the loop with too many bytes and is refused below.
    while (bytes.size() <= ProfileTrustManifest::maximumBytes) {
        const ssize_t got = ::read(file->descriptor(), buffer, sizeof buffer);
        // A signal that interrupts the read is no failure. Without this retry it would be answered
        // as an unreadable manifest.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(std::string(Messages::trustManifest));
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    if (bytes.size() > ProfileTrustManifest::maximumBytes) return fail(signedProfileRefusal(SignedProfilePackError::inputTooLarge));
    auto manifest = json::decode<ProfileTrustManifest>(bytes);
    if (!manifest) return fail(std::string(Messages::trustManifest));
    // Well-formed JSON is not enough. The strict conversion can still refuse the manifest, and its
    // error is worded like a profile refusal and not like an unreadable file.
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
    // Reached for a value outside the enumerators above. With no default in the switch, a compiler
    // can point out an enumerator that was added without a message.
    return std::string(Messages::preflightNotAuthorized);
}

// Requires that the request carries a profile document, since the optional is dereferenced without
// a check. Both policy methods test for it before they ask the shared verification for its result.
Result<VerifiedSignedProfile, std::string> verifyDocument(const OperatorHelperRequest& request,
                                                          const AuthorizedDivezerava& controller) {
    auto store = loadTrustStore(controller);
    if (!store) return fail(store.error());
    const Bytes& document = *request.profileDocumentData();
    auto verified = SignedProfilePack::verify(document.span(), *store, capabilities(), capabilities(), Date::now());
    if (!verified) return fail(signedProfileRefusal(verified.error()));
    return std::move(verified).value();
}

// The request's signed profile, verified on its first use: one start reads
// the trust manifest and checks the signature once, and every later use gets
// that verified profile, or that refusal.
class SignedProfileVerification {
public:
    // Keeps references to the request and the controller, so it must not outlive them. startLocked
    // holds it as a local variable for the length of one start.
    SignedProfileVerification(const OperatorHelperRequest& request, const AuthorizedDivezerava& controller)
        : request_(request), controller_(controller) {}
    // The returned reference points into this object. A refusal is kept just like a success, so
    // the two policy methods cannot see different verdicts when the manifest changes between them.
    const Result<VerifiedSignedProfile, std::string>& result() {
        if (!result_) result_.emplace(verifyDocument(request_, controller_));
        return *result_;
    }

private:
    const OperatorHelperRequest& request_;
    const AuthorizedDivezerava& controller_;
    std::optional<Result<VerifiedSignedProfile, std::string>> result_;
};

// The result has three meanings: an error refuses the start, an empty optional says that this
// request needs no local network policy, and a value is the policy to launch with. The built-in
// RFC1918 profile gets its policy from the resolvers and bindings passed in, a signed one from its
// verified document.
Result<std::optional<OperatorLocalNetworkRuntimePolicy>, std::string> verifiedLocalPolicy(
    const OperatorHelperRequest& request, SignedProfileVerification& verification, std::vector<std::string> resolvers,
    std::vector<OperatorLocalRouteBinding> bindings) {
    const auto& profileID = request.profileID();
    if (!profileID) return std::optional<OperatorLocalNetworkRuntimePolicy>{};
    if (*profileID == OperatorHelperXPCContract::localNetworkRFC1918ProfileID) {
        auto policy = OperatorLocalNetworkRuntimePolicy::builtInRFC1918(std::move(resolvers), std::move(bindings));
        if (!policy) return fail(planRefusal(policy.error()));
        return std::optional<OperatorLocalNetworkRuntimePolicy>(std::move(policy).value());
    }
    // Has to follow the RFC1918 case. That ID is a built-in one too, and tested here first it
    // would start without its policy.
    if (OperatorHelperXPCContract::isBuiltInRuntimeProfileID(*profileID)) return std::optional<OperatorLocalNetworkRuntimePolicy>{};
    if (!request.profileDocumentData()) return fail(std::string(Messages::localPolicy));
    const auto& verified = verification.result();
    if (!verified) return fail(verified.error());
    // The tier is tested before the mode, and startLocked calls this method ahead of the service
    // one. A signed profile of another mode, a service allowlist included, is therefore refused
    // here as well when its tier is not official.
    if (verified->trustTier != OperatorTrustTier::official) return fail(std::string(Messages::localPolicy));
    // A signed profile of another mode is no error here. The empty result leaves it to
    // verifiedServiceAllowlistPolicy.
    if (verified->document.policy.mode != ProfileEffectMode::localSelectedNetworks)
        return std::optional<OperatorLocalNetworkRuntimePolicy>{};
    auto policy = OperatorLocalNetworkRuntimePolicy::make(*verified);
    if (!policy) return fail(planRefusal(policy.error()));
    return std::optional<OperatorLocalNetworkRuntimePolicy>(std::move(policy).value());
}

// Counterpart of verifiedLocalPolicy with the same three-way result. It does not look at the trust
// tier itself, so it has to run after verifiedLocalPolicy has accepted the request, as it does in
// startLocked.
Result<std::optional<OperatorServiceAllowlistRuntimePolicy>, std::string> verifiedServiceAllowlistPolicy(
    const OperatorHelperRequest& request, SignedProfileVerification& verification) {
    const auto& profileID = request.profileID();
    if (!profileID || OperatorHelperXPCContract::isBuiltInRuntimeProfileID(*profileID))
        return std::optional<OperatorServiceAllowlistRuntimePolicy>{};
    if (!request.profileDocumentData()) return fail(std::string(Messages::servicePolicy));
    const auto& verified = verification.result();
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
    // The runtime directory itself is depth 0, so directories down to depth 8 are entered and one
    // at depth 9 fails the whole check. The depth bounds the recursion and the listings open at
    // once.
    if (depth > 8 || !isSealedPathElement(directory, true)) return false;
    DIR* listing = ::opendir(directory.c_str());
    if (listing == nullptr) return false;
    bool sealed = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = directory + "/" + name;
        struct stat status {};
        // lstat does not follow links, so a symbolic link shows up as a link and fails the type
        // test below, wherever it points.
        if (::lstat(path.c_str(), &status) != 0) {
            // Gone since it was listed: it can no longer be run.
            if (errno == ENOENT) continue;
            sealed = false;
            break;
        }
        // The budget is counted down first and shared by reference through the recursion, so it
        // covers the whole tree and not one directory. Starting at 1024, the 1024th entry brings
        // it to 0 and passes, and the 1025th brings it to -1 and fails. The recursion stands last,
        // so a directory is entered only after its own type, owner and mode were accepted.
        if (--budget < 0 || !(S_ISDIR(status.st_mode) || S_ISREG(status.st_mode)) || status.st_uid != 0 ||
            (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (S_ISDIR(status.st_mode) && !isSealedTree(path, depth + 1, budget))) {
            sealed = false;
            break;
        }
    }
    ::closedir(listing);
    return sealed;
}

// The runtime script and the DNS gate of the installed runtime, opened and
// accepted only as executable files where only root could have put them,
// in a runtime directory whose every file is root's alone.
struct RuntimeFiles {
    // The descriptor stays open from the check to the launch. The child reads the script through
    // it, while the gate is handed on by path.
    SealedFile script;
    std::string scriptPath;
    std::string gatePath;
};

std::optional<RuntimeFiles> runtimeFiles(const std::string& directory) {
    const std::string scriptPath = directory + "/" + std::string(InstalledHelperLayout::runtimeScriptName);
    const std::string gatePath = directory + "/" + std::string(gateExecutable);
    auto script = SealedFile::open(scriptPath);
    auto gate = SealedFile::open(gatePath);
    // One answer for every way the installation can be unusable. startLocked turns the empty
    // result into the single missing-runtime message.
    if (!script || !gate || !script->isExecutable() || !gate->isExecutable()) return std::nullopt;
    int budget = 1024;
    if (!isSealedTree(directory, 0, budget)) return std::nullopt;
    return RuntimeFiles{std::move(script).value(), scriptPath, gatePath};
}

}  // namespace

// ---------------------------------------------------------------------------
// Start

SessionOperationResult OperatorSessionRuntime::start(const OperatorHelperRequest& request,
                                                     const OperatorPreflightSnapshot& preflight,
                                                     const AuthorizedDivezerava& controller,
                                                     const OperatorDeviceConnectionObservation& deviceConnectionObservation) {
    PendingAnswer reply;
    {
        // The lock covers the decision and the launch. The reply is completed by answered after
        // this scope has closed, so start does not hold mutex_ while the pending answer is turned
        // into its result.
        MutexLock lock(mutex_);
        reply = startLocked(request, preflight, controller, deviceConnectionObservation);
    }
    return answered(std::move(reply));
}

// Must be called with mutex_ held: it reads and replaces active_ and reads lastFinished_. It
// returns a pending answer, which start completes outside the lock.
OperatorSessionRuntime::PendingAnswer OperatorSessionRuntime::startLocked(
    const OperatorHelperRequest& request, const OperatorPreflightSnapshot& preflight, const AuthorizedDivezerava& controller,
    const OperatorDeviceConnectionObservation& deviceConnectionObservation) {
    // Comes first because a runtime that ended by itself would otherwise still count as the active
    // session and block this start.
    reconcileExitedProcess();
    if (active_) {
        return pending(OperatorHelperOutcome::blocked, Messages::anotherActive,
                       snapshotSource(*active_, {true, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt}));
    }
    // The last session is judged afresh here. Of its possible lifecycles only
    // manualRecoveryRequired blocks; one that stopped or failed lets the start go on.
    if (lastFinished_) {
        SnapshotSource last =
            snapshotSource(*lastFinished_, {false, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt});
        if (last.lifecycle == Lifecycle::manualRecoveryRequired)
            return pending(OperatorHelperOutcome::blocked, Messages::previousNeedsRecovery, std::move(last));
    }
    // Five characters of prefix and 36 of lower-case UUID make 41. The ID also names the session's
    // directory, so it has to keep the form that isHelperSessionID accepts.
    const std::string sessionID = "vesk-" + randomUuidString(UuidCase::lower);
    const std::string phoneRequested = request.interfaceName().value_or("");
    // Bindings and resolvers are read once, before the policy is made, and the built-in policy
    // pins these values. A session of that profile is later held to them.
    std::vector<OperatorLocalRouteBinding> bindings = network_->privateRFC1918RouteBindings(phoneRequested);
    std::vector<std::string> resolvers = network_->privateRFC1918Resolvers();

    // Shared by both policy methods below, so that a signed profile is verified once for this
    // start.
    SignedProfileVerification verification(request, controller);
    auto localPolicy = verifiedLocalPolicy(request, verification, resolvers, bindings);
    if (!localPolicy) return pending(OperatorHelperOutcome::blocked, localPolicy.error());
    auto servicePolicy = verifiedServiceAllowlistPolicy(request, verification);
    if (!servicePolicy) return pending(OperatorHelperOutcome::blocked, servicePolicy.error());

    auto plan = OperatorRuntimeLaunchPlan::make(request, preflight, sessionID, *localPolicy, *servicePolicy, leaseTimeoutSeconds);
    if (!plan) return pending(OperatorHelperOutcome::blocked, planRefusal(plan.error()));

    // Installed with the helper, not taken from the connecting controller's
    // bundle: what runs as root is what the administrator installed.
    auto files = runtimeFiles(configuration_.runtimeDirectory);
    if (!files) return pending(OperatorHelperOutcome::failed, Messages::missingRuntime);

    // The hardware address read now becomes the identity that the interface is held to for the
    // rest of the session. A failed command or an output without a usable address ends the start,
    // since later checks would have nothing to compare with.
    const CommandResult interfaceState = tools_->run(configuration_.ifconfig, {plan->phoneInterface()});
    const std::optional<std::string> mac =
        interfaceState.status == 0 ? R::interfaceHardwareAddress(interfaceState.output) : std::nullopt;
    if (!mac) return pending(OperatorHelperOutcome::failed, Messages::noLinkIdentity);

    // Up to this point the start has written nothing, so the refusals above leave no session
    // directory behind.
    auto session = std::make_unique<ManagedSession>();
    session->sessionID = sessionID;
    session->phoneInterface = plan->phoneInterface();
    session->phoneInterfaceMAC = *mac;
    session->upstreamInterface = plan->upstreamInterface();
    session->directory = sessionDirectory(sessionID);
    session->statusPath = session->directory + "/status";
    session->runtimeLog = session->directory + "/runtime.log";
    session->dnsLog = session->directory + "/dns.log";
    // Picks the first device that lists the planned phone interface among its own. With several
    // devices attached, the preflight's general choice could be another one, so it serves as the
    // fallback below.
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

    // What bounds the session's processor time, once its group is made: 0 when nothing does.
    std::optional<int> processorBound;
    // Pre-launch records and the launch; the first error ends the start.
    const auto launch = [&]() -> Result<void, SessionRecords::PrelaunchError> {
        // Has to come first, since the records that follow are files in this directory.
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
        // The size limits of the receipt and the three seeds are tested before the first of the
        // five artifacts is written. An oversized one therefore leaves the directory with just the
        // owner record, before the failure itself is recorded.
        if (receipt->size() > SessionRecords::maximumReceiptBytes) return fail(SessionRecords::receiptTooLarge(receipt->size()));
        const Date startTime = Date::now();
        const std::string attempt = SessionRecords::startAttemptJSON(startTime, *plan);
        const std::string runtimeSeed = SessionRecords::runtimeLogSeed(startTime, *plan);
        const std::string dnsSeed(SessionRecords::dnsLogSeed);
        for (const std::string* seed : {&attempt, &runtimeSeed, &dnsSeed})
            if (seed->size() > SessionRecords::maximumSeedBytes) return fail(SessionRecords::fileWriteUnknown());
        const std::pair<std::string, const std::string*> artifacts[] = {
            {"status", &*statusText},       {"runtime.log", &runtimeSeed},       {"dns.log", &dnsSeed},
            {"profile-receipt.json", &*receipt}, {"start-attempt.json", &attempt}};
        // The files are written one by one, and the first failure ends the launch with the earlier
        // ones in place. An empty artifact counts as a failure too, so an empty file is not taken
        // for a record.
        for (const auto& [name, bytes] : artifacts) {
            if (bytes->empty()) return fail(SessionRecords::emptyArtifact(name));
            const std::string path = session->directory + "/" + name;
            if (SessionRecords::replaceFileAtomically(path, *bytes) != 0) return fail(SessionRecords::writeFailed(path));
        }
        if (hostPath_) {
            // What the machine outside the anchor looks like before the
            // runtime changes anything, for the teardown to be held to.
            const std::optional<HostPathState> baseline = hostPath_->read(plan->phoneInterface());
            if (!baseline) return fail(SessionRecords::PrelaunchError{std::string(HelperTexts::Files::hostPathUnreadableBeforeLaunch)});
            const std::string path = session->directory + "/" + std::string(HostPathBaseline::fileName);
            if (SessionRecords::replaceFileAtomically(path, HostPathBaseline::encoded(*baseline)) != 0)
                return fail(SessionRecords::writeFailed(path));
        }
        // An unset parent runs the session without a group. A parent that is set but empty means
        // that a group is wanted and cannot be had, and fails the start with ENOTSUP instead of
        // running ungrouped.
        if (configuration_.controlGroupParent) {
            // The group every process of the session will run in, recorded
            // before any of them runs, so that a helper started again finds them.
            if (configuration_.controlGroupParent->empty()) return fail(SessionRecords::controlGroupFailed(ENOTSUP));
            auto group = ControlGroup::create(*configuration_.controlGroupParent, sessionID);
            if (!group) return fail(SessionRecords::controlGroupFailed(group.error()));
            session->controlGroup.emplace(std::move(group).value());
            auto bounded = SessionControlGroups::boundProcessorTime(*configuration_.controlGroupParent, *session->controlGroup);
            if (!bounded) return fail(SessionRecords::cpuBoundFailed(bounded.error()));
            processorBound = *bounded;
            // Appended only now because seeding the status replaces the file at that path. A line
            // written before the seeding would be lost with the old file.
            const int status = SessionRecords::openForAppend(session->statusPath, false);
            const bool recorded =
                status >= 0 && SessionRecords::appendAndSync(status, "control_group=" + session->controlGroup->path() + "\n");
            // Closed before the result is judged, so that a failed append does not leak the
            // descriptor.
            if (status >= 0) ::close(status);
            if (!recorded) return fail(SessionRecords::writeFailed(session->statusPath));
        }
        // Opened after runtime.log was seeded: the seeding puts a new file at the path, and a
        // descriptor opened earlier would go on writing to the old one. The same descriptor
        // becomes the child's output below, so what the script prints follows the helper's own
        // lines.
        session->output = SessionRecords::openForAppend(session->runtimeLog, false);
        if (session->output < 0) return fail(SessionRecords::systemError(errno));
        // When the append fails without setting errno, EIO stands in, so that the failure is not
        // reported as error 0.
        if (!SessionRecords::appendAndSync(session->output,
                                           SessionRecords::logLine(Date::now(), SessionRecords::helperLabel, Messages::launching)))
            return fail(SessionRecords::systemError(errno != 0 ? errno : EIO));
        if (processorBound &&
            !SessionRecords::appendAndSync(session->output, SessionRecords::logLine(Date::now(), SessionRecords::helperLabel,
                                                                                    SessionRecords::cpuBoundLine(*processorBound))))
            return fail(SessionRecords::systemError(errno != 0 ? errno : EIO));

        // The child is described completely before it is launched: the interpreter, its arguments,
        // its environment, its output and the descriptors it may keep.
        ChildProcess::Launch child;
        child.executable = configuration_.bash;
        // bash reads the very file that was checked, through its descriptor.
        child.arguments.push_back("/proc/self/fd/" + std::to_string(scriptDescriptorInChild));
        // They follow the script's path, so bash hands them to the script as its positional
        // parameters.
        for (std::string& argument : plan->arguments()) child.arguments.push_back(std::move(argument));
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
        // Assigning by key adds a variable or replaces one of the same name from the list above,
        // so where the two meet the policy's value wins.
        if (plan->localNetworkPolicy())
            for (auto& [key, value] : plan->localNetworkPolicy()->runtimeEnvironment()) child.environment[key] = value;
        if (plan->serviceAllowlistPolicy())
            for (auto& [key, value] : plan->serviceAllowlistPolicy()->runtimeEnvironment()) child.environment[key] = value;
        child.outputDescriptor = session->output;
        // The checked script's descriptor gets a fixed number in the child, the one that the
        // /proc/self/fd argument names. The two have to stay the same constant.
        child.passedDescriptors = {{files->script.descriptor(), scriptDescriptorInChild}};
        // -1 says that there is no group to place the child in.
        child.controlGroupDescriptor = session->controlGroup ? session->controlGroup->descriptor() : -1;
        auto process = ChildProcess::launch(child);
        if (!process) return fail(SessionRecords::systemError(process.error()));
        session->process = std::move(process).value();
        return {};
    };
    // A failed start is cleaned up here and nowhere else: the output is closed, the empty group
    // removed, and the message appended to whatever records already exist. The session object ends
    // with this call, and active_ and lastFinished_ stay as they were.
    if (auto launched = launch(); !launched) {
        const std::string message = std::string(Messages::prelaunchPrefix) + launched.error().description;
        session->closeOutput();
        // Nothing started in it.
        if (session->controlGroup) (void)session->controlGroup->remove();
        SessionRecords::recordPrelaunchFailure(message, *plan, session->statusPath, session->runtimeLog);
        // The snapshot is put together by hand, since the session did not become active. The log
        // and the DNS lines are read after the failure was recorded, so the tail can show it.
        OperatorSessionSnapshot::Fields fields;
        fields.sessionID = sessionID;
        fields.lifecycle = Lifecycle::failed;
        fields.internetSharingState = OperatorInternetSharingState::unknown;
        fields.phoneInterface = plan->phoneInterface();
        fields.upstreamInterface = plan->upstreamInterface();
        fields.connectedDevice = session->connectedDevice;
        fields.profileReceipt = makeSessionProfileReceipt(*plan, session->connectedDevice, std::nullopt, Date::now());
        fields.dnsDecisionLog = session->dnsLog;
        fields.recentDNSDecisions = readRecentActivity(session->dnsLog).lines;
        fields.runtimeLogTail = readRuntimeLogTail(session->runtimeLog);
        fields.detail = message;
        PendingAnswer result{answer(OperatorHelperOutcome::failed, message, OperatorSessionSnapshot(std::move(fields))), std::nullopt};
        // An accepted start leaves this field empty and names the session in its snapshot alone.
        // Here the caller gets the ID so that the retained records can be found.
        result.result.sessionID = sessionID;
        return result;
    }
    // Only a session of the built-in RFC1918 profile keeps its resolvers and routes for later
    // comparison. A signed local network profile launches with its policy but leaves both fields
    // unset.
    if (plan->profileID() == OperatorHelperXPCContract::localNetworkRFC1918ProfileID && plan->localNetworkPolicy()) {
        session->localPrivateResolvers = plan->localNetworkPolicy()->resolverAddresses();
        session->localRouteBindings = plan->localNetworkPolicy()->routeBindings();
    }
    // The local pointer is empty after the move, so the answer below has to read the session
    // through active_.
    active_ = std::move(session);
    return pending(OperatorHelperOutcome::accepted, Messages::accepted,
                   snapshotSource(*active_, {true, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt}));
}

// The ID becomes part of a path, so its form is tested first. Something like ".." would otherwise
// name a directory outside the sessions. A malformed ID gives no owner.
std::optional<uid_t> OperatorSessionRuntime::sessionOwner(const std::string& sessionID) {
    if (!isHelperSessionID(sessionID)) return std::nullopt;
    return SessionOwnerRecord::read(sessionDirectory(sessionID));
}

}  // namespace vesk
