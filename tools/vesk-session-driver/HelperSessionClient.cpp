#include "tools/vesk-session-driver/HelperSessionClient.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {

namespace {

// The one result of a request. It is set on the queue's thread, by the
// item the channel's thread posts: posting is what wakes the waiting call.
struct PendingResult {
    std::optional<OperatorHelperResult> result;
};

}  // namespace

HelperSessionClient::HelperSessionClient(std::string socketPath)
    : connector_(std::move(socketPath)), client_(connector_, queue_), instanceID_(randomUuidString()) {}

OperatorHelperResult HelperSessionClient::perform(OperatorHelperRequest::Fields fields) {
    fields.requestID = randomUuidString();
    fields.divezeravaInstanceID = instanceID_;
    auto request = OperatorHelperRequest::make(std::move(fields));
    if (!request) return fail(HelperFailure::other("The request is not valid: " + std::string(rawValue(request.error())) + "."));
    auto pending = std::make_shared<PendingResult>();
    // The client's timeout also ends every request, and it runs on this queue.
    client_.perform(*request, [this, pending](OperatorHelperResult result) {
        queue_.post([pending, delivered = std::make_shared<OperatorHelperResult>(std::move(result))] {
            pending->result = std::move(*delivered);
        });
    });
    while (!pending->result) queue_.runUntil([&] { return pending->result.has_value(); }, std::chrono::seconds(1));
    return std::move(*pending->result);
}

Result<void, std::string> HelperSessionClient::saveArchive(const std::string& sessionID, const std::string& exportID,
                                                           std::int64_t size, const std::string& path) {
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) return fail("cannot create " + path + ": " + std::strerror(errno));
    const auto failWith = [&](std::string why) -> Result<void, std::string> {
        ::close(file);
        ::unlink(path.c_str());
        return fail(std::move(why));
    };
    std::int64_t offset = 0;
    while (offset < size) {
        OperatorHelperRequest::Fields fields;
        fields.operation = OperatorHelperOperation::readEvidenceArchiveChunk;
        fields.sessionID = sessionID;
        fields.exportID = exportID;
        fields.evidenceArchiveOffset = offset;
        OperatorHelperResult block = perform(std::move(fields));
        if (!block) return failWith(block.error().localizedDescription);
        if (block->outcome != OperatorHelperOutcome::completed || !block->evidenceArchiveChunk ||
            block->evidenceArchiveChunk->empty())
            return failWith("the block at " + std::to_string(offset) + " was refused: " + block->message);
        const Bytes& bytes = *block->evidenceArchiveChunk;
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t n = ::write(file, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return failWith("cannot write " + path + ": " + std::strerror(errno));
            written += static_cast<std::size_t>(n);
        }
        offset += static_cast<std::int64_t>(bytes.size());
    }
    if (offset != size) return failWith("the archive came to " + std::to_string(offset) + " bytes, not the announced " + std::to_string(size));
    if (::fsync(file) != 0) return failWith("cannot flush " + path + ": " + std::strerror(errno));
    ::close(file);
    return {};
}

}  // namespace vesk
