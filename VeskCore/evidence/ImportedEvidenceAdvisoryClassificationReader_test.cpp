/*
 * Tests the document reader and writer against real files in temporary directories. A sample
 * classification is made by running a fixture bundle through the bundle reader, the adapter and
 * the classifier, with one edit after sealing. The tests write it out, read it back and compare,
 * or first damage its JSON object or its file and expect one exact code. The damaged documents
 * mostly break one rule each, so the code shows which check refused them.
 */
#include "VeskCore/evidence/ImportedEvidenceAdvisoryClassificationReader.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "VeskCore/evidence/testing/EvidenceBundleFixture.hpp"
#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"

namespace vesk {
namespace {

using testing::EvidenceBundleFixture;
using testing::TemporaryDirectory;
using E = ImportedEvidenceAdvisoryClassificationReaderError;
using Reader = ImportedEvidenceAdvisoryClassificationReader;
using Document = ImportedEvidenceAdvisoryClassificationDocument;

// The classification of a clean bundle whose advisory was edited after
// sealing (a malformed observed-state hash), so that both lists hold entries.
ImportedEvidenceAdvisoryClassification sampleClassification(Date assessedAt = EvidenceBundleFixture::defaultNow) {
    // Every call builds its own bundle and directory, and the bundle is read before the directory
    // goes out of scope.
    EvidenceBundleFixture fixture;
    TemporaryDirectory directory;
    fixture.writeTo(directory.path());
    auto advisory = ImportedEvidenceAdvisoryAdapter::assess(*EvidenceBundleReader::read(directory.path(), fixture.now()))
                        .value();
    // One edit causes two issues: the text is not a hex digest, and the advisory's adapter hash no
    // longer matches its content because it is not sealed again.
    advisory.observedStateHash = "edited";
    return ImportedEvidenceAdvisoryClassifier::classify(advisory, assessedAt).value();
}

// Gives the document as an editable list of members. The object is copied in the return statement,
// while the temporary value that holds it still exists.
json::Object documentObject(const ImportedEvidenceAdvisoryClassification& c) {
    return *json::toValue(Document(c), json::stableForm).value().asObject();
}

std::string text(const json::Object& object) { return json::write(json::Value(object), json::WriteOptions{false, false}); }

// Replaces the value of a key that is present; an absent key leaves the object unchanged, so a
// case that needs an extra key appends it instead.
void setMember(json::Object& object, std::string_view key, json::Value value) {
    for (auto& [k, v] : object)
        if (k == key) v = std::move(value);
}

TEST(ImportedEvidenceAdvisoryClassificationReader, DocumentRoundTrips) {
    TemporaryDirectory directory;
    const auto classification = sampleClassification();
    // Makes sure that the round trip covers a list with more than one entry.
    ASSERT_EQ(classification.integrityIssues.size(), 2u);
    // Written with the wire form's date setting, keys in declaration order;
    // the time is still the canonical text.
    const std::string written = json::encode(Document(classification), json::standardForm).value();
    EXPECT_NE(written.find("\"assessed_at\":\"2026-03-01T12:00:00Z\""), std::string::npos);
    EXPECT_EQ(Reader::read(directory.write("declared.json", written)).value(), classification);
    // The reader finds values by key and not by position, so the document in the stable form has
    // to give the same classification.
    const std::string sorted = json::encode(Document(classification), json::stableForm).value();
    EXPECT_EQ(Reader::read(directory.write("sorted.json", sorted)).value(), classification);

    // A fraction of a second is not written; the read classification names the
    // written second and still matches its hash.
    auto fractional = sampleClassification(Date{EvidenceBundleFixture::defaultNow.secondsSinceReference + 0.5});
    // The half second is missing from the text and does not enter the hash either, so the hash
    // recomputed from the whole second still matches. The two classifications differ in their
    // time, which is why single members are compared.
    auto read = Reader::read(directory.write("fraction.json", json::encode(Document(fractional)).value()));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->assessedAt, EvidenceBundleFixture::defaultNow);
    EXPECT_EQ(read->classificationHash, fractional.classificationHash);
}

TEST(ImportedEvidenceAdvisoryClassificationReader, RefusesNonCanonicalDocuments) {
    struct Case {
        const char* name;
        // Takes the object by value, so a case edits its own copy and the next one starts from the
        // valid document again.
        std::function<std::string(json::Object)> make;
        E expected;
    };
    // The value edits leave the old classification hash in place. That does not disturb the
    // earlier cases, since the reader stops at the bad value before it compares hashes; only the
    // last two cases get that far.
    const Case cases[] = {
        {"not JSON", [](auto) { return std::string("schema: x"); }, E::malformedDocument},
        {"repeated key", [](auto o) { return "{\"disposition\":\"x\"," + text(o).substr(1); }, E::duplicateField},
        {"top-level array", [](auto) { return std::string("[]"); }, E::invalidFieldType},
        {"bare string", [](auto) { return std::string("\"x\""); }, E::invalidFieldType},
        {"eleventh key beats a wrong schema", [](auto o) {
             // Breaks two rules at once to fix their order: if values were read before the key set
             // was checked, the result would be invalidSchema.
             setMember(o, "schema", "x");
             o.emplace_back("zz", "y");
             return text(o);
         }, E::unknownField},
        {"no disposition", [](auto o) {
             std::erase_if(o, [](auto& m) { return m.first == "disposition"; });
             return text(o);
         }, E::missingField},
        {"schema a number", [](auto o) { setMember(o, "schema", std::int64_t{1}); return text(o); }, E::invalidFieldType},
        {"schema v2", [](auto o) {
             setMember(o, "schema", "vesk.imported-evidence.advisory-classification.v2");
             return text(o);
         }, E::invalidSchema},
        {"provenance", [](auto o) { setMember(o, "provenance", "attested"); return text(o); }, E::invalidProvenance},
        {"authority", [](auto o) { setMember(o, "authority", "live"); return text(o); }, E::invalidAuthority},
        {"issues a string", [](auto o) { setMember(o, "integrity_issues", "malformed_hashes"); return text(o); },
         E::invalidFieldType},
        {"issue a number", [](auto o) { setMember(o, "integrity_issues", json::Array{std::int64_t{1}}); return text(o); },
         E::invalidIntegrityIssue},
        {"issue unknown", [](auto o) { setMember(o, "integrity_issues", json::Array{"Malformed_hashes"}); return text(o); },
         E::invalidIntegrityIssue},
        {"issue repeated", [](auto o) {
             // Both entries are known values, so only the rule against repeats can refuse this
             // list.
             setMember(o, "integrity_issues", json::Array{"malformed_hashes", "malformed_hashes"});
             return text(o);
         }, E::duplicateArrayValue},
        {"freshness", [](auto o) { setMember(o, "freshness_status", "old"); return text(o); }, E::invalidFreshnessStatus},
        {"stop condition", [](auto o) { setMember(o, "stop_conditions", json::Array{"halt"}); return text(o); },
         E::invalidStopCondition},
        {"disposition", [](auto o) { setMember(o, "disposition", "maybe"); return text(o); }, E::invalidDisposition},
        {"time with +00:00", [](auto o) { setMember(o, "assessed_at", "2026-03-01T12:00:00+00:00"); return text(o); },
         E::invalidDate},
        {"time with a fraction", [](auto o) { setMember(o, "assessed_at", "2026-03-01T12:00:00.000Z"); return text(o); },
         E::invalidDate},
        {"time without a zone", [](auto o) { setMember(o, "assessed_at", "2026-03-01T12:00:00"); return text(o); },
         E::invalidDate},
        {"uppercase classification hash", [](auto o) {
             // The length is right for a digest, so the refusal comes from the upper case letters
             // alone.
             setMember(o, "classification_hash", std::string(64, 'A'));
             return text(o);
         }, E::invalidHash},
        {"short adapter hash", [](auto o) { setMember(o, "source_adapter_hash", "abc"); return text(o); },
         E::invalidHash},
        {"disposition changed without resealing", [](auto o) {
             // This is a known disposition, so it passes the enumeration check and is caught only
             // by the hash.
             setMember(o, "disposition", "non_live_no_reported_residuals");
             return text(o);
         }, E::classificationHashMismatch},
        {"lists reordered after sealing", [](auto o) {
             // The sample lists these two issues the other way round. Both stay known and
             // unrepeated, so only the hash, which depends on their order, can tell.
             setMember(o, "integrity_issues", json::Array{"adapter_hash_mismatch", "malformed_hashes"});
             return text(o);
         }, E::classificationHashMismatch},
    };
    TemporaryDirectory directory;
    const json::Object valid = documentObject(sampleClassification());
    for (const Case& c : cases) {
        auto result = Reader::read(directory.write("document.json", c.make(valid)));
        // Has to stop the test here, because the next line takes the error of a result that must
        // have failed.
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error(), ImportedEvidenceAdvisoryClassificationReadError(c.expected)) << c.name;
    }
}

TEST(ImportedEvidenceAdvisoryClassificationReader, RefusesBadFilesWithoutBlocking) {
    namespace fs = std::filesystem;
    TemporaryDirectory directory;
    const std::string valid = text(documentObject(sampleClassification()));
    directory.write("valid.json", valid);
    directory.write("valid.yaml", valid);
    // The link points to a valid document, so the refusal is about the link and not about the
    // content.
    fs::create_symlink(directory.file("valid.json"), directory.file("link.json"));
    fs::create_directory(directory.file("folder.json"));
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
    // that opened it in the plain way would hang.
    ASSERT_EQ(::mkfifo(directory.file("pipe.json").c_str(), 0600), 0);
    // Spaces after the JSON value are allowed, so padding changes only the size. A file of exactly
    // 262144 bytes must be read, and one byte more must be refused.
    directory.write("limit.json", valid + std::string(262144 - valid.size(), ' '));
    directory.write("over.json", valid + std::string(262145 - valid.size(), ' '));
    // The absent.txt case shows that the extension is judged before the file's existence: it gives
    // unsupportedFormat and not fileMissing.
    const std::pair<std::string, E> cases[] = {
        {"absent.json", E::fileMissing},     {"link.json", E::fileSymlink},     {"folder.json", E::fileNotRegular},
        {"pipe.json", E::fileNotRegular},    {"valid.yaml", E::unsupportedFormat}, {"absent.txt", E::unsupportedFormat},
        {"over.json", E::inputTooLarge},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Reader::read(directory.file(name)).error(), ImportedEvidenceAdvisoryClassificationReadError(expected))
            << name;
    auto limit = Reader::read(directory.file("limit.json"));
    EXPECT_TRUE(limit.ok()) << (limit.ok() ? "" : std::string(rawValue(std::get<E>(limit.error()))));
    // The expected fileMissing also shows that an upper case extension passes the format check.
    EXPECT_TRUE(Reader::read(directory.file("VALID.JSON")).error() ==
                ImportedEvidenceAdvisoryClassificationReadError(E::fileMissing));
}

TEST(ImportedEvidenceAdvisoryClassificationReader, AFifoSwappedInAfterTheFirstLookDoesNotBlock) {
    TemporaryDirectory directory;
    const std::string path = directory.write("document.json", text(documentObject(sampleClassification())));
    testing::FaultInjectingFileCalls calls;
    // The swap runs after the reader's lstat has seen a regular file, so the refusal has to come
    // from a later check, and the open in between must not wait for a writer.
    calls.afterCall(FileCall::lstat, [&] {
        // mkfifo fails when the path already exists, so the document is removed first.
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    });
    EXPECT_EQ(Reader::read(path, calls).error(), ImportedEvidenceAdvisoryClassificationReadError(E::fileNotRegular));
}

TEST(ImportedEvidenceAdvisoryClassificationReader, TheCheckedInSampleReads) {
    const char* source = std::getenv("VESK_SOURCE_DIR");
    // Checked before the string is built, since building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(source, nullptr);
    auto read = Reader::read(std::string(source) + "/tools/vesk-core/samples/advisory-classification.json");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->disposition, ImportedEvidenceAdvisoryDisposition::nonLiveNoReportedResiduals);
}

}  // namespace
}  // namespace vesk
