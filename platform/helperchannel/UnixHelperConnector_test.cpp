#include "platform/helperchannel/UnixHelperConnector.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

using namespace std::chrono_literals;

// A handler runs on the connection's thread, and reaches what its owner
// holds: an invalidation from the owner's thread returns only once a handler
// under way has returned, so that the owner may go then. (A driver that could
// not reach the helper returned from its main while the failure's handler
// still ran, on its stack.)
TEST(UnixHelperConnector, AnInvalidationReturnsOnlyOnceAHandlerUnderWayHasReturned) {
    testing::TemporaryDirectory directory;
    UnixHelperConnector connector(directory.file("missing.sock"));
    std::promise<void> began;
    std::promise<void> finished;
    std::atomic<bool> invalidated{false};
    std::atomic<bool> ranAfterInvalidation{false};
    HelperConnectionPtr connection = connector.connect(HelperConnectionHandlers{
        [&](const std::string&) {
            began.set_value();
            std::this_thread::sleep_for(300ms);
            ranAfterInvalidation = invalidated.load();
            finished.set_value();
        },
        nullptr});
    connection->perform(Bytes{}, [](const Bytes&) {});
    began.get_future().wait();
    connection->invalidate();
    invalidated = true;
    // Either way the handler ends before the objects it uses do.
    ASSERT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(ranAfterInvalidation);
}

// A handler may end its own connection: that invalidation does not wait for
// itself.
TEST(UnixHelperConnector, AHandlerMayInvalidateItsOwnConnection) {
    testing::TemporaryDirectory directory;
    UnixHelperConnector connector(directory.file("missing.sock"));
    std::promise<void> finished;
    HelperConnectionPtr connection;
    connection = connector.connect(HelperConnectionHandlers{
        [&](const std::string&) {
            connection->invalidate();
            finished.set_value();
        },
        nullptr});
    connection->perform(Bytes{}, [](const Bytes&) {});
    ASSERT_EQ(finished.get_future().wait_for(30s), std::future_status::ready);
}

}  // namespace
}  // namespace vesk
