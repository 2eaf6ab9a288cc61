/*
 * Runs IpcSocket and IpcListener over real Unix-domain sockets, checking that a peer which closes,
 * stalls, oversends or never reads gets a definite outcome within a bounded time. The socket tests
 * join two framed ends, or one framed end and a raw descriptor that can send byte sequences the
 * framing would not produce. The listener tests connect clients to a delegate whose handlers
 * reverse each payload. Handlers refer to flags and counters inside the delegate, so it must
 * outlive them.
 */
#include "platform/ipc/IpcSocket.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/ipc/IpcListener.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Small enough to exceed on purpose: a 1000-byte payload passes, 2000 bytes do not, and a stall
// shows after 200 ms instead of 5 or 10 seconds.
IpcLimits quickLimits() {
    IpcLimits limits;
    limits.maximumPayloadBytes = 1024;
    limits.frameCompletion = 200ms;
    limits.send = 200ms;
    return limits;
}

// Writes raw bytes on the other end of a socket pair, bypassing the framing.
void writeRaw(int descriptor, const Bytes& bytes) {
    // A failed ASSERT leaves only this helper, so the calling test goes on.
    ASSERT_EQ(::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// The socket owns ends[0] and this struct owns ends[1]. closePeer resets peer to -1 so that the
// destructor does not close the same number twice.
struct RawPair {
    IpcSocketPtr socket;
    int peer = -1;
    RawPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) std::abort();
        socket = std::make_unique<IpcSocket>(ends[0], quickLimits());
        peer = ends[1];
    }
    ~RawPair() {
        if (peer >= 0) ::close(peer);
    }
    void closePeer() {
        ::close(peer);
        peer = -1;
    }
};

TEST(IpcSocket, FramesTravelBothWays) {
    auto [helper, console] = IpcSocket::pair();
    ASSERT_TRUE(console->send(IpcMessageKind::perform, byteSpan("request")).ok());
    auto request = helper->receive();
    ASSERT_TRUE(request.ok());
    EXPECT_EQ(*request, (IpcFrame{IpcMessageKind::perform, Bytes::fromText("request")}));
    ASSERT_TRUE(helper->send(IpcMessageKind::reply, byteSpan("")).ok());
    EXPECT_EQ(console->receive().value(), (IpcFrame{IpcMessageKind::reply, {}}));
    // A frame many times the socket's buffer goes out in partial writes and
    // arrives whole, byte for byte, with the next frame intact behind it.
    Bytes large(3u << 20);
    // Multiplying by 7 alone repeats every 256 bytes. Adding i / 251 shifts the pattern, so byte 0
    // is 0 but byte 256 is 1 (1793 mod 256), and a lost or repeated block shows.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    // The frame overfills the socket's buffer, so send waits for the console to read; on the
    // reading thread it would run into the send limit.
    std::thread sender([&, &helper = helper] {
        EXPECT_TRUE(helper->send(IpcMessageKind::reply, large.span()).ok());
        EXPECT_TRUE(helper->send(IpcMessageKind::stateUpdate, byteSpan("after")).ok());
    });
    EXPECT_EQ(console->receive().value(), (IpcFrame{IpcMessageKind::reply, large}));
    EXPECT_EQ(console->receive().value(), (IpcFrame{IpcMessageKind::stateUpdate, Bytes::fromText("after")}));
    sender.join();
}

TEST(IpcSocket, BadPeersEndTheReadWithTheirOwnError) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool thenClose;
        IpcChannelError error;
    };
    // A header is four big-endian length bytes, then the kind byte. 00 00 00 09 announces nine
    // payload bytes, of which two arrive; 00 00 04 01 announces 1025, one above the bound.
    const Case cases[] = {
        {"closed between frames", {}, true, IpcChannelError::closed},
        {"closed inside the header", {0x00, 0x00}, true, IpcChannelError::truncated},
        {"closed inside the payload", {0x00, 0x00, 0x00, 0x09, 0x01, 'a', 'b'}, true, IpcChannelError::truncated},
        {"stops inside the payload", {0x00, 0x00, 0x00, 0x09, 0x01, 'a', 'b'}, false, IpcChannelError::stalled},
        {"stops inside the header", {0x00}, false, IpcChannelError::stalled},
        {"announces a frame above the bound", {0x00, 0x00, 0x04, 0x01, 0x01}, false, IpcChannelError::tooLarge},
        {"sends a kind of no message", {0x00, 0x00, 0x00, 0x00, 0x09}, false, IpcChannelError::unknownKind},
    };
    for (const Case& c : cases) {
        RawPair pair;
        if (!c.bytes.empty()) writeRaw(pair.peer, c.bytes);
        // Bytes already written stay readable after the close, so the reader meets them before the
        // end of the stream. If the peer stays open, only the frame limit can end a partial frame.
        if (c.thenClose) pair.closePeer();
        const auto started = Clock::now();
        auto frame = pair.socket->receive();
        ASSERT_FALSE(frame.ok()) << c.name;
        EXPECT_EQ(frame.error(), c.error) << c.name;
        // Far above the 200 ms limit to allow for a slow machine, yet below the 10 second default,
        // so a socket ignoring its configured limit fails here.
        EXPECT_LT(Clock::now() - started, 5s) << c.name;
    }
}

TEST(IpcSocket, IdleWaitIsNotAFailure) {
    RawPair pair;
    auto frame = pair.socket->receive(50ms);
    ASSERT_FALSE(frame.ok());
    EXPECT_EQ(frame.error(), IpcChannelError::idle);
    // The connection still works after an idle wait.
    writeRaw(pair.peer, IpcFraming::encode(IpcMessageKind::subscribe, byteSpan("s")).value());
    EXPECT_EQ(pair.socket->receive(1s).value().kind, IpcMessageKind::subscribe);
}

TEST(IpcSocket, SendingToAVanishedPeerFailsWithoutASignal) {
    // SIGPIPE at its default would end this test process.
    ASSERT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_DFL);
    RawPair pair;
    pair.closePeer();
    auto sent = pair.socket->send(IpcMessageKind::stateUpdate, byteSpan("update"));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), IpcChannelError::closed);
}

TEST(IpcSocket, APeerThatNeverReadsCannotHoldTheSender) {
    RawPair pair;
    const std::string block(1000, 'x');
    const auto started = Clock::now();
    Result<void, IpcChannelError> sent;
    // Each block is within the 1024-byte bound, so size cannot end the loop. Sends succeed until
    // the buffers fill, then one waits out its 200 ms; the count caps the attempt at 100 MB.
    for (int i = 0; i < 100000 && sent.ok(); ++i) sent = pair.socket->send(IpcMessageKind::stateUpdate, byteSpan(block));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), IpcChannelError::sendTimedOut);
    EXPECT_LT(Clock::now() - started, 5s);
    // The stalled connection is shut down, so its reader sees the end.
    EXPECT_FALSE(pair.socket->send(IpcMessageKind::stateUpdate, byteSpan("more")).ok());
}

// Replies to every frame with its payload reversed; a payload "wait" parks
// the connection until `release` is set.
class EchoHandler final : public IpcConnectionHandler {
public:
    EchoHandler(IpcConnectionPtr connection, std::atomic<bool>& release, std::atomic<int>& invalidations)
        : connection_(std::move(connection)), release_(release), invalidations_(invalidations) {}
    void received(const IpcFrame& frame) override {
        // Holds up the thread delivering this connection's frames, which lets a test see whether
        // other connections are still served.
        if (frame.payload.asText() == "wait") {
            while (!release_) std::this_thread::sleep_for(1ms);
        }
        std::string text(frame.payload.asText());
        std::reverse(text.begin(), text.end());
        connection_->send(IpcMessageKind::reply, byteSpan(text));
    }
    void invalidated() override { ++invalidations_; }

private:
    IpcConnectionPtr connection_;
    std::atomic<bool>& release_;
    std::atomic<int>& invalidations_;
};

class EchoDelegate final : public IpcListenerDelegate {
public:
    std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) override {
        // Counted before the refusal check, so refused peers count too, though they get no handler
        // to invalidate.
        ++accepted;
        if (refuse) return nullptr;
        peer = connection->peer();
        return std::make_shared<EchoHandler>(connection, release, invalidations);
    }
    std::atomic<bool> refuse{false};
    std::atomic<bool> release{false};
    std::atomic<int> accepted{0};
    std::atomic<int> invalidations{0};
    IpcPeerCredentials peer;
};

int rawConnect(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
    return descriptor;
}

// Folds both outcomes into one string, the reply's text or the error's name, so a test can expect
// "closed" as simply as "cba".
std::string roundTrip(IpcSocket& client, std::string_view payload) {
    if (auto sent = client.send(IpcMessageKind::perform, byteSpan(payload)); !sent) return std::string(rawValue(sent.error()));
    auto reply = client.receive(5s);
    return reply ? std::string(reply->payload.asText()) : std::string(rawValue(reply.error()));
}

TEST(IpcListener, ServesConnectionsConcurrentlyAndEndsOnlyTheBadOne) {
    testing::TemporaryDirectory directory;
    const std::string path = directory.file("helper.sock");
    auto delegate = std::make_shared<EchoDelegate>();
    IpcListenerOptions options;
    options.limits = quickLimits();
    auto listener = IpcListener::listen(path, delegate, options);
    ASSERT_TRUE(listener.ok()) << listener.error();

    auto parked = IpcSocket::connect(path).value();
    auto other = IpcSocket::connect(path).value();
    ASSERT_TRUE(parked->send(IpcMessageKind::perform, byteSpan("wait")).ok());
    // One connection is busy in its handler; another is still answered.
    EXPECT_EQ(roundTrip(*other, "abc"), "cba");
    EXPECT_EQ(delegate->peer, (IpcPeerCredentials{::getpid(), ::getuid(), ::getgid()}));

    // A frame above the listener's bound, and a peer that stops inside a
    // frame, each end their own connection; the others keep working.
    auto oversize = IpcSocket::connect(path).value();
    // The client has default limits, so its own send lets 2000 bytes through; the listener's bound
    // of 1024 rejects them.
    EXPECT_EQ(roundTrip(*oversize, std::string(2000, 'x')), "closed");
    const int staller = rawConnect(path);
    writeRaw(staller, {0x00, 0x00, 0x00, 0x09, 0x01, 'a', 'b'});
    char ignored;
    // The listener gives up on the stalled frame and closes: end of stream.
    EXPECT_EQ(::recv(staller, &ignored, 1, 0), 0);
    ::close(staller);
    // Without this the parked handler would never return. Its connection outlasted the staller's
    // because its frame had arrived whole: the 200 ms limit covers arrival, not handling.
    delegate->release = true;
    EXPECT_EQ(parked->receive(5s).value().payload.asText(), "tiaw");
    EXPECT_EQ(roundTrip(*other, "xy"), "yx");

    listener.value()->stop();
    // Comparing right after stop requires each accepted handler to have been invalidated by the
    // time stop returns, including those whose connections ended earlier.
    EXPECT_EQ(delegate->invalidations, delegate->accepted.load());
    EXPECT_EQ(other->receive(5s).error(), IpcChannelError::closed);
}

}  // namespace
}  // namespace vesk

namespace vesk {
namespace {

TEST(IpcListener, RefusedPeersAreClosedSilentlyAndOnlySocketsAreReplaced) {
    testing::TemporaryDirectory directory;
    auto delegate = std::make_shared<EchoDelegate>();
    delegate->refuse = true;

    const std::string notASocket = directory.write("plain-file", "keep me");
    EXPECT_FALSE(IpcListener::listen(notASocket, delegate).ok());
    // Had listen replaced the file with a socket, opening it would fail and sgetc would give end
    // of file.
    EXPECT_EQ(std::ifstream(notASocket).rdbuf()->sgetc(), 'k');

    const std::string path = directory.file("helper.sock");
    auto first = IpcListener::listen(path, delegate);
    ASSERT_TRUE(first.ok());
    first.value()->stop();
    // The socket file left behind by a stopped helper is replaced.
    auto second = IpcListener::listen(path, delegate);
    ASSERT_TRUE(second.ok()) << second.error();

    auto client = IpcSocket::connect(path).value();
    // The kernel completes a connect before the listener accepts it, so the refusal may land
    // before or after the send; the client must see "closed" either way.
    EXPECT_EQ(roundTrip(*client, "anything"), "closed");
    EXPECT_EQ(delegate->accepted, 1);
    EXPECT_EQ(delegate->invalidations, 0);
}

}  // namespace
}  // namespace vesk
