/*
 * Drives the console model and, in the last test, a bare subscription against a fake helper and a
 * hand-driven queue, so that time moves only when a test advances it. Starting the model opens a
 * preflight connection; its reply opens a second connection for the subscription, which then takes
 * a first reply followed by pushes. The tests count connections to see what was sent, since every
 * attempt opens a new one. Replies and failures reach the model only once the queue has run, which
 * is why the helpers below run it after each.
 */
#include <gtest/gtest.h>

#include "VeskDivezerava/core/testing/ConsoleTestSupport.hpp"

namespace vesk {
namespace {

using std::chrono::milliseconds;
using testing::Console;
using testing::bytesOf;
using testing::preflightJson;
using testing::replyJson;
using testing::sessionJson;

const std::string readyReply = replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en5")"));

// Fails the newest connection and lets the failure reach the model.
void failLatest(Console& console) {
    console.lastConnection().fail();
    console.queue.runDue();
}

// Replies on the newest connection. After a good preflight reply the newest one is the
// subscription, so two calls in a row answer first the preflight and then the subscription.
void answerLatest(Console& console, const std::string& reply) {
    console.lastConnection().reply(bytesOf(reply));
    console.queue.runDue();
}

TEST(ConsoleSubscription, OpensWithPreflightThenSubscribesAndAppliesOnlyOrderedPushes) {
    Console console;
    auto& model = console.open();
    model.startStateSubscription();
    // The second start finds the preflight still outstanding and returns, so there is one
    // connection.
    model.startStateSubscription();
    ASSERT_EQ(console.helper.connections.size(), 1u);
    EXPECT_EQ(console.connection(0).kind, IpcMessageKind::perform);
    EXPECT_TRUE(model.isEstablishingStateSubscription());

    answerLatest(console, readyReply);
    ASSERT_EQ(console.helper.connections.size(), 2u);
    auto& subscription = console.connection(1);
    EXPECT_EQ(subscription.kind, IpcMessageKind::subscribe);
    EXPECT_EQ(subscription.request, console.connection(0).request);  // the opening request, reused
    // This start is turned away by the stored subscription, no longer by the establishing flag.
    model.startStateSubscription();
    EXPECT_EQ(console.helper.connections.size(), 2u);

    // Sent before the subscription's first reply, so deliver drops it and en9 never becomes the
    // selected interface.
    subscription.push(bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en9")"))));
    console.queue.runDue();
    EXPECT_EQ(model.selectedInterface(), "en5");  // overtook the first reply: lost
    subscription.reply(bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en6")"))));
    console.queue.runDue();
    EXPECT_EQ(model.selectedInterface(), "en6");
    subscription.push(bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en7")"))));
    console.queue.runDue();
    EXPECT_EQ(model.selectedInterface(), "en7");

    // A push that does not decode ends the whole subscription, closes its connection and schedules
    // a retry.
    subscription.push(bytesOf("garbage"));
    console.queue.runDue();
    EXPECT_FALSE(model.hasStateSubscription());
    EXPECT_TRUE(subscription.invalidated);
    EXPECT_EQ(model.helperConnectionFailureMessage(),
              "The privileged helper returned an invalid response (malformed JSON at '').");
    EXPECT_TRUE(model.hasScheduledReconnect());
    // The first subscription reply set the attempt count to 0, so the retry is due after one
    // second.
    console.queue.advance(milliseconds(1000));
    EXPECT_EQ(console.helper.connections.size(), 3u);
}

TEST(ConsoleSubscription, RetriesBackOffAndOnlyAFirstSubscriptionReplyResetsThem) {
    Console console;
    auto& model = console.open();
    model.startStateSubscription();
    auto expectRetryAfter = [&](int seconds) {
        const auto before = console.helper.connections.size();
        // Stopping one millisecond short and then adding it pins the delay from both sides: not
        // earlier, not later, and exactly one new connection.
        console.queue.advance(milliseconds(seconds * 1000 - 1));
        EXPECT_EQ(console.helper.connections.size(), before) << seconds;
        console.queue.advance(milliseconds(1));
        EXPECT_EQ(console.helper.connections.size(), before + 1) << seconds;
    };
    // The fifth doubling would give 32 seconds and is cut to 30. The second 30 shows that the
    // delay stays there as the count goes on.
    for (int seconds : {1, 2, 4, 8, 16, 30, 30}) {
        failLatest(console);
        expectRetryAfter(seconds);
    }
    // A good opening PREFLIGHT whose subscription then fails keeps counting.
    answerLatest(console, readyReply);
    // The preflight reply has just opened the subscription, so this failure hits the subscription
    // and not the preflight.
    failLatest(console);
    expectRetryAfter(30);
    // The first answer completes the preflight, the second is the subscription's first reply, and
    // only that one brings the count back to 0.
    answerLatest(console, readyReply);
    answerLatest(console, readyReply);
    EXPECT_EQ(model.stateSubscriptionReconnectAttempts(), 0);
    failLatest(console);
    expectRetryAfter(1);
}

TEST(ConsoleSubscription, IncompatibleHelperIsNeverRetried) {
    Console console;
    auto& model = console.open();
    model.startStateSubscription();
    // The protocol fields in this reply make the model set its compatibility message, and
    // openStateSubscription then returns before subscribing or scheduling.
    answerLatest(console, replyJson("PREFLIGHT", "COMPLETED", "", "M",
                                    R"("protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"compatibilityRevision":36)"));
    EXPECT_FALSE(model.hasStateSubscription());
    EXPECT_FALSE(model.hasScheduledReconnect());
    // Two minutes is longer than both the 30-second retry cap and the 75-second request timeout,
    // so anything still pending would have shown itself.
    console.queue.advance(milliseconds(120000));
    EXPECT_EQ(console.helper.connections.size(), 1u);
    model.startStateSubscription();  // the console shown again
    EXPECT_EQ(console.helper.connections.size(), 2u);
}

TEST(ConsoleSubscription, SilentSubscriptionTimesOutAndReconnects) {
    Console console;
    auto& model = console.open();
    model.startStateSubscription();
    answerLatest(console, readyReply);
    ASSERT_EQ(console.helper.connections.size(), 2u);
    // The subscription has its own 75-second wait for a first reply, counted from its start. One
    // millisecond before the end it must still be there.
    console.queue.advance(milliseconds(74999));
    EXPECT_TRUE(model.hasStateSubscription());
    console.queue.advance(milliseconds(1));
    EXPECT_FALSE(model.hasStateSubscription());
    EXPECT_TRUE(console.connection(1).invalidated);
    EXPECT_EQ(model.helperConnectionFailureMessage(), HelperFailure::requestTimedOut().localizedDescription);
    EXPECT_TRUE(model.hasScheduledReconnect());
}

TEST(ConsoleSubscription, StartCancelsAScheduledReconnectAndStopDropsTrafficInFlight) {
    Console console;
    auto& model = console.open();
    model.startStateSubscription();
    failLatest(console);
    ASSERT_TRUE(model.hasScheduledReconnect());
    // The retry is cancelled and its attempt made at once, hence a second connection without the
    // queue being advanced.
    model.startStateSubscription();
    EXPECT_EQ(console.helper.connections.size(), 2u);
    EXPECT_FALSE(model.hasScheduledReconnect());

    const auto generation = model.stateSubscriptionGeneration();
    model.stopStateSubscription();
    EXPECT_EQ(model.stateSubscriptionGeneration(), generation + 1);
    // This answers the preflight that was in flight when the model was stopped. Its generation is
    // out of date, so the reply is not applied and no subscription follows.
    answerLatest(console, readyReply);
    EXPECT_EQ(model.preflight(), std::nullopt);
    EXPECT_EQ(console.helper.connections.size(), 2u);
    // Longer than the largest retry delay, so a leftover retry would have opened a connection by
    // now.
    console.queue.advance(milliseconds(60000));
    EXPECT_EQ(console.helper.connections.size(), 2u);
}

// A live session's progress arrives as the helper's pushes: the console
// takes each pushed session as it comes and sends nothing of its own.
TEST(ConsoleSubscription, ALiveSessionFollowsThePushesAndNothingIsPolled) {
    Console console;
    auto& model = console.open();
    model.startStateSubscription();
    answerLatest(console, readyReply);
    ASSERT_EQ(console.helper.connections.size(), 2u);
    auto& subscription = console.connection(1);
    subscription.reply(bytesOf(readyReply));
    console.queue.runDue();
    // Each push carries a full preflight reply with the session beside it, as the model takes both
    // from one message.
    const auto push = [&](std::string_view lifecycle, std::string_view detail) {
        subscription.push(bytesOf(replyJson("PREFLIGHT", "COMPLETED",
                                            preflightJson(R"("en5")") + "," + sessionJson("vesk-a", lifecycle, false, detail))));
        console.queue.runDue();
    };

    push("STARTING", "Starting");
    ASSERT_TRUE(model.sessionSnapshot());
    EXPECT_EQ(model.sessionSnapshot()->lifecycle(), OperatorSessionLifecycle::starting);
    EXPECT_EQ(model.sessionID(), "vesk-a");
    // Half a minute of silence must not make the console send anything, which would show as a
    // third connection.
    console.queue.advance(milliseconds(30000));
    EXPECT_EQ(console.helper.connections.size(), 2u);

    push("ACTIVE", "Running");
    EXPECT_EQ(model.sessionSnapshot()->lifecycle(), OperatorSessionLifecycle::active);
    EXPECT_EQ(model.sessionStatus(), "Running");
    console.queue.advance(milliseconds(30000));
    EXPECT_EQ(console.helper.connections.size(), 2u);
    EXPECT_TRUE(model.hasStateSubscription());
}

// Uses the subscription without a model, calling deliver directly to control the order of replies
// and pushes.
TEST(ConsoleSubscription, ReportsOneFirstReplyAndNothingAfterTermination) {
    ManualMainQueue queue;
    FakeHelperConnector connector;
    OperatorHelperXPCClient client(connector, queue);
    std::vector<std::string> initial, updates;
    // Successes are recorded by message and failures by description, so an unwanted failure would
    // also show up in the lists compared at the end.
    auto record = [](std::vector<std::string>& into) {
        return [&into](OperatorHelperResult result) {
            into.push_back(result.ok() ? result->message : result.error().localizedDescription);
        };
    };
    auto request = OperatorHelperRequest::make({.requestID = "r"});
    auto subscription = std::make_shared<OperatorHelperStateSubscription>(client, *request, record(initial), record(updates));
    subscription->start();
    subscription->deliver(bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "first")), true);
    // A second first reply is ignored because initialDelivered_ is already set.
    subscription->deliver(bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "second")), true);
    subscription->deliver(bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "push")), false);
    subscription->terminate();
    // The fake's flag is put back before it fails, so that the silence checked below has to come
    // from the subscription's own terminated state.
    connector.connections.at(0)->invalidated = false;
    connector.connections.at(0)->fail();
    subscription->deliver(bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "late")), false);
    EXPECT_EQ(initial, (std::vector<std::string>{"first"}));
    EXPECT_EQ(updates, (std::vector<std::string>{"push"}));
}

}  // namespace
}  // namespace vesk
