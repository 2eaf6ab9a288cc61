#pragma once
// The daemon's own operator-facing texts, in one place (the contract's shared
// ones live in OperatorHelperResponseTexts): the service's answers, the
// session runtime's and those of an evidence export.

#include <string_view>

namespace vesk::HelperTexts {

inline constexpr std::string_view monitoringUnavailable =
    "Event-driven USB and network safety monitoring is unavailable; Start remains blocked.";
inline constexpr std::string_view rollbackUnavailable =
    "Rollback is not available in the first operator MVP. Use the verified recovery procedure.";
inline constexpr std::string_view preflightCompleted = "Read-only preflight completed.";
inline constexpr std::string_view preflightBlocked = "Read-only preflight found blocking conditions.";
inline constexpr std::string_view observerUnavailable = "The Helper state observer is unavailable.";
// A session operation (all but emergency isolation) asked of a session that
// another user started, by a peer that is neither root nor an operator.
inline constexpr std::string_view sessionOfAnotherUser = "The helper rejected a request for a session another user started.";
// The FAILED fallback is serializationFailedPrefix + the encoding error's type name + serializationFailedSuffix.
inline constexpr std::string_view serializationFailedPrefix = "The Helper could not serialize its status response (";
inline constexpr std::string_view serializationFailedSuffix = ").";

// Reasons of the read-only preflight that block Start.
namespace Preflight {
// NetworkManager runs but cannot be asked about, or told to leave alone, the
// phone's interface (its nmcli is not installed, say), so that it would take
// the session's gateway address away: the prefix, what failed, the suffix.
inline constexpr std::string_view networkManagerUntoldPrefix =
    "NetworkManager cannot be kept off the iPhone interface for the session (";
inline constexpr std::string_view networkManagerUntoldSuffix = "); Start remains blocked.";
}  // namespace Preflight

// What the session runtime answers: start, stop, captures and diagnostics.
namespace Session {
inline constexpr std::string_view noSession = "No controlled session is active.";
inline constexpr std::string_view anotherActive = "Another controlled VESK session is already active.";
inline constexpr std::string_view previousNeedsRecovery =
    "The previous VESK session requires recovery before another session can start.";
inline constexpr std::string_view preflightNotAuthorized =
    "Fresh preflight does not authorize the selected iPhone session. Refresh and review the readiness checks.";
inline constexpr std::string_view localPolicy = "The helper could not apply this signed Local Network policy.";
inline constexpr std::string_view servicePolicy = "The helper could not apply this signed Service Allowlist policy.";
inline constexpr std::string_view trustManifest =
    "The helper could not verify the signed profile against the Divezerava trust manifest.";
inline constexpr std::string_view missingRuntime =
    "The installed VESK runtime is missing or could be changed by a user other than root; install the helper again.";
inline constexpr std::string_view noLinkIdentity =
    "The helper could not bind the selected iPhone interface to a stable link-layer identity.";
inline constexpr std::string_view prelaunchPrefix = "The controlled runtime could not be started: ";
inline constexpr std::string_view accepted = "Controlled session started; waiting for the runtime preflight and DHCP lease.";
inline constexpr std::string_view launching =
    "Helper launching the audited runtime; PF, DNS Gate and DHCP progress will follow.";
// Whether the session's processes run under their bound on processor time;
// the unbound line is followed by the system's reason and ").".
inline constexpr std::string_view cpuBound = "The session's processes share at most one processor's time (cpu.max 100000 100000).";
inline constexpr std::string_view cpuUnboundPrefix =
    "The session's processes run without a bound on their processor time: this computer's control groups offer "
    "the session's group no cpu controller (";
inline constexpr std::string_view stopped = "Controlled session stopped and teardown was verified.";
inline constexpr std::string_view emergencyDone = "Emergency isolation completed and teardown was verified.";
inline constexpr std::string_view notVerified = "The runtime stopped but teardown was not verified.";
inline constexpr std::string_view didNotExit =
    "The runtime did not exit after the termination request; manual recovery is required.";
inline constexpr std::string_view notActiveSession = "The requested session is not the active VESK session.";
inline constexpr std::string_view captureUnavailable =
    "A bounded capture is available only while the selected VESK session is active.";
inline constexpr std::string_view captureRunning = "A bounded downstream capture is already running for this session.";
inline constexpr std::string_view capturePlanRefused = "The helper could not construct a bounded downstream capture plan.";
inline constexpr std::string_view captureArtifactExists = "The helper rejected an existing capture artifact path.";
inline constexpr std::string_view captureNotStarted = "The bounded capture could not be started.";
inline constexpr std::string_view captureStarted =
    "Bounded downstream DNS/DHCP capture started; it stops after 256 packets or 60 seconds and excludes the Mac control plane.";
inline constexpr std::string_view diagnosticsUnavailable = "Diagnostics are available only for the current or most recent VESK session.";
inline constexpr std::string_view diagnosticSourceUnreadable = "The allowlisted diagnostic recipe could not read its helper-owned source.";
inline constexpr std::string_view diagnosticExists = "The helper rejected an existing diagnostic transcript path.";
inline constexpr std::string_view diagnosticNotPersisted = "The helper could not persist the diagnostic transcript.";
inline constexpr std::string_view diagnosticSaved = "Diagnostic transcript saved for the allowlisted recipe: ";

// What the session runtime answers when it ends a session for a safety
// rule, verifies a teardown or recovers.
// A safety stop for a broken USB binding: the prefix, the reason, the suffix.
// A refused signed profile: the prefix, the verifier's error code, ".".
inline constexpr std::string_view signedProfileRefusedPrefix = "The helper rejected the signed profile: ";
inline constexpr std::string_view usbBindingBrokenPrefix = "Selected iPhone USB binding is no longer intact (";
inline constexpr std::string_view usbBindingBrokenSuffix = "); emergency isolation and teardown were requested.";
inline constexpr std::string_view resolverBindingChanged =
    "The Local Network resolver binding changed; emergency isolation and teardown were requested.";
inline constexpr std::string_view routeBindingChanged =
    "The Local Network route binding changed; emergency isolation and teardown were requested.";
// Followed by the firewall's own account of what drops which traffic and what to allow.
inline constexpr std::string_view hostFirewallBlocks =
    "The host firewall no longer lets the phone's traffic through; emergency isolation and teardown were requested. ";
// A running session's record that the helper cannot read whole: the prefix,
// what could not be read ("line 4 is not UTF-8 text"), the suffix.
inline constexpr std::string_view statusUnreadablePrefix = "The session's status record could not be read (";
inline constexpr std::string_view statusUnreadableSuffix = "); emergency isolation and teardown were requested.";
inline constexpr std::string_view internetSharingActive =
    "macOS Internet Sharing became active during this controlled session. Emergency isolation "
    "was requested; manual recovery is required.";
inline constexpr std::string_view internetSharingUnknown =
    "macOS Internet Sharing state could not be verified during this controlled session. "
    "Emergency isolation was requested; manual recovery is required.";
inline constexpr std::string_view runtimeStillRunning = "The recorded VESK session runtime is still running after teardown.";
inline constexpr std::string_view pfUnreadable = "Could not inspect the VESK PF anchor after teardown.";
inline constexpr std::string_view pfHoldsState =
    "The VESK PF anchor still contains rules, NAT, or allowed addresses after teardown.";
inline constexpr std::string_view interfaceUnavailable = "The recorded VESK interface is unavailable for teardown verification.";
inline constexpr std::string_view interfaceUnreadable = "Could not inspect the controlled iPhone interface after teardown.";
inline constexpr std::string_view interfaceHoldsGateway = "The controlled iPhone interface still holds the VESK gateway address.";
inline constexpr std::string_view interfaceCarriesLinks =
    "Another network link is still over or above the controlled iPhone interface after teardown.";
inline constexpr std::string_view dhcpStillRunning = "An VESK bootpd process is still running after teardown.";
inline constexpr std::string_view dhcpUnverifiable = "Could not verify that the VESK DHCP process stopped.";
inline constexpr std::string_view dhcpConfigurationRemains = "The VESK DHCP configuration file still exists after teardown.";
inline constexpr std::string_view dhcpNamespaceHeld =
    "The network namespace of the VESK DHCP service, with its link to the iPhone, is still held after teardown.";
inline constexpr std::string_view dhcpNamespaceUnverifiable = "Could not verify that the VESK DHCP service's network namespace ended.";
inline constexpr std::string_view recordedGateStillRunning =
    "The recorded restricted DNS gate process is still running after teardown.";
inline constexpr std::string_view gateStillRunning = "An VESK restricted DNS gate process is still running after teardown.";
inline constexpr std::string_view gateUnverifiable = "Could not verify that the restricted DNS gate stopped.";
inline constexpr std::string_view gateUpdateStillRunning = "A restricted DNS gate table update is still running after teardown.";
inline constexpr std::string_view sessionProcessStillRunning = "A process the VESK session started is still running after teardown.";
inline constexpr std::string_view sessionProcessesUnverifiable = "Could not verify that every process of the VESK session stopped.";
// The machine outside the session's anchor, against what it was before the session.
inline constexpr std::string_view hostPathUnreadable =
    "Could not inspect the packet filter, forwarding or addresses outside the VESK anchor after teardown.";
inline constexpr std::string_view subnetAddressAppeared =
    "An address of the VESK subnet is on an interface that did not hold it before the session.";
inline constexpr std::string_view forwardingOpened = "An interface forwards traffic that it did not forward before the session.";
// Followed by the rule's, chain's or set's place and ".".
inline constexpr std::string_view packetFilterPathOpened =
    "The packet filter outside the VESK anchor holds a rule for the VESK interface, subnet or gateway, or a NAT of the subnet, "
    "that it did not hold before the session: ";
inline constexpr std::string_view networkManagerHoldNotHandedBack =
    "NetworkManager was not handed the controlled iPhone interface back as it held it before the session.";
inline constexpr std::string_view ipv4ForwardingNotRestored = "IPv4 forwarding was not restored to its pre-session value.";
inline constexpr std::string_view ipv6ForwardingNotRestored = "IPv6 forwarding was not restored to its pre-session value.";
inline constexpr std::string_view teardownVerified = "Teardown completed and product-owned state was verified.";
inline constexpr std::string_view activeBeforeRecovery = "A controlled VESK session is still active; stop it before recovery.";
inline constexpr std::string_view activeBeforeRecoveryVerification =
    "A controlled VESK session is still active; stop it before recovery verification.";
inline constexpr std::string_view recoveryRecordIncomplete =
    "The retained VESK recovery record is incomplete; automatic cleanup was not attempted.";
inline constexpr std::string_view recoveryRecordUnavailable =
    "The retained VESK recovery record is unavailable; automatic recovery cannot be verified.";
// Follows either text above when the helper holds no record at all for the ID asked about.
inline constexpr std::string_view recoverySessionUnknown = "The helper knows no session of this ID.";
inline constexpr std::string_view recoveryNotPersisted =
    "Recovery verification passed, but VESK could not persist the verified recovery result in its evidence record.";
inline constexpr std::string_view recoveryVerified = "Recovery verification passed. The VESK controlled path is clear.";
inline constexpr std::string_view recoveryFailedPrefix = "Recovery verification did not pass: ";
inline constexpr std::string_view forwardingNotRestored =
    "Could not restore the recorded IP forwarding settings during recovery.";
inline constexpr std::string_view controlledPathRecovered = "Controlled-path recovery completed and was independently verified.";
inline constexpr std::string_view cleanupFailedPrefix = "Recovery cleanup completed, but verification did not pass: ";
inline constexpr std::string_view prelaunchResidueRemains =
    "Could not remove the identified VESK pre-launch residue; no user network settings were changed.";
inline constexpr std::string_view prelaunchResidueRemoved =
    "Pre-launch VESK residue was removed without changing forwarding settings; recovery is verified.";
inline constexpr std::string_view controlledPathResidueRemains =
    "Could not remove the identified VESK controlled-path residue; automatic cleanup stopped without "
    "touching unrelated PF rules.";
inline constexpr std::string_view controlledPathNotPersisted =
    "Controlled-path recovery passed, but VESK could not persist the verified recovery result in "
    "its evidence record.";
inline constexpr std::string_view prelaunchResidueFailedPrefix =
    "VESK removed its identified pre-launch residue without changing forwarding settings, but recovery verification did "
    "not pass: ";
}  // namespace Session

// What a snapshot says of each lifecycle.
namespace Lifecycle {
inline constexpr std::string_view starting = "Runtime preflight is in progress.";
inline constexpr std::string_view awaitingLease = "Waiting for the session-bound DHCP lease.";
inline constexpr std::string_view active = "Controlled session is active.";
inline constexpr std::string_view stopping = "Controlled session teardown is in progress.";
inline constexpr std::string_view stopped = "Teardown completed.";
inline constexpr std::string_view failed = "Runtime exited before verified teardown.";
inline constexpr std::string_view manualRecoveryRequired = "Manual recovery is required.";
}  // namespace Lifecycle

// What an evidence export and its block reads answer.
namespace Evidence {
inline constexpr std::string_view unavailable = "Evidence is available only for the current or most recent VESK session.";
inline constexpr std::string_view failedPrefix = "Evidence export failed: ";
inline constexpr std::string_view noFiles = "The session produced no exportable evidence files.";
inline constexpr std::string_view rejectedName = "The helper rejected the evidence export name.";
inline constexpr std::string_view creationFailed = "Evidence archive creation failed.";
// Another file took the archive's place at its path while tar wrote it.
inline constexpr std::string_view replaced = "The evidence archive was replaced at its path while it was created.";
inline constexpr std::string_view tooLarge = "Evidence archive exceeds the documented 160 MiB export safety limit.";
inline constexpr std::string_view frozen = "Evidence archive is frozen and ready for streamed saving.";
inline constexpr std::string_view exportGone =
    "The requested evidence export is no longer available. Prepare it again from File > Save Session Evidence Log\u2026";
inline constexpr std::string_view invalidOffset = "The controller requested an invalid evidence archive offset.";
inline constexpr std::string_view blockReadPrefix = "Evidence archive block could not be read: ";
inline constexpr std::string_view changed = "The frozen evidence archive changed before it could be saved.";
inline constexpr std::string_view endedEarly = "The frozen evidence archive ended before the requested block.";
inline constexpr std::string_view blockReady = "Evidence archive block ready.";
// A decision log shorter than its record says it grew: "was shortened after it
// was written: it holds N bytes, where it held M after its last line".
inline constexpr std::string_view logShortened = "was shortened after it was written: it holds ";
inline constexpr std::string_view logShortenedHeld = " bytes, where it held ";
inline constexpr std::string_view logShortenedEnd = " after its last line";
}  // namespace Evidence

// Why a file of a session or of its evidence could not be written or read,
// worded as the desktop OS words its file errors.
namespace Files {
inline constexpr std::string_view fileWriteUnknown = "The file couldn\u2019t be saved. [NSCocoaErrorDomain 512]";
inline constexpr std::string_view fileNotSaved = "The file couldn\u2019t be saved.";
inline constexpr std::string_view fileNotOpened = "The file couldn’t be opened.";
inline constexpr std::string_view fileTooLarge = "The file couldn’t be opened because it is too large.";
// Followed by the error number, " - ", its description and ")".
inline constexpr std::string_view operationFailedPrefix = "The operation couldn’t be completed. (POSIX error ";
inline constexpr std::string_view dataNotReadable = "The data couldn’t be read because it isn’t in the correct format.";
// A prelaunch artifact's name or path follows, then ".".
inline constexpr std::string_view emptyArtifactPrefix = "The Helper rejected an empty prelaunch artifact: ";
inline constexpr std::string_view writeFailedPrefix = "The Helper could not create the prelaunch artifact at ";
inline constexpr std::string_view hostPathUnreadableBeforeLaunch =
    "The Helper could not read the packet filter, forwarding and addresses before the session.";
// The system's reason follows, as "<description> [NSPOSIXErrorDomain <n>]".
inline constexpr std::string_view controlGroupFailedPrefix = "The Helper could not make the session's control group: ";
inline constexpr std::string_view cpuBoundFailedPrefix = "The Helper could not bound the processor time of the session's control group: ";
// The receipt's size follows, then " bytes; maximum ", the bound and " bytes).".
inline constexpr std::string_view receiptTooLargePrefix = "The selected device inventory is too large for the forensic receipt (";
}  // namespace Files

}  // namespace vesk::HelperTexts
