#pragma once
// The frozen evidence archive of one session and its block reads. An export
// copies the session's evidence files into a private staging directory
// (hashing each copy as it goes), writes "evidence-manifest.json" beside
// them, and packs the manifest first and then the files, in their fixed
// order, into one gzip-compressed tar file created exclusively in the session
// directory. A prepared export names that file, its size and its SHA-256; the
// controller reads it back in blocks and checks the whole against the digest.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "VeskCore/contract/OperatorEvidenceArchiveManifest.hpp"
#include "VeskCore/foundations/Bytes.hpp"
#include "VeskCore/foundations/FileCalls.hpp"
#include "VeskCore/foundations/Result.hpp"
#include "helper/evidence/EvidenceFileStreaming.hpp"
#include "helper/texts/HelperTexts.hpp"
#include "platform/process/ToolRunner.hpp"

namespace vesk {

struct PreparedEvidenceExport {
    std::string sessionID;
    std::string archiveName;  // what the controller shows and saves under; not a path
    std::string archivePath;  // session directory / ".evidence-export-" + export id + ".tar.gz"
    std::int64_t byteCount = 0;
    std::string sha256;
    std::chrono::system_clock::time_point preparedAt{};
};

namespace EvidenceExport {

inline constexpr std::int64_t maximumArchiveBytes = 167772160;
inline constexpr std::size_t maximumManifestBytes = 65536;
inline constexpr std::int64_t blockBytes = 262144;
inline constexpr std::chrono::seconds expiry{1800};
inline constexpr std::string_view manifestName = "evidence-manifest.json";

namespace Messages = HelperTexts::Evidence;

// The files an export takes from the session directory, in archive order:
// the report, the start and profile records, the logs and the status, then
// the diagnostic transcripts when support diagnostics were asked for.
std::vector<std::string> candidateNames(bool supportDiagnostics);
// The candidates that grow with what a session does; one too large for an
// evidence file is packed as its head and tail, never refused.
bool isLog(std::string_view name);

// The manifest's bytes: compact JSON, keys sorted, "/" plain, so their
// SHA-256 is the record's stable hash.
Result<std::string, std::string> manifestBytes(const OperatorEvidenceArchiveManifest& manifest);

struct ArchiveRequest {
    std::string directory;  // the session directory
    std::string sessionID;
    std::string exportID;
    std::string archiveName;
    bool supportDiagnostics = false;
    LogPacking logPacking{};
};

struct BuiltArchive {
    std::string archivePath;
    std::int64_t byteCount = 0;
    std::string sha256;
    std::string message;  // the operator's: the frozen text, and each log packed as head and tail by name
};

// Builds the archive of the files that exist; the failure is the operator's
// message, its own for each step that fails. The staging directory is gone on
// every way out. `calls` creates and examines the archive file.
Result<BuiltArchive, std::string> build(const ArchiveRequest& request, ToolRunner& tools, const std::string& tar,
                                        FileCalls& calls = systemFileCalls());

struct Block {
    Bytes bytes;
};
// One block of at most 262144 bytes at `offset` of the frozen archive, read
// only from a regular file of the recorded size; the failure is the message.
Result<Block, std::string> readBlock(const PreparedEvidenceExport& prepared, std::int64_t offset);

}  // namespace EvidenceExport
}  // namespace vesk
