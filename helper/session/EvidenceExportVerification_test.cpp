// An export the helper makes, saved and proved against a profile evidence
// record built from that export alone, by the archive verifier.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "VeskCore/evidence/OperatorProfileEvidenceArchiveVerifier.hpp"
#include "VeskCore/evidence/testing/EvidenceArchiveFixture.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/Uuid.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "helper/evidence/EvidenceFileStreaming.hpp"
#include "helper/session/OperatorSessionRuntime.hpp"
#include "helper/preflight/testing/NoPrivateNetworkProbe.hpp"
#include "helper/session/ProcSessionProcessReader.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using A = OperatorProfileEvidenceArtifact;

// The stream is a temporary, so it is flushed and closed at the end of its own statement, before
// chmod narrows the mode to owner read and write. Truncation means a second write to the same path
// leaves nothing of the first, and binary mode keeps archive bytes as they are.
void writeSessionFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), 0600);
}

// Unpacks one member to standard output, so nothing of the archive lands on disk. A failing tar is
// recorded as a test failure but does not stop the caller, which goes on with whatever output
// there was; recordFrom therefore checks the decoded values again.
std::string memberOf(const std::string& archive, const std::string& name) {
    const CommandResult result = PosixToolRunner().run("/usr/bin/tar", {"-xzOf", archive, name});
    EXPECT_EQ(result.status, 0) << name << ": " << result.output;
    return result.output;
}

class ExportedEvidenceVerificationTest : public ::testing::Test {
public:
    // The session root has to exist before a session is written or a runtime is built over it. The
    // tar named here packs the exports, and memberOf reads them back with the same program.
    ExportedEvidenceVerificationTest() {
        fs::create_directories(root());
        configuration_.sessionRoot = root();
        configuration_.tar = "/usr/bin/tar";
    }

    std::string root() const { return base_.path() + "/sessions"; }

    // A finished session's files as a session leaves them, with the receipt of a built-in profile.
    std::string writeSession() {
        // The id names the directory and is repeated inside the receipt, the start attempt and the
        // transcript header, so all of them speak of one session.
        const std::string id = "vesk-" + randomUuidString(UuidCase::lower);
        const std::string directory = root() + "/" + id;
        fs::create_directories(directory);
        const OperatorSessionProfileReceipt receipt = testing::builtInReceipt(ProfileEffectMode::appleActivation, id);
        // The receipt is encoded in the stable form because recordFrom decodes the archived copy
        // in that form and hashes the result.
        writeSessionFile(directory + "/profile-receipt.json", json::encode(receipt, json::stableForm).value());
        writeSessionFile(directory + "/start-attempt.json", "{\"schema_version\":\"1\",\"session_id\":\"" + id + "\"}");
        writeSessionFile(directory + "/status", "phase=failed\nphone_interface=en5\nupstream_interface=en0\ndetail=runtime ended\n");
        writeSessionFile(directory + "/runtime.log", "[2026-12-15T09:41:07Z] VESK Helper: Helper launching the audited runtime.\n");
        writeSessionFile(directory + "/dns.log", "ALLOW albert.apple.com A\n");
        const std::string body = "status: stopped\n";
        // The header line states the length of the body alone: "status: stopped" and its newline
        // make bytes=16. The file name begins with "diagnostic-", the prefix by which recordFrom
        // later picks out transcripts.
        writeSessionFile(directory + "/diagnostic-runtime_tail.txt",
                  "recipe=runtime_tail session=" + id + " bytes=" + std::to_string(body.size()) + "\n" + body);
        return id;
    }

    // The runtime is built at the first call and kept for the rest of the test. Restoring happens
    // at that same moment, so writeSession must come before the first call if its session is to be
    // found as the last finished one.
    OperatorSessionRuntime& runtime() {
        if (!runtime_) {
            runtime_ = std::make_unique<OperatorSessionRuntime>(configuration_, std::make_shared<PosixToolRunner>(),
                                                                std::make_shared<NoPrivateNetworkProbe>(),
                                                                std::make_shared<ProcSessionProcessReader>());
            runtime_->restoreLastFinishedSession();
        }
        return *runtime_;
    }

    // The archive saved as the console saves it: every block, in order, into one file.
    std::string save(const std::string& id, const std::string& exportID, std::int64_t size) {
        std::string whole;
        // The offset moves on by what each block held, not by an assumed block size, so a short
        // last block ends the loop exactly at the announced size. With blocks of 262144 bytes, an
        // archive of 300000 is read at 0 and at 262144, the second block holding 37856.
        for (std::int64_t offset = 0; offset < size;) {
            const SessionOperationResult block = runtime().readEvidenceArchiveChunk(id, exportID, offset);
            EXPECT_EQ(block.outcome, OperatorHelperOutcome::completed) << block.message;
            // A block that failed would leave the offset where it is and has no chunk to take, so
            // the loop must stop here; the expectation above has already marked the failure.
            if (block.outcome != OperatorHelperOutcome::completed) break;
            whole += block.evidenceArchiveChunk->asText();
            offset += static_cast<std::int64_t>(block.evidenceArchiveChunk->size());
        }
        const std::string path = base_.path() + "/saved.tar.gz";
        writeSessionFile(path, whole);
        return path;
    }

    // A sound record made only from what the export announced and holds.
    static OperatorProfileEvidenceAcceptance recordFrom(const std::string& archive, const std::string& archiveSHA256) {
        // Receipt and manifest come out of the saved archive, not out of the session directory, so
        // the record describes what was exported even if the two differ.
        const auto receipt =
            json::decode<OperatorSessionProfileReceipt>(memberOf(archive, "profile-receipt.json"), json::stableForm);
        const auto manifest =
            json::decode<OperatorEvidenceArchiveManifest>(memberOf(archive, "evidence-manifest.json"), json::stableForm);
        EXPECT_TRUE(receipt.ok() && manifest.ok());
        // ASSERT macros need a function returning void, so a failed decode is reported by EXPECT
        // and then answered with an empty record. The lines below dereference both values and
        // depend on this return.
        if (!receipt.ok() || !manifest.ok()) return {};
        // Looks up the digest the manifest gives for a member. A missing name fails the test and
        // yields an empty string, which keeps the remaining fields being filled so that one run
        // shows the other failures too.
        auto digestOfMember = [&](const std::string& name) {
            for (const auto& file : manifest->files)
                if (file.filename == name) return file.sha256;
            ADD_FAILURE() << name << " not in the manifest";
            return std::string();
        };
        OperatorProfileEvidenceAcceptance r;
        r.schemaVersion = std::string(OperatorProfileEvidenceAcceptanceSchema::version);
        r.receipt = *receipt;
        // This hashes the decoded receipt through its stable encoding, not the member's raw bytes.
        // The manifest is hashed the same way below, and both hashes are used again in
        // artifactHashes, so the two places agree.
        r.receiptSHA256 = StableHash::hash(*receipt).value();
        r.evidenceArchiveSHA256 = archiveSHA256;
        r.evidenceManifest = *manifest;
        r.evidenceManifestSHA256 = StableHash::hash(*manifest).value();
        r.ownerApprovalReference = "approval-export";
        r.profileSpecificEvidenceValidated = r.desktopVisualVerificationAccepted = r.compactVisualVerificationAccepted =
            r.independentSecurityVerdictAccepted = r.independentQAVerdictAccepted = true;
        r.artifactHashes = {{A::profileReceipt, r.receiptSHA256},
                            {A::evidenceArchive, archiveSHA256},
                            {A::evidenceManifest, r.evidenceManifestSHA256},
                            {A::runtimeLog, digestOfMember("runtime.log")},
                            {A::sessionStatus, digestOfMember("status")},
                            {A::dnsDecisionLog, digestOfMember("dns.log")}};
        // All transcripts share one artifact hash, taken over the list of their manifest entries
        // in manifest order. Without a transcript the artifact is left out: the record then has
        // six hashes, and seven when support diagnostics were exported.
        std::vector<OperatorEvidenceArchiveFile> transcripts;
        for (const auto& file : manifest->files)
            if (file.filename.starts_with("diagnostic-")) transcripts.push_back(file);
        if (!transcripts.empty())
            r.artifactHashes.push_back({A::diagnosticsTranscript, StableHash::hash(transcripts).value()});
        return r;
    }

    // Members are destroyed in reverse order, so the runtime goes before the directory holding its
    // sessions. Keep runtime_ below base_.
    testing::TemporaryDirectory base_;
    SessionRuntimeConfiguration configuration_;
    std::unique_ptr<OperatorSessionRuntime> runtime_;
};

TEST_F(ExportedEvidenceVerificationTest, ASavedExportVerifiesAgainstARecordMadeFromItAndOnlyIt) {
    const std::string id = writeSession();
    struct Case {
        std::string name;
        std::set<OperatorEvidenceOptionalMaterial> materials;
    };
    const std::vector<Case> cases = {
        {"required evidence only", {}},
        {"with support diagnostics", {OperatorEvidenceOptionalMaterial::supportDiagnostics}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Both cases export the same session, so each needs an export id of its own: the id is
        // part of the archive's file name.
        const std::string exportID = "export-" + std::to_string(++n);
        const SessionOperationResult result = runtime().exportEvidence(id, exportID, c.materials);
        ASSERT_EQ(result.outcome, OperatorHelperOutcome::completed) << c.name << ": " << result.message;
        ASSERT_TRUE(result.evidenceArchiveSize && result.evidenceArchiveSHA256);
        const std::string saved = save(id, exportID, *result.evidenceArchiveSize);
        const OperatorProfileEvidenceAcceptance record = recordFrom(saved, *result.evidenceArchiveSHA256);

        const auto verified = OperatorProfileEvidenceArchiveVerifier::verify(saved, record);
        ASSERT_TRUE(verified.ok()) << c.name << ": " << ::testing::PrintToString(verified.error());
        EXPECT_TRUE(verified->acceptedForProfileEvidenceOnly()) << c.name;
        EXPECT_EQ(verified->evidenceArchiveSHA256, *result.evidenceArchiveSHA256);

        // The same record refuses an archive of another export of the same session.
        const SessionOperationResult other = runtime().exportEvidence(id, exportID + "-other", c.materials);
        ASSERT_EQ(other.outcome, OperatorHelperOutcome::completed) << other.message;
        // The record is bound to one archive digest. Should both exports come out byte for byte
        // the same, the record would rightly fit the other one too, so refusal is expected just
        // when the digests differ.
        if (*other.evidenceArchiveSHA256 != *result.evidenceArchiveSHA256) {
            const std::string otherSaved = save(id, exportID + "-other", *other.evidenceArchiveSize);
            const auto refused = OperatorProfileEvidenceArchiveVerifier::verify(otherSaved, record);
            EXPECT_FALSE(refused.ok()) << c.name;
        }
    }
}


TEST_F(ExportedEvidenceVerificationTest, AnExportWithALogPackedAsHeadAndTailVerifies) {
    // A runtime log past what one evidence file may hold (sparse: little of
    // it is written); the archive keeps its head and tail.
    const std::string id = writeSession();
    const std::string log = root() + "/" + id + "/runtime.log";
    // Growing the file with truncate puts it one byte past the limit: 167772160 bytes may be held,
    // and the message below must name 167772161.
    ASSERT_EQ(::truncate(log.c_str(), EvidenceFileStreaming::maximumFileBytes + 1), 0);
    const SessionOperationResult result = runtime().exportEvidence(id, "export-1", {});
    ASSERT_EQ(result.outcome, OperatorHelperOutcome::completed) << result.message;
    EXPECT_NE(result.message.find(" runtime.log had 167772161 bytes"), std::string::npos) << result.message;
    const std::string saved = save(id, "export-1", *result.evidenceArchiveSize);
    const std::size_t packed = memberOf(saved, "runtime.log").size();  // head, marker line and tail
    // Head and tail are 16 MiB each, 33554432 bytes together. The packed member must be larger
    // than that, because of the marker line, and stay below 33554944, which leaves the marker at
    // most 511 bytes.
    EXPECT_GT(packed, 2u * (16u << 20));
    EXPECT_LT(packed, 2u * (16u << 20) + 512u);

    const auto verified =
        OperatorProfileEvidenceArchiveVerifier::verify(saved, recordFrom(saved, *result.evidenceArchiveSHA256));
    ASSERT_TRUE(verified.ok()) << ::testing::PrintToString(verified.error());
    EXPECT_TRUE(verified->acceptedForProfileEvidenceOnly());
}

}  // namespace
}  // namespace vesk
