#include "platform/ipc/IpcListener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

extern char** environ;

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A copy of this test program started with VESK_LISTENER_TEST_SOCKET set
// connects there as the user VESK_LISTENER_TEST_UID, subscribes (a frame
// "subscribe" of the subscribe kind), prints "S" once answered and "C" once
// the listener has closed the connection, then waits to be killed.
const int listenerClientMode = [] {
    const char* path = std::getenv("VESK_LISTENER_TEST_SOCKET");
    if (path == nullptr) return 0;
    const uid_t user = static_cast<uid_t>(std::strtoul(std::getenv("VESK_LISTENER_TEST_UID"), nullptr, 10));
    if (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0) std::_Exit(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::_Exit(3);
    const unsigned char frame[] = {0, 0, 0, 9, 2, 's', 'u', 'b', 's', 'c', 'r', 'i', 'b', 'e'};
    if (::send(descriptor, frame, sizeof frame, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof frame)) std::_Exit(4);
    char buffer[256];
    bool answered = false;
    while (true) {
        const ssize_t got = ::recv(descriptor, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        if (!answered && ::write(1, "S", 1) == 1) answered = true;
    }
    [[maybe_unused]] const ssize_t wrote = ::write(1, "C", 1);
    while (true) ::pause();
}();

// Subscribers are answered "ok" and may then stay quiet; "wait" parks the
// connection in its handler until `release` is set, then answers.
class LimitsHandler final : public IpcConnectionHandler {
public:
    LimitsHandler(IpcConnectionPtr connection, std::atomic<bool>& release) : connection_(std::move(connection)), release_(release) {}
    void received(const IpcFrame& frame) override {
        if (frame.kind == IpcMessageKind::subscribe) subscribed_ = true;
        if (frame.payload.asText() == "wait")
            while (!release_) std::this_thread::sleep_for(1ms);
        connection_->send(IpcMessageKind::reply, byteSpan("ok"));
    }
    void invalidated() override {}
    bool waitsForPushes() const override { return subscribed_; }

private:
    IpcConnectionPtr connection_;
    std::atomic<bool>& release_;
    std::atomic<bool> subscribed_{false};
};

class LimitsDelegate final : public IpcListenerDelegate {
public:
    std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) override {
        std::chrono::milliseconds delay{0};
        {
            MutexLock lock(mutex);
            if (auto found = decisionTime.find(connection->peer().uid); found != decisionTime.end()) delay = found->second;
        }
        std::this_thread::sleep_for(delay);
        MutexLock lock(mutex);
        lastPeer = connection->peer();
        lastPeerDescriptorOpen = connection->peer().processDescriptor >= 0 &&
                                 ::fcntl(connection->peer().processDescriptor, F_GETFD) >= 0;
        return std::make_shared<LimitsHandler>(connection, release);
    }
    std::atomic<bool> release{false};
    // Decisions for different users run at once.
    Mutex mutex;
    IpcPeer lastPeer;
    bool lastPeerDescriptorOpen = false;
    // How long deciding a connection of the user takes (nothing when not named).
    std::map<uid_t, std::chrono::milliseconds> decisionTime;
};

struct LimitsListener {
    testing::TemporaryDirectory directory;
    std::string path = directory.file("helper.sock");
    std::shared_ptr<LimitsDelegate> delegate = std::make_shared<LimitsDelegate>();
    IpcListenerPtr listener;

    explicit LimitsListener(std::size_t total = 64, std::size_t perUser = 8, std::chrono::milliseconds checkLimit = 2s) {
        // Other users' clients must reach the socket.
        ::chmod(directory.path().c_str(), 0755);
        IpcListenerOptions options;
        options.maximumConnections = total;
        options.maximumConnectionsPerUser = perUser;
        options.idleLimit = 300ms;
        options.checkLimit = checkLimit;
        listener = IpcListener::listen(path, delegate, options).value();
    }
    IpcSocketPtr connect() const { return IpcSocket::connect(path).value(); }
};

std::string exchange(IpcSocket& client, std::string_view payload, IpcMessageKind kind = IpcMessageKind::perform) {
    if (auto sent = client.send(kind, byteSpan(payload)); !sent) return std::string(rawValue(sent.error()));
    auto reply = client.receive(5s);
    return reply ? std::string(reply->payload.asText()) : std::string(rawValue(reply.error()));
}

// A client process of another user (see listenerClientMode), killed with the object.
class OtherUsersClient {
public:
    OtherUsersClient(const std::string& socketPath, uid_t user) {
        int output[2];
        if (::pipe2(output, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        ::setenv("VESK_LISTENER_TEST_SOCKET", socketPath.c_str(), 1);
        ::setenv("VESK_LISTENER_TEST_UID", std::to_string(user).c_str(), 1);
        char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
        if (::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ) != 0) std::abort();
        ::unsetenv("VESK_LISTENER_TEST_SOCKET");
        ::unsetenv("VESK_LISTENER_TEST_UID");
        posix_spawn_file_actions_destroy(&actions);
        ::close(output[1]);
        output_ = output[0];
    }
    ~OtherUsersClient() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(output_);
    }
    // Waits up to `limit` for the client to say `what` ("S" subscribed, "C" closed).
    bool says(char what, std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen_.find(what) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return false;
            pollfd wait{output_, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return false;
            char got[8];
            const ssize_t n = ::read(output_, got, sizeof got);
            if (n <= 0) return false;
            seen_.append(got, static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string seen_;
};

TEST(IpcListenerLimits, RecordsThePeerAsTheKernelDoes) {
    LimitsListener l;
    auto client = l.connect();
    ASSERT_EQ(exchange(*client, "hello"), "ok");
    EXPECT_EQ(static_cast<const IpcPeerCredentials&>(l.delegate->lastPeer), (IpcPeerCredentials{::getpid(), ::getuid(), ::getgid()}));
    // The peer's end is the client's socket, and the kernel's process descriptor is kept open for the connection.
    ASSERT_TRUE(l.delegate->lastPeer.peerSocketInode.has_value());
    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error);
        if (target == "socket:[" + std::to_string(*l.delegate->lastPeer.peerSocketInode) + "]") found = true;
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(l.delegate->lastPeerDescriptorOpen);
}

// A connection must begin a frame within the idle limit, unless its handler
// waits for pushes; one inside a long request is not idle.
TEST(IpcListenerLimits, QuietConnectionsAreClosedUnlessTheyWaitForPushes) {
    LimitsListener l;
    auto quiet = l.connect();
    auto subscriber = l.connect();
    auto working = l.connect();
    ASSERT_EQ(exchange(*subscriber, "subscribe", IpcMessageKind::subscribe), "ok");
    ASSERT_TRUE(working->send(IpcMessageKind::perform, byteSpan("wait")).ok());

    EXPECT_EQ(quiet->receive(3s).error(), IpcChannelError::closed);
    std::this_thread::sleep_for(700ms);
    l.delegate->release = true;
    EXPECT_EQ(working->receive(3s).value().payload.asText(), "ok");
    EXPECT_EQ(exchange(*subscriber, "still here"), "ok");
    // Quiet again after its answer: closed as well.
    EXPECT_EQ(working->receive(3s).error(), IpcChannelError::closed);
}

// A user's newcomer takes the place of that user's oldest connection that is
// not inside a request, and is refused only when every one is; other users
// keep their own share, and with the table full the user holding the most
// gives way.
TEST(IpcListenerLimits, NewcomersTakeThePlaceOfTheirUsersOldestIdleConnection) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
    LimitsListener l(4, 2);
    auto first = l.connect();
    auto second = l.connect();
    ASSERT_EQ(exchange(*first, "subscribe", IpcMessageKind::subscribe), "ok");
    ASSERT_EQ(exchange(*second, "subscribe", IpcMessageKind::subscribe), "ok");
    // A reply reaches the client just before its connection leaves the
    // handler; let both be idle again before the newcomer arrives.
    std::this_thread::sleep_for(200ms);
    auto third = l.connect();
    ASSERT_EQ(exchange(*third, "subscribe", IpcMessageKind::subscribe), "ok");
    EXPECT_EQ(first->receive(3s).error(), IpcChannelError::closed);
    EXPECT_EQ(exchange(*second, "x"), "ok");

    // Both of this user's connections are inside requests: the newcomer is refused.
    ASSERT_TRUE(second->send(IpcMessageKind::perform, byteSpan("wait")).ok());
    ASSERT_TRUE(third->send(IpcMessageKind::perform, byteSpan("wait")).ok());
    std::this_thread::sleep_for(100ms);
    auto refused = l.connect();
    EXPECT_EQ(exchange(*refused, "x"), "closed");

    // Another user has a share of its own, up to the whole table.
    // One after the other, so that `a` is the older.
    OtherUsersClient a(l.path, 60001);
    EXPECT_TRUE(a.says('S'));
    OtherUsersClient b(l.path, 60001);
    EXPECT_TRUE(b.says('S'));
    std::this_thread::sleep_for(200ms);
    // The table is full: a third user's newcomer takes the place of the
    // oldest idle connection of a user holding more.
    OtherUsersClient c(l.path, 60002);
    EXPECT_TRUE(c.says('S'));
    EXPECT_TRUE(a.says('C'));
    EXPECT_FALSE(b.says('C', 300ms));

    l.delegate->release = true;
    EXPECT_EQ(second->receive(3s).value().payload.asText(), "ok");
    EXPECT_EQ(third->receive(3s).value().payload.asText(), "ok");
}

// Each user's connections wait in a queue of their own and are decided on a
// thread of that user's: a stream of connections that take long to decide
// holds up no other user's, the queue keeps only the newest few, and a
// decision past its limit closes its connection.
TEST(IpcListenerLimits, OneUsersSlowDecisionsHoldUpNoOtherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as other users";
    LimitsListener l(64, 8, 1500ms);
    {
        MutexLock lock(l.delegate->mutex);
        l.delegate->decisionTime = {{::getuid(), 1s}, {60002, 2s}};
    }
    // Thirty of this user's connections, each a second to decide: those
    // beyond the queue are closed at once, the rest wait their turn.
    std::vector<IpcSocketPtr> flood;
    for (int i = 0; i < 30; ++i) flood.push_back(l.connect());
    // Its client starts meanwhile; one queue of eight seconds is far behind it.
    OtherUsersClient other(l.path, 60001);
    EXPECT_TRUE(other.says('S', 4s));
    int closedAtOnce = 0;
    for (auto& client : flood)
        if (client->receive(10ms).error() == IpcChannelError::closed) ++closedAtOnce;
    EXPECT_GE(closedAtOnce, 20);

    // A decision that takes longer than its limit: closed, not served.
    OtherUsersClient late(l.path, 60002);
    EXPECT_TRUE(late.says('C', 5s));
    EXPECT_FALSE(late.says('S', 10ms));
}

}  // namespace
}  // namespace vesk
