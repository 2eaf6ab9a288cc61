/*
 * Checks the framing from both ends: the reader against split streams and bad headers, the encoder
 * against exact bytes and its bound. The reader tests build their good input with `encode`, so
 * only the literal byte arrays pin the wire format itself.
 */
#include "platform/ipc/IpcFrame.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Only for payloads within the default bound, since the result is unwrapped without a check.
Bytes frameBytes(IpcMessageKind kind, std::string_view payload) {
    return IpcFraming::encode(kind, byteSpan(payload)).value();
}

TEST(IpcFrameReader, FramesSurviveEverySplitOfTheStream) {
    Bytes stream = frameBytes(IpcMessageKind::perform, "{\"requestID\":\"a\"}");
    const Bytes empty = frameBytes(IpcMessageKind::subscribe, "");
    const Bytes update = frameBytes(IpcMessageKind::stateUpdate, "xyz");
    stream.insert(stream.end(), empty.begin(), empty.end());
    stream.insert(stream.end(), update.begin(), update.end());
    const std::vector<IpcFrame> expected = {{IpcMessageKind::perform, Bytes::fromText("{\"requestID\":\"a\"}")},
                                            {IpcMessageKind::subscribe, {}},
                                            {IpcMessageKind::stateUpdate, Bytes::fromText("xyz")}};
    // The frames take 22, 5 and 8 bytes, so the split runs from 0 to 35 and falls inside headers,
    // inside payloads and between frames. At both ends one of the two feeds is empty, which must
    // be accepted.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        IpcFrameReader reader;
        std::vector<IpcFrame> frames;
        ASSERT_TRUE(reader.feed({stream.data(), split}).ok());
        while (auto frame = reader.next()) frames.push_back(*frame);
        ASSERT_TRUE(reader.feed({stream.data() + split, stream.size() - split}).ok());
        while (auto frame = reader.next()) frames.push_back(*frame);
        EXPECT_EQ(frames, expected) << "split at " << split;
        // The subscribe frame has no payload and the stream ends on a frame boundary, so nothing
        // may be left half read.
        EXPECT_FALSE(reader.midFrame());
    }
}

TEST(IpcFrameReader, RefusesBadHeadersAndStaysBroken) {
    struct Case {
        const char* name;
        Bytes bytes;
        IpcFrameError error;
    };
    const Case cases[] = {
        // Only the header has arrived: the bound is applied before any payload is kept.
        {"length above the bound", Bytes{0x00, 0x00, 0x01, 0x01, 0x01}, IpcFrameError::tooLarge},
        {"largest length the header can say", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x03}, IpcFrameError::tooLarge},
        {"kind byte zero", Bytes{0x00, 0x00, 0x00, 0x00, 0x00}, IpcFrameError::unknownKind},
        {"kind byte past the last message", Bytes{0x00, 0x00, 0x00, 0x01, 0x05, 'x'}, IpcFrameError::unknownKind},
    };
    for (const Case& c : cases) {
        // With a bound of 256 the first case, 0x0101 = 257, is one byte too long. The kind cases
        // announce 0 and 1 bytes, so only their kind byte can be at fault.
        IpcFrameReader reader(256);
        auto fed = reader.feed(c.bytes.span());
        ASSERT_FALSE(fed.ok()) << c.name;
        EXPECT_EQ(fed.error(), c.error) << c.name;
        // A well-formed frame must be refused as well once the reader is broken, and must not turn
        // up in `next`.
        const Bytes good = frameBytes(IpcMessageKind::perform, "ok");
        EXPECT_FALSE(reader.feed(good.span()).ok()) << c.name;
        EXPECT_FALSE(reader.next().has_value()) << c.name;
    }
    // The bound is inclusive: three bytes pass a bound of three.
    IpcFrameReader atBound(3);
    EXPECT_TRUE(atBound.feed(frameBytes(IpcMessageKind::reply, "abc").span()).ok());
    EXPECT_EQ(atBound.next(), (IpcFrame{IpcMessageKind::reply, Bytes::fromText("abc")}));
}

TEST(IpcFraming, EncodesBigEndianLengthThenKindAndRefusesOversizePayloads) {
    EXPECT_EQ(frameBytes(IpcMessageKind::reply, "hi"), (Bytes{0x00, 0x00, 0x00, 0x02, 0x03, 'h', 'i'}));
    // Eleven bytes against a bound of ten, one too many.
    const std::string big(11, 'x');
    auto refused = IpcFraming::encode(IpcMessageKind::perform, byteSpan(big), 10);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), IpcFrameError::tooLarge);
}

}  // namespace
}  // namespace vesk
