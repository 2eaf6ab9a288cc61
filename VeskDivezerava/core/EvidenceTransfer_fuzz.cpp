// An evidence archive transfer fed arbitrary block replies: whatever the
// helper sends, the chosen file exists afterwards only when its bytes have
// the announced size and SHA-256, and nothing else is left beside it.
//
// Input: two bytes of announced size and one byte whose low bit announces
// the true digest; then block replies, each a byte choosing the connection
// that answers, a flag byte (which fields to spoil), two bytes of length and
// that many bytes of block. The announced archive is the first `size` bytes
// of a fixed pattern.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"

namespace {

using namespace vesk;

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool has(std::size_t n) const { return size - at >= n; }
    std::uint32_t take(std::size_t n) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < n; ++i) value = value << 8 | data[at++];
        return value;
    }
};

Bytes pattern(std::size_t size) {
    Bytes bytes(size, 0);
    std::uint32_t state = 7;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    return bytes;
}

void reply(FakeHelperConnection& connection, const OperatorHelperResponse& response) {
    const std::string encoded = json::encode(response).value();
    connection.reply(Bytes(encoded.begin(), encoded.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input{data, size};
    if (!input.has(3)) return 0;
    // Below 1024 the size itself; the six high bits add up to almost three
    // whole blocks, so that blocks on several connections come back in any order.
    const std::uint32_t sizeBits = input.take(2);
    const std::size_t archiveSize = (sizeBits & 1023) + (sizeBits >> 10) * 12288;
    const bool trueDigest = (input.take(1) & 1) != 0;
    const Bytes archive = pattern(archiveSize);
    const std::string digest = trueDigest ? StableHash::sha256Hex(archive.span()) : StableHash::hashString("other");

    testing::Console console;
    auto& model = console.open();
    model.apply(testing::decodedReply(testing::replyJson(
        "STATUS", "COMPLETED", testing::sessionJson("vesk-a", "STOPPED", true, "Stopped."))));
    const std::string outbox = console.folder.path() + "/out";
    std::filesystem::create_directories(outbox);
    const std::string destination = outbox + "/VESK-vesk-a.tar.gz";
    console.savePanel.answer = destination;
    model.beginEvidenceSave();
    model.saveSelectedEvidence();

    OperatorHelperResponse announcement;
    announcement.compatibilityRevision = 37;
    announcement.operation = OperatorHelperOperation::exportEvidence;
    announcement.sessionID = "vesk-a";
    announcement.evidenceArchiveName = "vesk-a.tar.gz";
    announcement.evidenceArchiveSize = static_cast<std::int64_t>(archiveSize);
    announcement.evidenceArchiveSHA256 = digest;
    reply(console.connection(0), announcement);
    console.queue.runDue();

    // The block requests on the transfer's connections, asked for a few
    // ahead; the input's next byte picks the connection answered next, so
    // the blocks come back in any order.
    for (std::size_t served = 0; served < 64 && console.helper.connections.size() > 1; ++served) {
        std::vector<FakeHelperConnection*> waiting;
        for (std::size_t i = 1; i < console.helper.connections.size(); ++i)
            if (console.connection(i).awaitingReply()) waiting.push_back(&console.connection(i));
        if (waiting.empty()) break;
        auto& connection = *waiting[(input.has(1) ? input.take(1) : 0) % waiting.size()];
        const Bytes* asked = connection.awaitingReply();
        if (!input.has(3)) {
            connection.fail();
        } else {
            const std::uint32_t flags = input.take(1);
            std::size_t length = input.take(2);
            length = std::min(length, size - input.at);
            OperatorHelperResponse block = announcement;
            block.operation = OperatorHelperOperation::readEvidenceArchiveChunk;
            block.evidenceArchiveChunk = Bytes(data + input.at, data + input.at + length);
            input.at += length;
            if (flags & 1) block.evidenceArchiveName = "other.tar.gz";
            if (flags & 2) *block.evidenceArchiveSize += 1;
            if (flags & 4) block.evidenceArchiveSHA256 = std::string(64, 'f');
            if (flags & 8) block.outcome = OperatorHelperOutcome::failed;
            if (flags & 16) block.sessionID.reset();
            // Flag 32 sends the archive's own bytes at the asked offset instead,
            // flag 64 a whole block of them.
            if (flags & 96) {
                const auto request = OperatorHelperRequest::decodeStrict(std::string(asked->begin(), asked->end()));
                const auto offset = static_cast<std::size_t>(
                    std::clamp<std::int64_t>(request ? request->evidenceArchiveOffset().value_or(0) : 0, 0, archiveSize));
                const std::size_t count = (flags & 64) ? OperatorHelperResponseTexts::maximumArchiveChunkBytes : std::max<std::size_t>(length, 1);
                block.evidenceArchiveChunk = Bytes(archive.begin() + offset, archive.begin() + std::min(archiveSize, offset + count));
            }
            reply(connection, block);
        }
        console.queue.runDue();
    }
    // A transfer still waiting for a reply is ended by closing the console.
    console.model.reset();

    std::size_t names = 0;
    for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
        ++names;
        if (entry.path() != destination) std::abort();
        std::ifstream in(destination, std::ios::binary);
        const std::string saved((std::istreambuf_iterator<char>(in)), {});
        if (saved.size() != archiveSize || !trueDigest) std::abort();
        if (StableHash::sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(saved.data()), saved.size())) != digest)
            std::abort();
    }
    if (names > 1) std::abort();
    return 0;
}
