/*
 * Keeps quarantined profiles and their audit trail in one directory, working relative to a
 * descriptor of the checked root. Writing operations open the root with a lock, put files in place
 * through a temporary file and a rename, and append audit events; inspections open it without the
 * lock and write nothing. Judging ties the file name, the profile bytes and the review record to
 * one hash before the import rules are applied. Storing and deleting follow a fixed order of
 * files, syncs and events, so that an interrupted run leaves a state that later calls can
 * recognise.
 */
#include "VeskCore/signed-profiles/QuarantinedLocalProfileStore.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "VeskCore/signed-profiles/OperatorProfileImportWorkflow.hpp"
#include "VeskCore/foundations/OwnerOnlyFiles.hpp"

namespace vesk::QuarantinedLocalProfileStore {
namespace {

using Decision = QuarantinedLocalProfileAuditDecision;
using Revalidation = QuarantinedLocalProfileRevalidation;

// These names are used both to write files and to recognise them later, so changing one would
// leave the files already on disk unseen.
constexpr std::string_view auditDirectoryName = "audit-v1";
constexpr std::string_view profileSuffix = ".veskprofile";
constexpr std::string_view reviewSuffix = ".review.json";
constexpr std::string_view auditSuffix = ".audit.json";

// Audit reasons.
constexpr std::string_view storedReason = "signature_valid_key_untrusted_review_only";
constexpr std::string_view storedReviewedReason = "current_strict_manifest_review_only";
constexpr std::string_view revalidatedReason = "strict_revalidation_review_only_no_auto_promotion";
constexpr std::string_view reviewOpenedReason = "operator_opened_review_only_record";
constexpr std::string_view launchDeniedReason = "quarantine_review_only";
constexpr std::string_view deleteRequestedReason = "operator_explicit_delete";
constexpr std::string_view deleteCompletedReason = "operator_explicit_delete_completed";
constexpr std::string_view deleteStatFailedReason = "delete_stat_failed";
constexpr std::string_view deleteSymlinkReason = "delete_symlink_rejected";
constexpr std::string_view deleteNonRegularReason = "delete_non_regular_rejected";
constexpr std::string_view deleteUnlinkFailedReason = "delete_unlink_failed";
constexpr std::string_view deleteDirectorySyncFailedReason = "delete_directory_fsync_failed";

std::string profileName(const std::string& hash) { return hash + std::string(profileSuffix); }
std::string reviewName(const std::string& hash) { return hash + std::string(reviewSuffix); }

// Translates the directory checks into the store's errors. A failed stat is reported as
// writeFailed, also for callers that just read.
Result<ScopedDescriptor, Error> openRoot(FileCalls& calls, const std::string& root) {
    auto directory = openOwnerOnlyDirectory(calls, root);
    if (directory) return std::move(directory).value();
    switch (directory.error()) {
        case DirectoryProblem::missing: return fail(Error::rootMissing);
        case DirectoryProblem::statFailed: return fail(Error::writeFailed);
        case DirectoryProblem::symlink: return fail(Error::rootSymlink);
        case DirectoryProblem::notDirectory: return fail(Error::rootNotDirectory);
        case DirectoryProblem::insecure: return fail(Error::rootInsecurePermissions);
    }
    return fail(Error::writeFailed);
}

// The root opened and locked, for an operation that writes: the lock keeps
// every writer's temporary files apart from the removal of stale ones.
Result<ScopedDescriptor, Error> openLockedRoot(FileCalls& calls, const std::string& root) {
    // The root is checked before it is locked. The lock belongs to the returned descriptor, so the
    // caller holds it for as long as it keeps that descriptor in scope.
    VESK_TRY(ScopedDescriptor directory, openRoot(calls, root));
    if (!lockDirectoryUntilClosed(calls, directory.get())) return fail(Error::writeFailed);
    return directory;
}

// The audit directory, checked to be the user's own with mode 0700; with
// `create` made first when missing, without it nothing when missing.
Result<std::optional<ScopedDescriptor>, Error> openAuditDirectory(FileCalls& calls, int root, bool create) {
    const std::string auditName(auditDirectoryName);
    // An existing directory is the normal case after the first event, so EEXIST is no failure;
    // whatever has the name is checked below.
    if (create && calls.mkdirat(root, auditName, 0700) != 0 && errno != EEXIST) return fail(Error::writeFailed);
    // O_NOFOLLOW and O_DIRECTORY make the open fail on a symbolic link or a plain file, which ends
    // as writeFailed.
    const int descriptor = calls.openat(root, auditName, O_RDONLY | O_NOFOLLOW | O_DIRECTORY, 0);
    if (descriptor < 0) {
        // Absence is a valid answer for a caller that does not create. Another errno, such as
        // EACCES, stays an error and is not taken for a missing directory.
        if (!create && errno == ENOENT) return std::optional<ScopedDescriptor>();
        return fail(Error::writeFailed);
    }
    ScopedDescriptor audit(calls, descriptor);
    struct stat status {};
    // The status comes from the open descriptor, so it describes the directory that will be used
    // even if the name is changed meanwhile.
    if (calls.fstat(audit.get(), status) != 0 || !S_ISDIR(status.st_mode) ||
        !isOwnerOnlyDirectory(status, calls.realUserID()))
        return fail(Error::rootInsecurePermissions);
    return std::optional<ScopedDescriptor>(std::move(audit));
}

// The final name that a temporary file of a write-once file stands for
// ("." + final name + "." + UUID + ".tmp"), or nothing for any other name.
std::optional<std::string_view> finalNameOfTemporary(std::string_view name) {
    const std::optional<std::string_view> prefix = temporaryFilePrefix(name);
    // The prefix carries both dots: ".x." has size 3 and yields substr(1, 1), which is "x". A lone
    // "." starts and ends with a dot too, and without the size test its size minus 2 would wrap
    // around.
    if (!prefix || prefix->size() < 2 || !prefix->starts_with('.') || !prefix->ends_with('.')) return std::nullopt;
    return prefix->substr(1, prefix->size() - 2);
}

// h.veskprofile and h.review.json, the files of the root.
bool isEntryFileName(std::string_view name) {
    // The suffix is tested first, so the subtraction of its length cannot wrap around for a short
    // name.
    for (const std::string_view suffix : {profileSuffix, reviewSuffix})
        if (name.ends_with(suffix) && StableHash::isHexDigest(name.substr(0, name.size() - suffix.size()))) return true;
    return false;
}

// h.<UUID>.audit.json, the files of the audit directory.
bool isAuditFileName(std::string_view name) {
    constexpr std::size_t hashLength = 64;
    // The exact length is 64 + 1 + 36 + 11 = 112 characters. Testing it first keeps the index and
    // the substrings below in range.
    if (!name.ends_with(auditSuffix) || name.size() != hashLength + 1 + 36 + auditSuffix.size()) return false;
    return StableHash::isHexDigest(name.substr(0, hashLength)) && name[hashLength] == '.' &&
           isUuidText(name.substr(hashLength + 1, 36));
}

// Removes the temporary files that writers which died before their rename
// left in the root and the audit directory. Under the root's lock only.
Result<void, Error> removeStaleTemporaries(FileCalls& calls, int root) {
    // Builds the test for one directory: a name counts as stale when the final name inside it is
    // one that this directory holds. Temporary files with another kind of final name are left
    // alone.
    const auto staleIn = [](bool (*isFinalName)(std::string_view)) {
        return [isFinalName](std::string_view name) {
            const std::optional<std::string_view> finalName = finalNameOfTemporary(name);
            return finalName && isFinalName(*finalName);
        };
    };
    if (!removeStaleTemporaryFiles(calls, root, staleIn(isEntryFileName))) return fail(Error::writeFailed);
    // Opened without creating, so that cleaning a fresh root does not make an audit directory;
    // when there is none, there is nothing to clean.
    VESK_TRY(std::optional<ScopedDescriptor> audit, openAuditDirectory(calls, root, false));
    if (audit && !removeStaleTemporaryFiles(calls, audit->get(), staleIn(isAuditFileName)))
        return fail(Error::writeFailed);
    return {};
}

// The bytes of an entry file, or nothing when the name does not exist.
Result<std::optional<Bytes>, Error> readExisting(FileCalls& calls, int directory, const std::string& name) {
    // A missing name is a success holding an empty optional, so callers have to test first for an
    // error and then for absence.
    auto content = readOwnerOnlyFile(calls, directory, name, maximumReadBytes);
    if (content) return std::move(content).value();
    switch (content.error()) {
        case FileReadProblem::symlink: return fail(Error::entrySymlink);
        case FileReadProblem::notRegular: return fail(Error::entryNotRegular);
        case FileReadProblem::insecure: return fail(Error::entryInsecurePermissions);
        // A file over maximumReadBytes is not read in full and is reported like one whose content
        // does not match.
        case FileReadProblem::tooLarge: return fail(Error::contentHashMismatch);
        case FileReadProblem::openFailed:
        case FileReadProblem::statFailed:
        case FileReadProblem::readFailed: return fail(Error::writeFailed);
    }
    return fail(Error::writeFailed);
}

// The error for a write-once name that exists although it was free before.
Error appearedNameError(FileCalls& calls, int directory, const std::string& name) {
    struct stat status {};
    // Looks at the name itself without following it. If the file has vanished again or is not a
    // link, the answer is contentHashMismatch.
    if (calls.fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
        return Error::entrySymlink;
    return Error::contentHashMismatch;
}

// Writes `name` once: an existing file must already hold exactly these bytes,
// or `earlierBytes`, the form in which an earlier build wrote the same record.
Result<void, Error> writeImmutable(FileCalls& calls, int directory, const std::string& name,
                                   std::span<const std::uint8_t> bytes,
                                   std::span<const std::uint8_t> earlierBytes = {}) {
    struct stat status {};
    // A result of 0 means the name is taken. The type and owner checks come before the read, so
    // that a link or a special file gets its own error.
    if (calls.fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(status.st_mode)) return fail(Error::entrySymlink);
        if (!S_ISREG(status.st_mode)) return fail(Error::entryNotRegular);
        if (!isOwnerOnlyFile(status, calls.realUserID())) return fail(Error::entryInsecurePermissions);
        VESK_TRY(std::optional<Bytes> existing, readExisting(calls, directory, name));
        // The name was there for the stat above, so absence now means that it was removed in
        // between.
        if (!existing) return fail(Error::writeFailed);
        const auto holds = [&](std::span<const std::uint8_t> expected) {
            // With both ends given, std::equal also compares the lengths, so a file holding just
            // the first part of the expected bytes does not match.
            return std::equal(existing->begin(), existing->end(), expected.begin(), expected.end());
        };
        // An empty earlierBytes means that no second form exists. Without that test an empty file
        // on disk would match it and be accepted.
        if (!holds(bytes) && (earlierBytes.empty() || !holds(earlierBytes))) return fail(Error::contentHashMismatch);
        // Matching content counts as written and the file is not touched, which is what lets the
        // same record be stored again.
        return {};
    }
    // errno is still that of the fstatat above. Failures other than ENOENT do not show that the
    // name is free.
    if (errno != ENOENT) return fail(Error::writeFailed);

    // The temporary file lies in the same directory, so the rename stays on one file system and
    // the final name appears with its complete content. Its name has the form that
    // finalNameOfTemporary takes apart, which lets a later store remove it if this writer dies.
    auto temporary = TemporaryFile::create(calls, directory, temporaryFileName("." + name + "."));
    if (!temporary) return fail(Error::writeFailed);
    if (!temporary->writeSyncAndClose(bytes)) return fail(Error::writeFailed);
    // Looks again after the write, which may have taken a while. A file found now is refused
    // without comparing its content, unlike in the first check.
    if (calls.fstatat(directory, name, status, AT_SYMLINK_NOFOLLOW) == 0)
        return fail(S_ISLNK(status.st_mode) ? Error::entrySymlink : Error::contentHashMismatch);
    if (errno != ENOENT) return fail(Error::writeFailed);
    // The check above leaves a window in which a file may appear under the
    // name; the rename refuses to replace one, so it is never overwritten.
    if (const int error = temporary->renameOnto(name, false); error != 0)
        return fail(error == EEXIST ? appearedNameError(calls, directory, name) : Error::writeFailed);
    return {};
}

// Appends one event to the entry's audit trail and syncs it into place.
Result<void, Error> appendAudit(FileCalls& calls, int root, const QuarantinedLocalProfileReview& review,
                                Decision decision, std::string_view reason, Date timestamp) {
    // The hash names the event file: anything but a hash could lead the name
    // out of the audit directory.
    if (!StableHash::isHexDigest(review.contentHash)) return fail(Error::contentHashMismatch);
    // With `create` set, a missing directory is made or reported as an error, so on success the
    // optional holds a descriptor and can be dereferenced below.
    VESK_TRY(std::optional<ScopedDescriptor> audit, openAuditDirectory(calls, root, true));

    const auto event = QuarantinedLocalProfileAuditEvent::make(review, decision, std::string(reason), timestamp);
    auto text = json::encode(event, json::storedForm);
    if (!text) return fail(Error::writeFailed);
    // A fresh UUID gives each event a file of its own, so repeated events for one hash do not meet
    // in writeImmutable. The form must stay the one that isAuditFileName accepts.
    const std::string eventName =
        review.contentHash + "." + randomUuidString(UuidCase::upper) + std::string(auditSuffix);
    VESK_TRY_VOID(writeImmutable(calls, audit->get(), eventName, byteSpan(*text)));
    // The audit directory is synced for the new file name, and the root because the audit
    // directory itself may have just been created in it.
    if (calls.fsync(audit->get()) != 0 || calls.fsync(root) != 0) return fail(Error::writeFailed);
    return {};
}

// Judges the entry h (already known to be a hash). With `unreadableIsIncomplete`
// a file that cannot be read makes the entry incomplete instead of an error.
Result<Revalidation, Error> judge(FileCalls& calls, int root, const std::string& hash,
                                  const StrictProfileImportTrustContext& trustContext,
                                  const Capabilities& appCapabilities, const Capabilities& helperCapabilities,
                                  Date now, bool unreadableIsIncomplete) {
    // The flag changes the treatment of read errors alone; a missing file makes the entry
    // incomplete either way.
    auto profileBytes = readExisting(calls, root, profileName(hash));
    if (!profileBytes) {
        if (unreadableIsIncomplete) return Revalidation::incomplete();
        return fail(profileBytes.error());
    }
    if (!*profileBytes) return Revalidation::incomplete();
    auto reviewBytes = readExisting(calls, root, reviewName(hash));
    if (!reviewBytes) {
        if (unreadableIsIncomplete) return Revalidation::incomplete();
        return fail(reviewBytes.error());
    }
    // A profile without a review is what a store leaves when it stops between its two files.
    if (!*reviewBytes) return Revalidation::incomplete();

    // The hash from the file name must equal both the one recorded in the review and the one
    // computed from the profile bytes. If either differs, or the review does not decode, the entry
    // is incomplete and the import rules are not consulted.
    auto review = json::decode<QuarantinedLocalProfileReview>((*reviewBytes)->asText());
    if (!review || review->contentHash != hash || StableHash::sha256Hex((*profileBytes)->span()) != hash)
        return Revalidation::incomplete();

    // Judged exactly as a fresh import would be, but never promoted: even a
    // publisher that has become trusted leaves the stored copy review-only.
    const auto disposition = OperatorProfileImportWorkflow::evaluate(
        (*profileBytes)->span(), SignedProfileCatalog(), trustContext, appCapabilities, helperCapabilities, now);
    switch (disposition.kind()) {
        case OperatorProfileImportDisposition::Kind::trusted:
        case OperatorProfileImportDisposition::Kind::reviewOnlyLocal:
            return Revalidation::reviewOnly(std::move(review).value());
        case OperatorProfileImportDisposition::Kind::rejected: break;
    }
    // Reached for the rejected kind, which carries the rejection that is dereferenced here. The
    // review goes along, so the caller can still show and record which profile was blocked.
    return Revalidation::blocked(std::move(review).value(), *disposition.rejection());
}

}  // namespace

// Opening serves for its checks; the descriptor is closed again on return and no lock is taken.
Result<void, Error> prepareRoot(const std::string& root, FileCalls& calls) {
    if (!createDirectoryIfMissing(calls, root)) return fail(Error::writeFailed);
    VESK_TRY(ScopedDescriptor directory, openRoot(calls, root));
    return {};
}

Result<QuarantinedLocalProfileReview, Error> store(std::span<const std::uint8_t> bytes,
                                                   const VerifiedSignedProfile& profile, const std::string& root,
                                                   const StrictProfileImportTrustContext& trustContext,
                                                   FileCalls& calls) {
    // Checked before the disk is touched. The hash is computed anew from `bytes`, since it becomes
    // the file name and judge later requires that name to match the content.
    if (profile.trustTier != OperatorTrustTier::localUntrusted ||
        profile.effect.mode != ProfileEffectMode::localSelectedNetworks ||
        profile.profileHash != StableHash::sha256Hex(bytes))
        return fail(Error::contentHashMismatch);
    const std::string& hash = profile.profileHash;

    VESK_TRY(ScopedDescriptor directory, openLockedRoot(calls, root));
    // Needs the lock taken above: the temporary file of a running writer looks just like that of a
    // dead one.
    VESK_TRY_VOID(removeStaleTemporaries(calls, directory.get()));
    // The profile goes first. If the run stops before the review is written, the entry is judged
    // incomplete, and storing the same bytes again accepts the existing profile and adds the
    // review.
    VESK_TRY_VOID(writeImmutable(calls, directory.get(), profileName(hash), bytes));
    const auto review = QuarantinedLocalProfileReview::make(profile, trustContext);
    auto reviewText = json::encode(review, json::storedForm);
    // Reviews stored before every text was written strict-readable.
    auto earlierReviewText = json::encode(review, json::stableForm);
    if (!reviewText || !earlierReviewText) return fail(Error::writeFailed);
    // The review names the trust manifest, so storing the same profile under a different manifest
    // gives a different text. It then fails with contentHashMismatch and no event is appended.
    VESK_TRY_VOID(writeImmutable(calls, directory.get(), reviewName(hash), byteSpan(*reviewText),
                                 byteSpan(*earlierReviewText)));
    // Syncs the names of both files before the trail says that the profile was imported.
    if (calls.fsync(directory.get()) != 0) return fail(Error::writeFailed);

    // Both events read the clock themselves, so their timestamps may differ; the other operations
    // use the time passed in by the caller.
    VESK_TRY_VOID(appendAudit(calls, directory.get(), review, Decision::imported, storedReason, Date::now()));
    VESK_TRY_VOID(appendAudit(calls, directory.get(), review, Decision::reviewed, storedReviewedReason, Date::now()));
    return review;
}

Result<Revalidation, Error> inspect(const std::string& contentHash, const std::string& root,
                                    const StrictProfileImportTrustContext& strictTrustContext,
                                    const Capabilities& appCapabilities, const Capabilities& helperCapabilities,
                                    Date now, FileCalls& calls) {
    // The hash becomes part of file names, so other text, such as one with a slash, is refused
    // before the root is opened.
    if (!StableHash::isHexDigest(contentHash)) return fail(Error::contentHashMismatch);
    // Takes no lock, so it can run beside a writer. Between the two writes of a store it finds the
    // profile alone and reports the entry as incomplete.
    VESK_TRY(ScopedDescriptor directory, openRoot(calls, root));
    return judge(calls, directory.get(), contentHash, strictTrustContext, appCapabilities, helperCapabilities, now,
                 false);
}

Result<Revalidation, Error> revalidate(const std::string& contentHash, const std::string& root,
                                       const StrictProfileImportTrustContext& strictTrustContext,
                                       const Capabilities& appCapabilities, const Capabilities& helperCapabilities,
                                       Date now, FileCalls& calls) {
    if (!StableHash::isHexDigest(contentHash)) return fail(Error::contentHashMismatch);
    // Locked although the entry is just read, because the judgement is appended to the audit
    // trail.
    VESK_TRY(ScopedDescriptor directory, openLockedRoot(calls, root));
    VESK_TRY(Revalidation result, judge(calls, directory.get(), contentHash, strictTrustContext, appCapabilities,
                                        helperCapabilities, now, false));
    switch (result.kind()) {
        // Without a valid review there is nothing to build an event from, so an incomplete entry
        // leaves no trace in the trail.
        case Revalidation::Kind::incomplete: return result;
        case Revalidation::Kind::reviewOnly:
            VESK_TRY_VOID(
                appendAudit(calls, directory.get(), *result.review(), Decision::reviewed, revalidatedReason, now));
            return result;
        case Revalidation::Kind::blocked: break;
    }
    const OperatorProfileImportRejection rejection = *result.rejection();
    // A revoked publisher gets a decision of its own. Other rejections are recorded as reviewed,
    // with the rejection's code as the reason: expiredProfile gives the decision reviewed and the
    // raw value of expiredProfile.
    const Decision decision = rejection == OperatorProfileImportRejection::revokedPublisher
                                  ? Decision::revocationObserved
                                  : Decision::reviewed;
    // When the event cannot be written, the caller gets that error in place of the judgement.
    VESK_TRY_VOID(appendAudit(calls, directory.get(), *result.review(), decision, rawValue(rejection), now));
    return result;
}

Result<std::vector<QuarantinedLocalProfileInspection>, Error> inspectAll(
    const std::string& root, const StrictProfileImportTrustContext& strictTrustContext,
    const Capabilities& appCapabilities, const Capabilities& helperCapabilities, Date now, FileCalls& calls) {
    VESK_TRY(ScopedDescriptor directory, openRoot(calls, root));
    std::vector<std::string> names;
    if (calls.listDirectory(directory.get(), names) != 0) return fail(Error::writeFailed);

    // h.veskprofile and h.review.json both give the stem h, which the set keeps once. An entry
    // with one of its files missing is therefore still listed, as incomplete.
    std::set<std::string> stems;  // sorted and distinct
    for (const std::string& name : names) {
        for (const std::string_view suffix : {reviewSuffix, profileSuffix}) {
            if (!std::string_view(name).ends_with(suffix)) continue;
            std::string stem = name.substr(0, name.size() - suffix.size());
            // Names whose stem is not a hash are skipped without an error, so unrelated files do
            // not disturb the listing.
            if (StableHash::isHexDigest(stem)) stems.insert(std::move(stem));
        }
    }
    std::vector<QuarantinedLocalProfileInspection> inspections;
    inspections.reserve(stems.size());
    for (const std::string& stem : stems) {
        // Passing true turns read errors into an incomplete result, so one unreadable entry does
        // not hide the rest.
        VESK_TRY(Revalidation result, judge(calls, directory.get(), stem, strictTrustContext, appCapabilities,
                                            helperCapabilities, now, true));
        inspections.push_back(QuarantinedLocalProfileInspection{stem, std::move(result)});
    }
    return inspections;
}

Result<void, Error> recordReviewOpened(const QuarantinedLocalProfileReview& review, const std::string& root, Date now,
                                       FileCalls& calls) {
    // Works from the review passed in and does not read the entry's files; appendAudit checks the
    // form of its hash.
    VESK_TRY(ScopedDescriptor directory, openLockedRoot(calls, root));
    return appendAudit(calls, directory.get(), review, Decision::reviewed, reviewOpenedReason, now);
}

Result<void, Error> recordLaunchDenied(const QuarantinedLocalProfileReview& review, const std::string& root, Date now,
                                       FileCalls& calls) {
    // Appending needs the locked root here too, and a failure to open or lock it is returned with
    // no event written.
    VESK_TRY(ScopedDescriptor directory, openLockedRoot(calls, root));
    return appendAudit(calls, directory.get(), review, Decision::launchDenied, launchDeniedReason, now);
}

Result<void, Error> deleteEntry(const QuarantinedLocalProfileReview& review, const std::string& root, Date now,
                                FileCalls& calls) {
    VESK_TRY(ScopedDescriptor directory, openLockedRoot(calls, root));
    const int rootDescriptor = directory.get();
    // The request is on record before a file is removed, and if that fails nothing is deleted.
    // This call also checks that the hash is well formed before the file names below are built
    // from it.
    VESK_TRY_VOID(appendAudit(calls, rootDescriptor, review, Decision::deleteRequested, deleteRequestedReason, now));

    struct StepFailure {
        std::string_view reason;
        Error error;
    };
    // Remembers whether this call has already changed the quarantine, which decides the error
    // further down.
    bool removedProfile = false;
    std::optional<StepFailure> failure;
    // With the profile removed first, a run that stops halfway leaves a review without its
    // profile, which is judged incomplete.
    for (const std::string& name : {profileName(review.contentHash), reviewName(review.contentHash)}) {
        struct stat status {};
        if (calls.fstatat(rootDescriptor, name, status, AT_SYMLINK_NOFOLLOW) != 0) {
            // A file that is already gone counts as deleted, so a deletion that stopped halfway
            // can be run again. It does not set removedProfile, since this call removed nothing.
            if (errno == ENOENT) continue;
            failure = StepFailure{deleteStatFailedReason, Error::writeFailed};
        } else if (S_ISLNK(status.st_mode)) {
            failure = StepFailure{deleteSymlinkReason, Error::entrySymlink};
        } else if (!S_ISREG(status.st_mode)) {
            failure = StepFailure{deleteNonRegularReason, Error::entryNotRegular};
        } else if (calls.unlinkat(rootDescriptor, name, 0) != 0) {
            failure = StepFailure{deleteUnlinkFailedReason, Error::writeFailed};
        }
        // Stops at the first failure; if that is the profile, the review stays beside it.
        if (failure) break;
        if (name.ends_with(profileSuffix)) removedProfile = true;
    }
    if (failure) {
        const bool recorded =
            appendAudit(calls, rootDescriptor, review, Decision::deleteFailed, failure->reason, now).ok();
        // If the profile is a symbolic link and the event is written, the caller gets entrySymlink
        // and the entry is unchanged. If the profile was removed and the review then fails, or the
        // failure could not be recorded, the answer is reconciliationRequired.
        return fail(!recorded || removedProfile ? Error::reconciliationRequired : failure->error);
    }
    // The names are removed, but without the sync it is not certain that this lasts through a
    // crash. The result of the event is ignored because the answer is reconciliationRequired
    // either way.
    if (calls.fsync(rootDescriptor) != 0) {
        (void)appendAudit(calls, rootDescriptor, review, Decision::deleteFailed, deleteDirectorySyncFailedReason, now);
        return fail(Error::reconciliationRequired);
    }
    // The files are gone at this point, so a missing final event leaves a trail that ends with the
    // request.
    if (!appendAudit(calls, rootDescriptor, review, Decision::deleted, deleteCompletedReason, now))
        return fail(Error::reconciliationRequired);
    return {};
}

}  // namespace vesk::QuarantinedLocalProfileStore
