#include "VeskDivezerava/core/EvidenceArchiveTransfer.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "VeskCore/foundations/Sha256.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/ThreadAnnotations.hpp"
#include "VeskDivezerava/core/SavedFileWriter.hpp"

namespace vesk {

bool isNextEvidenceArchiveBlock(const EvidenceArchiveTransfer& transfer, const OperatorHelperResponse& reply) {
    const auto& chunk = reply.evidenceArchiveChunk;
    return reply.outcome == OperatorHelperOutcome::completed && reply.sessionID == transfer.sessionID &&
           reply.evidenceArchiveName == transfer.archiveName && reply.evidenceArchiveSize == transfer.archiveSize &&
           reply.evidenceArchiveSHA256 == transfer.archiveSHA256 && chunk && !chunk->empty() &&
           chunk->size() <= OperatorHelperResponseTexts::maximumArchiveChunkBytes &&
           static_cast<std::int64_t>(chunk->size()) <= transfer.archiveSize - transfer.offset;
}

std::string OperatorEvidenceSaveError::localizedDescription() const {
    switch (kind) {
        case Kind::invalidArchiveName: return "The helper supplied an invalid archive name.";
        case Kind::invalidOutputDirectory: return "The evidence output directory is not a safe directory.";
        case Kind::system: return std::strerror(code != 0 ? code : EIO);
    }
    return {};
}

namespace {

OperatorEvidenceSaveError invalidName() { return {OperatorEvidenceSaveError::Kind::invalidArchiveName, 0}; }

}  // namespace

// Hashes blocks in the order given, on a thread of its own, so that the
// console writes one block while the one before it is hashed; hashing costs
// more than writing. Holds at most a few blocks not yet hashed.
class EvidenceArchiveHasher {
public:
    EvidenceArchiveHasher() : thread_([this] { run(); }) {}
    ~EvidenceArchiveHasher() {
        {
            MutexLock lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    EvidenceArchiveHasher(const EvidenceArchiveHasher&) = delete;
    EvidenceArchiveHasher& operator=(const EvidenceArchiveHasher&) = delete;

    // Takes a copy of the block, waiting while the blocks held are at the limit.
    void add(std::span<const std::uint8_t> bytes) VESK_EXCLUDES(mutex_) {
        Bytes block(bytes.begin(), bytes.end());
        {
            MutexLock lock(mutex_);
            while (pending_.size() >= heldBlocks) changed_.wait(mutex_);
            pending_.push_back(std::move(block));
        }
        changed_.notify_all();
    }
    // The digest of every block added, once all are hashed.
    Sha256Digest finish() VESK_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        while (!pending_.empty() || hashing_) changed_.wait(mutex_);
        return sha_.finish();
    }

private:
    static constexpr std::size_t heldBlocks = 4;

    void run() VESK_EXCLUDES(mutex_) {
        while (true) {
            Bytes block;
            {
                MutexLock lock(mutex_);
                while (pending_.empty() && !ending_) changed_.wait(mutex_);
                if (pending_.empty()) return;
                block = std::move(pending_.front());
                pending_.pop_front();
                hashing_ = true;
            }
            changed_.notify_all();
            // Outside the lock: `finish` reads the hash only once nothing is pending or being hashed.
            sha_.update(block.span());
            {
                MutexLock lock(mutex_);
                hashing_ = false;
            }
            changed_.notify_all();
        }
    }

    Mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Bytes> pending_ VESK_GUARDED_BY(mutex_);
    bool hashing_ VESK_GUARDED_BY(mutex_) = false;
    bool ending_ VESK_GUARDED_BY(mutex_) = false;
    Sha256 sha_;
    std::thread thread_;
};

EvidenceArchiveStreamWriter::EvidenceArchiveStreamWriter(std::unique_ptr<SavedFileWriter> file)
    : file_(std::move(file)), hasher_(std::make_unique<EvidenceArchiveHasher>()) {}

EvidenceArchiveStreamWriter::~EvidenceArchiveStreamWriter() = default;

Result<std::unique_ptr<EvidenceArchiveStreamWriter>, OperatorEvidenceSaveError> EvidenceArchiveStreamWriter::create(
    const std::string& destination) {
    const auto slash = destination.rfind('/');
    const std::string name = slash == std::string::npos ? destination : destination.substr(slash + 1);
    if (name.size() <= requiredSuffix.size() || !name.ends_with(requiredSuffix)) return fail(invalidName());
    auto file = SavedFileWriter::create(destination, requiredSuffix);
    if (!file) {
        const int code = file.error().code;
        // The parent could not be opened as a real directory: missing, a
        // link, or not a directory at all.
        if (code == ELOOP || code == ENOTDIR || code == ENOENT)
            return fail(OperatorEvidenceSaveError{OperatorEvidenceSaveError::Kind::invalidOutputDirectory, code});
        return fail(OperatorEvidenceSaveError{OperatorEvidenceSaveError::Kind::system, code});
    }
    return std::unique_ptr<EvidenceArchiveStreamWriter>(
        new EvidenceArchiveStreamWriter(std::make_unique<SavedFileWriter>(std::move(file).value())));
}

Result<void, OperatorEvidenceSaveError> EvidenceArchiveStreamWriter::append(std::span<const std::uint8_t> bytes) {
    if (completed_ || bytes.empty()) return fail(invalidName());
    auto written = file_->write(bytes);
    if (!written) return fail(OperatorEvidenceSaveError{OperatorEvidenceSaveError::Kind::system, written.error().code});
    hasher_->add(bytes);
    bytesWritten_ += static_cast<std::int64_t>(bytes.size());
    // Synchronised behind the writing, the archive is on the disk, past the
    // disk's own cache, as the rest of it is still coming, and the
    // synchronisation that ends the save waits for its last part alone.
    if (bytesWritten_ - flushedBehind_ >= flushBehindBytes && file_->flushBehind()) flushedBehind_ = bytesWritten_;
    return {};
}

Result<std::string, OperatorEvidenceSaveError> EvidenceArchiveStreamWriter::finish(std::int64_t expectedBytes,
                                                                                 const std::string& expectedSHA256) {
    if (completed_ || bytesWritten_ != expectedBytes) return fail(invalidName());
    if (StableHash::hexDigest(hasher_->finish()) != expectedSHA256) return fail(invalidName());
    auto published = file_->finish();
    if (!published) {
        if (published.error().code == EEXIST)
            return fail(OperatorEvidenceSaveError{OperatorEvidenceSaveError::Kind::system, EEXIST});
        return fail(invalidName());
    }
    completed_ = true;
    file_.reset();
    return std::move(published).value();
}

void EvidenceArchiveStreamWriter::discard() {
    file_.reset();
    hasher_.reset();
    completed_ = true;
}

}  // namespace vesk
