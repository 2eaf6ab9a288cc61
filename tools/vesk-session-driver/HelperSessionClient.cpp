/*
 * Turns the helper client's callbacks into blocking calls and uses them to copy an evidence
 * archive to a file. A call stamps and starts a request, then runs the queue until the posted
 * result arrives; saving an archive makes one such call per block. The connector wraps another one
 * and remembers why it last failed, which lets a call explain an unreachable helper.
 */
#include "tools/vesk-session-driver/HelperSessionClient.hpp"

#include <memory>
#include <optional>

#include "VeskCore/foundations/Uuid.hpp"

namespace vesk {

namespace {

// The one result of a request. It is set on the queue's thread, by the
// item the channel's thread posts: posting is what wakes the waiting call.
struct PendingResult {
    // Empty until the result arrives. It is written and read on the queue's thread only, so it
    // needs no lock.
    std::optional<OperatorHelperResult> result;
};

// The channel's reason as a sentence's end.
std::string explained(const std::string& reason) {
    // "connection failed: timed out" becomes "cannot connect: timed out"; a reason that matches
    // neither form is passed on unchanged.
    constexpr std::string_view connectFailed = "connection failed: ";
    if (reason.starts_with(connectFailed)) return "cannot connect: " + reason.substr(connectFailed.size());
    if (reason == "closed")
        return "the helper closed the connection without a reply (it serves a console, and this driver, only "
               "from a sealed console bundle and for a user it serves)";
    return reason;
}

}  // namespace

// The caller's handler is moved out before its place is taken, then called from the replacement.
// The replacement holds this object's address, so the connector must outlive the connections it
// makes.
HelperConnectionPtr ReasonKeepingConnector::connect(HelperConnectionHandlers handlers) {
    auto failed = std::move(handlers.failed);
    handlers.failed = [this, failed = std::move(failed)](const std::string& reason) {
        {
            // The reason is stored before the caller's handler runs, so that handler can already
            // read it. The lock ends first, or a handler calling lastFailure would block on it.
            MutexLock lock(mutex_);
            lastFailure_ = reason;
        }
        if (failed) failed(reason);
    };
    return connector_.connect(std::move(handlers));
}

std::string ReasonKeepingConnector::lastFailure() const {
    MutexLock lock(mutex_);
    return lastFailure_;
}

HelperSessionClient::HelperSessionClient(std::string socketPath)
    : socketPath_(socketPath), connector_(std::move(socketPath)), client_(connector_, queue_),
      instanceID_(randomUuidString()) {}

// Any request or instance id in the fields is overwritten: the request id is new for each call,
// the instance id stays the same for this client's lifetime.
OperatorHelperResult HelperSessionClient::perform(OperatorHelperRequest::Fields fields) {
    fields.requestID = randomUuidString();
    fields.divezeravaInstanceID = instanceID_;
    auto request = OperatorHelperRequest::make(std::move(fields));
    if (!request) return fail(HelperFailure::other("The request is not valid: " + std::string(rawValue(request.error())) + "."));
    // Shared with the callback and the posted item, so it lasts until the last of them is done
    // with it.
    auto pending = std::make_shared<PendingResult>();
    // The client's timeout also ends every request, and it runs on this queue.
    client_.perform(*request, [this, pending](OperatorHelperResult result) {
        queue_.post([pending, delivered = std::make_shared<OperatorHelperResult>(std::move(result))] {
            pending->result = std::move(*delivered);
        });
    });
    while (!pending->result) queue_.runUntil([&] { return pending->result.has_value(); }, std::chrono::seconds(1));
    OperatorHelperResult result = std::move(*pending->result);
    // Only this failure is reworded, and only when a reason was recorded; other results return as
    // they came.
    if (!result && result.error().transport == OperatorHelperTransportError::connectionUnavailable) {
        const std::string reason = connector_.lastFailure();
        if (!reason.empty())
            return fail(HelperFailure{"The privileged helper could not be reached at " + socketPath_ + ": " +
                                          explained(reason) + ".",
                                      OperatorHelperTransportError::connectionUnavailable});
    }
    return result;
}

Result<void, std::string> HelperSessionClient::saveArchive(EvidenceArchiveTransfer transfer, const std::string& path) {
    auto created = EvidenceArchiveStreamWriter::create(path);
    if (!created) return fail("cannot create " + path + ": " + created.error().localizedDescription());
    EvidenceArchiveStreamWriter& writer = **created;
    // Every failure after the file is created goes through here, so the writer is discarded before
    // the error is returned.
    const auto failWith = [&](std::string why) -> Result<void, std::string> {
        writer.discard();
        return fail(std::move(why));
    };
    while (transfer.offset < transfer.archiveSize) {
        OperatorHelperRequest::Fields fields;
        fields.operation = OperatorHelperOperation::readEvidenceArchiveChunk;
        fields.sessionID = transfer.sessionID;
        fields.exportID = transfer.exportID;
        fields.evidenceArchiveOffset = transfer.offset;
        OperatorHelperResult block = perform(std::move(fields));
        if (!block) return failWith(block.error().localizedDescription);
        // This must come before the chunk is dereferenced, which relies on an accepted block
        // having one.
        if (!isNextEvidenceArchiveBlock(transfer, *block))
            return failWith("the block at " + std::to_string(transfer.offset) + " was refused: " + block->message);
        const Bytes& bytes = *block->evidenceArchiveChunk;
        if (auto appended = writer.append(bytes.span()); !appended)
            return failWith("cannot write " + path + ": " + appended.error().localizedDescription());
        // The offset moves by the bytes received, not by a fixed block size: 10 bytes arriving as
        // 4, 4 and 2 are requested at 0, 4 and 8.
        transfer.offset += static_cast<std::int64_t>(bytes.size());
    }
    // An announced size of 0 skips the loop and is still checked here.
    if (auto saved = writer.finish(transfer.archiveSize, transfer.archiveSHA256); !saved)
        return failWith("the archive does not match the announced " + std::to_string(transfer.archiveSize) +
                        " bytes and digest, or cannot be kept: " + saved.error().localizedDescription());
    return {};
}

}  // namespace vesk
