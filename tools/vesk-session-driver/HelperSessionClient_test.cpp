/*
 * Runs the client against small helpers that listen on a Unix socket inside the test's own
 * process, so a request travels over a real connection and the reply comes from code in this
 * document or the shared test helper. The first test times a handful of status requests to show
 * that a reply ends the wait. The second lets the client fetch an archive block by block from a
 * delegate that can start naming a different archive part-way, and looks at what is left on disk.
 * In both, the listener has to be up before the client sends anything.
 */
#include "tools/vesk-session-driver/HelperSessionClient.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Sha256.hpp"
#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/ipc/IpcListener.hpp"
#include "tools/vesk-session-driver/testing/AnsweringHelper.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// Each result is handed back as soon as the reply arrives, not at the next
// turn of the waiting loop: five requests to a helper that answers at once
// take a fraction of the one second that loop waits.
TEST(HelperSessionClient, ReturnsAsSoonAsTheReplyArrives) {
    // Declared first so that it is destroyed last: the listener and the client go before the
    // directory that holds their socket.
    testing::TemporaryDirectory directory;
    const std::string socketPath = directory.file("helper.sock");
    auto listener = IpcListener::listen(socketPath, std::make_shared<testing::AnsweringHelper>());
    ASSERT_TRUE(listener.ok()) << listener.error();

    HelperSessionClient client(socketPath);
    // The clock starts once the listener and the client exist, so their setup is not counted
    // against the limit.
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        OperatorHelperRequest::Fields fields;
        fields.operation = OperatorHelperOperation::status;
        const OperatorHelperResult result = client.perform(std::move(fields));
        // Stops the test at the first failure, since the lines below read the reply through the
        // result and need one to be there.
        ASSERT_TRUE(result.ok()) << result.error().localizedDescription;
        EXPECT_EQ(result->operation, OperatorHelperOperation::status);
        EXPECT_EQ(result->message, "No controlled session is active.");
    }
    // Five requests that each sat out a full one-second wait would take about 5 s, twice this
    // limit; the limit still leaves 500 ms a request for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms);
}

// A helper that serves one announced archive in blocks of four bytes; from
// `strayOffset` on, its blocks name another archive.
class ArchiveServingDelegate final : public IpcListenerDelegate {
public:
    // Ten bytes make two full blocks and a short one: "0123" at offset 0, "4567" at 4 and "89" at
    // 8.
    static constexpr std::string_view archive = "0123456789";
    explicit ArchiveServingDelegate(std::int64_t strayOffset) : strayOffset_(strayOffset) {}

    // The replies and the test's announced transfer both take the digest from here, so the two
    // agree by construction.
    static std::string digest() {
        Sha256 hasher;
        hasher.update(byteSpan(archive));
        return StableHash::hexDigest(hasher.finish());
    }

    std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) override {
        struct Handler final : IpcConnectionHandler {
            Handler(IpcConnectionPtr connection, std::int64_t strayOffset)
                : connection(std::move(connection)), strayOffset(strayOffset) {}
            void received(const IpcFrame& frame) override {
                auto request = OperatorHelperRequest::decodeStrict(frame.payload.span());
                // A frame that does not decode as a request gets no reply at all.
                if (!request) return;
                // A request that carries no offset is answered with the first block.
                const std::int64_t offset = request->evidenceArchiveOffset().value_or(0);
                OperatorHelperResponse response;
                response.compatibilityRevision = OperatorHelperXPCContract::helperCompatibilityRevision;
                response.requestID = request->requestID();
                response.operation = request->operation();
                response.message = "Evidence archive block.";
                response.sessionID = request->sessionID();
                // With a stray offset of 4, the block at 0 carries the right name and those at 4
                // and 8 the wrong one. Size, digest and bytes stay right, so the name alone gives
                // the stray block away.
                response.evidenceArchiveName = offset >= strayOffset ? "other.tar.gz" : "vesk-s.tar.gz";
                response.evidenceArchiveSize = static_cast<std::int64_t>(archive.size());
                response.evidenceArchiveSHA256 = digest();
                // substr shortens the last block by itself: at offset 8 it returns the two bytes
                // left. The offset must not pass 10, where substr throws.
                const std::string_view block = archive.substr(static_cast<std::size_t>(offset), 4);
                response.evidenceArchiveChunk = Bytes(block.begin(), block.end());
                connection->send(IpcMessageKind::reply, byteSpan(json::encode(response, json::standardForm).value()));
            }
            void invalidated() override {}
            IpcConnectionPtr connection;
            std::int64_t strayOffset;
        };
        return std::make_shared<Handler>(connection, strayOffset_);
    }

private:
    std::int64_t strayOffset_;
};

// The archive is saved whole when every block is the announced archive's;
// a block of another archive ends the save and leaves no file behind.
TEST(HelperSessionClient, SavesTheAnnouncedArchiveOnlyFromItsOwnBlocks) {
    // 100 lies beyond the ten bytes, so no block strays; 4 is the second block, so the refusal
    // comes after a good first one and the save has something to clean up.
    for (const std::int64_t strayOffset : {std::int64_t(100), std::int64_t(4)}) {
        SCOPED_TRACE(strayOffset);
        testing::TemporaryDirectory directory;
        const std::string socketPath = directory.file("helper.sock");
        auto listener = IpcListener::listen(socketPath, std::make_shared<ArchiveServingDelegate>(strayOffset));
        ASSERT_TRUE(listener.ok()) << listener.error();
        HelperSessionClient client(socketPath);
        const std::string path = directory.file("saved.tar.gz");
        // Name, size and digest match what the delegate sends; a mismatch in any of them would
        // make the good case fail too.
        const EvidenceArchiveTransfer transfer{"vesk-s", "export-1", "vesk-s.tar.gz",
                                               static_cast<std::int64_t>(ArchiveServingDelegate::archive.size()),
                                               ArchiveServingDelegate::digest(), 0, 0};
        const auto saved = client.saveArchive(transfer, path);
        if (strayOffset == 4) {
            ASSERT_FALSE(saved.ok());
            EXPECT_NE(saved.error().find("the block at 4 was refused"), std::string::npos) << saved.error();
            // The archive was to be saved beside the socket, so a partial file left in this
            // directory would raise the count to 2.
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directory.path()), {}), 1) << "only the socket";
            continue;
        }
        ASSERT_TRUE(saved.ok()) << saved.error();
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), ArchiveServingDelegate::archive);
    }
}

}  // namespace
}  // namespace vesk
