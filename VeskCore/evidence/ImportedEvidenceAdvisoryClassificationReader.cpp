/*
 * Turns the bytes or the file of a classification document into a classification, and writes a
 * classification's document as JSON. On the way in, a path goes through the file reader, the bytes
 * through the source decoder, and the raw tree through decodeTree, which checks the keys, then the
 * values, and last the hash over what it decoded. Each step returns at its first failure, so the
 * order of the checks decides which code a document with several faults gets. On the way out, the
 * Coder copies the document into a form whose time is already text and encodes that instead.
 */
#include "VeskCore/evidence/ImportedEvidenceAdvisoryClassificationReader.hpp"

#include <map>
#include <set>

#include "VeskCore/foundations/ExactKeys.hpp"
#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/policy/ProfilePackFileReader.hpp"
#include "VeskCore/policy/ProfilePackSourceDecoder.hpp"

namespace vesk {

ImportedEvidenceAdvisoryClassificationDocument::ImportedEvidenceAdvisoryClassificationDocument(
    const ImportedEvidenceAdvisoryClassification& c)
    : schema(schemaVersion),
      provenance(c.provenance),
      authority(c.authority),
      integrityIssues(c.integrityIssues),
      freshnessStatus(c.freshnessStatus),
      stopConditions(c.stopConditions),
      disposition(c.disposition),
      assessedAt(c.assessedAt),
      sourceAdapterHash(c.sourceAdapterHash),
      classificationHash(c.classificationHash) {}

namespace {

// The document as written: the time already in its canonical text.
struct DocumentForm {
    std::string schema;
    ImportedEvidenceAdvisoryProvenance provenance;
    ImportedEvidenceAdvisoryAuthority authority;
    std::vector<ImportedEvidenceAdvisoryIntegrityIssue> integrityIssues;
    ImportedEvidenceAdvisoryFreshnessStatus freshnessStatus;
    std::vector<ImportedEvidenceAdvisoryStopCondition> stopConditions;
    ImportedEvidenceAdvisoryDisposition disposition;
    std::string assessedAt;
    std::string sourceAdapterHash;
    std::string classificationHash;
};

// Binds each JSON key to its member for the encoder. The keys must stay the same set as
// expectedKeys below, because decodeTree refuses a document with one key more or one key less.
inline auto jsonFields(json::Tag<DocumentForm>) {
    using R = DocumentForm;
    using json::field;
    return json::fields(field("schema", &R::schema), field("provenance", &R::provenance),
                        field("authority", &R::authority), field("integrity_issues", &R::integrityIssues),
                        field("freshness_status", &R::freshnessStatus), field("stop_conditions", &R::stopConditions),
                        field("disposition", &R::disposition), field("assessed_at", &R::assessedAt),
                        field("source_adapter_hash", &R::sourceAdapterHash),
                        field("classification_hash", &R::classificationHash));
}

}  // namespace
}  // namespace vesk

vesk::Result<vesk::json::Value, vesk::json::EncodeError>
vesk::json::Coder<vesk::ImportedEvidenceAdvisoryClassificationDocument>::encode(
    const ImportedEvidenceAdvisoryClassificationDocument& d, const Form& form, const PathNode* path) {
    // The same text the stable hash covers, so a reader's round trip of the
    // written time ends where the hash does.
    if (!hasInternetDateTimeForm(d.assessedAt))
        return fail(detail::encodeError(path, "assessed_at has no internet date-time form"));
    // The values are matched by position, so their order must follow the members of DocumentForm.
    // Swapping two neighbours of the same type, such as the two hashes, would still compile and
    // write each under the other's key.
    const DocumentForm written{d.schema,          d.provenance,  d.authority,
                               d.integrityIssues, d.freshnessStatus, d.stopConditions,
                               d.disposition,     formatInternetDateTime(d.assessedAt), d.sourceAdapterHash,
                               d.classificationHash};
    // The copied struct holds no Date, so the date setting in the caller's form finds nothing to
    // act on.
    return Coder<DocumentForm>::encode(written, form, path);
}

namespace vesk {
namespace {

using E = ImportedEvidenceAdvisoryClassificationReaderError;
using Raw = ProfilePackRawValue;
using Table = std::map<std::string, const Raw*, std::less<>>;
// The error is a variant, so a helper can fail with a plain E code, and decodeTree can pass on the
// hash's encode error through the same type.
template <class T>
using Read = Result<T, ImportedEvidenceAdvisoryClassificationReadError>;

// Compared with the document's keys before any value is read. A new field needs an entry here, in
// jsonFields and in decodeTree, or the reader refuses what the writer produces.
const std::vector<std::string_view> expectedKeys{"schema",          "provenance",       "authority",
                                                 "integrity_issues", "freshness_status", "stop_conditions",
                                                 "disposition",     "assessed_at",      "source_adapter_hash",
                                                 "classification_hash"};

// Only two decoder errors keep a code of their own. Any other value, including one added later,
// becomes malformedDocument.
E mapSourceError(const ProfilePackSourceError& error) {
    if (error == ProfilePackSourceError::inputTooLarge) return E::inputTooLarge;
    if (error == ProfilePackSourceError::duplicateMappingKey) return E::duplicateField;
    return E::malformedDocument;
}

// The file reader fails either with a decoder error, which goes to the overload above, or with its
// own code, which the switch translates.
E mapSourceError(const ProfilePackFileReadError& error) {
    if (const auto* source = std::get_if<ProfilePackSourceError>(&error)) return mapSourceError(*source);
    switch (std::get<ProfilePackFileReaderError>(error)) {
        case ProfilePackFileReaderError::fileMissing: return E::fileMissing;
        case ProfilePackFileReaderError::fileSymlink: return E::fileSymlink;
        case ProfilePackFileReaderError::fileNotRegular: return E::fileNotRegular;
        case ProfilePackFileReaderError::unsupportedFormat: return E::unsupportedFormat;
        case ProfilePackFileReaderError::readFailed: return E::malformedDocument;
    }
    // The switch has no default label, so a compiler can warn about an enumerator that is not
    // listed. A value that matches no case still ends as malformedDocument.
    return E::malformedDocument;
}

// An absent key and a value that is not a string give the same code here. decodeTree has already
// reported absent keys as missingField, so for its calls the code means a wrong type.
Read<std::string> text(const Table& table, std::string_view key) {
    auto found = table.find(key);
    if (found == table.end()) return fail(E::invalidFieldType);
    const std::string* value = found->second->asString();
    if (value == nullptr) return fail(E::invalidFieldType);
    return *value;
}

// A fixed text, or a known raw value of an enumeration.
Read<void> exactText(const Table& table, std::string_view key, std::string_view expected, E code) {
    VESK_TRY(const std::string value, text(table, key));
    if (value != expected) return fail(code);
    return {};
}

// A value that is not a string fails in text with invalidFieldType; a string that names no case of
// the enumeration fails with the caller's code.
template <class Enum>
Read<Enum> enumValue(const Table& table, std::string_view key, E code) {
    VESK_TRY(const std::string value, text(table, key));
    const auto parsed = enumFromRaw<Enum>(value);
    if (!parsed) return fail(code);
    return *parsed;
}

// Keeps the elements in document order, since the classification hash depends on that order; the
// set serves only to find repeats. An empty array gives an empty list.
template <class Enum>
Read<std::vector<Enum>> enumArray(const Table& table, std::string_view key, E code) {
    auto found = table.find(key);
    if (found == table.end() || found->second->asSequence() == nullptr) return fail(E::invalidFieldType);
    std::vector<Enum> cases;
    std::set<Enum> seen;
    for (const Raw& element : *found->second->asSequence()) {
        const std::string* value = element.asString();
        // A wrong type inside the array takes the field's own code, unlike a wrong type for the
        // whole field: "integrity_issues": [1] gives invalidIntegrityIssue, while a plain string
        // there gives invalidFieldType.
        if (value == nullptr) return fail(code);
        const auto parsed = enumFromRaw<Enum>(*value);
        if (!parsed) return fail(code);
        if (!seen.insert(*parsed).second) return fail(E::duplicateArrayValue);
        cases.push_back(*parsed);
    }
    return cases;
}

// Only the canonical text survives: a parse without fraction, then the same
// text written back.
Read<Date> date(const Table& table, std::string_view key) {
    VESK_TRY(const std::string value, text(table, key));
    const auto parsed = parseInternetDateTime(value, InternetDateTimeOptions{.allowFraction = false, .allowOffset = true});
    // The comparison with the rewritten text does the real work. "2026-03-01T12:00:00+00:00" names
    // a valid instant, but is written back with "Z", so the texts differ and the date is refused.
    if (!parsed || !hasInternetDateTimeForm(*parsed) || formatInternetDateTime(*parsed) != value)
        return fail(E::invalidDate);
    return *parsed;
}

Read<std::string> hash(const Table& table, std::string_view key) {
    VESK_TRY(std::string value, text(table, key));
    if (!StableHash::isHexDigest(value)) return fail(E::invalidHash);
    return value;
}

Read<ImportedEvidenceAdvisoryClassification> decodeTree(const Raw& tree) {
    const Raw::Mapping* mapping = tree.asMapping();
    if (mapping == nullptr) return fail(E::invalidFieldType);
    // Holds pointers into the tree's own entries, so it may be used only while the tree lives. The
    // classification built from it owns its values.
    Table table;
    for (const auto& entry : *mapping)
        if (!table.emplace(entry.key, &entry.value).second) return fail(E::duplicateField);
    // The key set comes before any value, so an extra key is reported as unknownField even when
    // the schema is wrong too.
    if (const auto difference = keySetDifference(*mapping, expectedKeys))
        return fail(*difference == KeySetDifference::unknownKey ? E::unknownField : E::missingField);

    // These three fields have one permitted text each. They are compared but not stored in the
    // classification.
    VESK_TRY_VOID(exactText(table, "schema", ImportedEvidenceAdvisoryClassificationDocument::schemaVersion,
                            E::invalidSchema));
    VESK_TRY_VOID(exactText(table, "provenance", "imported_unattested", E::invalidProvenance));
    VESK_TRY_VOID(exactText(table, "authority", "advisory_only", E::invalidAuthority));
    ImportedEvidenceAdvisoryClassification c;
    VESK_TRY(c.integrityIssues,
             enumArray<ImportedEvidenceAdvisoryIntegrityIssue>(table, "integrity_issues", E::invalidIntegrityIssue));
    VESK_TRY(c.freshnessStatus, enumValue<ImportedEvidenceAdvisoryFreshnessStatus>(table, "freshness_status",
                                                                                   E::invalidFreshnessStatus));
    VESK_TRY(c.stopConditions,
             enumArray<ImportedEvidenceAdvisoryStopCondition>(table, "stop_conditions", E::invalidStopCondition));
    VESK_TRY(c.disposition,
             enumValue<ImportedEvidenceAdvisoryDisposition>(table, "disposition", E::invalidDisposition));
    VESK_TRY(c.assessedAt, date(table, "assessed_at"));
    VESK_TRY(c.sourceAdapterHash, hash(table, "source_adapter_hash"));
    VESK_TRY(const std::string written, hash(table, "classification_hash"));
    // Computed from the decoded values, not from the file's text, so spacing and key order do not
    // matter, but a changed disposition or a reordered list does.
    auto recomputed = c.recomputedClassificationHash();
    // A failure to encode the values is passed on as the variant's other alternative, without
    // being turned into a reader code.
    if (!recomputed) return fail(std::move(recomputed).error());
    if (*recomputed != written) return fail(E::classificationHashMismatch);
    // Set only after the comparison, so a returned classification carries a hash that matches its
    // content.
    c.classificationHash = written;
    return c;
}

}  // namespace

Result<ImportedEvidenceAdvisoryClassification, ImportedEvidenceAdvisoryClassificationReadError>
ImportedEvidenceAdvisoryClassificationReader::decode(std::string_view bytes) {
    auto tree = ProfilePackSourceDecoder::decode(bytes, ProfilePackSourceFormat::json);
    if (!tree) return fail(mapSourceError(tree.error()));
    return decodeTree(*tree);
}

Result<ImportedEvidenceAdvisoryClassification, ImportedEvidenceAdvisoryClassificationReadError>
ImportedEvidenceAdvisoryClassificationReader::read(const std::string& path, FileCalls& calls) {
    auto file = ProfilePackFileReader::read(path, calls);
    if (!file) return fail(mapSourceError(file.error()));
    // The file reader also accepts a format other than JSON, so a readable file can still be
    // refused at this point.
    if (file->format != ProfilePackSourceFormat::json) return fail(E::unsupportedFormat);
    return decode(file->data.asText());
}

}  // namespace vesk
