/*
 * Gathers and hands out the evidence of a session: a bounded packet capture, saved log excerpts,
 * and an archive that is built once and then read in blocks. Each operation finds its session
 * under mutex_, as the active one or, where allowed, the last finished one, and does its slow
 * reading or writing after letting go. A capture is started, ended by its packet limit, its timer
 * or a stop, and then finalised into either metadata or an error text on the session. Exports are
 * kept in a map with a mutex of its own, so an archive must be exported before its blocks can be
 * read, and only until it expires.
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
#include "helper/session/SessionRecords.hpp"
#include "helper/texts/HelperTexts.hpp"
#include "platform/dispatch/EpollDispatchQueue.hpp"
#include "platform/sealedpath/SealedPath.hpp"

namespace vesk {

using namespace SessionRuntimeParts;
namespace R = RuntimeReaders;
using Lifecycle = OperatorSessionLifecycle;

// ---------------------------------------------------------------------------
// Evidence

namespace {

// Room for the whole capture at the 128-byte packet cut used below: a pcap file has a 24-byte
// header and each record at most 16 + 128 = 144 bytes, so 3640 packets fit. A change to that cut
// or to the plan's packet limit has to be weighed against this bound.
constexpr std::int64_t maximumCaptureFileBytes = 524288;
constexpr std::size_t maximumCaptureMetadataBytes = 16384;
constexpr std::string_view captureFileName = "downstream-capture.pcap";
constexpr std::string_view captureMetadataName = "capture-metadata.json";

// The capture file's packet count and digest as its metadata, or the failure's text.
Result<SessionCaptureMetadata, std::string> captureRecord(const ManagedSession& session, const ManagedCapture& capture) {
    const std::string path = session.directory + "/" + std::string(captureFileName);
    struct stat status {};
    // Looked for first so that an absent file gets a text of its own instead of a system error's.
    // Every lstat failure counts as missing.
    if (::lstat(path.c_str(), &status) != 0) return fail(std::string("missingCapture"));
    auto bytes = BoundedFileReader::read(AT_FDCWD, path, static_cast<std::size_t>(maximumCaptureFileBytes));
    if (!bytes) {
        if (bytes.error().kind == BoundedFileReader::Error::Kind::tooLarge) return fail(std::string("captureTooLarge"));
        // With no errno recorded, EIO stands in, as strerror(0) would describe a success.
        return fail(std::string(std::strerror(bytes.error().systemError != 0 ? bytes.error().systemError : EIO)));
    }
    // Counted against the plan the capture was started with, which is why ManagedCapture keeps its
    // plan.
    auto packets = BoundedCaptureArtifact::packetCount(bytes->span(), capture.plan.maximumPacketCount);
    if (!packets) return fail(std::string(rawValue(packets.error())));
    // The count and the digest come from the same bytes in memory, so they describe one content
    // even if the file changes meanwhile. The second time is that of finalisation, which can be
    // later than the capture's real end.
    return SessionCaptureMetadata{session.sessionID, capture.plan.downstreamInterface,
                                  std::string(BoundedSessionCapturePlan::packetScope), capture.startedAt, Date::now(), *packets,
                                  StableHash::sha256Hex(bytes->span())};
}

// Writes the record once, never over an existing file; the failure's text.
std::optional<std::string> writeCaptureMetadata(const SessionCaptureMetadata& metadata, const std::string& directory) {
    // The link itself is tested, not its target, so even a dangling link under this name counts as
    // an existing record.
    if (::faccessat(AT_FDCWD, (directory + "/" + std::string(captureMetadataName)).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
        return "metadataAlreadyExists";
    auto encoded = json::encode(metadata, json::standardForm);
    if (!encoded) return "metadataWriteFailed";
    // Checked before the file is created, so that a refused record leaves nothing on disk.
    if (encoded->size() > maximumCaptureMetadataBytes) return "metadataWriteFailed";
    const int written = createNewEvidenceFile(directory, std::string(captureMetadataName), *encoded);
    // The name can still be taken between the test above and the creation; both cases give the
    // same text.
    if (written == EEXIST) return "metadataAlreadyExists";
    if (written != 0) return "metadataWriteFailed";
    return std::nullopt;
}

}  // namespace

// Turns an ended capture into its result, and does nothing without a capture or while tcpdump
// still runs, so it may be called at any time under the lock. Afterwards one of captureMetadata
// and captureFinalizationError is set and the other is empty.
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
    // Dropped after a failure too: finalisation is tried once, and a later call finds no capture
    // and leaves the recorded result alone. Once the last reference is gone, the timer's weak
    // pointer yields nothing.
    session.capture.reset();
}

// Gives a running capture up to two seconds to end, then finalises it. If it still runs after
// that, the capture stays on the session, and a later finalizeCaptureIfNeeded can pick it up.
void OperatorSessionRuntime::endCapture(ManagedSession& session) {
    if (session.capture && session.capture->process->isRunning())
        session.capture->process->waitForTermination(std::chrono::seconds(2));
    finalizeCaptureIfNeeded(session);
}

void OperatorSessionRuntime::armCaptureTimer(ManagedCapture& capture, std::weak_ptr<ManagedCapture> weak) {
    // The callback holds the capture weakly because the capture itself holds the timer: a strong
    // reference would keep it alive until the timer fired.
    capture.stopTimer = timerQueue_->asyncAfter(
        configuration_.captureDuration, [this, guard = timerGuard_, weak = std::move(weak)] {
            // The guard is shared and can outlive the runtime, so it is locked and checked before
            // any member, mutex_ included, is touched. It stays locked to the end, so the runtime
            // cannot be marked ended halfway. The order is guard first, then mutex_; code holding
            // mutex_ must not take the guard.
            MutexLock alive(guard->mutex);
            if (guard->ended) return;
            MutexLock lock(mutex_);
            // A capture already finalised, or replaced, is gone: nothing to signal.
            const std::shared_ptr<ManagedCapture> armed = weak.lock();
            if (!armed) return;
            // The last finished session is looked at too, since a stop moves the session there
            // even when its capture outlived the wait in endCapture.
            const bool current =
                (active_ && active_->capture == armed) || (lastFinished_ && lastFinished_->capture == armed);
            // SIGTERM lets tcpdump close its file in order. The result is not read here; the next
            // finalizeCaptureIfNeeded does that.
            if (current && armed->process->isRunning()) armed->process->signal(SIGTERM);
        });
}

SessionOperationResult OperatorSessionRuntime::startBoundedCapture(const std::string& sessionID) {
    // The capture starts under the lock, so that a stop finds it and ends
    // it; the reply's snapshot is read after the lock is released.
    const auto decided = [&]() -> PendingAnswer {
        MutexLock lock(mutex_);
        reconcileExitedProcess();
        if (!active_ || active_->sessionID != sessionID) return pending(OperatorHelperOutcome::blocked, Messages::captureUnavailable);
        ManagedSession& session = *active_;
        const auto reply = [&](OperatorHelperOutcome outcome, std::string_view message) VESK_REQUIRES(mutex_) {
            return pending(outcome, message,
                           snapshotSource(session, {true, OperatorInternetSharingState::unknown, std::nullopt, std::nullopt}));
        };
        if (session.capture && session.capture->process->isRunning()) return reply(OperatorHelperOutcome::blocked, Messages::captureRunning);
        // An ended capture is finalised before anything else is decided.
        finalizeCaptureIfNeeded(session);
        auto plan = BoundedSessionCapturePlan::make(session.sessionID, session.phoneInterface, BoundedSessionCapturePlan::maximumPackets,
                                                    BoundedSessionCapturePlan::maximumDurationSeconds, false);
        if (!plan) return reply(OperatorHelperOutcome::failed, Messages::capturePlanRefused);
        const std::string capturePath = session.directory + "/" + std::string(captureFileName);
        struct stat existing {};
        // The file name is fixed, so a session gets one capture: a second start is refused here,
        // as tcpdump would otherwise overwrite the first one's packets.
        if (::lstat(capturePath.c_str(), &existing) == 0) return reply(OperatorHelperOutcome::failed, Messages::captureArtifactExists);

        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0) return reply(OperatorHelperOutcome::failed, Messages::captureNotStarted);
        ChildProcess::Launch launch;
        launch.executable = configuration_.tcpdump;
        // No name lookups (-n), 128 bytes kept of each packet (-s), and an end of its own at the
        // packet limit (-c), whether or not the timer fires.
        launch.arguments = {"-i", plan->downstreamInterface, "-n", "-s", "128", "-c", std::to_string(plan->maximumPacketCount), "-w",
                            capturePath, std::string(BoundedSessionCapturePlan::captureFilterDescription)};
        launch.environment = {{"PATH", std::string(childSearchPath)}};
        launch.outputDescriptor = null;
        // A process of the session like any other: ended with it, found by recovery.
        launch.controlGroupDescriptor = session.controlGroup ? session.controlGroup->descriptor() : -1;
        auto process = ChildProcess::launch(launch);
        ::close(null);
        if (!process) return reply(OperatorHelperOutcome::failed, Messages::captureNotStarted);
        session.capture = std::make_shared<ManagedCapture>(std::move(process).value(), *plan, Date::now());
        // Armed only once the capture is on the session, because the callback compares against it.
        // Even a callback that fires at once waits for mutex_, held here until the reply is
        // decided.
        armCaptureTimer(*session.capture, session.capture);
        return reply(OperatorHelperOutcome::accepted, Messages::captureStarted);
    };
    // The lambda has returned, and its lock with it, before answered reads anything for the reply.
    return answered(decided());
}

// Saves the end of one of the session's files as a transcript beside them. The file's name comes
// from the recipe alone, so each recipe can be saved once per session; a repeat is answered with
// diagnosticExists and the first transcript stays.
SessionOperationResult OperatorSessionRuntime::runDiagnostic(const std::string& sessionID, OperatorDiagnosticRecipeID recipeID) {
    const OperatorDiagnosticRecipe recipe = OperatorDiagnosticRecipes::recipe(recipeID);
    // What the transcript reads and where it goes, taken from the record;
    // the reading and the writing are done without the lock.
    std::string source, directory;
    {
        MutexLock lock(mutex_);
        reconcileExitedProcess();
        // While a session is active, the last finished one cannot be diagnosed, even by its right
        // ID.
        const ManagedSession* session = active_ ? active_.get() : lastFinished_.get();
        if (!session || session->sessionID != sessionID) return answer(OperatorHelperOutcome::blocked, Messages::diagnosticsUnavailable);
        source = recipeID == OperatorDiagnosticRecipeID::sessionStatus        ? session->statusPath
                 : recipeID == OperatorDiagnosticRecipeID::recentDNSDecisions ? session->dnsLog
                                                                              : session->runtimeLog;
        directory = session->directory;
    }
    const auto reply = [&](OperatorHelperOutcome outcome, std::string_view message) {
        return answer(outcome, message, currentSnapshot(sessionID));
    };
    // Only the end is kept: with a limit of 65536, a file of 100000 bytes is read from offset
    // 34464, so the text may begin in the middle of a line. An empty file is no failure and gives
    // a transcript with bytes=0.
    const std::optional<std::string> tail = boundedTail(source, static_cast<std::size_t>(recipe.maximumTranscriptBytes));
    if (!tail) return reply(OperatorHelperOutcome::failed, Messages::diagnosticSourceUnreadable);
    const std::string id(rawValue(recipeID));
    // The byte count is that of the excerpt, without this heading line, which therefore comes on
    // top of the recipe's limit.
    const std::string transcript = "recipe=" + id + " session=" + sessionID + " bytes=" + std::to_string(tail->size()) + "\n" + *tail;
    const int written = createNewEvidenceFile(directory, "diagnostic-" + id + ".txt", transcript);
    if (written == EEXIST) return reply(OperatorHelperOutcome::failed, Messages::diagnosticExists);
    if (written != 0) return reply(OperatorHelperOutcome::failed, Messages::diagnosticNotPersisted);
    return reply(OperatorHelperOutcome::completed,
                 std::string(Messages::diagnosticSaved) + recipe.displayName + ".");
}

// Must be called with evidenceExportsMutex_ held. Runs at the start of an export and of a block
// read, so an expired archive is not served by the read that finds it.
void OperatorSessionRuntime::discardExpiredEvidenceExports() {
    const auto cutoff = configuration_.clock() - EvidenceExport::expiry;
    for (auto it = preparedEvidenceExports_.begin(); it != preparedEvidenceExports_.end();) {
        // Strictly older: an export whose age equals the expiry exactly is still kept.
        if (it->second.preparedAt < cutoff) {
            ::unlink(it->second.archivePath.c_str());
            // erase returns the following entry, so the loop must not advance again here.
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
    // lstat, so that a link in the place of the session's directory is refused and not followed.
    if (::lstat(record.directory.c_str(), &directory) != 0 || !S_ISDIR(directory.st_mode)) return std::nullopt;
    record.statusPath = record.directory + "/status";
    record.runtimeLog = record.directory + "/runtime.log";
    record.dnsLog = record.directory + "/dns.log";
    record.profileReceiptPath = record.directory + "/profile-receipt.json";
    // All four files must be there: a directory left incomplete is treated as having no evidence
    // to export.
    for (const std::string* path : {&record.statusPath, &record.runtimeLog, &record.dnsLog, &record.profileReceiptPath}) {
        struct stat status {};
        if (::stat(path->c_str(), &status) != 0) return std::nullopt;
    }
    record.state = R::readStatus(record.statusPath);
    // The interface name comes from a file on disk and goes into the report, so its form is
    // checked first.
    if (!record.state.phoneInterface || !OperatorHelperRequest::isInterfaceName(*record.state.phoneInterface)) return std::nullopt;
    return record;
}

SessionOperationResult OperatorSessionRuntime::exportEvidence(const std::string& sessionID, const std::string& exportID,
                                                              const std::set<OperatorEvidenceOptionalMaterial>& optionalMaterials) {
    namespace M = EvidenceExport::Messages;
    // The source is resolved under the lock, its paths copied; the report
    // and the archive are built without it, so that a stop of the session
    // goes on meanwhile. Each file is frozen as it stands when its copy is
    // opened, hashed as copied, and an archive is announced only whole.
    bool inMemory = false;
    std::string directory, statusPath, dnsLog, phoneInterface, upstreamInterface;
    {
        MutexLock lock(mutex_);
        {
            // Taken inside mutex_, and held only for the clearing. Code that needs both must keep
            // this order; the block read takes this one alone.
            MutexLock exports(evidenceExportsMutex_);
            discardExpiredEvidenceExports();
        }
        reconcileExitedProcess();
        const ManagedSession* session = active_ ? active_.get() : lastFinished_.get();
        // A finished session asked for while another one runs does not match here and is exported
        // from its directory instead.
        if (session && session->sessionID == sessionID) {
            inMemory = true;
            directory = session->directory;
            statusPath = session->statusPath;
            dnsLog = session->dnsLog;
            phoneInterface = session->phoneInterface;
            upstreamInterface = session->upstreamInterface;
        }
    }
    if (!inMemory) {
        // Nothing of a retained directory changes but by a recovery, which replaces the status file whole.
        const std::optional<RetainedEvidenceRecord> retained = retainedEvidenceRecord(sessionID);
        if (!retained) return answer(OperatorHelperOutcome::blocked, M::unavailable);
        directory = retained->directory;
        statusPath = retained->statusPath;
        dnsLog = retained->dnsLog;
        phoneInterface = retained->state.phoneInterface.value_or("Unavailable");
        // Only the upstream name can really be absent here, as a record without a valid phone
        // interface was refused above.
        upstreamInterface = retained->state.upstreamInterface.value_or("Unavailable");
    }
    // Built when the reply is, after the export's work, for the session as
    // it is then; an export from disk carries none.
    const auto reply = [&](OperatorHelperOutcome outcome, std::string_view message) {
        return answer(outcome, message, inMemory ? currentSnapshot(sessionID) : std::nullopt);
    };

    // The random part gives each export a name of its own, so a repeated export of a session does
    // not collide with an earlier archive.
    const std::string archiveName = "VESK-" + sessionID + "-" + randomUuidString(UuidCase::lower) + ".tar.gz";
    // Comes before the archive: when the report fails, the export ends with its error and nothing
    // is built.
    const auto report = ForensicReport::write(directory, statusPath, dnsLog, phoneInterface, upstreamInterface);
    if (!report) return reply(OperatorHelperOutcome::failed, std::string(M::failedPrefix) + report.error());

    const bool supportDiagnostics = optionalMaterials.contains(OperatorEvidenceOptionalMaterial::supportDiagnostics);
    auto built = EvidenceExport::build({directory, sessionID, exportID, archiveName, supportDiagnostics}, *tools_,
                                       configuration_.tar);
    if (!built) return reply(OperatorHelperOutcome::failed, built.error());

    {
        MutexLock exports(evidenceExportsMutex_);
        // Entered only after the build succeeded, so a block read cannot find a half-written
        // archive. The expiry counts from this moment, not from the request, so a long build does
        // not shorten the time left for reading.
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

// Serves one block of a prepared archive, the caller moving the offset on from call to call. It
// does not take mutex_, so a stop that holds that lock for long does not hold up a download.
SessionOperationResult OperatorSessionRuntime::readEvidenceArchiveChunk(const std::string& sessionID, const std::string& exportID,
                                                                        std::int64_t offset) {
    namespace M = EvidenceExport::Messages;
    PreparedEvidenceExport prepared;
    {
        MutexLock exports(evidenceExportsMutex_);
        discardExpiredEvidenceExports();
        const auto found = preparedEvidenceExports_.find(exportID);
        // An export of another session gets the same answer as an unknown or expired one.
        if (found == preparedEvidenceExports_.end() || found->second.sessionID != sessionID)
            return answer(OperatorHelperOutcome::blocked, M::exportGone);
        // Copied so that the file is read without the lock. Should the export expire in between,
        // the copy stays valid and only the reading of the file can fail.
        prepared = found->second;
    }
    // The end itself is out of range: for an archive of 1000 bytes, 999 is the last valid offset
    // and 1000 fails. The caller has to stop by the announced size, not wait for an empty block.
    if (offset < 0 || offset >= prepared.byteCount) return answer(OperatorHelperOutcome::failed, M::invalidOffset);
    auto block = EvidenceExport::readBlock(prepared, offset);
    if (!block) return answer(OperatorHelperOutcome::failed, block.error());
    SessionOperationResult result = answer(OperatorHelperOutcome::completed, M::blockReady);
    result.sessionID = sessionID;
    // Name, size and digest are repeated with each block, so the caller can check the assembled
    // archive against any of the replies.
    result.evidenceArchiveName = prepared.archiveName;
    result.evidenceArchiveSize = prepared.byteCount;
    result.evidenceArchiveSHA256 = prepared.sha256;
    result.evidenceArchiveChunk = std::move(block->bytes);
    return result;
}

}  // namespace vesk
