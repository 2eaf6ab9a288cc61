// The view model's signed profiles: the trust context from the bundle, the
// catalog and the review-only quarantine under Application Support, the
// import of one picked file and the deletion of a quarantined profile. Every
// outcome ends in one status line; nothing is thrown.

#include <fcntl.h>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/signed-profiles/OperatorProfileImportWorkflow.hpp"
#include "VeskCore/signed-profiles/ProfileTrustManifest.hpp"
#include "VeskCore/signed-profiles/QuarantinedLocalProfileStore.hpp"
#include "VeskCore/signed-profiles/SignedProfileCatalogStorage.hpp"
#include "VeskCore/signed-profiles/SignedProfileFileReader.hpp"
#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"

namespace vesk {

namespace {

// The one text for every read or storage failure of an import.
constexpr std::string_view importFailed = "Import rejected: the profile could not be read or safely stored.";

// A context with no publisher keys, so no signer counts as trusted under it. Its digest is taken
// from a fixed text instead of manifest bytes, which lets the fallback be told apart from a
// context read from a file.
StrictProfileImportTrustContext fallbackTrustContext() {
    return StrictProfileImportTrustContext::make(ProfileTrustManifest::make(1, {}),
                                                 StableHash::hashString("VeskProfileTrust.json unavailable"))
        .value();
}

// Builds the success line from the profile and its effect differences. Version 2 of "Full" at the
// official tier without differences gives "Imported Full v2; official, no policy effect changes.";
// differences in mode and dns_role would end it with "changed: mode, dns_role."
std::string importedText(const VerifiedSignedProfile& profile, const SignedProfileCatalogImport& import) {
    std::string changes;
    if (import.effectDifferences.empty()) {
        changes = "no policy effect changes";
    } else {
        changes = "changed: ";
        for (std::size_t i = 0; i < import.effectDifferences.size(); ++i) {
            if (i > 0) changes += ", ";
            changes += rawValue(import.effectDifferences[i].field);
        }
    }
    return "Imported " + profile.document.displayName + " v" + std::to_string(profile.document.version) + "; " +
           std::string(rawValue(profile.trustTier)) + ", " + changes + ".";
}

}  // namespace

// Always yields a usable context: no bundle, no resource, a failed read, undecodable JSON and a
// manifest that make refuses all lead to the same fallback, so callers have no error to handle.
StrictProfileImportTrustContext OperatorSessionViewModel::divezeravaTrustContext(const ApplicationBundle* bundle) {
    const auto path = bundle ? bundle->resourcePath("VeskProfileTrust", "json") : std::nullopt;
    if (!path) return fallbackTrustContext();
    // Non-blocking, no final link, a regular file of at most 65536 bytes.
    auto bytes = BoundedFileReader::read(AT_FDCWD, *path, ProfileTrustManifest::maximumBytes);
    if (!bytes) return fallbackTrustContext();
    auto manifest = json::decode<ProfileTrustManifest>(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!manifest) return fallbackTrustContext();
    // The digest covers the bytes as read, not the manifest encoded again, so it identifies
    // exactly the file in the bundle.
    auto context = StrictProfileImportTrustContext::make(*manifest, StableHash::sha256Hex(bytes->span()));
    if (!context) return fallbackTrustContext();
    return std::move(context).value();
}

std::string OperatorSessionViewModel::signedProfileCatalogRoot() const {
    return env_.applicationSupport + "/" + catalogFolderName;
}

// The quarantine lies inside the catalog root, which is why an import prepares the catalog root
// before this one.
std::string OperatorSessionViewModel::quarantinedLocalProfileRoot() const {
    return signedProfileCatalogRoot() + "/" + quarantineFolderName;
}

// The trust context must come first, since both loads judge their profiles by it. The quarantine
// is loaded last, so its failure text replaces one left by the catalog.
void OperatorSessionViewModel::loadSignedProfiles() {
    profileTrustContext_ = divezeravaTrustContext(env_.bundle);
    loadSignedProfileCatalog();
    loadQuarantinedLocalProfiles();
}

void OperatorSessionViewModel::loadSignedProfileCatalog() {
    auto unavailable = [&](SignedProfileCatalogStorageError reason) {
        setProfileImportStatus("Signed profile catalog is unavailable: " + std::string(caseName(reason)) + ".");
    };
    const std::string root = signedProfileCatalogRoot();
    if (auto prepared = SignedProfileCatalogStorage::prepareRoot(root, profileFiles()); !prepared) {
        // Kept unavailable, so that no later import saves over a catalog
        // file that could not be read.
        signedProfileCatalog_ = SignedProfileCatalog::unavailable(prepared.error());
        setImportedProfiles({});
        return unavailable(prepared.error());
    }
    // The load reports failure inside the catalog it returns, not as an error. The member
    // therefore takes the result either way, and unavailableReason is asked afterwards; a
    // successful load leaves the status text alone.
    SignedProfileCatalog catalog = SignedProfileCatalogStorage::load(
        root, profileTrustContext_.catalogTrustStore(), capabilities_, capabilities_, env_.mainQueue.now(), profileFiles());
    signedProfileCatalog_ = std::move(catalog);
    setImportedProfiles(signedProfileCatalog_.records());
    if (auto reason = signedProfileCatalog_.unavailableReason()) unavailable(*reason);
}

// Replaces the whole list of inspections, with an empty one on failure. Success does not reset the
// recovery flag; importSignedProfile and deleteQuarantinedLocalProfile reset it themselves before
// they call this.
void OperatorSessionViewModel::loadQuarantinedLocalProfiles() {
    auto inspections = QuarantinedLocalProfileStore::inspectAll(quarantinedLocalProfileRoot(), profileTrustContext_,
                                                                capabilities_, capabilities_, env_.mainQueue.now(), profileFiles());
    if (inspections) {
        setQuarantinedLocalProfileInspections(std::move(inspections).value());
        return;
    }
    setQuarantinedLocalProfileInspections({});
    // A missing folder just means that nothing is quarantined, as on a first start. Any other
    // error leaves the content unknown and asks for reconciliation.
    if (inspections.error() == QuarantinedLocalProfileStoreError::rootMissing) return;
    setQuarantinedLocalProfileRecoveryRequired(true);
    setProfileImportStatus("Review-only profile quarantine is unavailable and requires reconciliation.");
}

// Takes one file through access, reading and evaluation, then into the catalog if its signer is
// trusted or into the quarantine if it may only be reviewed. The review and recovery flag of an
// earlier action are dropped at once, so they are gone even if this import fails at its first
// step.
void OperatorSessionViewModel::importSignedProfile(const std::string& path) {
    setQuarantinedLocalProfileReview(std::nullopt);
    setQuarantinedLocalProfileRecoveryRequired(false);
    auto status = [&](std::string_view text) { setProfileImportStatus(std::string(text)); };
    if (env_.fileAccess && !env_.fileAccess->startAccessing(path))
        return status("The selected profile file could not be accessed.");
    // Ends the file access on every return below. It is created only after access was granted, so
    // a refused start is never matched by a stop; without a file access object the destructor does
    // nothing.
    struct AccessEnd {
        ScopedFileAccess* access;
        const std::string& path;
        ~AccessEnd() {
            if (access) access->stopAccessing(path);
        }
    } accessEnd{env_.fileAccess, path};

    const std::string root = signedProfileCatalogRoot();
    // Storage is prepared before the picked file is read, so an import that could not be saved
    // stops early.
    if (!SignedProfileCatalogStorage::prepareRoot(root, profileFiles())) return status(importFailed);
    auto bytes = SignedProfileFileReader::read(path);
    if (!bytes) return status(importFailed);
    // One moment serves both the evaluation and the later revalidation, so the passing of time
    // cannot make the two disagree.
    const Date now = env_.mainQueue.now();
    const auto disposition = OperatorProfileImportWorkflow::evaluate(bytes->span(), signedProfileCatalog_,
                                                                     profileTrustContext_, capabilities_, capabilities_, now);
    using Kind = OperatorProfileImportDisposition::Kind;
    switch (disposition.kind()) {
        case Kind::rejected: return status(vesk::operatorMessage(*disposition.rejection()));
        case Kind::trusted: {
            const auto& import = *disposition.catalogImport();
            using Outcome = SignedProfileCatalogOutcome::Kind;
            // A trusted signature alone does not change the catalog: the same bytes again, or
            // other bytes under a known ID and version, return before the save.
            switch (import.outcome.kind()) {
                case Outcome::alreadyImported: return status("This exact signed profile is already in the catalog.");
                case Outcome::sameVersionHashConflict:
                    return status("Import rejected: this profile ID and version already exist with different signed bytes.");
                case Outcome::importedNew:
                case Outcome::importedVersion: break;
            }
            // An unavailable catalog is refused here, so its file stays.
            if (!SignedProfileCatalogStorage::save(import.catalog, root, profileFiles())) return status(importFailed);
            // Memory follows the disk: the member and the published list change only once the save
            // has succeeded, so a failed save leaves both as they were.
            signedProfileCatalog_ = import.catalog;
            setImportedProfiles(signedProfileCatalog_.records());
            return status(importedText(*disposition.profile(), import));
        }
        case Kind::reviewOnlyLocal: break;
    }
    // Only the review-only kind gets here; the other two kinds have returned inside the switch.
    const std::string quarantine = quarantinedLocalProfileRoot();
    if (!QuarantinedLocalProfileStore::prepareRoot(quarantine, profileFiles())) return status(importFailed);
    auto review = QuarantinedLocalProfileStore::store(bytes->span(), *disposition.profile(), quarantine, profileTrustContext_,
                                                     profileFiles());
    if (!review) return status(importFailed);
    // Judges the entry as it now lies in the quarantine, found by its content hash, instead of
    // relying on the verdict on the bytes in memory. The entry may have changed or the trust
    // context may have been reloaded since.
    auto revalidation = QuarantinedLocalProfileStore::revalidate(review->contentHash, quarantine, profileTrustContext_,
                                                                 capabilities_, capabilities_, now, profileFiles());
    if (!revalidation) return status(importFailed);
    using Judged = QuarantinedLocalProfileRevalidation::Kind;
    switch (revalidation->kind()) {
        case Judged::reviewOnly:
            setQuarantinedLocalProfileReview(revalidation->review());
            // Reloaded before the status is set, because a failing load writes a status of its own
            // and the import's outcome should be the text that remains.
            loadQuarantinedLocalProfiles();
            return status("Signature valid, but publisher key is not trusted. Saved for review only; launch blocked.");
        case Judged::blocked:
            setQuarantinedLocalProfileReview(revalidation->review());
            loadQuarantinedLocalProfiles();
            return status("Review-only Local profile is blocked under the current trust manifest: " +
                          std::string(vesk::operatorMessage(*revalidation->rejection())));
        case Judged::incomplete:
            // No review is set here, so the one cleared at the start stays cleared.
            return status("Review-only Local profile was stored incompletely and is unavailable for review.");
    }
}

void OperatorSessionViewModel::deleteQuarantinedLocalProfile(const std::optional<QuarantinedLocalProfileReview>& review) {
    // A review passed in wins over the one on show; with neither, nothing happens and the status
    // stays. The target is a copy, so clearing the shown review below does not touch it.
    const auto target = review ? review : quarantinedLocalProfileReview_;
    if (!target) return;
    auto deleted = QuarantinedLocalProfileStore::deleteEntry(*target, quarantinedLocalProfileRoot(), env_.mainQueue.now(),
                                                             profileFiles());
    if (deleted) {
        setQuarantinedLocalProfileReview(std::nullopt);
        setQuarantinedLocalProfileRecoveryRequired(false);
        loadQuarantinedLocalProfiles();
        setProfileImportStatus(
            "Review-only Local profile deleted. Trust updates never promote a retained copy; import it again after the "
            "trust change.");
    } else if (deleted.error() == QuarantinedLocalProfileStoreError::reconciliationRequired) {
        // Part of the entry may already be gone, so the review is withdrawn and the flag raised.
        // The list of inspections is not reloaded on this path.
        setQuarantinedLocalProfileReview(std::nullopt);
        setQuarantinedLocalProfileRecoveryRequired(true);
        setProfileImportStatus(
            "Deletion was interrupted after quarantine changes. The retained-copy state is unknown and requires "
            "reconciliation; it remains unavailable for review or launch.");
    } else {
        // The shown review and the flag are kept here, so the operator can try the same deletion
        // again.
        setProfileImportStatus("Review-only Local profile could not be deleted safely.");
    }
}

}  // namespace vesk
