/*
 * Checks the encoder against known pairs and by round trips, then checks that the decoder refuses
 * near misses of valid text.
 */
#include "VeskCore/foundations/Base64.hpp"

#include <gtest/gtest.h>

namespace vesk::base64 {
namespace {

TEST(Base64, EncodesWithPaddingAndRoundTripsEveryLength) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encode(byteSpan(plain)), encoded);
        EXPECT_EQ(decode(encoded), Bytes::fromText(plain)) << encoded;
    }
    Bytes all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
    // 37 leaves remainder 1 when divided by 3, so the lengths 0, 37, 74 and so on cycle through
    // all three padding cases.
    for (std::size_t length = 0; length <= all.size(); length += 37) {
        const Bytes part(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(decode(encode(part.span())), part) << length;
    }
    // The bits split into 62, 63 and 60, which reaches both "+" and "/".
    EXPECT_EQ(encode(Bytes{0xFB, 0xFF}.span()), "+/8=");
}

TEST(Base64, DecodingAcceptsExactlyOneTextPerByteString) {
    // "Zh==" and "Zm9=" are refused only for their nonzero spare bits.
    const char* refused[] = {
        "Zm9v ",     "Zm 9v",    "Zm9v\n",   "Zm9vYg",  "Zm9vY",   "Zg=",     "Zg===",   "Z===",    "====",
        "Zg==Zm9v",  "Zm=v",     "Z=9v",     "Zh==",    "Zm9=",    "Zm-v",    "Zm_v",    "Zm9v=",   "=Zm9",
    };
    for (const char* text : refused) EXPECT_EQ(decode(text), std::nullopt) << text;
    EXPECT_EQ(decode("Zg=="), Bytes{'f'});
    EXPECT_EQ(decode("Zm8="), (Bytes{'f', 'o'}));
}

}  // namespace
}  // namespace vesk::base64
