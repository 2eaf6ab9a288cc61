/*
 * Drives deliverUDPReply with senders that play back scripted results, so no socket is opened and
 * each send error can be produced at will. The scripted sender keeps a copy of every datagram it
 * is handed, which lets the tests check both the outcome and what was tried. The same fifty-answer
 * reply serves them all.
 */
#include "dns-gate/daemon/UDPReplyDelivery.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>

#include "dns-gate/testing/TestDNSMessage.hpp"

namespace vesk::dnsgate {
namespace {

namespace t = testing;

// A sender that answers each call with the next scripted errno (0: success).
struct ScriptedSender {
    std::deque<int> errors;
    std::vector<Bytes> attempts;

    DatagramSender function() {
        // The lambda holds a pointer to this object, so the object must outlive the returned
        // function.
        return [this](ByteView datagram) -> ssize_t {
            attempts.emplace_back(datagram.begin(), datagram.end());
            // Once the script runs out, further sends succeed.
            int error = errors.empty() ? 0 : errors.front();
            if (!errors.empty()) errors.pop_front();
            if (error == 0) return static_cast<ssize_t>(datagram.size());
            errno = error;
            return -1;
        };
    }
};

Bytes bigReply() {
    const Bytes query = t::query("big.example", 1, 0x4242);
    std::vector<t::TestRecord> answers;
    for (int i = 0; i < 50; ++i) answers.push_back(t::TestRecord::a("big.example", "192.0.2." + std::to_string(i), 60));
    return t::encode(t::replyTo(query, answers));
}

TEST(UDPReplyDelivery, TooLargeReplyIsAnsweredTruncated) {
    // The script, not the reply's size, makes the first send fail; the second send carries the
    // truncated form.
    ScriptedSender sender{{EMSGSIZE, 0}, {}};
    EXPECT_EQ(deliverUDPReply(bigReply(), sender.function()).kind, UDPReplyDelivery::Kind::sentTruncated);
    ASSERT_EQ(sender.attempts.size(), 2u);
    auto truncated = t::decode(sender.attempts[1]);
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->id, 0x4242);
    EXPECT_TRUE(truncated->qr());
    EXPECT_TRUE(truncated->tc());
    ASSERT_EQ(truncated->questions.size(), 1u);
    EXPECT_EQ(truncated->questions[0].name, "big.example");
    EXPECT_TRUE(truncated->answers.empty());
}

TEST(UDPReplyDelivery, OtherSendFailuresAreReportedNotRetried) {
    struct Case {
        std::deque<int> errors;
        UDPReplyDelivery expected;
        std::size_t attempts;
    };
    // EINTR then 0 takes two sends of the same whole reply; EMSGSIZE then ENOBUFS reports the
    // truncated send's error, not the first.
    const Case cases[] = {
        {{0}, {UDPReplyDelivery::Kind::sent, 0}, 1},
        {{ENETUNREACH}, {UDPReplyDelivery::Kind::failed, ENETUNREACH}, 1},
        {{EPERM}, {UDPReplyDelivery::Kind::failed, EPERM}, 1},
        {{EINTR, 0}, {UDPReplyDelivery::Kind::sent, 0}, 2},
        {{EMSGSIZE, ENOBUFS}, {UDPReplyDelivery::Kind::failed, ENOBUFS}, 2},
    };
    for (const Case& c : cases) {
        ScriptedSender sender{c.errors, {}};
        EXPECT_EQ(deliverUDPReply(bigReply(), sender.function()), c.expected);
        EXPECT_EQ(sender.attempts.size(), c.attempts);
    }
}

TEST(UDPReplyDelivery, ShortSendCountsAsFailed) {
    // No errno is involved: a count below the datagram's size is enough to fail.
    DatagramSender halfway = [](ByteView datagram) { return static_cast<ssize_t>(datagram.size() / 2); };
    EXPECT_EQ(deliverUDPReply(bigReply(), halfway).kind, UDPReplyDelivery::Kind::failed);
}

}  // namespace
}  // namespace vesk::dnsgate
