#include <gtest/gtest.h>

#include "VeskDivezerava/core/ConsoleTestSupport.hpp"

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

void answerLatest(Console& console, const std::string& reply) {
    console.lastConnection().reply(bytesOf(reply));
    console.queue.runDue();
}

TEST(ConsoleSubscription, OpensWithPreflightThenSubscribesAndAppliesOnlyOrderedPushes) {
    Console console;
    auto& model = console.open();
    model.startStateSubscription();
    model.startStateSubscription();
    ASSERT_EQ(console.helper.connections.size(), 1u);
    EXPECT_EQ(console.connection(0).kind, IpcMessageKind::perform);
    EXPECT_TRUE(model.isEstablishingStateSubscription());

    answerLatest(console, readyReply);
    ASSERT_EQ(console.helper.connections.size(), 2u);
    auto& subscription = console.connection(1);
    EXPECT_EQ(subscription.kind, IpcMessageKind::subscribe);
    EXPECT_EQ(subscription.request, console.connection(0).request);  // the opening request, reused
    model.startStateSubscription();
    EXPECT_EQ(console.helper.connections.size(), 2u);

    subscription.push(bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en9")"))));
    console.queue.runDue();
    EXPECT_EQ(model.selectedInterface(), "en5");  // overtook the first reply: lost
    subscription.reply(bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en6")"))));
    console.queue.runDue();
    EXPECT_EQ(model.selectedInterface(), "en6");
    subscription.push(bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en7")"))));
    console.queue.runDue();
    EXPECT_EQ(model.selectedInterface(), "en7");

    subscription.push(bytesOf("garbage"));
    console.queue.runDue();
    EXPECT_FALSE(model.hasStateSubscription());
    EXPECT_TRUE(subscription.invalidated);
    EXPECT_EQ(model.helperConnectionFailureMessage(),
              "The privileged helper returned an invalid response (malformed JSON at '').");
    EXPECT_TRUE(model.hasScheduledReconnect());
    console.queue.advance(milliseconds(1000));
    EXPECT_EQ(console.helper.connections.size(), 3u);
}

TEST(ConsoleSubscription, RetriesBackOffAndOnlyAFirstSubscriptionReplyResetsThem) {
    Console console;
    auto& model = console.open();
    model.startStateSubscription();
    auto expectRetryAfter = [&](int seconds) {
        const auto before = console.helper.connections.size();
        console.queue.advance(milliseconds(seconds * 1000 - 1));
        EXPECT_EQ(console.helper.connections.size(), before) << seconds;
        console.queue.advance(milliseconds(1));
        EXPECT_EQ(console.helper.connections.size(), before + 1) << seconds;
    };
    for (int seconds : {1, 2, 4, 8, 16, 30, 30}) {
        failLatest(console);
        expectRetryAfter(seconds);
    }
    // A good opening PREFLIGHT whose subscription then fails keeps counting.
    answerLatest(console, readyReply);
    failLatest(console);
    expectRetryAfter(30);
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
    answerLatest(console, replyJson("PREFLIGHT", "COMPLETED", "", "M",
                                    R"("protocolFamily":"vesk.operator-helper.xpc.v1","majorVersion":1,"compatibilityRevision":36)"));
    EXPECT_FALSE(model.hasStateSubscription());
    EXPECT_FALSE(model.hasScheduledReconnect());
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
    model.startStateSubscription();
    EXPECT_EQ(console.helper.connections.size(), 2u);
    EXPECT_FALSE(model.hasScheduledReconnect());

    const auto generation = model.stateSubscriptionGeneration();
    model.stopStateSubscription();
    EXPECT_EQ(model.stateSubscriptionGeneration(), generation + 1);
    answerLatest(console, readyReply);
    EXPECT_EQ(model.preflight(), std::nullopt);
    EXPECT_EQ(console.helper.connections.size(), 2u);
    console.queue.advance(milliseconds(60000));
    EXPECT_EQ(console.helper.connections.size(), 2u);
}

// A live session's own progress (the phone's lease, the gate's decisions)
// is no system event the helper pushes: the console reads STATUS again, one
// read at a time, applies only a changed session, lets an operator's request
// answer first, and stops reading once the session has ended.
TEST(ConsoleSubscription, ALiveSessionIsReadAgainUntilItEnds) {
    Console console;
    auto& model = console.open();
    model.startStateSubscription();
    answerLatest(console, readyReply);
    const auto interval = std::chrono::duration_cast<milliseconds>(OperatorSessionViewModel::sessionRefreshInterval);
    const auto sentOperation = [&](std::size_t index) {
        const Bytes& request = console.connection(index).request;
        return OperatorHelperRequest::decodeStrict(std::string(request.begin(), request.end()))->operation();
    };
    // No session: nothing is read.
    console.connection(1).reply(bytesOf(readyReply));
    console.queue.runDue();
    console.queue.advance(interval * 3);
    EXPECT_EQ(console.helper.connections.size(), 2u);

    console.connection(1).push(
        bytesOf(replyJson("PREFLIGHT", "COMPLETED", preflightJson(R"("en5")") + "," + sessionJson("vesk-a", "STARTING", false, "Starting"))));
    console.queue.runDue();
    console.queue.advance(interval - milliseconds(1));
    EXPECT_EQ(console.helper.connections.size(), 2u);
    console.queue.advance(milliseconds(1));
    ASSERT_EQ(console.helper.connections.size(), 3u);
    EXPECT_EQ(sentOperation(2), OperatorHelperOperation::status);
    console.queue.advance(interval * 3);
    EXPECT_EQ(console.helper.connections.size(), 3u);  // one read at a time

    // The same session: the operator's message stays.
    model.setOperatorMessage("kept");
    answerLatest(console, replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "STARTING", false, "Starting"), "read"));
    EXPECT_EQ(model.operatorMessage(), "kept");
    console.queue.advance(interval);
    ASSERT_EQ(console.helper.connections.size(), 4u);
    answerLatest(console, replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Running"), "read"));
    ASSERT_TRUE(model.sessionSnapshot());
    EXPECT_EQ(model.sessionSnapshot()->lifecycle(), OperatorSessionLifecycle::active);
    EXPECT_EQ(model.sessionStatus(), "Running");

    // A read answered after the operator's stop went out is older than the stop's reply: dropped.
    console.queue.advance(interval);
    ASSERT_EQ(console.helper.connections.size(), 5u);
    model.stopSession();
    ASSERT_EQ(console.helper.connections.size(), 6u);
    console.connection(4).reply(bytesOf(replyJson("STATUS", "COMPLETED", sessionJson("vesk-a", "ACTIVE", false, "Stale"), "read")));
    console.queue.runDue();
    EXPECT_EQ(model.sessionStatus(), "Running");
    console.queue.advance(interval * 2);
    EXPECT_EQ(console.helper.connections.size(), 6u);  // nothing read while the stop is out
    answerLatest(console, replyJson("STOP_SESSION", "COMPLETED",
                                    std::string(R"("sessionID":"vesk-a",)") + sessionJson("vesk-a", "STOPPED", true, "Stopped")));
    EXPECT_EQ(model.sessionSnapshot()->lifecycle(), OperatorSessionLifecycle::stopped);
    console.queue.advance(interval * 3);
    EXPECT_EQ(console.helper.connections.size(), 6u);
    EXPECT_EQ(model.sessionStatus(), "Stopped");
}

TEST(ConsoleSubscription, ReportsOneFirstReplyAndNothingAfterTermination) {
    ManualMainQueue queue;
    FakeHelperConnector connector;
    OperatorHelperXPCClient client(connector, queue);
    std::vector<std::string> initial, updates;
    auto record = [](std::vector<std::string>& into) {
        return [&into](OperatorHelperResult result) {
            into.push_back(result.ok() ? result->message : result.error().localizedDescription);
        };
    };
    auto request = OperatorHelperRequest::make({.requestID = "r"});
    auto subscription = std::make_shared<OperatorHelperStateSubscription>(client, *request, record(initial), record(updates));
    subscription->start();
    subscription->deliver(bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "first")), true);
    subscription->deliver(bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "second")), true);
    subscription->deliver(bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "push")), false);
    subscription->terminate();
    connector.connections.at(0)->invalidated = false;
    connector.connections.at(0)->fail();
    subscription->deliver(bytesOf(replyJson("PREFLIGHT", "COMPLETED", "", "late")), false);
    EXPECT_EQ(initial, (std::vector<std::string>{"first"}));
    EXPECT_EQ(updates, (std::vector<std::string>{"push"}));
}

}  // namespace
}  // namespace vesk
