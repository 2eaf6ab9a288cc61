/*
 * Tests the preview builder directly and the command through files in a temporary directory.
 * Classifications come from one helper that seals them, and tests of refusal edit the sealed copy
 * so that content and hash disagree. Command tests write such a classification as a document, run
 * execute on its path and compare the result, often down to the full rendered text.
 */
#include "VeskCore/evidence/ImportedEvidenceDecisionPreview.hpp"

#include <gtest/gtest.h>

#include "VeskCore/evidence/ImportedEvidenceAdvisoryClassificationReader.hpp"
#include "VeskCore/evidence/ImportedEvidenceDecisionPreviewCommand.hpp"
#include "VeskCore/evidence/testing/EvidenceBundleFixture.hpp"

namespace vesk {
namespace {

using testing::EvidenceBundleFixture;
using testing::TemporaryDirectory;
using Disposition = ImportedEvidenceAdvisoryDisposition;
using Category = ImportedEvidenceDecisionPreviewCategory;
using Command = ImportedEvidenceDecisionPreviewCommand;
namespace Guidance = ImportedEvidenceDecisionPreviewGuidance;

// A sealed classification with the given disposition and lists.
ImportedEvidenceAdvisoryClassification sealed(Disposition disposition,
                                              std::vector<ImportedEvidenceAdvisoryIntegrityIssue> issues = {},
                                              std::vector<ImportedEvidenceAdvisoryStopCondition> stops = {}) {
    ImportedEvidenceAdvisoryClassification c;
    c.integrityIssues = std::move(issues);
    c.stopConditions = std::move(stops);
    c.disposition = disposition;
    c.assessedAt = EvidenceBundleFixture::defaultNow;
    c.sourceAdapterHash = std::string(64, 'c');
    // The hash is taken after the other fields are set. A test that changes a field later
    // therefore gets a classification whose seal no longer fits.
    c.classificationHash = c.recomputedClassificationHash().value();
    return c;
}

TEST(ImportedEvidenceDecisionPreview, GuidanceTextsAreExact) {
    // size() counts bytes, and a Cyrillic letter takes two in UTF-8. This text has 113 letters, 16
    // spaces and 2 full stops: 226 + 16 + 2 = 244. Rewording a guidance text usually means
    // updating its number here.
    EXPECT_EQ(Guidance::noReportedResiduals.size(), 244u);
    EXPECT_EQ(Guidance::reviewReportedResiduals.size(), 243u);
    EXPECT_EQ(Guidance::advisoryUnavailable.size(), 304u);
}

// Each row pairs a disposition with the category and guidance it must produce. A new disposition
// needs a row here as well as a case in makePreview.
TEST(ImportedEvidenceDecisionPreview, CategoryAndGuidanceFollowTheDisposition) {
    const std::tuple<Disposition, Category, std::string_view> cases[] = {
        {Disposition::nonLiveNoReportedResiduals, Category::informationalOnly, Guidance::noReportedResiduals},
        {Disposition::advisoryResidualReviewRequired, Category::reviewReportedResiduals,
         Guidance::reviewReportedResiduals},
        {Disposition::advisoryUnavailable, Category::advisoryUnavailable, Guidance::advisoryUnavailable},
    };
    for (const auto& [disposition, category, guidance] : cases) {
        const auto classification = sealed(disposition);
        const auto preview = ImportedEvidenceDecisionPreviewBuilder::makePreview(classification).value();
        EXPECT_EQ(preview.category, category);
        EXPECT_EQ(preview.operatorGuidance, guidance);
        EXPECT_EQ(preview.schema, "vesk.imported-evidence.decision-preview.v1");
        EXPECT_EQ(preview.sourceClassificationHash, classification.classificationHash);
        EXPECT_EQ(preview.sourceAdapterHash, classification.sourceAdapterHash);
        EXPECT_EQ(preview.recomputedPreviewHash().value(), preview.previewHash);
        // Building twice from the same input must give equal records, previewHash included. This
        // holds because the builder copies assessedAt from the classification and reads no clock.
        EXPECT_EQ(ImportedEvidenceDecisionPreviewBuilder::makePreview(classification).value(), preview);
        auto edited = preview;
        // One added full stop must change the hash, which shows that the guidance text is part of
        // the sealed content.
        edited.operatorGuidance += ".";
        EXPECT_NE(edited.recomputedPreviewHash().value(), preview.previewHash);
    }
}

// Covers both ways a seal can break: content changed under the old hash, and a hash changed over
// the same content.
TEST(ImportedEvidenceDecisionPreview, RefusesAClassificationEditedAfterSealing) {
    auto changed = sealed(Disposition::advisoryUnavailable);
    changed.disposition = Disposition::nonLiveNoReportedResiduals;
    auto digit = sealed(Disposition::advisoryUnavailable);
    // The replacement always differs from the character it replaces: '0' becomes '1', and anything
    // else becomes '0'.
    digit.classificationHash[5] = digit.classificationHash[5] == '0' ? '1' : '0';
    for (const auto& c : {changed, digit})
        EXPECT_EQ(ImportedEvidenceDecisionPreviewBuilder::makePreview(c).error(),
                  ImportedEvidenceDecisionPreviewFailure(ImportedEvidenceDecisionPreviewError::classificationHashMismatch));
}

// googletest creates a new fixture object for each test, so every test has its own directory_ and
// documents do not carry over between tests.
class DecisionPreviewCommand : public ::testing::Test {
protected:
    // Writes the classification as it stands, without sealing it again, so an edited one reaches
    // the reader with its stale hash. A test that needs two documents side by side gives the
    // second its own name.
    std::string writeDocument(const ImportedEvidenceAdvisoryClassification& c, std::string_view name = "c.json") {
        return directory_.write(name, json::encode(ImportedEvidenceAdvisoryClassificationDocument(c)).value());
    }
    // Builds the six words that parse accepts, with the path at index 3 and the format at index 5.
    // Neither is checked here, so tests can pass bad values through it.
    static std::vector<std::string> arguments(const std::string& path, const std::string& format) {
        return {"evidence", "decision-preview", "--classification-json", path, "--format", format};
    }
    static std::string rendered(const Command::Result& result) { return Command::render(result).value(); }

    TemporaryDirectory directory_;
};

TEST_F(DecisionPreviewCommand, GrammarIsExact) {
    const std::string path = writeDocument(sealed(Disposition::nonLiveNoReportedResiduals));
    // The accepted form is asserted first; if it failed, the refusals below would prove nothing
    // about the grammar.
    ASSERT_EQ(Command::parse(arguments(path, "text")), (Command::Request{path, Command::Format::text}));
    // Each row breaks one rule: option order, a missing word, an extra word, a relative path, and
    // the letter case of the format and of the first word. Five of the rows name the path of a
    // document that was really written, so a missing file cannot explain their refusal.
    const std::vector<std::vector<std::string>> bad = {
        {"evidence", "decision-preview", "--format", "text", "--classification-json", path},
        {"evidence", "decision-preview", "--classification-json", path, "--format"},
        {"evidence", "decision-preview", "--classification-json", path, "--format", "text", "extra"},
        arguments("relative/c.json", "text"),
        arguments(path, "TEXT"),
        {"Evidence", "decision-preview", "--classification-json", path, "--format", "json"},
    };
    for (const auto& args : bad) {
        EXPECT_FALSE(Command::parse(args).has_value());
        const auto result = Command::execute(args);
        EXPECT_EQ(result.exitCode(), 2);
        // Some rows ask for text, yet the result is in JSON, because a refused command line yields
        // no format.
        EXPECT_EQ(result.format, Command::Format::json);
        EXPECT_EQ(result.error, (Command::Error{"invocation", "invocation.usage"}));
    }
    // Compares the whole output to fix the sorted keys, the compact form and the absence of a
    // "preview" key when none was built.
    EXPECT_EQ(rendered(Command::execute(bad[0])),
              "{\"command\":\"evidence.decision-preview\",\"error\":{\"class\":\"invocation\",\"code\":"
              "\"invocation.usage\"},\"format\":\"json\",\"ok\":false,\"schema\":\"vesk.evidence-advisory-preview.v1\","
              "\"scope\":{\"active_session\":\"unchanged\",\"helper\":\"not_invoked\",\"network\":\"not_used\"},"
              "\"status\":\"rejected\"}");
}

TEST_F(DecisionPreviewCommand, ReaderCodesArriveBehindTheSourcePrefix) {
    // The reader checks the hash itself, so this document is refused with a "source." code and
    // never reaches the builder's own check.
    auto tampered = sealed(Disposition::advisoryUnavailable);
    tampered.disposition = Disposition::nonLiveNoReportedResiduals;
    // The first path is never written, while the last names an existing file, so the two codes
    // separate a missing file from a refused format.
    const std::pair<std::string, std::string> cases[] = {
        {directory_.file("absent.json"), "source.file_missing"},
        {writeDocument(tampered), "source.classification_hash_mismatch"},
        {directory_.write("c.yaml", "{}"), "source.unsupported_format"},
    };
    for (const auto& [path, code] : cases) {
        const auto result = Command::execute(arguments(path, "text"));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.status, "rejected");
        EXPECT_EQ(result.exitCode(), 2);
        EXPECT_EQ(result.error, (Command::Error{"source", code}));
        // The arguments parsed here, so the rejection follows the requested text format, unlike a
        // usage error.
        EXPECT_EQ(rendered(result), "Команда отклонена: " + code + ". Действия не выполняются и не разрешаются.");
    }
}

TEST_F(DecisionPreviewCommand, TextFormOfAPreview) {
    using I = ImportedEvidenceAdvisoryIntegrityIssue;
    using S = ImportedEvidenceAdvisoryStopCondition;
    // Both lists are left empty, so the integrity and stop lines must show the word for "none".
    const auto clean = Command::execute(arguments(writeDocument(sealed(Disposition::nonLiveNoReportedResiduals)), "text"));
    EXPECT_EQ(clean.exitCode(), 0);
    EXPECT_EQ(rendered(clean),
              "Imported Evidence Advisory Preview\n"
              "Режим: imported_evidence_non_live (неживой режим)\n"
              "Происхождение: imported_unattested\n"
              "Полномочия: advisory_only\n"
              "Итог классификации: non_live_no_reported_residuals\n"
              "Категория: informational_only\n"
              "Целостность: нет\n"
              "Свежесть: fresh\n"
              "Причины остановки: нет\n"
              "Рекомендации оператору: " + std::string(Guidance::noReportedResiduals) + "\n"
              "Живые действия и утверждение недоступны. Этот результат не разрешает никаких действий.");

    // Two entries in each list check the separator and that the order of the lists is kept.
    const auto unavailable = Command::execute(arguments(
        writeDocument(sealed(Disposition::advisoryUnavailable, {I::malformedHashes, I::adapterHashMismatch},
                             {S::integrityIssue, S::accountedResidual}),
                      "u.json"),
        "text"));
    // An unavailable verdict is still a successful run, and the verdict itself is read from
    // status.
    EXPECT_TRUE(unavailable.ok);
    EXPECT_EQ(unavailable.status, "advisory_unavailable");
    EXPECT_EQ(unavailable.exitCode(), 0);
    const std::string text = rendered(unavailable);
    // The line feeds on both sides make the search match a whole line, not a part of a longer one.
    EXPECT_NE(text.find("\nКатегория: advisory_unavailable\n"), std::string::npos);
    EXPECT_NE(text.find("\nЦелостность: malformed_hashes, adapter_hash_mismatch\n"), std::string::npos);
    EXPECT_NE(text.find("\nПричины остановки: integrity_issue, accounted_residual\n"), std::string::npos);
    EXPECT_NE(text.find("\nРекомендации оператору: " + std::string(Guidance::advisoryUnavailable) + "\n"),
              std::string::npos);
}

TEST_F(DecisionPreviewCommand, JsonFormOfAPreview) {
    const auto classification = sealed(Disposition::advisoryResidualReviewRequired);
    const auto result = Command::execute(arguments(writeDocument(classification), "json"));
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.status, "advisory_residual_review_required");
    const std::string json = rendered(result);
    // An empty optional is left out of the JSON entirely, not written as null.
    EXPECT_EQ(json.find("\"error\""), std::string::npos);
    EXPECT_EQ(json.back(), '}');
    // The expected preview is built from the classification in memory, while the command read its
    // copy from disk. Equal output therefore also shows that writing and reading the document lost
    // nothing the preview uses.
    const auto preview = ImportedEvidenceDecisionPreviewBuilder::makePreview(classification).value();
    const std::string expectedPreview = json::encode(preview, json::stableForm).value();
    EXPECT_EQ(json, "{\"command\":\"evidence.decision-preview\",\"format\":\"json\",\"ok\":true,\"preview\":" +
                        expectedPreview +
                        ",\"schema\":\"vesk.evidence-advisory-preview.v1\",\"scope\":{\"active_session\":"
                        "\"unchanged\",\"helper\":\"not_invoked\",\"network\":\"not_used\"},\"status\":"
                        "\"advisory_residual_review_required\"}");
    // The timestamp is the fixture's defaultNow, set by sealed and carried through the document
    // into the preview.
    EXPECT_NE(expectedPreview.find("\"assessedAt\":\"2026-03-01T12:00:00Z\""), std::string::npos);
}

}  // namespace
}  // namespace vesk
