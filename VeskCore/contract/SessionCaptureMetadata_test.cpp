/*
 * Checks the exact JSON of a capture record, its round trip in both JSON forms, and which keys a
 * decoder can do without. Each test starts from one complete record and removes parts of it.
 */
#include "VeskCore/contract/SessionCaptureMetadata.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

SessionCaptureMetadata finished() {
    return SessionCaptureMetadata{"vesk-1",
                                  "en7",
                                  "downstream DNS and DHCP only",
                                  Date::fromUnixSeconds(1772352930),
                                  Date::fromUnixSeconds(1772352990),
                                  12,
                                  std::string(64, 'a')};
}

TEST(SessionCaptureMetadata, EncodesAllSevenKeysInOrderAndRoundTripsInBothForms) {
    // Dates are written as seconds since 2001-01-01 UTC, which is 978307200 seconds after the Unix
    // epoch: 1772352930 - 978307200 = 794045730.
    EXPECT_EQ(*json::encode(finished()),
              R"({"sessionID":"vesk-1","downstreamInterfaceIdentity":"en7","packetScope":"downstream DNS and DHCP only",)"
              R"("startedAt":794045730,"stoppedAt":794045790,"packetCount":12,"sha256":")" +
                  std::string(64, 'a') + R"("})");
    for (const json::Form& form : {json::standardForm, json::stableForm}) {
        // Encoding and decoding are given the same form in each pass.
        auto decoded = json::decode<SessionCaptureMetadata>(*json::encode(finished(), form), form);
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, finished());
    }
}

TEST(SessionCaptureMetadata, StopTimeAndDigestAreOptionalTheOtherKeysRequired) {
    SessionCaptureMetadata running = finished();
    running.stoppedAt.reset();
    running.sha256.reset();
    const std::string text = *json::encode(running);
    // The two cleared optionals vanish from the text and are not written as null.
    EXPECT_EQ(text,
              R"({"sessionID":"vesk-1","downstreamInterfaceIdentity":"en7","packetScope":"downstream DNS and DHCP only",)"
              R"("startedAt":794045730,"packetCount":12})");
    auto decoded = json::decode<SessionCaptureMetadata>(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
    EXPECT_EQ(*decoded, running);
    EXPECT_NE(*decoded, finished());

    for (const char* key : {"sessionID", "downstreamInterfaceIdentity", "packetScope", "startedAt", "packetCount"}) {
        auto tree = json::parse(text);
        ASSERT_TRUE(tree.ok());
        // The object is rebuilt without one required key per pass. The text already lacks both
        // optional keys, so the refusal can only come from the key dropped here.
        json::Object object;
        for (const auto& [k, v] : *tree->asObject())
            if (k != key) object.emplace_back(k, v);
        auto refused = json::fromValue<SessionCaptureMetadata>(json::Value(std::move(object)));
        ASSERT_FALSE(refused.ok()) << key;
        EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::keyNotFound) << key;
    }
}

}  // namespace
}  // namespace vesk
