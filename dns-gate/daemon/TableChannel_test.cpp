#include "dns-gate/daemon/TableChannel.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <regex>
#include <thread>

namespace vesk::dnsgate {
namespace {

using namespace std::chrono_literals;

std::string framed(const std::string& text) {
    std::string frame(4, '\0');
    for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((text.size() >> (24 - 8 * i)) & 0xFF);
    return frame + text;
}

// The root side of a socket pair: reads each request (from the start, or
// once told to) and answers it as `answer` says.
class FakeRootSide {
public:
    explicit FakeRootSide(std::function<std::string(const std::string& request)> answer, bool reading = true)
        : answer_(std::move(answer)) {
        int sockets[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        gateEnd_ = sockets[0];
        rootEnd_ = sockets[1];
        if (reading) startReading();
    }
    void startReading() { thread_ = std::thread([this] { serve(); }); }
    // Sends `bytes` to the gate as the root side, whether it reads or not.
    void send(const std::string& bytes) { EXPECT_EQ(::send(rootEnd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
    ~FakeRootSide() {
        stop();
        ::close(rootEnd_);
    }
    FileDescriptor gateEnd() { return FileDescriptor(gateEnd_); }
    // Ends the root side; then `requests` holds every request it read.
    void stop() {
        if (!thread_.joinable()) return;
        ::shutdown(rootEnd_, SHUT_RDWR);
        thread_.join();
    }
    std::vector<std::string> requests;

private:
    void serve() {
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(rootEnd_, buffer, sizeof buffer, 0)) > 0;) {
            bytes.append(buffer, static_cast<std::size_t>(n));
            while (bytes.size() >= 4) {
                std::size_t size = 0;
                for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
                if (bytes.size() < 4 + size) break;
                const std::string request = bytes.substr(4, size);
                bytes.erase(0, 4 + size);
                requests.push_back(request);
                const std::string reply = answer_(request);
                if (!reply.empty()) (void)::send(rootEnd_, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
    }
    std::function<std::string(const std::string&)> answer_;
    int gateEnd_ = -1;
    int rootEnd_ = -1;
    std::thread thread_;
};

std::string idOf(const std::string& request) { return request.substr(6, request.find('\n') - 6); }

TEST(TableChannel, AnUpdateIsOneRequestAndTheGateWaitsForItsOwnAnswer) {
    int asked = 0;
    FakeRootSide root([&](const std::string& request) -> std::string {
        ++asked;
        if (asked == 2) return framed(idOf(request) + " failed Error: No such file or directory");
        // The third request gets no answer in time: it comes only with the fourth's.
        if (asked == 3) return {};
        if (asked == 4) return framed(std::to_string(std::stoull(idOf(request)) - 1) + " applied") + framed(idOf(request) + " applied");
        return framed(idOf(request) + " applied");
    });
    auto channel = std::make_shared<TableChannel>(root.gateEnd(), 200ms);
    ChannelTableUpdater main(channel, "vesk_downstream_allowed_v4");
    ChannelBatchTableUpdater services(channel);

    EXPECT_TRUE(main.update({{}, {"10.0.0.9"}}));
    const auto failed = services.update({{"vesk_srv_t443", {{}, {"10.0.0.3"}}}, {"vesk_srv_u53", {{}, {"10.0.0.4"}}}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rendering, "pfUpdateFailure");
    const auto late = main.replace({});
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().rendering, "pfUpdateFailure");
    // The late answer to the third is passed over; the fourth's own is taken.
    EXPECT_TRUE(services.replace({{"vesk_srv_t443", {}}, {"vesk_srv_u53", {}}}));
    // Nothing to change: no request.
    EXPECT_TRUE(main.update({}));
    EXPECT_TRUE(services.update({}));

    root.stop();
    EXPECT_EQ(asked, 4);
    ASSERT_EQ(root.requests.size(), 4u);
    EXPECT_EQ(root.requests[0], "batch 1\ndelete vesk_downstream_allowed_v4 10.0.0.9\n");
    EXPECT_EQ(root.requests[1], "batch 2\ndelete vesk_srv_t443 10.0.0.3\ndelete vesk_srv_u53 10.0.0.4\n");
    EXPECT_EQ(root.requests[2], "batch 3\nreplace vesk_downstream_allowed_v4\n");
    EXPECT_EQ(root.requests[3], "batch 4\nreplace vesk_srv_t443\nreplace vesk_srv_u53\n");
}

TEST(TableChannel, AChannelWhoseRootSideIsGoneFailsEveryUpdate) {
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    ::close(sockets[1]);
    ChannelTableUpdater main(std::make_shared<TableChannel>(FileDescriptor(sockets[0]), 200ms), "t");
    const auto failed = main.update({{}, {"10.0.0.1"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rendering, "cannot send to the table channel: Broken pipe");
}

// A root side that stops reading holds no update past the run limit, in the
// send of its request any more than in the wait for its reply; what was left
// unsent goes first once it reads again, so that every message it reads is whole.
TEST(TableChannel, ARootSideThatStopsReadingHoldsNoUpdatePastTheRunLimit) {
    FakeRootSide root([](const std::string& request) { return framed(idOf(request) + " applied"); }, false);
    FileDescriptor gateEnd = root.gateEnd();
    const int small = 4096;
    ASSERT_EQ(::setsockopt(gateEnd.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ChannelTableUpdater main(std::make_shared<TableChannel>(std::move(gateEnd), 300ms), "t");
    AddressList many;
    for (int i = 0; i < 3000; ++i) many.push_back("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    auto pending = std::async(std::launch::async, [&] { return main.update({{}, many}); });
    const bool finished = pending.wait_for(5s) == std::future_status::ready;
    root.startReading();  // also lets a send that waits for it go on
    ASSERT_TRUE(finished) << "the request's send waited past the run limit";
    const auto failed = pending.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rendering, "pfUpdateFailure");

    EXPECT_TRUE(main.update({{}, {"10.2.0.1"}}));
    root.stop();
    ASSERT_EQ(root.requests.size(), 2u);
    std::string first = "batch 1\ndelete t";
    for (const std::string& address : many) first += " " + address;
    EXPECT_EQ(root.requests[0], first + "\n");
    EXPECT_EQ(root.requests[1], "batch 2\ndelete t 10.2.0.1\n");
}

// An addition goes in one message with a held decision line that names it,
// after the update's deletions; one that no held line names (a table written
// whole again) with a line of the gate's own that names it; a decision line
// that names addresses no update added goes alone once its decision is settled.
TEST(TableChannel, AnAdditionGoesInOneMessageWithTheDecisionLineThatNamesIt) {
    FakeRootSide root([](const std::string& request) -> std::string {
        const std::string id = request.substr(request.find(' ') + 1, request.find_first_of(" \n", request.find(' ') + 1) - request.find(' ') - 1);
        if (request.starts_with("batch ")) return framed(id + " applied");
        return framed(id + " logged 10" + (request.find("\nadd ") != std::string::npos ? " applied" : ""));
    });
    auto channel = std::make_shared<TableChannel>(root.gateEnd(), 2000ms);
    ChannelTableUpdater main(channel, "t");
    ASSERT_TRUE(channel->appendToLog({}, 0).written || channel->logSize());
    const std::string admits = "2026-12-14T01:03:16Z event=query transport=udp source=10.0.0.2 policy_id=p root_name=a.test "
                               "qname=a.test qtype=A action=allowed addresses=10.0.0.1,10.0.0.2 ttl_seconds=300\n";
    const std::string repeats = "2026-12-14T01:03:16Z event=query transport=udp source=10.0.0.2 policy_id=p root_name=b.test "
                                "qname=b.test qtype=A action=allowed addresses=10.0.0.7 ttl_seconds=300\n";
    EXPECT_TRUE(channel->appendToLog(admits, 100000).written);
    EXPECT_TRUE(channel->appendToLog(repeats, 100000).written);
    EXPECT_TRUE(main.update({{"10.0.0.1", "10.0.0.2"}, {"10.0.0.9"}}));
    EXPECT_TRUE(main.update({{"10.0.0.5"}, {}}));
    EXPECT_TRUE(channel->deliver(channel->settleHeld()));
    root.stop();
    ASSERT_EQ(root.requests.size(), 5u);
    EXPECT_EQ(root.requests[1], "batch 2\ndelete t 10.0.0.9\n");
    EXPECT_EQ(root.requests[2], "log 3 100000\n" + admits + "add t 10.0.0.1 10.0.0.2\n");
    EXPECT_TRUE(std::regex_match(root.requests[3], std::regex("log 4 100000\n[0-9T:Z-]{20} event=tables action=republished table=t "
                                                             "addresses=10\\.0\\.0\\.5\nadd t 10\\.0\\.0\\.5\n")))
        << root.requests[3];
    EXPECT_EQ(root.requests[4], "log 5 100000\n" + repeats);
}

// Until the root side has given the log's size, a line waits for its answer:
// it is written only when the root side says it is in the file. After an
// answer that gives the size, the next line goes ahead; after a failure, or
// no answer, nothing is sent. A line the root side would refuse (and end the
// session for) is never sent.
TEST(TableChannel, AFirstLineIsWrittenOnlyWhenTheRootSideSaysItIsInTheFile) {
    using Appended = DecisionLogSink::Appended;
    const auto same = [](const Appended& a, const Appended& b) { return a.written == b.written && a.size == b.size; };
    struct Case {
        std::string answer;
        Appended appended;
    };
    for (const Case& c : std::vector<Case>{{"logged 130", {true, 130}},
                                          {"full 130", {false, 130}},
                                          {"failed the decision log cannot be written: No space left on device", {}},
                                          {"logged lots", {}},
                                          {"", {}}}) {
        FakeRootSide root([&](const std::string& request) -> std::string {
            const std::string id = request.substr(4, request.find(' ', 4) - 4);
            return id != "1" || c.answer.empty() ? std::string() : framed(id + " " + c.answer);
        });
        ChannelLogSink log(std::make_shared<TableChannel>(root.gateEnd(), 200ms));
        EXPECT_TRUE(log.isFile());
        EXPECT_TRUE(same(log.append("first line\n", 1000), c.appended)) << c.answer;
        const bool sized = c.appended.size.has_value();
        EXPECT_EQ(log.append("second line\n", 1000).written, sized) << c.answer;
        EXPECT_FALSE(log.append("two\nlines\n", 1000).written);
        EXPECT_FALSE(log.append(std::string(TableChannel::kLongestLogLine, 'x') + "\n", UINT64_MAX).written);
        log.deliver(UINT64_MAX);
        root.stop();
        std::vector<std::string> expected = {"log 1 1000\nfirst line\n"};
        if (sized) expected.push_back("log 2 1000\nsecond line\n");
        EXPECT_EQ(root.requests, expected) << c.answer;
    }
}

// Once the root side has given the log's size, a line that fits goes without
// waiting for its answer (here the root side reads nothing until later, and
// a gate that waited would count each line unwritten after its run limit),
// and one that does not fit is not sent; the answers are judged as they come,
// and once one says a line is not in the file, no line and no table update
// is sent any more.
TEST(TableChannel, LinesGoAheadOfTheirAnswersAndOneNotWrittenEndsEveryLineAndUpdateAfterIt) {
    const std::vector<std::string> answers = {"", "logged 111", "failed the decision log cannot be written: No space left on device"};
    FakeRootSide root(
        [&](const std::string& request) -> std::string {
            const std::size_t id = std::stoul(request.substr(4, request.find(' ', 4) - 4));
            return id > answers.size() || answers[id - 1].empty() ? std::string()
                                                                  : framed(std::to_string(id) + " " + answers[id - 1]);
        },
        false);
    auto channel = std::make_shared<TableChannel>(root.gateEnd(), 200ms);
    ChannelLogSink log(channel);
    root.send(framed("1 logged 100"));
    EXPECT_EQ(log.size(), 100u);
    using Appended = DecisionLogSink::Appended;
    const auto same = [](const Appended& a, const Appended& b) { return a.written == b.written && a.size == b.size; };
    EXPECT_TRUE(same(log.append("first line\n", 1000), {true, 111}));
    EXPECT_TRUE(same(log.append("second line\n", 1000), {true, 123}));
    EXPECT_TRUE(same(log.append("no room for it\n", 130), {false, 123}));
    root.startReading();
    // Asked where the log stands, the gate reads the answers to its lines
    // first (the root side ends after a line it did not write, so this one
    // has no answer).
    EXPECT_FALSE(channel->appendToLog({}, 0).written);
    EXPECT_FALSE(log.append("third line\n", 1000).written);
    EXPECT_FALSE(channel->apply({{"add", "vesk_srv_t443", {"10.0.0.1"}}}));
    root.stop();
    EXPECT_EQ(root.requests, (std::vector<std::string>{"log 1 0\n", "log 2 1000\nfirst line\n",
                                                       "log 3 1000\nsecond line\n", "log 4 0\n"}));
}

// Each answer gives where the log stands after its line: the gate's count is
// corrected by it, with the lines sent since, whatever it had counted.
TEST(TableChannel, EachAnswerCorrectsWhereTheGateCountsTheLog) {
    FakeRootSide root([&](const std::string& request) -> std::string {
        const std::string id = request.substr(4, request.find(' ', 4) - 4);
        return framed(id + (id == "1" ? " logged 100" : " full 990"));
    });
    auto channel = std::make_shared<TableChannel>(root.gateEnd(), 200ms);
    ChannelLogSink log(channel);
    EXPECT_EQ(log.size(), 100u);
    const auto a = log.append("a\n", 1000);
    EXPECT_TRUE(a.written);
    EXPECT_EQ(a.size, 102u);
    log.deliver(a.through);
    // Asked again, the gate asks nothing of the root side: its count is
    // corrected as the answer comes in.
    std::optional<std::uint64_t> size;
    for (int i = 0; i < 2000 && (size = log.size()) != 990u; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(size, 990u);
    EXPECT_FALSE(log.append("0123456789\n", 1000).written);
    EXPECT_TRUE(log.append("b\n", 1000).written);
    log.deliver(UINT64_MAX);
    root.stop();
    EXPECT_EQ(root.requests, (std::vector<std::string>{"log 1 0\n", "log 2 1000\na\n", "log 3 1000\nb\n"}));
}

// While an update waits for the root side (here the root side holds its
// answer), the lines of other decisions and notes are taken and sent: no
// lock is held through the wait, and a line sent is not held up behind it.
TEST(TableChannel, AnUpdateWaitingForTheRootSideHoldsUpNoLine) {
    std::promise<void> updateArrived;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    FakeRootSide root([&](const std::string& request) -> std::string {
        const std::string id = request.substr(request.find(' ') + 1, request.find_first_of(" \n", request.find(' ') + 1) - request.find(' ') - 1);
        if (!request.starts_with("batch ")) return framed(id + " logged 100");
        updateArrived.set_value();
        released.wait();
        return framed(id + " applied");
    });
    auto channel = std::make_shared<TableChannel>(root.gateEnd(), 5000ms);
    ChannelLogSink log(channel);
    ChannelTableUpdater main(channel, "t");
    ASSERT_EQ(log.size(), 100u);
    auto update = std::async(std::launch::async, [&] { return main.update({{}, {"10.0.0.9"}}); });
    ASSERT_EQ(updateArrived.get_future().wait_for(5s), std::future_status::ready);
    auto note = std::async(std::launch::async, [&] {
        const auto taken = log.append("2026-12-14T01:03:16Z event=query qname=elsewhere.test action=refused\n", 100000);
        log.deliver(taken.through);
        return taken.written;
    });
    const bool beforeTheUpdate = note.wait_for(2s) == std::future_status::ready;
    release.set_value();
    EXPECT_TRUE(beforeTheUpdate) << "a line waited for another's update";
    EXPECT_TRUE(note.get());
    EXPECT_TRUE(update.get());
    root.stop();
    ASSERT_EQ(root.requests.size(), 3u);
    EXPECT_EQ(root.requests[2], "log 3 100000\n2026-12-14T01:03:16Z event=query qname=elsewhere.test action=refused\n");
}

}  // namespace
}  // namespace vesk::dnsgate

namespace vesk::dnsgate {
namespace {

// A thread that may not wait (an event loop) is never held by a full
// channel: what the root side does not take yet the writer sends once it
// reads again, and a line offered is reported still on its way, for its
// answer to wait elsewhere.
TEST(TableChannel, AFullChannelHoldsUpNoThreadThatMayNotWait) {
    FakeRootSide root([](const std::string& request) -> std::string {
        const std::string id = request.substr(4, request.find(' ', 4) - 4);
        return framed(id + " logged 0");
    }, false);
    root.send(framed("1 logged 0"));  // the log's size, before the root side reads
    auto channel = std::make_shared<TableChannel>(root.gateEnd(), 60000ms);
    ChannelLogSink log(channel);
    ASSERT_EQ(log.size(), 0u);
    const std::string line = "2026-12-14T01:03:16Z event=query qname=" + std::string(100000, 'a') + " action=refused\n";
    constexpr int kLines = 40;  // some 4 MB: far more than the channel holds
    auto taking = std::async(std::launch::async, [&] {
        std::uint64_t last = 0;
        for (int i = 0; i < kLines; ++i) {
            const auto taken = log.append(line, UINT64_MAX);
            if (!taken.written) return std::pair<std::uint64_t, std::uint64_t>{0, 0};
            (void)log.deliver(0);
            last = taken.through;
        }
        return std::pair<std::uint64_t, std::uint64_t>{last, log.offer(last)};
    });
    ASSERT_EQ(taking.wait_for(20s), std::future_status::ready) << "a line waited for room in the channel";
    const auto [last, offered] = taking.get();
    ASSERT_NE(last, 0u);
    EXPECT_EQ(offered, last) << "the last line cannot have gone yet";
    root.startReading();
    EXPECT_TRUE(log.deliver(last));
    root.stop();
    EXPECT_EQ(root.requests.size(), std::size_t{kLines} + 1);
}

}  // namespace
}  // namespace vesk::dnsgate
