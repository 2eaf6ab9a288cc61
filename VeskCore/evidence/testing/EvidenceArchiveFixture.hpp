#pragma once
// Test-only: the files of one session's evidence export (receipt, logs,
// report, start attempt, optionally a capture pair and transcripts), the
// manifest the export writes for them, a sound acceptance record bound to
// them, and the archive itself made as the export makes it: the files and
// the manifest in a staging directory, `tar -cf - evidence-manifest.json
// <members> | gzip -c`. A test then breaks the record or the archive in
// exactly one place.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/acceptance-gates/testing/AcceptanceGateFixtures.hpp"  // digestOf, PrintTo of codes
#include "VeskCore/evidence/OperatorProfileEvidenceAcceptance.hpp"
#include "VeskCore/contract/SessionCaptureMetadata.hpp"
#include "VeskCore/contract-runtime/OperatorLocalNetworkRuntimePolicy.hpp"
#include "VeskCore/foundations/Sha256.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/process/PosixToolRunner.hpp"

namespace vesk::testing {

// The receipt of a built-in profile session of the mode.
inline OperatorSessionProfileReceipt builtInReceipt(ProfileEffectMode mode, std::string sessionID) {
    OperatorSessionProfileReceipt receipt;
    receipt.sessionID = std::move(sessionID);
    receipt.profileMode = mode;
    receipt.profileVersion = 1;
    receipt.trustTier = OperatorTrustTier::builtIn;
    receipt.verifiedAt = "2026-03-01T12:00:00Z";
    switch (mode) {
        case ProfileEffectMode::appleActivation: receipt.profileID = "first-forensic-profile"; break;
        case ProfileEffectMode::fullInternetIPv4: receipt.profileID = "full-internet-ipv4"; break;
        case ProfileEffectMode::localSelectedNetworks:
            receipt.profileID = "local-network-rfc1918";
            receipt.profileHash = OperatorLocalNetworkRuntimePolicy::builtInRFC1918ProfileHash();
            break;
        case ProfileEffectMode::serviceAllowlist:
            receipt.profileID = "lab-service-allowlist";
            receipt.profileHash = digestOf('c');
            receipt.trustTier = OperatorTrustTier::official;
            break;
    }
    return receipt;
}

// A classic little-endian pcap file with `packets` records of `length` bytes.
inline std::string pcapWith(int packets, int length = 60) {
    std::string file("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8);
    file += std::string(8, '\0');
    file += std::string("\xff\xff\x00\x00\x01\x00\x00\x00", 8);
    for (int i = 0; i < packets; ++i) {
        std::string header(16, '\0');
        for (int b = 0; b < 4; ++b) {
            header[8 + b] = static_cast<char>((length >> (8 * b)) & 0xff);
            header[12 + b] = header[8 + b];
        }
        file += header + std::string(static_cast<std::size_t>(length), static_cast<char>(i));
    }
    return file;
}

// One file's bytes: a text followed by `zeros` zero bytes (written sparse).
struct MemberContent {
    std::string text;
    std::uint64_t zeros = 0;

    std::uint64_t size() const { return text.size() + zeros; }
    std::string sha256() const {
        Sha256 digest;
        digest.update(text);
        if (zeros == 0) return StableHash::hexDigest(digest.finish());
        const std::string block(1 << 20, '\0');
        for (std::uint64_t left = zeros; left > 0;) {
            const std::uint64_t step = left < block.size() ? left : block.size();
            digest.update(std::string_view(block.data(), step));
            left -= step;
        }
        return StableHash::hexDigest(digest.finish());
    }
};

class EvidenceArchiveFixture {
public:
    explicit EvidenceArchiveFixture(ProfileEffectMode mode = ProfileEffectMode::appleActivation,
                                    std::string tag = "apple-1")
        : tag_(std::move(tag)), receipt_(builtInReceipt(mode, "vesk-session-" + tag_)) {
        members_["forensic-report.md"] = {"# VESK forensic report\n\nSession " + receipt_.sessionID + "\n"};
        members_["start-attempt.json"] = {"{\"sessionID\":\"" + receipt_.sessionID + "\"}"};
        members_["runtime.log"] = {"runtime started\nruntime stopped\n"};
        members_["status"] = {"state=stopped\nphoneInterface=en5\n"};
        members_["dns.log"] = {"ALLOW albert.apple.com A\n"};
        setReceipt(receipt_);
    }

    const std::string& tag() const { return tag_; }
    const OperatorSessionProfileReceipt& receipt() const { return receipt_; }
    const std::string& sessionID() const { return receipt_.sessionID; }
    std::map<std::string, MemberContent>& members() { return members_; }
    const std::map<std::string, MemberContent>& members() const { return members_; }

    // Replaces the receipt and its member bytes (its stable JSON form).
    void setReceipt(OperatorSessionProfileReceipt receipt) {
        receipt_ = std::move(receipt);
        members_["profile-receipt.json"] = {json::encode(receipt_, json::stableForm).value()};
    }

    // A finished capture of `packets` packets and its metadata, bound to each other.
    void addCapture(int packets = 3) {
        members_["downstream-capture.pcap"] = {pcapWith(packets)};
        members_["capture-metadata.json"] = {json::encode(captureMetadata()).value()};
    }
    SessionCaptureMetadata captureMetadata() const {
        const auto& capture = members_.at("downstream-capture.pcap");
        SessionCaptureMetadata metadata;
        metadata.sessionID = receipt_.sessionID;
        metadata.downstreamInterfaceIdentity = "en5";
        metadata.packetScope = "downstream DNS and DHCP only";
        metadata.startedAt = Date::fromUnixSeconds(1772366400);
        metadata.stoppedAt = Date::fromUnixSeconds(1772366460);
        metadata.packetCount = static_cast<std::int64_t>((capture.text.size() - 24) / 76);
        metadata.sha256 = capture.sha256();
        return metadata;
    }
    void setCaptureMetadata(const SessionCaptureMetadata& metadata) {
        members_["capture-metadata.json"] = {json::encode(metadata).value()};
    }

    // A transcript of the recipe with its header line and body.
    static std::string transcript(const std::string& header, const std::string& body) { return header + "\n" + body; }
    std::string transcriptHeader(const std::string& recipe, std::size_t bodyBytes) const {
        return "recipe=" + recipe + " session=" + receipt_.sessionID + " bytes=" + std::to_string(bodyBytes);
    }
    void addTranscript(const std::string& recipe, const std::string& body = "status: stopped\n") {
        members_["diagnostic-" + recipe + ".txt"] = {transcript(transcriptHeader(recipe, body.size()), body)};
    }

    OperatorEvidenceArchiveManifest manifest() const {
        OperatorEvidenceArchiveManifest manifest{std::string(OperatorEvidenceArchiveManifestSchema::version),
                                                 receipt_.sessionID,
                                                 {}};
        for (const auto& [name, content] : members_) manifest.files.push_back({name, content.sha256()});
        return manifest;
    }
    // The manifest's bytes as the export writes them.
    std::string manifestBytes() const { return json::encode(manifest(), json::stableForm).value(); }

    // A sound record for an archive of the given digest.
    OperatorProfileEvidenceAcceptance record(const std::string& archiveSHA256 = digestOf('a')) const {
        using A = OperatorProfileEvidenceArtifact;
        const OperatorEvidenceArchiveManifest m = manifest();
        const std::string receiptDigest = StableHash::hash(receipt_).value();
        OperatorProfileEvidenceAcceptance r{
            .schemaVersion = std::string(OperatorProfileEvidenceAcceptanceSchema::version),
            .receipt = receipt_,
            .receiptSHA256 = receiptDigest,
            .evidenceArchiveSHA256 = archiveSHA256,
            .evidenceManifest = m,
            .evidenceManifestSHA256 = StableHash::hash(m).value(),
            .artifactHashes = {},
            .ownerApprovalReference = "approval-" + tag_,
            .profileSpecificEvidenceValidated = true,
            .desktopVisualVerificationAccepted = true,
            .compactVisualVerificationAccepted = true,
            .independentSecurityVerdictAccepted = true,
            .independentQAVerdictAccepted = true,
        };
        r.artifactHashes = {{A::profileReceipt, receiptDigest},
                            {A::evidenceArchive, archiveSHA256},
                            {A::evidenceManifest, r.evidenceManifestSHA256},
                            {A::runtimeLog, members_.at("runtime.log").sha256()},
                            {A::sessionStatus, members_.at("status").sha256()},
                            {A::dnsDecisionLog, members_.at("dns.log").sha256()}};
        if (members_.contains("downstream-capture.pcap")) {
            r.artifactHashes.push_back({A::boundedCapture, members_.at("downstream-capture.pcap").sha256()});
            r.artifactHashes.push_back({A::captureMetadata, members_.at("capture-metadata.json").sha256()});
        }
        std::vector<OperatorEvidenceArchiveFile> transcripts;
        for (const auto& file : m.files)
            if (file.filename.starts_with("diagnostic-")) transcripts.push_back(file);
        if (!transcripts.empty()) r.artifactHashes.push_back({A::diagnosticsTranscript, StableHash::hash(transcripts).value()});
        return r;
    }

    // Writes the members and the manifest into `staging` (sparse where zero-filled).
    void writeStaging(const std::string& staging, const std::optional<std::string>& manifestOverride = {}) const {
        for (const auto& [name, content] : members_) writeFile(staging + "/" + name, content);
        writeFile(staging + "/evidence-manifest.json", {manifestOverride.value_or(manifestBytes())});
    }

    // The archive the export would make, at `archivePath`; `operands` replaces
    // tar's member list (default: the manifest, then every member).
    void buildArchive(const std::string& staging, const std::string& archivePath,
                      const std::optional<std::vector<std::string>>& operands = {},
                      const std::optional<std::string>& manifestOverride = {}) const {
        ::mkdir(staging.c_str(), 0700);
        writeStaging(staging, manifestOverride);
        tarStaging(staging, archivePath, operands);
    }

    // `tar -cf - <operands> | gzip -c` in `staging`, as the export archives
    // its files; the operands default to the manifest, then every member.
    void tarStaging(const std::string& staging, const std::string& archivePath,
                    const std::optional<std::vector<std::string>>& operands = {}) const {
        std::vector<std::string> arguments{
            "-c", "cd \"$1\" && out=\"$2\" && shift 2 && /usr/bin/tar -cf - \"$@\" | /usr/bin/gzip -c > \"$out\"", "sh",
            staging, archivePath};
        if (operands) {
            arguments.insert(arguments.end(), operands->begin(), operands->end());
        } else {
            arguments.push_back("evidence-manifest.json");
            for (const auto& [name, content] : members_) arguments.push_back(name);
        }
        const CommandResult result = PosixToolRunner().run("/bin/sh", arguments);
        if (result.status != 0) {
            std::fprintf(stderr, "archive build failed: %s\n", result.output.c_str());
            std::abort();
        }
    }

    static void writeFile(const std::string& path, const MemberContent& content) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, content.text.data(), content.text.size()) != static_cast<ssize_t>(content.text.size()) ||
            ::ftruncate(fd, static_cast<off_t>(content.size())) != 0) {
            std::perror(path.c_str());
            std::abort();
        }
        ::close(fd);
    }

private:
    std::string tag_;
    OperatorSessionProfileReceipt receipt_;
    std::map<std::string, MemberContent> members_;
};

}  // namespace vesk::testing
