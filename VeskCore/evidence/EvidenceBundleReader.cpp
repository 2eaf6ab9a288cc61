/*
 * Turns a directory into a verified bundle in stages whose order decides which error a caller
 * sees. The directory is opened and its names compared with the expected set, then the expected
 * files are read into memory through that one directory descriptor, then the manifest is decoded
 * and validated, and last the captured files are hashed. Decoding and hashing use the bytes
 * already held, so a later change on disk cannot alter the outcome. The helpers that can fail
 * return a Result with the reader's full error variant, and VESK_TRY leaves at the first failure.
 */
#include "VeskCore/evidence/EvidenceBundleReader.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unicode/uchar.h>

#include "VeskCore/foundations/BoundedFileReader.hpp"
#include "VeskCore/foundations/ExactKeys.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/UnicodeText.hpp"

namespace vesk {
namespace {

using E = EvidenceBundleReaderError;
using Raw = ProfilePackRawValue;
using Table = std::map<std::string, const Raw*, std::less<>>;

template <class T>
using Read = Result<T, EvidenceBundleReadError>;

// O_NOFOLLOW covers just the last component of the path, so a link higher up is still followed.
Read<ScopedDescriptor> openDirectory(const std::string& path, FileCalls& calls) {
    const int descriptor = calls.open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        if (error == ENOENT) return fail(E::directoryMissing);
        if (error == ELOOP) return fail(E::directorySymlink);
        // Linux answers ENOTDIR, not ELOOP, for a final link opened with O_DIRECTORY and
        // O_NOFOLLOW, so lstat has to tell a link from a plain file. For a path such as
        // plain/bundle, where plain is a file, lstat fails as well and the answer is
        // directoryNotDirectory.
        if (error == ENOTDIR) {
            struct stat status {};
            if (calls.lstat(path, status) == 0 && S_ISLNK(status.st_mode)) return fail(E::directorySymlink);
            return fail(E::directoryNotDirectory);
        }
        return fail(E::directoryReadFailed);
    }
    ScopedDescriptor directory(calls, descriptor);
    struct stat status {};
    if (calls.fstat(descriptor, status) != 0 || !S_ISDIR(status.st_mode)) return fail(E::directoryNotDirectory);
    return directory;
}

// The caller tests this set for equality with the expected names, so a listing that carried "." or
// ".." would make it refuse a good bundle.
Read<std::set<std::string>> directoryEntryNames(int directory, FileCalls& calls) {
    std::vector<std::string> names;
    if (calls.listDirectory(directory, names) != 0) return fail(E::directoryReadFailed);
    return std::set<std::string>(names.begin(), names.end());
}

// Opens the name relative to the directory descriptor, so replacing the directory's path meanwhile
// does not redirect the read. Adds the size to the caller's running total, which must start at
// zero for a bundle.
Read<Bytes> readRegularFile(const std::string& name, int directory, std::size_t& aggregateBytes, FileCalls& calls) {
    using Kind = BoundedFileReader::Error::Kind;
    auto file = BoundedFileReader::open(directory, name);
    if (!file) {
        const auto& error = file.error();
        if (error.kind != Kind::openFailed) return fail(E::fileNotRegular);
        if (error.systemError == ENOENT) return fail(E::fileMissing);
        if (error.systemError == ELOOP) return fail(E::fileSymlink);
        return fail(E::fileReadFailed);
    }
    auto bytes = BoundedFileReader::readAll(*file, EvidenceBundleReader::maximumFileBytes);
    if (!bytes) return fail(bytes.error().kind == Kind::tooLarge ? E::fileTooLarge : E::fileReadFailed);
    // Compares the status after reading with the one kept from opening. The next check adds the
    // byte count: a file of 100 bytes at opening that yielded 90 is refused even when both
    // statuses agree.
    struct stat after {};
    if (calls.fstat(file->descriptor(), after) != 0) return fail(E::fileReadFailed);
    if (!BoundedFileReader::unchangedSince(file->status(), after)) return fail(E::fileChangedDuringRead);
    if (bytes->size() != static_cast<std::size_t>(file->status().st_size)) return fail(E::fileChangedDuringRead);
    aggregateBytes += bytes->size();
    if (aggregateBytes > EvidenceBundleReader::maximumAggregateBytes) return fail(E::aggregateTooLarge);
    return std::move(bytes).value();
}

// Indexes an object by key after checking that its keys are exactly the given ones. The table
// holds pointers into value, so the decoded document must outlive it.
Read<Table> exactMapping(const Raw& value, std::initializer_list<std::string_view> keys) {
    const Raw::Mapping* mapping = value.asMapping();
    if (mapping == nullptr) return fail(E::invalidFieldType);
    Table table;
    for (const auto& entry : *mapping)
        if (!table.emplace(entry.key, &entry.value).second) return fail(E::duplicateField);
    if (const auto difference = keySetDifference(table, keys))
        return fail(*difference == KeySetDifference::unknownKey ? E::unknownField : E::missingField);
    return table;
}

// Null means the key is absent, which cannot happen for a key that exactMapping has just required.
const Raw* member(const Table& table, std::string_view key) {
    auto found = table.find(key);
    return found == table.end() ? nullptr : found->second;
}

Read<std::string> string(const Table& table, std::string_view key) {
    const Raw* value = member(table, key);
    if (value == nullptr) return fail(E::missingField);
    const std::string* text = value->asString();
    if (text == nullptr) return fail(E::invalidFieldType);
    return *text;
}

Read<bool> boolean(const Table& table, std::string_view key) {
    const Raw* value = member(table, key);
    if (value == nullptr) return fail(E::missingField);
    const bool* flag = value->asBoolean();
    if (flag == nullptr) return fail(E::invalidFieldType);
    return *flag;
}

Read<Date> date(const Table& table, std::string_view key) {
    VESK_TRY(std::string text, string(table, key));
    // RFC 3339 with "Z" or a numeric offset, with or without a fraction.
    auto parsed = parseInternetDateTime(text, InternetDateTimeOptions{.allowFraction = true, .allowOffset = true});
    if (!parsed) return fail(E::invalidDate);
    return *parsed;
}

// The limit counts UTF-8 bytes, not characters: 128 two-byte letters fill it, and one more byte is
// refused.
bool isValidObservedStateAnchor(std::string_view anchor) {
    if (anchor.empty() || anchor.size() > EvidenceBundleReader::maximumObservedStateAnchorBytes) return false;
    for (std::size_t position = 0; position < anchor.size();) {
        // nextCodePoint advances position past the scalar it returns, which is why the loop has no
        // step. Decoding scalars matters because a character such as U+200B takes three bytes,
        // none of which shows its category alone.
        const char32_t scalar = unicode::nextCodePoint(anchor, position);
        const auto category = u_charType(static_cast<UChar32>(scalar));
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR) return false;
    }
    return true;
}

// Applies the anchor rules as well as reading strings, so it suits the two anchor lists alone.
// Types are checked across the whole list first, then the count, then the text of each anchor,
// then repeats: 129 entries with a number among them give invalidFieldType, not
// invalidObservedStateAnchor.
Read<std::vector<std::string>> stringArray(const Table& table, std::string_view key) {
    const Raw* value = member(table, key);
    if (value == nullptr) return fail(E::missingField);
    const Raw::Sequence* sequence = value->asSequence();
    if (sequence == nullptr) return fail(E::invalidFieldType);
    std::vector<std::string> anchors;
    for (const Raw& element : *sequence) {
        const std::string* text = element.asString();
        if (text == nullptr) return fail(E::invalidFieldType);
        anchors.push_back(*text);
    }
    if (anchors.size() > EvidenceBundleReader::maximumObservedStateAnchorCount)
        return fail(E::invalidObservedStateAnchor);
    for (const auto& anchor : anchors)
        if (!isValidObservedStateAnchor(anchor)) return fail(E::invalidObservedStateAnchor);
    // The views point into anchors, which stays unchanged while the set is in use. Comparison is
    // by bytes; {"a", "a"} leaves one distinct entry out of two and is refused.
    const std::set<std::string_view> distinct(anchors.begin(), anchors.end());
    if (distinct.size() != anchors.size()) return fail(E::duplicateObservedStateAnchor);
    return anchors;
}

// All fifteen keys are required here, unlike the record's own decoding,
// which lets older evidence omit three of them.
Read<ObservedStateVector> decodeObservedState(const Raw& value) {
    VESK_TRY(const Table table,
             exactMapping(value, {"targetAdjacentInterfaceActive", "helperLeaseExpired", "bridge100Present",
                                  "internetSharingRunning", "natEnabled", "sharingDevicesEmpty",
                                  "routeToOldClientUsesDownstream", "oldPFStatePresent", "oldPFStateCountersMoving",
                                  "staleVESKTablesPresent", "appleBridgeRulesResident", "recursiveAnchorProofComplete",
                                  "veskTableReferencedByLoadedRules", "unattributedAnchors",
                                  "accountedExternalAnchors"}));
    ObservedStateVector state;
    // Pairs a key with the member it fills. A new flag needs an entry both here and in the key
    // list above: listed above alone, it would be demanded and then ignored.
    const std::pair<std::string_view, bool ObservedStateVector::*> flags[] = {
        {"targetAdjacentInterfaceActive", &ObservedStateVector::targetAdjacentInterfaceActive},
        {"helperLeaseExpired", &ObservedStateVector::helperLeaseExpired},
        {"bridge100Present", &ObservedStateVector::bridge100Present},
        {"internetSharingRunning", &ObservedStateVector::internetSharingRunning},
        {"natEnabled", &ObservedStateVector::natEnabled},
        {"sharingDevicesEmpty", &ObservedStateVector::sharingDevicesEmpty},
        {"routeToOldClientUsesDownstream", &ObservedStateVector::routeToOldClientUsesDownstream},
        {"oldPFStatePresent", &ObservedStateVector::oldPFStatePresent},
        {"oldPFStateCountersMoving", &ObservedStateVector::oldPFStateCountersMoving},
        {"staleVESKTablesPresent", &ObservedStateVector::staleVESKTablesPresent},
        {"appleBridgeRulesResident", &ObservedStateVector::appleBridgeRulesResident},
        {"recursiveAnchorProofComplete", &ObservedStateVector::recursiveAnchorProofComplete},
        {"veskTableReferencedByLoadedRules", &ObservedStateVector::veskTableReferencedByLoadedRules},
    };
    for (const auto& [key, flag] : flags) {
        VESK_TRY(state.*flag, boolean(table, key));
    }
    VESK_TRY(state.unattributedAnchors, stringArray(table, "unattributedAnchors"));
    VESK_TRY(state.accountedExternalAnchors, stringArray(table, "accountedExternalAnchors"));
    return state;
}

Read<EvidenceBundleArtifact> decodeArtifact(const Raw& value) {
    VESK_TRY(const Table table, exactMapping(value, {"field", "relative_filename", "sha256"}));
    VESK_TRY(const std::string fieldText, string(table, "field"));
    const auto field = enumFromRaw<ObservedStateEvidenceField>(fieldText);
    if (!field) return fail(E::invalidEvidenceField);
    VESK_TRY(std::string name, string(table, "relative_filename"));
    VESK_TRY(std::string sha256, string(table, "sha256"));
    // make checks the name against the field and the form of the hash, and its own code is passed
    // on unchanged. Whether the hash fits the file is settled later, in validateArtifactHashes.
    auto artifact = EvidenceBundleArtifact::make(*field, std::move(name), std::move(sha256));
    if (!artifact) return fail(artifact.error());
    return std::move(artifact).value();
}

Read<EvidenceBundleSecondPassCommand> decodeSecondPassCommand(const Raw& value) {
    VESK_TRY(const Table table, exactMapping(value, {"command_id", "relative_filename", "sha256"}));
    VESK_TRY(std::string id, string(table, "command_id"));
    VESK_TRY(std::string name, string(table, "relative_filename"));
    VESK_TRY(std::string sha256, string(table, "sha256"));
    // An identifier outside the expected five, such as arp-table, gets through here and is refused
    // by the manifest's validation, which sees the whole list.
    auto command = EvidenceBundleSecondPassCommand::make(std::move(id), std::move(name), std::move(sha256));
    if (!command) return fail(command.error());
    return std::move(command).value();
}

// Decodes elements in order and stops at the first bad one. An empty sequence gives an empty
// vector, since the required entries are left to validate.
template <class T, class Decode>
Read<std::vector<T>> list(const Table& table, std::string_view key, Decode decodeElement) {
    const Raw* value = member(table, key);
    if (value == nullptr) return fail(E::missingField);
    const Raw::Sequence* sequence = value->asSequence();
    if (sequence == nullptr) return fail(E::invalidFieldType);
    std::vector<T> out;
    for (const Raw& element : *sequence) {
        VESK_TRY(T decoded, decodeElement(element));
        out.push_back(std::move(decoded));
    }
    return out;
}

// Hashes the bytes held in contents. A name with no entry there counts as a mismatch, and the
// comparison is exact text, which works because make admits lowercase digits alone.
Read<void> validateArtifactHashes(const EvidenceBundleManifest& manifest, const std::map<std::string, Bytes>& contents) {
    auto matches = [&](const std::string& name, const std::string& sha256) {
        auto found = contents.find(name);
        return found != contents.end() && StableHash::sha256Hex(found->second.span()) == sha256;
    };
    for (const auto& artifact : manifest.artifacts)
        if (!matches(artifact.relativeFilename, artifact.sha256)) return fail(E::artifactHashMismatch);
    for (const auto& command : manifest.secondPassCommands)
        if (!matches(command.relativeFilename, command.sha256)) return fail(E::artifactHashMismatch);
    return {};
}

}  // namespace

Result<EvidenceBundleManifest, EvidenceBundleReadError> EvidenceBundleReader::decodeManifest(
    std::string_view bytes, Date now, std::string_view expectedCollectorContractHash) {
    // root owns the values that table points to, so it has to live until the last field is read.
    auto root = ProfilePackSourceDecoder::decode(bytes, ProfilePackSourceFormat::json);
    if (!root) return fail(root.error());
    VESK_TRY(const Table table,
             exactMapping(*root, {"schema", "provenance", "read_only", "live_mutation_authorized",
                                  "collector_contract_hash", "collection_started_at", "first_pass_completed_at",
                                  "second_pass_started_at", "collection_ended_at", "artifacts",
                                  "second_pass_commands", "observed_state", "observed_state_hash"}));
    EvidenceBundleManifest manifest;
    // The lists and the observed state are decoded before the single fields, so a bad artifact
    // hash is reported even when the schema is wrong as well.
    VESK_TRY(manifest.artifacts, list<EvidenceBundleArtifact>(table, "artifacts", decodeArtifact));
    VESK_TRY(manifest.secondPassCommands,
             list<EvidenceBundleSecondPassCommand>(table, "second_pass_commands", decodeSecondPassCommand));
    // The dereference relies on exactMapping having required observed_state above.
    VESK_TRY(manifest.observedState, decodeObservedState(*member(table, "observed_state")));
    VESK_TRY(const std::string provenance, string(table, "provenance"));
    const auto parsedProvenance = enumFromRaw<EvidenceBundleProvenance>(provenance);
    if (!parsedProvenance) return fail(E::invalidProvenance);
    manifest.provenance = *parsedProvenance;
    VESK_TRY(manifest.schema, string(table, "schema"));
    VESK_TRY(manifest.readOnly, boolean(table, "read_only"));
    VESK_TRY(manifest.liveMutationAuthorized, boolean(table, "live_mutation_authorized"));
    VESK_TRY(manifest.collectorContractHash, string(table, "collector_contract_hash"));
    VESK_TRY(manifest.collectionStartedAt, date(table, "collection_started_at"));
    VESK_TRY(manifest.firstPassCompletedAt, date(table, "first_pass_completed_at"));
    VESK_TRY(manifest.secondPassStartedAt, date(table, "second_pass_started_at"));
    VESK_TRY(manifest.collectionEndedAt, date(table, "collection_ended_at"));
    VESK_TRY(manifest.observedStateHash, string(table, "observed_state_hash"));

    // Decoding settled shape and types; the times, the hash of the state and the completeness of
    // the lists are judged here. An error of another type than a manifest rule becomes
    // invalidManifest.
    auto validated = manifest.validate(now, expectedCollectorContractHash);
    if (!validated) {
        if (const auto* rule = std::get_if<EvidenceBundleManifestError>(&validated.error())) return fail(*rule);
        return fail(E::invalidManifest);
    }
    return manifest;
}

Result<VerifiedImportedEvidenceBundle, EvidenceBundleReadError> EvidenceBundleReader::read(const std::string& path,
                                                                                         Date now, FileCalls& calls) {
    auto contract = ReadOnlyObservedStateCollector::makeContract(ReadOnlyObservedStateCollector::commandPlan());
    if (!contract)
        return fail(std::visit([](auto&& error) { return EvidenceBundleReadError(error); }, contract.error()));

    // The manifest, 14 artifacts and 5 second-pass files make 20 names. A name used twice in the
    // tables would shrink the set, and the size check below would then refuse every bundle.
    std::set<std::string> expectedNames{std::string(manifestFilename)};
    for (const auto& [field, name] : EvidenceBundleArtifact::expectedRelativeFilenames()) expectedNames.insert(name);
    for (const auto& [id, name] : EvidenceBundleSecondPassCommand::expectedRelativeFilenames())
        expectedNames.insert(name);

    VESK_TRY(const ScopedDescriptor directory, openDirectory(path, calls));
    VESK_TRY(const std::set<std::string> listed, directoryEntryNames(directory.get(), calls));
    if (expectedNames.size() != expectedFileCount || listed.size() != expectedFileCount || listed != expectedNames)
        return fail(E::unexpectedPath);

    // A std::set iterates in byte order, which for these ASCII names is the
    // order of their Unicode scalars: the first bad file by name decides.
    std::map<std::string, Bytes> contents;
    std::size_t aggregateBytes = 0;
    // Everything is read before the manifest is parsed, so a file failure wins over a manifest
    // error. A file removed after the listing surfaces here as fileMissing, and one swapped for a
    // link as fileSymlink.
    for (const std::string& name : expectedNames) {
        VESK_TRY(Bytes bytes, readRegularFile(name, directory.get(), aggregateBytes, calls));
        contents.emplace(name, std::move(bytes));
    }
    auto manifestBytes = contents.find(std::string(manifestFilename));
    if (manifestBytes == contents.end()) return fail(E::fileMissing);
    VESK_TRY(EvidenceBundleManifest manifest,
             decodeManifest(manifestBytes->second.asText(), now, contract->contractHash));
    VESK_TRY_VOID(validateArtifactHashes(manifest, contents));
    return VerifiedImportedEvidenceBundle(std::move(manifest));
}

}  // namespace vesk
