#pragma once
// Saving a session's evidence archive as the helper serves it, block by
// block: the transfer's bookkeeping, and the writer that puts the blocks into
// the operator's chosen file while hashing them, and keeps the file only when
// its size and SHA-256 equal the helper's announcement. The writer never
// replaces anything, never follows a link and never leaves a partial file
// under the chosen name (it writes beside it and publishes at the end).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "VeskCore/contract/OperatorHelperResponse.hpp"
#include "VeskCore/foundations/Result.hpp"

namespace vesk {

class SavedFileWriter;
class EvidenceArchiveHasher;

struct EvidenceArchiveTransfer {
    // The blocks are asked for in turn on a few connections: each has one
    // request at the helper at a time and decodes its replies on a thread of
    // its own, so the helper reads and encodes, and the console decodes,
    // several blocks at once while the blocks before them are written and
    // hashed in order. Decoding a block costs more than writing and hashing
    // it, so on one connection the writing waited for the decoding.
    static constexpr std::int64_t channels = 3;
    // Blocks asked for ahead of the one being written; bounds the blocks
    // held at once, those that came back before the one written next among them.
    static constexpr std::int64_t blocksAhead = 6;
    static constexpr std::int64_t blockBytes = 262144;

    std::string sessionID;
    std::string exportID;
    std::string archiveName;
    std::int64_t archiveSize = 0;
    std::string archiveSHA256;
    std::int64_t offset = 0;     // bytes received and written so far
    std::int64_t requested = 0;  // where the next block request starts
    // Counts the short blocks so far: the blocks asked for before one start
    // elsewhere than the bytes that follow it, and their replies are dropped.
    std::int64_t round = 0;
    bool operator==(const EvidenceArchiveTransfer&) const = default;
    // The same export, whatever has been received of it.
    bool sameArchive(const EvidenceArchiveTransfer& other) const {
        return sessionID == other.sessionID && exportID == other.exportID && archiveName == other.archiveName &&
               archiveSize == other.archiveSize && archiveSHA256 == other.archiveSHA256;
    }
};

// Whether `reply` is the next block of `transfer`: completed, for the same
// session and the same announced archive, and carrying at least one byte and
// at most one block's worth, none past the announced size.
bool isNextEvidenceArchiveBlock(const EvidenceArchiveTransfer& transfer, const OperatorHelperResponse& reply);

struct OperatorEvidenceSaveError {
    enum class Kind { invalidArchiveName, invalidOutputDirectory, system };
    Kind kind = Kind::system;
    int code = 0;  // the POSIX error of a system failure
    std::string localizedDescription() const;
    bool operator==(const OperatorEvidenceSaveError&) const = default;
};

class EvidenceArchiveStreamWriter {
public:
    static constexpr std::string_view requiredSuffix = ".tar.gz";

    // Creates the file for `destination`; its name must end in ".tar.gz" and
    // its parent must be a real directory.
    static Result<std::unique_ptr<EvidenceArchiveStreamWriter>, OperatorEvidenceSaveError> create(
        const std::string& destination);
    ~EvidenceArchiveStreamWriter();
    EvidenceArchiveStreamWriter(const EvidenceArchiveStreamWriter&) = delete;
    EvidenceArchiveStreamWriter& operator=(const EvidenceArchiveStreamWriter&) = delete;

    // Writes one non-empty block and hands it to the hashing, which runs
    // on a thread of its own in the order of the blocks; every few
    // mebibytes it starts synchronising what has been written.
    Result<void, OperatorEvidenceSaveError> append(std::span<const std::uint8_t> bytes);
    // Keeps the file when exactly `expectedBytes` were written and their
    // digest is `expectedSHA256`; returns its path.
    Result<std::string, OperatorEvidenceSaveError> finish(std::int64_t expectedBytes, const std::string& expectedSHA256);
    // Removes the file (also what releasing an unfinished writer does).
    void discard();

    std::int64_t bytesWritten() const { return bytesWritten_; }
    bool completed() const { return completed_; }

private:
    explicit EvidenceArchiveStreamWriter(std::unique_ptr<SavedFileWriter> file);

    // A few synchronisations a save, each leaving little for the next.
    static constexpr std::int64_t flushBehindBytes = 16 << 20;

    std::unique_ptr<SavedFileWriter> file_;
    std::unique_ptr<EvidenceArchiveHasher> hasher_;
    std::int64_t bytesWritten_ = 0;
    std::int64_t flushedBehind_ = 0;  // bytes written when the last synchronisation behind the writing began
    bool completed_ = false;
};

}  // namespace vesk
