/*
 * Keeps a catalog's custom packs in one JSON file inside an owner-only store directory, and
 * rebuilds the catalog from it. Built-ins are never written; the caller supplies them at each
 * load. A load decodes the envelope, sends each stored profile through the pack validator again,
 * and lets ProfileCatalog::make check the identities. A save turns the packs into stored records,
 * encodes them, and reads the text back by the same route before it replaces the file, so the
 * written and the accepted form have to change together.
 */
#include "VeskCore/policy/ProfileCatalogStorage.hpp"

#include <cstdint>
#include <optional>
#include <utility>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/OwnerOnlyFiles.hpp"

namespace vesk {
namespace {

using Error = ProfileCatalogStorageError;

// decodeEnvelope demands an exact match on both values, so changing either one makes files already
// saved load as unsupportedEnvelope.
constexpr std::string_view envelopeSchema = "vesk.profile-catalog.v1";
constexpr std::int64_t envelopeSchemaVersion = 1;

// The stored records carry the snake_case keys of the pack source format,
// not the keys of the policy records.
struct StoredTTLPolicy {
    // These three share a type and are filled by position in storedProfile, so reordering them
    // would swap values without a compile error.
    std::int64_t allowOverlapSeconds = 0;
    std::int64_t maxTTLSeconds = 0;
    std::int64_t refreshBeforeExpirySeconds = 0;
};
[[maybe_unused]] auto jsonFields(json::Tag<StoredTTLPolicy>) {
    using R = StoredTTLPolicy;
    return json::fields(json::field("allow_overlap_seconds", &R::allowOverlapSeconds),
                        json::field("max_ttl_seconds", &R::maxTTLSeconds),
                        json::field("refresh_before_expiry_seconds", &R::refreshBeforeExpirySeconds));
}

struct StoredCNAMEPolicy {
    bool allowCNAMEChain = false;
    std::int64_t maxDepth = 0;
};
[[maybe_unused]] auto jsonFields(json::Tag<StoredCNAMEPolicy>) {
    using R = StoredCNAMEPolicy;
    return json::fields(json::field("allow_cname_chain", &R::allowCNAMEChain), json::field("max_depth", &R::maxDepth));
}

// One ServiceRule under the source format's names: its id becomes service_id, its name
// display_name, and its operatorReason reason.
struct StoredService {
    StoredCNAMEPolicy cnamePolicy;
    Direction direction = Direction::outbound;
    std::string displayName;
    std::vector<std::string> hostnames;
    std::vector<std::int64_t> ports;
    NetworkProtocol protocol = NetworkProtocol::tcp;
    std::string reason;
    ResolverStrategy resolverStrategy = ResolverStrategy::strict;
    std::string serviceID;
    StoredTTLPolicy ttlPolicy;
    std::vector<std::string> verificationRequirements;
};
[[maybe_unused]] auto jsonFields(json::Tag<StoredService>) {
    using R = StoredService;
    return json::fields(json::field("cname_policy", &R::cnamePolicy), json::field("direction", &R::direction),
                        json::field("display_name", &R::displayName), json::field("hostnames", &R::hostnames),
                        json::field("ports", &R::ports), json::field("protocol", &R::protocol),
                        json::field("reason", &R::reason), json::field("resolver_strategy", &R::resolverStrategy),
                        json::field("service_id", &R::serviceID), json::field("ttl_policy", &R::ttlPolicy),
                        json::field("verification_requirements", &R::verificationRequirements));
}

struct StoredProfile {
    std::optional<std::string> author;  // exactly one of author and source
    std::string createdAt;
    DefaultAction defaultAction = DefaultAction::deny;
    std::string displayName;
    std::string profileHash;
    std::string profileID;
    ProfilePackRiskLevel riskLevel = ProfilePackRiskLevel::low;
    std::int64_t schemaVersion = 1;
    std::vector<StoredService> services;
    std::optional<std::string> source;
    std::int64_t version = 1;
};
// ProfilePackValidator reads these records back as pack source, so a key renamed here but not
// there would make saved profiles fail to load.
[[maybe_unused]] auto jsonFields(json::Tag<StoredProfile>) {
    using R = StoredProfile;
    return json::fields(json::field("author", &R::author), json::field("created_at", &R::createdAt),
                        json::field("default_action", &R::defaultAction),
                        json::field("display_name", &R::displayName), json::field("profile_hash", &R::profileHash),
                        json::field("profile_id", &R::profileID), json::field("risk_level", &R::riskLevel),
                        json::field("schema_version", &R::schemaVersion), json::field("services", &R::services),
                        json::field("source", &R::source), json::field("version", &R::version));
}

// The defaults already carry the current schema and version, so save fills in only the profiles.
struct StoredEnvelope {
    std::vector<StoredProfile> profiles;
    std::string schema{envelopeSchema};
    std::int64_t schemaVersion = envelopeSchemaVersion;
};
[[maybe_unused]] auto jsonFields(json::Tag<StoredEnvelope>) {
    using R = StoredEnvelope;
    return json::fields(json::field("profiles", &R::profiles), json::field("schema", &R::schema),
                        json::field("schema_version", &R::schemaVersion));
}

// Copies a validated pack into its stored form without checking or recomputing anything, the hash
// included. The provenance kind decides which of author and source is set; the other stays empty.
StoredProfile storedProfile(const ValidatedProfilePack& pack) {
    StoredProfile stored;
    if (pack.provenance.kind == ProfilePackProvenanceKind::author) stored.author = pack.provenance.value;
    else stored.source = pack.provenance.value;
    stored.createdAt = pack.createdAt;
    stored.defaultAction = pack.profile.defaultAction;
    stored.displayName = pack.displayName;
    stored.profileHash = pack.profileHash;
    stored.profileID = pack.profileID;
    stored.riskLevel = pack.riskLevel;
    stored.schemaVersion = pack.schemaVersion;
    stored.version = pack.version;
    for (const ServiceRule& rule : pack.profile.services) {
        // Filled by position in StoredService's order, which is not ServiceRule's: hostnames come
        // before ports here, and the time-to-live values start with the overlap, then the maximum,
        // then the refresh lead.
        stored.services.push_back(StoredService{
            StoredCNAMEPolicy{rule.cnamePolicy.allowCNAMEChain, rule.cnamePolicy.maxDepth},
            rule.direction,
            rule.name,
            rule.hostnameSet,
            rule.ports,
            rule.networkProtocol,
            rule.operatorReason,
            rule.resolverStrategy,
            rule.id,
            StoredTTLPolicy{rule.ttlPolicy.allowOverlapSeconds, rule.ttlPolicy.maxTTLSeconds,
                            rule.ttlPolicy.refreshBeforeExpirySeconds},
            rule.verificationRequirements});
    }
    return stored;
}

constexpr std::string_view temporaryPrefix = ".profile-catalog-v1-";

// The stored profiles of a catalog file, in file order, after the envelope's
// shape, schema and version have been checked.
Result<ProfilePackRawValue::Sequence, Error> decodeEnvelope(std::string_view content) {
    // Decoded as pack source rather than through the jsonFields above, because the validator takes
    // raw values.
    auto tree = ProfilePackSourceDecoder::decode(content, ProfilePackSourceFormat::json);
    if (!tree) return fail(Error::corruptEnvelope);
    const ProfilePackRawValue::Mapping* entries = tree->asMapping();
    if (entries == nullptr) return fail(Error::corruptEnvelope);
    // Unknown keys are refused, not skipped: a file with the three known keys and a fourth is
    // unsupportedEnvelope.
    if (entries->size() != 3) return fail(Error::unsupportedEnvelope);
    for (const auto& entry : *entries)
        if (entry.key != "profiles" && entry.key != "schema" && entry.key != "schema_version")
            return fail(Error::unsupportedEnvelope);
    const std::string* schema = tree->find("schema")->asString();
    // A schema of the wrong type, such as a number, gives a null pointer and counts as
    // unsupported, just like an unknown schema name. A profiles value that is not a list is
    // reported as corrupt instead, since by then the schema and version have been accepted.
    if (schema == nullptr || *schema != envelopeSchema) return fail(Error::unsupportedEnvelope);
    const std::int64_t* schemaVersion = tree->find("schema_version")->asInteger();
    if (schemaVersion == nullptr || *schemaVersion != envelopeSchemaVersion) return fail(Error::unsupportedEnvelope);
    const ProfilePackRawValue::Sequence* profiles = tree->find("profiles")->asSequence();
    if (profiles == nullptr) return fail(Error::corruptEnvelope);
    // Returns a copy, since the pointer leads into the decoded tree, which ends with this
    // function.
    return *profiles;
}

// The catalog of `builtIns` and the custom packs that a file's text holds
// (none without a file): what every load makes of it.
Result<ProfileCatalog, ProfileCatalogLoadError> catalogOfFile(const std::optional<std::string_view>& content,
                                                              const std::vector<BuiltInProfileRecord>& builtIns) {
    std::vector<ValidatedProfilePack> packs;
    // No file is not an error: the list of packs stays empty and the result holds the built-ins
    // alone.
    if (content) {
        auto stored = decodeEnvelope(*content);
        if (!stored) return fail(stored.error());
        ProfilePackValidationContext context;
        for (const BuiltInProfileRecord& record : builtIns) context.builtInProfileIDs.insert(record.key.profileID);
        for (const ProfilePackRawValue& profile : *stored) {
            auto pack = ProfilePackValidator::validate(profile, context);
            // The first profile refused fails the whole load, so no partial catalog comes back. A
            // hash mismatch keeps its own error; any other validation failure becomes
            // semanticValidationFailed.
            if (!pack)
                return fail(pack.error() == ProfilePackValidationError::profileHashMismatch
                                ? Error::profileHashMismatch
                                : Error::semanticValidationFailed);
            packs.push_back(std::move(pack).value());
        }
    }
    // Finds what checking profiles one at a time does not compare, such as two stored profiles
    // with the same identifier and version, which give duplicateCustomKey. This is why a load
    // error can be a storage error or a configuration error.
    auto catalog = ProfileCatalog::make(builtIns, packs);
    if (!catalog) return fail(catalog.error());
    return std::move(catalog).value();
}

}  // namespace

// Gives one pack the same record and encoding that save uses for it inside the envelope.
std::string ProfileCatalogStorage::storedProfileText(const ValidatedProfilePack& pack) {
    // Texts, integers and lists only: the record always has a JSON form.
    return json::encode(storedProfile(pack), json::storedForm).value();
}

Result<ProfileCatalog, ProfileCatalogLoadError> ProfileCatalogStorage::load(
    const std::string& root, const std::vector<BuiltInProfileRecord>& builtIns, FileCalls& calls) {
    auto directory = openOwnerOnlyStoreRoot<Error>(calls, root);
    if (!directory) return fail(directory.error());
    auto content = readOwnerOnlyStoreFile<Error>(calls, directory->get(), std::string(filename), maximumFileBytes);
    if (!content) return fail(content.error());
    // The read has two layers: a failed read has already returned above, while a successful read
    // without a value means there is no file yet.
    if (!*content) return catalogOfFile(std::nullopt, builtIns);
    return catalogOfFile((*content)->asText(), builtIns);
}

Result<void, ProfileCatalogStorageError> ProfileCatalogStorage::save(const ProfileCatalog& catalog,
                                                                     const std::string& root, FileCalls& calls) {
    // Opened before any encoding, so an unusable root is reported first. The replacement below
    // works through this same descriptor instead of opening the path again.
    VESK_TRY(ScopedDescriptor directory, openOwnerOnlyStoreRoot<Error>(calls, root));
    StoredEnvelope envelope;
    std::vector<BuiltInProfileRecord> builtIns;
    for (const ProfileCatalogRecord& record : catalog.records()) {
        // Only custom packs go into the envelope. The built-ins are set aside because the trial
        // load below needs them to arrive at an equal catalog.
        if (const ValidatedProfilePack* pack = record.custom()) envelope.profiles.push_back(storedProfile(*pack));
        if (const BuiltInProfileRecord* builtIn = record.builtIn()) builtIns.push_back(*builtIn);
    }
    auto text = json::encode(envelope, json::storedForm);
    if (!text) return fail(Error::writeFailed);
    // A file that the next load refuses, or reads as another catalog (a pack
    // changed since it was validated), would lose every custom profile.
    if (text->size() > maximumFileBytes) return fail(Error::writeFailed);
    // Takes the route that load takes, with the catalog's own built-ins, and compares the complete
    // result. Nothing has been written up to this point, so a refusal leaves the stored file as it
    // was.
    auto reloaded = catalogOfFile(*text, builtIns);
    if (!reloaded || *reloaded != catalog) return fail(Error::writeFailed);

    auto replaced =
        replaceOwnerOnlyFileLocked(calls, directory.get(), std::string(filename), temporaryPrefix, byteSpan(*text));
    // The file layer has its own error type, which is translated here into the storage error that
    // callers of save expect.
    if (!replaced) return fail(ownerOnlyStoreError<Error>(replaced.error()));
    return {};
}

}  // namespace vesk
