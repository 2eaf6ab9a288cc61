/*
 * Fixes the JSON form of a session and its lease, along with the names of the lifecycle states.
 * One sample session feeds the tests: it is encoded and compared with literal text, decoded back,
 * and edited at single paths to see which error and path the decoder reports. Together they show a
 * decoder strict about types, required keys and letter case, but with no range check on the missed
 * heartbeat threshold.
 */
#include "VeskCore/network-state/SessionState.hpp"

#include <gtest/gtest.h>

#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

using Kind = json::DecodeError::Kind;
using testing::editedJSON;

// A session with its snapshot hash and last heartbeat filled in. The optional before the lease
// stays empty, so it does not appear in the texts below. The heartbeat time 1772352930 is written
// as 2026-03-01T08:15:30Z in the stable form.
SessionState boundSession() {
    return SessionState{"vesk-1",
                        SessionLifecycleState::active,
                        "policy-hash",
                        "snapshot-hash",
                        std::nullopt,
                        SessionLease{SessionLease::mvpDefaultHeartbeatIntervalSeconds,
                                     SessionLease::mvpDefaultMissedHeartbeatThreshold,
                                     Date::fromUnixSeconds(1772352930), true}};
}

TEST(SessionState, RoundTripsInBothFormsWithAbsentOptionalsLeftOut) {
    SessionState fresh = boundSession();
    fresh.lease.lastHeartbeatAt.reset();
    // The standard form starts with sessionID and leaves out the cleared heartbeat; the lease
    // defaults show up as 2 and 3.
    EXPECT_EQ(*json::encode(fresh),
              R"({"sessionID":"vesk-1","lifecycle":"active","policyHash":"policy-hash","snapshotHash":"snapshot-hash",)"
              R"("lease":{"heartbeatIntervalSeconds":2,"missedHeartbeatThreshold":3,"failClosedOnExpiry":true}})");
    // The stable form sorts keys at both levels, so lease comes first and failClosedOnExpiry leads
    // inside it. Text in this form does not depend on member order.
    EXPECT_EQ(*json::encode(boundSession(), json::stableForm),
              R"({"lease":{"failClosedOnExpiry":true,"heartbeatIntervalSeconds":2,"lastHeartbeatAt":"2026-03-01T08:15:30Z",)"
              R"("missedHeartbeatThreshold":3},"lifecycle":"active","policyHash":"policy-hash","sessionID":"vesk-1",)"
              R"("snapshotHash":"snapshot-hash"})");
    for (const SessionState& session : {fresh, boundSession()}) {
        for (const json::Form& form : {json::standardForm, json::stableForm}) {
            auto decoded = json::decode<SessionState>(*json::encode(session, form), form);
            ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
            EXPECT_EQ(*decoded, session);
        }
    }
    // Equality must reach into the lease: a missing heartbeat, or one a single second later, makes
    // sessions differ.
    EXPECT_NE(fresh, boundSession());
    SessionState later = boundSession();
    later.lease.lastHeartbeatAt = Date::fromUnixSeconds(1772352931);
    EXPECT_NE(later, boundSession());
}

TEST(SessionState, RefusesWhatIsNotExactlyItsForm) {
    const std::string text = *json::encode(boundSession());
    struct Case {
        std::vector<std::string> path;
        std::optional<json::Value> replacement;
        Kind kind;
        std::string reportedPath;
    };
    // A removed key, a null and a wrong type are told apart: removing a required key gives
    // keyNotFound, a null lease gives valueNotFound, and 2.5 or the string "2" gives typeMismatch
    // without rounding or conversion. A lifecycle in the wrong letter case is a string of the
    // right type with no matching state, hence dataCorrupted. Nested paths are joined with dots.
    const Case cases[] = {
        {{"lease", "heartbeatIntervalSeconds"}, json::Value(2.5), Kind::typeMismatch, "lease.heartbeatIntervalSeconds"},
        {{"lease", "heartbeatIntervalSeconds"}, json::Value("2"), Kind::typeMismatch, "lease.heartbeatIntervalSeconds"},
        {{"lease", "failClosedOnExpiry"}, std::nullopt, Kind::keyNotFound, "lease.failClosedOnExpiry"},
        {{"lease", "missedHeartbeatThreshold"}, std::nullopt, Kind::keyNotFound, "lease.missedHeartbeatThreshold"},
        {{"lease"}, json::Value(), Kind::valueNotFound, "lease"},
        {{"policyHash"}, std::nullopt, Kind::keyNotFound, "policyHash"},
        {{"lifecycle"}, json::Value("Active"), Kind::dataCorrupted, "lifecycle"},
        {{"lifecycle"}, json::Value("ACTIVE"), Kind::dataCorrupted, "lifecycle"},
    };
    for (const Case& c : cases) {
        auto decoded = json::decode<SessionState>(editedJSON(text, c.path, c.replacement));
        ASSERT_FALSE(decoded.ok()) << c.reportedPath;
        EXPECT_EQ(decoded.error().kind, c.kind) << c.reportedPath;
        EXPECT_EQ(decoded.error().path, c.reportedPath);
    }
    // An integral value written as a decimal is not an integer token.
    std::string decimal = text;
    // The 28 characters replaced are the quoted key (26), the colon and the digit 2. Renaming the
    // field or changing the default interval means adjusting this line.
    decimal.replace(decimal.find(R"("heartbeatIntervalSeconds":2)"), 28, R"("heartbeatIntervalSeconds":2.0)");
    auto refused = json::decode<SessionState>(decimal);
    ASSERT_FALSE(refused.ok()) << decimal;
    EXPECT_EQ(refused.error().kind, Kind::typeMismatch);

    // For the two optionals, null reads the same as a missing key, unlike the null lease above.
    auto nulls = json::decode<SessionState>(editedJSON(
        editedJSON(text, {"snapshotHash"}, json::Value()), {"lease", "lastHeartbeatAt"}, json::Value()));
    ASSERT_TRUE(nulls.ok()) << nulls.error().describe();
    EXPECT_EQ(nulls->snapshotHash, std::nullopt);
    EXPECT_EQ(nulls->lease.lastHeartbeatAt, std::nullopt);
    // Stored as given: nothing ties the lease fields to the defaults.
    auto odd = json::decode<SessionState>(editedJSON(text, {"lease", "missedHeartbeatThreshold"}, json::Value(std::int64_t{-4})));
    // Decoding accepts a threshold of -4, so code that reads a lease cannot count on a positive
    // value.
    ASSERT_TRUE(odd.ok());
    EXPECT_EQ(odd->lease.missedHeartbeatThreshold, -4);
}

TEST(SessionLifecycleState, ListsItsFifteenStatesInOrder) {
    // The raw names are what the JSON carries, so a renamed state would make stored sessions
    // unreadable. The whole list is compared, so adding, removing or moving a state fails here as
    // well.
    std::vector<std::string_view> raw;
    for (SessionLifecycleState state : allCases<SessionLifecycleState>()) raw.push_back(rawValue(state));
    EXPECT_EQ(raw, (std::vector<std::string_view>{"idle", "preflight", "resolvingPolicy", "snapshotTaken",
                                                  "emergencyDenyArmed", "waitingForOwnedRouting", "downstreamVerified",
                                                  "serviceAllowlistApplied", "nonTargetValidated", "targetReady",
                                                  "active", "failClosed", "rollback", "manualRecoveryRequired",
                                                  "stopped"}));
}

}  // namespace
}  // namespace vesk
