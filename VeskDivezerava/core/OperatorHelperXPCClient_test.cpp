/*
 * Runs the one-shot client, the request channel and the state subscription against real Unix
 * sockets in temporary folders. Nearly all tests give a listener a script, point a
 * UnixHelperConnector at the same path and collect the outcome in a Results, which is locked
 * because replies come in on other threads. Timeouts mostly run on a ManualMainQueue that moves
 * only when a test advances it, so 75 seconds pass at once while the socket traffic still takes
 * real time. Checks that nothing more arrives therefore need a short real sleep first. The last
 * test forks a child that serves the socket as another user.
 */
#include "VeskDivezerava/core/OperatorHelperXPCClient.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "VeskDivezerava/core/ConsoleTestSupport.hpp"
#include "platform/helperchannel/UnixHelperConnector.hpp"
#include "platform/ipc/IpcListener.hpp"
#include "platform/mainqueue/RunLoopMainQueue.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::bytesOf;
using testing::TemporaryDirectory;
using testing::replyJson;

// A helper on a Unix socket in a temporary folder that answers each
// connection's first frame by a script.
class ScriptedHelper final : public IpcListenerDelegate {
public:
    using Script = std::function<void(IpcConnection&, const IpcFrame&)>;
    explicit ScriptedHelper(Script script) : script_(std::move(script)) {}

    std::shared_ptr<IpcConnectionHandler> accept(const IpcConnectionPtr& connection) override {
        struct Handler final : IpcConnectionHandler {
            Handler(IpcConnectionPtr connection, Script& script) : connection(std::move(connection)), script(script) {}
            // The script runs for each frame the connection brings, so one script can answer a
            // whole run of requests on a channel.
            void received(const IpcFrame& frame) override { script(*connection, frame); }
            void invalidated() override {}
            IpcConnectionPtr connection;
            // Refers to the script inside the ScriptedHelper, which must outlive its handlers.
            Script& script;
        };
        return std::make_shared<Handler>(connection, script_);
    }

private:
    Script script_;
};

// Results as they arrive on the channel's threads.
struct Results {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<OperatorHelperResult> results;

    // May be called several times; the completions then share one list, in order of arrival. Each
    // holds this object's address, so the Results must outlive any call that can still come.
    OperatorHelperCompletion completion() {
        return [this](OperatorHelperResult result) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(result));
            arrived.notify_all();
        };
    }
    // True as soon as at least `count` results are in, even if they arrived before the wait began;
    // false when the limit runs out. More may have arrived, so a test that wants an exact number
    // also checks `size`.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return results.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

OperatorHelperRequest preflightRequest() { return *OperatorHelperRequest::make({.requestID = "req-1"}); }

struct OneShotCase {
    std::string name;
    ScriptedHelper::Script script;
    std::optional<std::string> message;  // a reply with this message, else the failure below
    std::string failure;
};

TEST(HelperClient, EachScriptedHelperBehaviourGivesOneResult) {
    const std::string good = replyJson("PREFLIGHT", "COMPLETED", "", "ready");
    // Taken from HelperFailure itself, so the test follows its wording instead of repeating it.
    const std::string unreachable = HelperFailure::connectionUnavailable().localizedDescription;
    auto reply = [](std::string text) {
        // The text is captured by copy because the script runs long after `reply` has returned.
        return [text](IpcConnection& connection, const IpcFrame&) { connection.send(IpcMessageKind::reply, bytesOf(text)); };
    };
    // A reply from an incompatible protocol family still counts as a result that is ok, with its
    // message intact: the client decodes it and leaves the judgement to its caller. A cut-off
    // object and an empty payload both fail at the root, hence the empty path in their messages.
    const std::vector<OneShotCase> cases{
        {"reply", reply(good), "ready", ""},
        {"push before the reply", [good](IpcConnection& c, const IpcFrame&) {
             // A push on a one-shot connection must neither complete the request nor count as a
             // result, so the message expected is "ready" and not "pushed".
             c.send(IpcMessageKind::stateUpdate, bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "pushed")));
             c.send(IpcMessageKind::reply, bytesOf(good));
         }, "ready", ""},
        {"incompatible", reply(replyJson("PREFLIGHT", "COMPLETED", "", "old", R"("protocolFamily":"x","majorVersion":2)")),
         "old", ""},
        {"close", [](IpcConnection& c, const IpcFrame&) { c.close(); }, std::nullopt, unreachable},
        {"garbage", reply("{\"protocolFamily\":"), std::nullopt,
         "The privileged helper returned an invalid response (malformed JSON at '')."},
        {"empty frame", reply(""), std::nullopt,
         "The privileged helper returned an invalid response (malformed JSON at '')."},
        {"wrong type", reply(R"({"protocolFamily":1})"), std::nullopt,
         "The privileged helper returned an invalid response (wrong value type at 'protocolFamily')."},
        {"missing field", reply(R"({"protocolFamily":"f","majorVersion":1})"), std::nullopt,
         "The privileged helper returned an invalid response (missing required field 'requestID')."},
    };
    // Each case gets its own folder, listener and client, so a connection closed by one script
    // cannot affect the next.
    for (const auto& c : cases) {
        TemporaryDirectory folder;
        const std::string path = folder.file("helper.sock");
        auto listener = IpcListener::listen(path, std::make_shared<ScriptedHelper>(c.script));
        ASSERT_TRUE(listener) << c.name;
        UnixHelperConnector connector(path);
        ManualMainQueue timers;
        OperatorHelperXPCClient client(connector, timers);
        Results results;
        client.perform(preflightRequest(), results.completion());
        ASSERT_TRUE(results.waitFor(1)) << c.name;
        // Leaves time for a wrong second result, such as a failure from the connection closing
        // after the reply. Without the pause the count below could be taken too early.
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(results.size(), 1u) << c.name;
        const auto& result = results.results[0];
        if (c.message) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().localizedDescription;
            EXPECT_EQ(result->message, *c.message) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error().localizedDescription, c.failure) << c.name;
        }
        (*listener)->stop();
    }
}

TEST(HelperClient, ReplyAfterTheTimeoutIsDropped) {
    TemporaryDirectory folder;
    const std::string path = folder.file("helper.sock");
    // Atomic because the script sets it on another thread while the test polls it.
    std::atomic<bool> received{false};
    auto listener = IpcListener::listen(path, std::make_shared<ScriptedHelper>([&](IpcConnection& c, const IpcFrame&) {
        // Set before the sleep, which gives the test 200 ms to let the timeout pass while the
        // reply is still unsent.
        received = true;
        std::this_thread::sleep_for(200ms);
        c.send(IpcMessageKind::reply, bytesOf(replyJson("PREFLIGHT", "COMPLETED")));
    }));
    ASSERT_TRUE(listener);
    UnixHelperConnector connector(path);
    ManualMainQueue timers;
    OperatorHelperXPCClient client(connector, timers);
    Results results;
    client.perform(preflightRequest(), results.completion());
    while (!received) std::this_thread::sleep_for(5ms);
    // Exactly `requestTimeout`: a timer counts as due when its full time has passed, not only
    // after it.
    timers.advance(75s);
    ASSERT_TRUE(results.waitFor(1));
    // Outlasts the script's 200 ms, so the late reply has been sent by the time the results are
    // counted.
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results.results[0].error().transport, OperatorHelperTransportError::requestTimedOut);
    (*listener)->stop();
}

OperatorHelperRequest numberedRequest(int number) {
    return *OperatorHelperRequest::make({.requestID = "req-" + std::to_string(number)});
}

// The request ID of a request frame, as the helper reads it.
std::string requestIDOf(const IpcFrame& frame) {
    return OperatorHelperRequest::decodeStrict(std::string(frame.payload.begin(), frame.payload.end()))->requestID();
}

TEST(HelperClient, AChannelSendsItsRequestsInTurnOnOneConnectionUntilItBreaks) {
    TemporaryDirectory folder;
    const std::string path = folder.file("helper.sock");
    std::mutex mutex;
    std::condition_variable arrived;
    // A request sent over another connection would add a second pointer here and fail the size
    // check at the end.
    std::set<const IpcConnection*> connections;
    std::vector<std::string> seen;
    // Answers each request with its own ID as the message; the fourth closes the connection.
    auto listener = IpcListener::listen(path, std::make_shared<ScriptedHelper>([&](IpcConnection& c, const IpcFrame& frame) {
        const std::string id = requestIDOf(frame);
        {
            std::lock_guard lock(mutex);
            connections.insert(&c);
            seen.push_back(id);
        }
        arrived.notify_all();
        // The ID is recorded before the close, so "req-4" shows up in `seen` although it never
        // gets a reply.
        if (id == "req-4") return c.close();
        c.send(IpcMessageKind::reply, bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", id)));
    }));
    ASSERT_TRUE(listener);
    UnixHelperConnector connector(path);
    ManualMainQueue timers;
    OperatorHelperXPCClient client(connector, timers);
    auto channel = OperatorHelperRequestChannel::open(client);
    Results results;
    // Given at once, sent one after another: each as soon as the reply
    // before it is in, while that reply is still being handled.
    bool secondSentDuringFirstReply = false;
    // This completion holds up the handling of the first reply until the helper has seen two
    // requests. That succeeds only if the channel sends the next request before it calls the
    // completion; in the other order the wait would run out after 2 seconds and leave the flag
    // false.
    channel->perform(numberedRequest(1), [&](OperatorHelperResult result) {
        {
            std::unique_lock lock(mutex);
            secondSentDuringFirstReply = arrived.wait_for(lock, 2s, [&] { return seen.size() >= 2; });
        }
        // Passed on only after the flag is written: the lock in Results then makes the flag
        // visible to the test once `waitFor` returns.
        results.completion()(std::move(result));
    });
    // Given while the first request is still unanswered or its reply is being handled, so the
    // channel has to keep them in order.
    for (int number = 2; number <= 3; ++number) channel->perform(numberedRequest(number), results.completion());
    ASSERT_TRUE(results.waitFor(3, 10s));
    EXPECT_TRUE(secondSentDuringFirstReply);
    // Results must come in the order of the requests: index 0 holds "req-1", index 2 holds
    // "req-3".
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(results.results[i].ok()) << i;
        EXPECT_EQ(results.results[i]->message, "req-" + std::to_string(i + 1));
    }
    channel->perform(numberedRequest(4), results.completion());
    ASSERT_TRUE(results.waitFor(4));
    EXPECT_EQ(results.results[3].error().transport, OperatorHelperTransportError::connectionUnavailable);
    // An ended channel fails a later request at once, without sending it.
    channel->perform(numberedRequest(5), results.completion());
    // Checked without waiting, because a channel that has ended calls the completion within
    // `perform`.
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results.results[4].error().transport, OperatorHelperTransportError::connectionUnavailable);
    // Gives a fifth request, if one were sent by mistake, time to reach the helper and show up in
    // `seen`.
    std::this_thread::sleep_for(50ms);
    std::lock_guard lock(mutex);
    EXPECT_EQ(connections.size(), 1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"req-1", "req-2", "req-3", "req-4"}));
    (*listener)->stop();
}

TEST(HelperClient, AChannelTimesOutPerRequestAndDeliversNothingOnceClosed) {
    TemporaryDirectory folder;
    const std::string path = folder.file("helper.sock");
    std::atomic<int> received{0};
    // Answers the first request only.
    auto listener = IpcListener::listen(path, std::make_shared<ScriptedHelper>([&](IpcConnection& c, const IpcFrame& frame) {
        // Counts each frame but replies only when the count becomes 1, so setting the counter
        // higher silences the helper.
        if (++received == 1) c.send(IpcMessageKind::reply, bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", requestIDOf(frame))));
    }));
    ASSERT_TRUE(listener);
    UnixHelperConnector connector(path);
    ManualMainQueue timers;
    OperatorHelperXPCClient client(connector, timers);
    {
        auto channel = OperatorHelperRequestChannel::open(client);
        Results results;
        channel->perform(numberedRequest(1), results.completion());
        ASSERT_TRUE(results.waitFor(1));
        // The answered request's timeout is gone: its time passing fails nothing.
        timers.advance(74s);
        channel->perform(numberedRequest(2), results.completion());
        while (received < 2) std::this_thread::sleep_for(5ms);
        // The clock now stands at 74 + 2 = 76 seconds: past the 75 at which request 1 would have
        // timed out, but only 2 seconds into request 2.
        timers.advance(2s);
        EXPECT_EQ(results.size(), 1u);
        // 76 + 73 = 149 seconds, exactly 75 after request 2 was given at 74.
        timers.advance(73s);
        ASSERT_TRUE(results.waitFor(2));
        EXPECT_EQ(results.results[1].error().transport, OperatorHelperTransportError::requestTimedOut);
        channel->perform(numberedRequest(3), results.completion());
        // Read without waiting, since the ended channel answers within `perform`. It repeats the
        // failure that ended it, a timeout here, rather than reporting a lost connection.
        EXPECT_EQ(results.results.at(2).error().transport, OperatorHelperTransportError::requestTimedOut);
    }
    {
        received = 10;  // nothing is answered
        auto channel = OperatorHelperRequestChannel::open(client);
        Results results;
        channel->perform(numberedRequest(1), results.completion());
        while (received < 11) std::this_thread::sleep_for(5ms);
        // Closed only after the helper has counted the request (10 + 1 = 11), so a request that
        // was really sent is still waiting at this point.
        channel->close();
        channel->perform(numberedRequest(2), results.completion());
        // Goes past the 75 seconds of both requests: neither the one dropped by `close` nor the
        // one given afterwards may report a timeout.
        timers.advance(80s);
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(results.size(), 0u);
    }
    (*listener)->stop();
}

// A one-shot request's timeout is cancelled by its reply and lets go of what
// the completion holds, rather than keeping it for 75 seconds.
TEST(HelperClient, AReplyCancelsTheTimeoutAndReleasesTheCompletion) {
    TemporaryDirectory folder;
    const std::string path = folder.file("helper.sock");
    auto listener = IpcListener::listen(path, std::make_shared<ScriptedHelper>([](IpcConnection& c, const IpcFrame& frame) {
        c.send(IpcMessageKind::reply, bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", requestIDOf(frame))));
    }));
    ASSERT_TRUE(listener);
    UnixHelperConnector connector(path);
    RunLoopMainQueue timers;  // never run: only a cancelled timeout lets go
    OperatorHelperXPCClient client(connector, timers);
    Results results;
    auto held = std::make_shared<int>(0);
    // Watches the integer without owning it, so it expires when the last copy of the completion is
    // gone.
    std::weak_ptr<int> watched = held;
    // The only strong reference moves into the completion, leaving none in the test that could
    // keep the integer alive.
    client.perform(preflightRequest(), [held = std::move(held), completion = results.completion()](OperatorHelperResult result) {
        completion(std::move(result));
    });
    ASSERT_TRUE(results.waitFor(1));
    // Polls for up to a second (200 times 5 ms), because the result is recorded from inside the
    // completion, which is then still alive and is released a little later.
    for (int i = 0; i < 200 && !watched.expired(); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(watched.expired());
    (*listener)->stop();
}

TEST(HelperClient, SubscriptionGetsItsFirstReplyThenPushes) {
    TemporaryDirectory folder;
    const std::string path = folder.file("helper.sock");
    auto listener = IpcListener::listen(path, std::make_shared<ScriptedHelper>([](IpcConnection& c, const IpcFrame& frame) {
        // A request sent as any other kind of frame gets no reply, and the wait for the first
        // result then fails.
        if (frame.kind != IpcMessageKind::subscribe) return c.close();
        c.send(IpcMessageKind::reply, bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "first")));
        c.send(IpcMessageKind::stateUpdate, bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "changed")));
        c.close();
    }));
    ASSERT_TRUE(listener);
    UnixHelperConnector connector(path);
    ManualMainQueue timers;
    OperatorHelperXPCClient client(connector, timers);
    // Kept apart to show which callback got what: the reply goes to `initial`, the push and the
    // later failure to `updates`.
    Results initial, updates;
    auto subscription = std::make_shared<OperatorHelperStateSubscription>(client, preflightRequest(), initial.completion(),
                                                                          updates.completion());
    subscription->start();
    ASSERT_TRUE(initial.waitFor(1));
    ASSERT_TRUE(updates.waitFor(2));  // the push, then the closed connection
    EXPECT_EQ(initial.results[0]->message, "first");
    EXPECT_EQ(updates.results[0]->message, "changed");
    EXPECT_EQ(updates.results[1].error().transport, OperatorHelperTransportError::connectionUnavailable);
    (*listener)->stop();
}

TEST(HelperClient, RefusesAHelperSocketNotServedByRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve as another user";
    TemporaryDirectory folder;
    const std::string path = folder.file("helper.sock");
    int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed structure supplies the
    // terminating null.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // A valid reply, so a client that accepted this peer would report success instead of the
    // expected failure. It is encoded before the fork, which leaves the child with system calls
    // only.
    auto frame = IpcFraming::encode(IpcMessageKind::reply, bytesOf(replyJson("PREFLIGHT", "COMPLETED")));
    int received[2];
    ASSERT_EQ(::pipe(received), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The kernel records the listener's credentials when it starts listening.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0 || ::listen(listening, 1) != 0) ::_exit(2);
        const int peer = ::accept(listening, nullptr, nullptr);
        char byte;
        // The read returns 0 when the client closes without sending, which gives 'n'; a single
        // byte of the request gives 'y'.
        const char got = ::read(peer, &byte, 1) == 1 ? 'y' : 'n';
        (void)::write(received[1], &got, 1);
        (void)::write(peer, frame->data(), frame->size());
        ::_exit(0);
    }
    ::close(received[1]);
    // Let the child listen before connecting.
    for (int i = 0; i < 200; ++i) {
        int probe = 0;
        socklen_t length = sizeof probe;
        // Parent and child share the socket, so the parent can see when the child starts to
        // listen. A connection tried earlier would be refused and give the same failure for a
        // different reason.
        if (::getsockopt(listening, SOL_SOCKET, SO_ACCEPTCONN, &probe, &length) == 0 && probe) break;
        std::this_thread::sleep_for(5ms);
    }
    UnixHelperConnector connector(path);
    ManualMainQueue timers;
    OperatorHelperXPCClient client(connector, timers);
    Results results;
    client.perform(preflightRequest(), results.completion());
    ASSERT_TRUE(results.waitFor(1));
    EXPECT_EQ(results.results[0].error().transport, OperatorHelperTransportError::connectionUnavailable);
    char got = 0;
    // Waits for the child's verdict. The parent has closed its own write end, so a child that
    // exits early ends the read instead of leaving it blocked.
    ASSERT_EQ(::read(received[0], &got, 1), 1);
    EXPECT_EQ(got, 'n');  // not one byte of the request was sent
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(received[0]);
    ::close(listening);
}

}  // namespace
}  // namespace vesk
