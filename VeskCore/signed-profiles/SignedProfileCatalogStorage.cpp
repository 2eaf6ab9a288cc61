/*
 * Turns a signed profile catalog into one JSON file and back, and proves the stored bytes anew on
 * each load. Loading opens the root, reads the file through that descriptor, unwraps the envelope
 * into raw signed bytes, verifies them one by one and only then builds a catalog; the first
 * failure ends the chain and becomes the reason of an unavailable catalog. Saving goes the other
 * way and passes its own text through decodeEnvelope, the decoder that loading uses, before the
 * old file is replaced. No state is kept between calls, but the root has to exist before a load or
 * save, which prepareRoot sees to.
 */
#include "VeskCore/signed-profiles/SignedProfileCatalogStorage.hpp"

#include <cstdint>
#include <set>
#include <vector>

#include "VeskCore/foundations/Base64.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Json.hpp"
#include "VeskCore/foundations/OwnerOnlyFiles.hpp"

namespace vesk::SignedProfileCatalogStorage {
namespace {

using Error = SignedProfileCatalogStorageError;

// Schema and version must both match exactly on load, so changing either turns the files already
// written into unsupportedEnvelope.
constexpr std::string_view envelopeSchema = "vesk.signed-profile-catalog.v1";
constexpr std::int64_t envelopeSchemaVersion = 1;

// The file's top-level object.
struct StoredEnvelope {
    std::string schema;
    std::int64_t schemaVersion = 0;
    std::vector<std::string> profiles;  // base64 of each profile's canonical signed bytes
};
// These key names have to agree with the key set in decodeEnvelope: a field added only here would
// fail the read-back in encodeEnvelope, and with it every save.
[[maybe_unused]] inline auto jsonFields(json::Tag<StoredEnvelope>) {
    using R = StoredEnvelope;
    return json::fields(json::field("schema", &R::schema), json::field("schema_version", &R::schemaVersion),
                        json::field("profiles", &R::profiles));
}

Result<ScopedDescriptor, Error> openRoot(FileCalls& calls, const std::string& root) {
    return openOwnerOnlyStoreRoot<Error>(calls, root);
}

// The file's bytes, or nothing when there is no catalog file yet.
Result<std::optional<Bytes>, Error> readCatalogFile(FileCalls& calls, int root) {
    return readOwnerOnlyStoreFile<Error>(calls, root, std::string(filename), maximumCatalogBytes);
}

Result<SignedProfileCatalog, Error> loadAvailable(FileCalls& calls, const std::string& root,
                                                  const ProfileTrustStore& trustStore,
                                                  const SignedProfilePack::CapabilitySet& appCapabilities,
                                                  const SignedProfilePack::CapabilitySet& helperCapabilities,
                                                  Date now) {
    VESK_TRY(ScopedDescriptor directory, openRoot(calls, root));
    VESK_TRY(std::optional<Bytes> content, readCatalogFile(calls, directory.get()));
    // No file is the state before the first save, so the result is available; an error here would
    // make the catalog unavailable and the first save impossible.
    if (!content) return SignedProfileCatalog();
    VESK_TRY(std::vector<Bytes> stored, decodeEnvelope(*content));

    std::vector<VerifiedSignedProfile> verified;
    verified.reserve(stored.size());
    for (const Bytes& bytes : stored) {
        // The result depends on `now`, the trust store and the capabilities, so an unchanged file
        // that loaded before can fail later. The detailed error is dropped: callers see only
        // verificationFailed.
        auto profile = SignedProfilePack::verify(bytes.span(), trustStore, appCapabilities, helperCapabilities, now);
        if (!profile) return fail(Error::verificationFailed);
        verified.push_back(std::move(profile).value());
    }
    auto catalog = SignedProfileCatalog::fromEntries(std::move(verified));
    if (!catalog) return fail(Error::catalogInvalid);
    return std::move(catalog).value();
}

// The file's text, refused when the next load could not read it back to
// these profiles' bytes.
Result<std::string, Error> encodeEnvelope(const SignedProfileCatalog& catalog) {
    StoredEnvelope envelope{std::string(envelopeSchema), envelopeSchemaVersion, {}};
    std::vector<Bytes> signedBytes;
    for (const VerifiedSignedProfile& profile : catalog.records()) {
        signedBytes.push_back(SignedProfilePack::canonicalData(profile.document));
        envelope.profiles.push_back(base64::encode(signedBytes.back().span()));
    }
    auto text = json::encode(envelope, json::storedForm);
    // The same limit applies to reading. Base64 turns 3 bytes into 4 characters, so 16777216 bytes
    // of text hold less than 12582912 signed bytes.
    if (!text || text->size() > maximumCatalogBytes) return fail(Error::writeFailed);
    // Catches what the size check cannot, such as a single profile too large for decodeEnvelope.
    // Signatures are not verified again here.
    auto stored = decodeEnvelope(Bytes::fromText(*text));
    if (!stored || *stored != signedBytes) return fail(Error::writeFailed);
    return std::move(text).value();
}

}  // namespace

Result<std::vector<Bytes>, Error> decodeEnvelope(const Bytes& content) {
    auto parsed = json::parse(content.asText());
    if (!parsed) return fail(Error::corruptEnvelope);
    const json::Object* object = parsed->asObject();
    if (object == nullptr) return fail(Error::corruptEnvelope);
    // Comparing the whole key set refuses missing and extra keys alike, and it guarantees that the
    // lookup of "profiles" below finds a value.
    std::set<std::string> keys;
    for (const auto& [key, value] : *object) keys.insert(key);
    if (keys != std::set<std::string>{"schema", "schema_version", "profiles"}) return fail(Error::corruptEnvelope);
    const json::Array* entries = parsed->find("profiles")->asArray();
    if (entries == nullptr) return fail(Error::corruptEnvelope);
    for (const json::Value& entry : *entries)
        if (entry.asString() == nullptr) return fail(Error::corruptEnvelope);

    // Entry types were checked above so that they count as corruptEnvelope; what still fails to
    // convert, such as a schema_version given as text, is reported as unsupportedEnvelope.
    auto envelope = json::fromValue<StoredEnvelope>(*parsed);
    if (!envelope) return fail(Error::unsupportedEnvelope);
    if (envelope->schema != envelopeSchema || envelope->schemaVersion != envelopeSchemaVersion)
        return fail(Error::unsupportedEnvelope);

    std::vector<Bytes> profiles;
    profiles.reserve(envelope->profiles.size());
    for (const std::string& text : envelope->profiles) {
        std::optional<Bytes> bytes = base64::decode(text);
        if (!bytes || bytes->size() > SignedProfilePack::maximumInputBytes) return fail(Error::corruptEnvelope);
        profiles.push_back(std::move(*bytes));
    }
    return profiles;
}

Result<void, Error> prepareRoot(const std::string& root, FileCalls& calls) {
    if (!createDirectoryIfMissing(calls, root)) return fail(Error::writeFailed);
    // Opened only for its checks, which also cover a directory that existed before; the descriptor
    // closes on return.
    VESK_TRY(ScopedDescriptor directory, openRoot(calls, root));
    return {};
}

SignedProfileCatalog load(const std::string& root, const ProfileTrustStore& trustStore,
                          const SignedProfilePack::CapabilitySet& appCapabilities,
                          const SignedProfilePack::CapabilitySet& helperCapabilities, Date now, FileCalls& calls) {
    auto catalog = loadAvailable(calls, root, trustStore, appCapabilities, helperCapabilities, now);
    if (!catalog) return SignedProfileCatalog::unavailable(catalog.error());
    return std::move(catalog).value();
}

Result<void, Error> save(const SignedProfileCatalog& catalog, const std::string& root, FileCalls& calls) {
    if (std::optional<Error> reason = catalog.unavailableReason()) return fail(*reason);
    VESK_TRY(ScopedDescriptor directory, openRoot(calls, root));
    VESK_TRY(std::string text, encodeEnvelope(catalog));

    // Leftovers of killed saves are recognised by this prefix, so changing it would strand the
    // ones already on disk.
    auto replaced = replaceOwnerOnlyFileLocked(calls, directory.get(), std::string(filename),
                                               ".signed-profile-catalog-v1-", byteSpan(text));
    if (!replaced) return fail(ownerOnlyStoreError<Error>(replaced.error()));
    return {};
}

}  // namespace vesk::SignedProfileCatalogStorage
