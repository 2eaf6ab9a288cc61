// The view model's evidence archive save: the destination, the export
// request, and the transfer that reads the frozen archive in blocks, asked
// for a few ahead on a few connections and written in order, and keeps the
// file only when its size and digest match the helper's announcement. Any
// failure removes the partial file.

#include "VeskDivezerava/core/OperatorSessionViewModel.hpp"

#include <algorithm>

namespace vesk {

std::optional<std::string> OperatorSessionViewModel::evidenceSessionID() const {
    if (helperCompatibilityMessage_) return std::nullopt;
    if (sessionID_) return sessionID_;
    if (lastSessionID_) return lastSessionID_;
    if (unresolvedSessionMarker_) return unresolvedSessionMarker_->sessionID;
    return std::nullopt;
}

void OperatorSessionViewModel::beginEvidenceSave() {
    const auto session = evidenceSessionID();
    if (!session) return;
    appendSessionLog("EVIDENCE", "Evidence export requested: session=" + *session + ".");
    if (!env_.savePanel) return;
    auto destination = env_.savePanel->run(SavePanelRequest{"Save Session Evidence Log", "Evidence archive name:",
                                                            "VESK-" + *session + ".tar.gz", true, true, {"gz"}});
    if (!destination) return;
    selectedEvidenceDestination_ = std::move(destination);
    setShowingEvidenceReview(true);
}

void OperatorSessionViewModel::saveSelectedEvidence() {
    const auto session = evidenceSessionID();
    if (!session || !selectedEvidenceDestination_) return;
    std::vector<OperatorEvidenceOptionalMaterial> materials;
    if (includeEvidenceSupportDiagnostics_) materials.push_back(OperatorEvidenceOptionalMaterial::supportDiagnostics);
    setShowingEvidenceReview(false);
    pendingEvidenceExportID_ = env_.mainQueue.makeUuid();
    RequestOperands operands;
    operands.sessionID = session;
    operands.exportID = pendingEvidenceExportID_;
    operands.evidenceOptionalMaterials = std::move(materials);
    perform(OperatorHelperOperation::exportEvidence, std::move(operands));
}

void OperatorSessionViewModel::cancelEvidenceReview() {
    selectedEvidenceDestination_.reset();
    setShowingEvidenceReview(false);
}

bool OperatorSessionViewModel::beginEvidenceArchiveTransfer(const OperatorHelperResponse& response) {
    if (!response.evidenceArchiveName || !response.evidenceArchiveSize || !response.evidenceArchiveSHA256 ||
        !pendingEvidenceExportID_ || !selectedEvidenceDestination_) {
        setEvidenceLocation(std::nullopt);
        setOperatorMessage("Evidence archive transfer was incomplete.");
        setSessionStatus("FAILED: Evidence archive transfer was incomplete.");
        return false;
    }
    auto writer = EvidenceArchiveStreamWriter::create(*selectedEvidenceDestination_);
    if (!writer) {
        setEvidenceLocation(std::nullopt);
        setOperatorMessage("Evidence archive could not be saved: " + writer.error().localizedDescription());
        selectedEvidenceDestination_.reset();
        pendingEvidenceExportID_.reset();
        return true;
    }
    evidenceArchiveStream_ = std::move(writer).value();
    // The connections of a transfer this one replaces end with it.
    endEvidenceArchiveChannels();
    const std::int64_t size = *response.evidenceArchiveSize;
    const std::int64_t blocks = size / EvidenceArchiveTransfer::blockBytes + (size % EvidenceArchiveTransfer::blockBytes != 0);
    for (std::int64_t i = 0; i < std::clamp<std::int64_t>(blocks, 1, EvidenceArchiveTransfer::channels); ++i)
        evidenceArchiveChannels_.push_back(OperatorHelperRequestChannel::open(client_));
    nextEvidenceArchiveChannel_ = 0;
    activeEvidenceArchiveTransfer_ = EvidenceArchiveTransfer{
        response.sessionID ? *response.sessionID : evidenceSessionID().value_or(""),
        *pendingEvidenceExportID_,
        *response.evidenceArchiveName,
        size,
        *response.evidenceArchiveSHA256,
        0,
        0,
        0};
    setIsWorking(true);
    setOperatorMessage("Saving forensic archive securely\u2026");
    streamNextEvidenceArchiveChunk();
    return true;
}

void OperatorSessionViewModel::streamNextEvidenceArchiveChunk() {
    if (!activeEvidenceArchiveTransfer_ || !evidenceArchiveStream_) return;
    EvidenceArchiveTransfer& transfer = *activeEvidenceArchiveTransfer_;
    if (transfer.offset >= transfer.archiveSize) return finishEvidenceArchiveStream();
    // Asks for the blocks up to a few ahead of the one written last, each
    // on the next connection in turn; each connection's replies come in the
    // order asked, those of different connections in any order.
    while (transfer.requested < transfer.archiveSize &&
           transfer.requested - transfer.offset < EvidenceArchiveTransfer::blocksAhead * EvidenceArchiveTransfer::blockBytes) {
        OperatorHelperRequest::Fields fields;
        fields.requestID = env_.mainQueue.makeUuid();
        fields.divezeravaInstanceID = divezeravaInstanceID_;
        fields.operation = OperatorHelperOperation::readEvidenceArchiveChunk;
        fields.sessionID = transfer.sessionID;
        fields.exportID = transfer.exportID;
        fields.evidenceArchiveOffset = transfer.requested;
        auto request = OperatorHelperRequest::make(std::move(fields));
        if (!request)
            return failEvidenceArchiveStream("Evidence archive transfer could not be requested: " +
                                             std::string(caseName(request.error())));
        // The reply is checked against the transfer as it stood when its block was asked for.
        EvidenceArchiveTransfer block = transfer;
        block.offset = transfer.requested;
        transfer.requested += std::min(EvidenceArchiveTransfer::blockBytes, transfer.archiveSize - transfer.requested);
        auto& channel = evidenceArchiveChannels_[nextEvidenceArchiveChannel_++ % evidenceArchiveChannels_.size()];
        // Block requests stay out of the persistent log and the common reply path.
        channel->perform(*request, [toMain = mainPoster(), block](OperatorHelperResult result) {
            toMain([result = std::move(result), block](OperatorSessionViewModel& model) mutable {
                model.evidenceArchiveChunkArrived(std::move(result), block);
            });
        });
    }
}

void OperatorSessionViewModel::evidenceArchiveChunkArrived(OperatorHelperResult result, const EvidenceArchiveTransfer& requested) {
    // A reply for a transfer that has since ended, or been replaced, is
    // dropped; so is one asked for before a block that came back shorter
    // than a whole block, since its bytes start elsewhere.
    if (!activeEvidenceArchiveTransfer_ || !evidenceArchiveStream_ ||
        !activeEvidenceArchiveTransfer_->sameArchive(requested) || activeEvidenceArchiveTransfer_->round != requested.round ||
        requested.offset < activeEvidenceArchiveTransfer_->offset)
        return;
    if (!result.ok())
        return failEvidenceArchiveStream("Evidence archive transfer interrupted: " + result.error().localizedDescription);
    if (!isNextEvidenceArchiveBlock(requested, result.value()))
        return failEvidenceArchiveStream("Evidence archive transfer failed integrity checks.");
    Bytes block = std::move(*result.value().evidenceArchiveChunk);
    // A block ahead of the one written next waits for it.
    if (requested.offset > activeEvidenceArchiveTransfer_->offset) {
        earlyEvidenceArchiveBlocks_.insert_or_assign(requested.offset, std::move(block));
        return;
    }
    if (!writeEvidenceArchiveBlock(block)) return;
    for (auto next = earlyEvidenceArchiveBlocks_.find(activeEvidenceArchiveTransfer_->offset);
         next != earlyEvidenceArchiveBlocks_.end(); next = earlyEvidenceArchiveBlocks_.find(activeEvidenceArchiveTransfer_->offset)) {
        const Bytes early = std::move(next->second);
        earlyEvidenceArchiveBlocks_.erase(next);
        if (!writeEvidenceArchiveBlock(early)) return;
    }
    streamNextEvidenceArchiveChunk();
}

bool OperatorSessionViewModel::writeEvidenceArchiveBlock(const Bytes& block) {
    if (auto appended = evidenceArchiveStream_->append(block.span()); !appended) {
        failEvidenceArchiveStream("Evidence archive could not be written: " + appended.error().localizedDescription());
        return false;
    }
    EvidenceArchiveTransfer& transfer = *activeEvidenceArchiveTransfer_;
    const auto length = static_cast<std::int64_t>(block.size());
    const bool whole = length == std::min(EvidenceArchiveTransfer::blockBytes, transfer.archiveSize - transfer.offset);
    transfer.offset += length;
    // A short block: the blocks asked for after it are asked for again from here.
    if (!whole) {
        transfer.requested = transfer.offset;
        ++transfer.round;
        earlyEvidenceArchiveBlocks_.clear();
    }
    return true;
}

void OperatorSessionViewModel::finishEvidenceArchiveStream() {
    const EvidenceArchiveTransfer transfer = *activeEvidenceArchiveTransfer_;
    auto saved = evidenceArchiveStream_->finish(transfer.archiveSize, transfer.archiveSHA256);
    if (!saved)
        return failEvidenceArchiveStream("Evidence archive did not pass final verification: " +
                                         saved.error().localizedDescription());
    setEvidenceLocation(*saved);
    setOperatorMessage("Evidence archive exported and verified.");
    appendSessionLog("EVIDENCE", "Evidence archive saved by bounded transfer: bytes=" + std::to_string(transfer.archiveSize) +
                                     ", sha256=" + transfer.archiveSHA256 + ".");
    selectedEvidenceDestination_.reset();
    pendingEvidenceExportID_.reset();
    evidenceArchiveStream_.reset();
    activeEvidenceArchiveTransfer_.reset();
    endEvidenceArchiveChannels();
    setIsWorking(false);
}

void OperatorSessionViewModel::endEvidenceArchiveChannels() {
    for (const auto& channel : evidenceArchiveChannels_) channel->close();
    evidenceArchiveChannels_.clear();
    earlyEvidenceArchiveBlocks_.clear();
}

void OperatorSessionViewModel::failEvidenceArchiveStream(const std::string& message) {
    if (evidenceArchiveStream_) evidenceArchiveStream_->discard();
    evidenceArchiveStream_.reset();
    activeEvidenceArchiveTransfer_.reset();
    endEvidenceArchiveChannels();
    selectedEvidenceDestination_.reset();
    pendingEvidenceExportID_.reset();
    setEvidenceLocation(std::nullopt);
    setIsWorking(false);
    setOperatorMessage(message);
    setSessionStatus("FAILED: " + message);
    appendSessionLog("FAILURE", message);
}

}  // namespace vesk
