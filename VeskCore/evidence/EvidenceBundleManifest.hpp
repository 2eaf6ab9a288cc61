#pragma once
// The manifest of an imported evidence bundle: the records of the captured
// files, the fixed file names, and every rule that makes a manifest
// acceptable. A bundle comes from a read-only collection run (first pass, a
// pause, second pass) on a machine this system does not control, so its
// origin is recorded as unattested and nothing here trusts it further than
// the rules check.
//
// The records are built only through their validating factories; there is
// no JSON decoding of them other than the bundle reader's.

#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Date.hpp"
#include "VeskCore/foundations/Enum.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "VeskCore/network-state/ReadOnlyObservedStateCollector.hpp"
#include "VeskCore/network-state/SessionStateDivezerava.hpp"

namespace vesk {

VESK_ENUM_RAW(EvidenceBundleProvenance, (importedUnattested, "imported_unattested"))

// Declared in this order; the first failing check decides the code.
VESK_ENUM_RAW(EvidenceBundleManifestError,
              (unsupportedSchema, "unsupported_schema"),
              (unsupportedProvenance, "unsupported_provenance"),
              (readOnlyRequired, "read_only_required"),
              (liveMutationAuthorizationForbidden, "live_mutation_authorization_forbidden"),
              (invalidArtifactFilename, "invalid_artifact_filename"),
              (unexpectedArtifactFilename, "unexpected_artifact_filename"),
              (invalidArtifactHash, "invalid_artifact_hash"),
              (duplicateEvidenceField, "duplicate_evidence_field"),
              (missingEvidenceField, "missing_evidence_field"),
              (duplicateArtifactFilename, "duplicate_artifact_filename"),
              (invalidCollectorContractHash, "invalid_collector_contract_hash"),
              (collectorContractHashMismatch, "collector_contract_hash_mismatch"),
              (missingExpectedCollectorContractHash, "missing_expected_collector_contract_hash"),
              (invalidObservedStateHash, "invalid_observed_state_hash"),
              (observedStateHashMismatch, "observed_state_hash_mismatch"),
              (invalidSecondPassCommandID, "invalid_second_pass_command_id"),
              (invalidSecondPassFilename, "invalid_second_pass_filename"),
              (unexpectedSecondPassFilename, "unexpected_second_pass_filename"),
              (invalidSecondPassHash, "invalid_second_pass_hash"),
              (duplicateSecondPassCommand, "duplicate_second_pass_command"),
              (duplicateSecondPassFilename, "duplicate_second_pass_filename"),
              (missingSecondPassCommand, "missing_second_pass_command"),
              (unexpectedSecondPassCommand, "unexpected_second_pass_command"),
              (invalidCollectionTimeline, "invalid_collection_timeline"),
              (invalidSecondPassInterval, "invalid_second_pass_interval"),
              (collectionEndInFuture, "collection_end_in_future"),
              (evidenceStale, "evidence_stale"))

// A manifest rule, or the encoder's failure while hashing the observed state.
using EvidenceBundleManifestFailure = std::variant<EvidenceBundleManifestError, json::EncodeError>;

namespace EvidenceBundleRules {
// 1 to 128 bytes of ASCII letters, digits, ".", "_" and "-", not starting
// with "." and without "..": a plain name that stays inside the bundle.
bool isSafeRelativeFilename(std::string_view name);
// 1 to 64 bytes of lowercase words joined by single hyphens, a letter first.
bool isSafeCommandID(std::string_view commandID);
// Exactly 64 digits and lowercase letters a to f.
bool isHashText(std::string_view text);
}  // namespace EvidenceBundleRules

// One captured primary evidence file.
class EvidenceBundleArtifact {
public:
    // Each field's file: its raw value followed by ".txt".
    static const std::map<ObservedStateEvidenceField, std::string>& expectedRelativeFilenames();

    // Checks the name's form, then that it is the field's file, then the hash's form.
    static Result<EvidenceBundleArtifact, EvidenceBundleManifestError> make(ObservedStateEvidenceField field,
                                                                            std::string relativeFilename,
                                                                            std::string sha256);

    ObservedStateEvidenceField field = ObservedStateEvidenceField::pfInfo;
    std::string relativeFilename;
    std::string sha256;

    bool operator==(const EvidenceBundleArtifact&) const = default;

private:
    // No friend for the generic decoder: only `make` builds one.
    EvidenceBundleArtifact() = default;
};

// The output file of one second-pass command.
class EvidenceBundleSecondPassCommand {
public:
    // Each expected command's file: "second-pass-", the identifier, ".txt".
    static const std::map<std::string, std::string, std::less<>>& expectedRelativeFilenames();

    // Checks the identifier, the name's form, the name for a known
    // identifier, then the hash's form. An unknown but well-formed identifier
    // passes here; the manifest refuses it.
    static Result<EvidenceBundleSecondPassCommand, EvidenceBundleManifestError> make(std::string commandID,
                                                                                     std::string relativeFilename,
                                                                                     std::string sha256);

    std::string commandID;
    std::string relativeFilename;
    std::string sha256;

    bool operator==(const EvidenceBundleSecondPassCommand&) const = default;

private:
    EvidenceBundleSecondPassCommand() = default;
};

struct EvidenceBundleManifest {
    static constexpr std::string_view schemaVersion = "vesk.evidence-bundle-manifest.v1";
    static constexpr double maximumEvidenceAge = 300;  // seconds
    static constexpr double minimumSecondPassInterval = 10;  // seconds, inclusive
    static constexpr double maximumSecondPassInterval = 120;  // seconds, inclusive
    static const std::vector<std::string>& expectedSecondPassCommandIDs();

    std::string schema;
    EvidenceBundleProvenance provenance = EvidenceBundleProvenance::importedUnattested;
    bool readOnly = false;
    bool liveMutationAuthorized = false;
    std::string collectorContractHash;
    Date collectionStartedAt;
    Date firstPassCompletedAt;
    Date secondPassStartedAt;
    Date collectionEndedAt;
    std::vector<EvidenceBundleArtifact> artifacts;
    std::vector<EvidenceBundleSecondPassCommand> secondPassCommands;
    ObservedStateVector observedState;
    std::string observedStateHash;

    // The manifest rules against the current time and the contract hash of
    // the standard collector; the first failing rule decides.
    Result<void, EvidenceBundleManifestFailure> validate(Date now, std::string_view expectedCollectorContractHash) const;

    // The candidate, once it has passed `validate`.
    static Result<EvidenceBundleManifest, EvidenceBundleManifestFailure> make(
        EvidenceBundleManifest candidate, Date now, std::string_view expectedCollectorContractHash);

    bool operator==(const EvidenceBundleManifest&) const = default;
};

inline auto jsonFields(json::Tag<EvidenceBundleArtifact>) {
    using R = EvidenceBundleArtifact;
    return json::fields(json::field("field", &R::field), json::field("relative_filename", &R::relativeFilename),
                        json::field("sha256", &R::sha256));
}

inline auto jsonFields(json::Tag<EvidenceBundleSecondPassCommand>) {
    using R = EvidenceBundleSecondPassCommand;
    return json::fields(json::field("command_id", &R::commandID),
                        json::field("relative_filename", &R::relativeFilename), json::field("sha256", &R::sha256));
}

inline auto jsonFields(json::Tag<EvidenceBundleManifest>) {
    using R = EvidenceBundleManifest;
    using json::field;
    return json::fields(field("schema", &R::schema), field("provenance", &R::provenance),
                        field("read_only", &R::readOnly), field("live_mutation_authorized", &R::liveMutationAuthorized),
                        field("collector_contract_hash", &R::collectorContractHash),
                        field("collection_started_at", &R::collectionStartedAt),
                        field("first_pass_completed_at", &R::firstPassCompletedAt),
                        field("second_pass_started_at", &R::secondPassStartedAt),
                        field("collection_ended_at", &R::collectionEndedAt), field("artifacts", &R::artifacts),
                        field("second_pass_commands", &R::secondPassCommands),
                        field("observed_state", &R::observedState),
                        field("observed_state_hash", &R::observedStateHash));
}

}  // namespace vesk
