/*
 * Reads the receipt and the manifest out of a saved archive, builds an acceptance record from them
 * and the announced digest, and runs the archive verifier over the archive and that record. Each
 * step returns at its first failure with a sentence saying what went wrong. The archive's own
 * digest is not computed here: the announced one is passed on as the value to hold the file to.
 */
#include "tools/vesk-session-driver/EvidenceArchiveCheck.hpp"

#include "VeskCore/contract/OperatorEvidenceArchiveManifest.hpp"
#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "platform/defaults/ApplicationFolders.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk {

namespace {

using A = OperatorProfileEvidenceArtifact;

// Has tar unpack a single member to its standard output, so nothing is written to disk here. A
// missing archive, a damaged one and an absent member all end in a non-zero status and give the
// same message.
Result<std::string, std::string> member(const std::string& archive, const std::string& name) {
    CommandResult result = PosixToolRunner().run("/usr/bin/tar", {"-xzOf", archive, name});
    if (result.status != 0) return fail("the archive has no readable " + name);
    return std::move(result.output);
}

}  // namespace

Result<VerifiedEvidenceArchiveReport, std::string> verifySavedEvidenceArchive(const std::string& archivePath,
                                                                               const std::string& announcedSHA256) {
    VESK_TRY(std::string receiptText, member(archivePath, "profile-receipt.json"));
    VESK_TRY(std::string manifestText, member(archivePath, std::string(OperatorProfileEvidenceArchiveVerifier::manifestFilename)));
    auto receipt = json::decode<OperatorSessionProfileReceipt>(receiptText, json::stableForm);
    if (!receipt) return fail("the archive's profile receipt does not decode: " + receipt.error().message);
    auto manifest = json::decode<OperatorEvidenceArchiveManifest>(manifestText, json::stableForm);
    if (!manifest) return fail("the archive's manifest does not decode: " + manifest.error().message);
    // A name that the manifest does not list gives an empty digest, which enters the record as it
    // is; no failure is raised at this point. If a name is listed twice, the first entry counts.
    const auto digestOf = [&](const std::string& name) -> std::string {
        for (const auto& file : manifest->files)
            if (file.filename == name) return file.sha256;
        return {};
    };
    // These are hashes of the decoded values, not of the bytes tar returned.
    auto receiptHash = StableHash::hash(*receipt);
    auto manifestHash = StableHash::hash(*manifest);
    if (!receiptHash || !manifestHash) return fail(std::string("the archive's receipt or manifest cannot be hashed"));

    OperatorProfileEvidenceAcceptance record;
    record.schemaVersion = std::string(OperatorProfileEvidenceAcceptanceSchema::version);
    record.receipt = *receipt;
    record.receiptSHA256 = *receiptHash;
    record.evidenceArchiveSHA256 = announcedSHA256;
    record.evidenceManifest = *manifest;
    record.evidenceManifestSHA256 = *manifestHash;
    record.ownerApprovalReference = "session-driver";
    // These five are filled in to complete the record; nothing here has examined what they state,
    // so a successful result must not be read as confirming them.
    record.profileSpecificEvidenceValidated = record.desktopVisualVerificationAccepted =
        record.compactVisualVerificationAccepted = record.independentSecurityVerdictAccepted =
            record.independentQAVerdictAccepted = true;
    record.artifactHashes = {{A::profileReceipt, record.receiptSHA256},
                             {A::evidenceArchive, announcedSHA256},
                             {A::evidenceManifest, record.evidenceManifestSHA256},
                             {A::runtimeLog, digestOf("runtime.log")},
                             {A::sessionStatus, digestOf("status")},
                             {A::dnsDecisionLog, digestOf("dns.log")}};
    std::vector<OperatorEvidenceArchiveFile> transcripts;
    for (const auto& file : manifest->files)
        if (file.filename.starts_with("diagnostic-")) transcripts.push_back(file);
    // Diagnostics are optional: without any, the record has no entry for them. The hash covers the
    // list of their manifest entries, in manifest order, and not the transcripts' text.
    if (!transcripts.empty()) {
        auto transcriptHash = StableHash::hash(transcripts);
        if (!transcriptHash) return fail(std::string("the archive's diagnostics cannot be hashed"));
        record.artifactHashes.push_back({A::diagnosticsTranscript, *transcriptHash});
    }
    // The archive is staged where the console keeps its temporary files.
    auto verified = OperatorProfileEvidenceArchiveVerifier::verify(
        archivePath, record, {.temporaryDirectory = ApplicationFolders::temporaryDirectory()});
    if (!verified) return fail("the archive verifier refused it: " + verified.error().describe());
    return std::move(verified).value();
}

}  // namespace vesk
