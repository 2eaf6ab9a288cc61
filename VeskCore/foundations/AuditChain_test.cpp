/*
 * Exercises the audit chain from building through hashing and validation to decoding. Most tests
 * start from one chain made from three fixed entries, change or re-encode it, and then ask
 * validation for a verdict. Expected hashes are worked out again with StableHash, or from JSON
 * spelled out by hand, so a change in field order, date form or treatment of absent fields shows
 * up as a failure. Hand-assembled events show what validation leaves unchecked, and the last tests
 * cover the stored JSON and the event type names.
 */
#include "VeskCore/foundations/AuditChain.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/InternetDateTime.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

// The expected values below are looked up by position, so the order matters. The last entry has an
// empty payload, which must still get a payload hash.
const std::vector<AuditBuilder::Entry> threeEntries = {
    {AuditEventType::sessionStarted, "helper", "start"},
    {AuditEventType::profileSelected, "controller", "profile"},
    {AuditEventType::sessionFinalized, "helper", ""},
};

// The ASSERT macros return void and cannot be used in a function with a result, so a failed build
// is recorded here and an empty chain returned.
AuditChain builtChain() {
    auto chain = AuditBuilder::makeChain("session-1", "policy-hash", "snapshot-hash", threeEntries);
    if (!chain.ok()) ADD_FAILURE() << chain.error().message;
    return chain.valueOr({});
}

// Keeps a verdict of false apart from a failure to validate. The latter records a test failure
// here, so a test expecting false cannot pass merely because hashing went wrong.
bool validates(const AuditChain& chain) {
    auto valid = chain.validate();
    EXPECT_TRUE(valid.ok());
    return valid.valueOr(false);
}

TEST(AuditChain, EmptyEntryListGivesAValidChainOverTheEmptyArray) {
    auto chain = AuditBuilder::makeChain("s", "p", "n", {});
    ASSERT_TRUE(chain.ok());
    EXPECT_TRUE(chain->events.empty());
    // Pinned as a literal rather than computed, so a change to the hash or to the encoding of an
    // empty list is noticed.
    EXPECT_EQ(chain->finalSessionHash, "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945");
    EXPECT_TRUE(validates(*chain));
}

TEST(AuditChain, BuilderNumbersTimesAndLinksEvents) {
    const AuditChain chain = builtChain();
    ASSERT_EQ(chain.events.size(), 3u);
    // The builder's times are fixed and step one second per event, which is what makes the hashes
    // reproducible.
    const char* times[] = {"2026-09-10T00:26:40Z", "2026-09-10T00:26:41Z", "2026-09-10T00:26:42Z"};
    std::string previous = "GENESIS";
    for (std::size_t i = 0; i < 3; ++i) {
        const AuditEvent& event = chain.events[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(event.schemaVersion, "1.0");
        EXPECT_EQ(event.sessionID, "session-1");
        EXPECT_EQ(event.eventIndex, static_cast<std::int64_t>(i));
        EXPECT_EQ(formatInternetDateTime(event.timestamp), times[i]);
        EXPECT_EQ(event.type, threeEntries[i].type);
        EXPECT_EQ(event.actor, threeEntries[i].actor);
        EXPECT_EQ(event.requestID, "req-" + std::to_string(i));
        EXPECT_EQ(event.policyHash, "policy-hash");
        EXPECT_EQ(event.snapshotHash, i == 0 ? std::optional<std::string>("snapshot-hash") : std::nullopt);
        EXPECT_EQ(event.payloadHash, StableHash::hashString(threeEntries[i].payload));
        EXPECT_EQ(event.previousEventHash, previous);
        EXPECT_EQ(event.eventHash, *StableHash::hash(event.eventHashInput()));
        previous = event.eventHash;
    }
    // The final hash covers the finished events with their eventHash values filled in, unlike each
    // event's own hash.
    EXPECT_EQ(chain.finalSessionHash, *StableHash::hash(chain.events));
    EXPECT_TRUE(validates(chain));
    // A second build must be equal in every field, so nothing in it may come from the clock or a
    // random source.
    EXPECT_EQ(builtChain(), chain);

    // Only the first event writes snapshotHash; every event writes policyHash.
    const std::string first = *json::encode(chain.events[0], json::stableForm);
    const std::string second = *json::encode(chain.events[1], json::stableForm);
    EXPECT_NE(first.find("\"snapshotHash\":\"snapshot-hash\""), std::string::npos);
    // Searching for the bare name also rules out the key being written with null.
    EXPECT_EQ(second.find("snapshotHash"), std::string::npos);
    EXPECT_NE(second.find("\"policyHash\":\"policy-hash\""), std::string::npos);
}

TEST(AuditChain, EventHashIsTheRecordHashOfTheEventWithAnEmptyEventHash) {
    const AuditEvent event = builtChain().events[1];
    const AuditEvent input = event.eventHashInput();
    EXPECT_EQ(input.eventHash, "");
    // Putting the hash back must give the original event, which proves that eventHashInput changes
    // no other field.
    AuditEvent restored = input;
    restored.eventHash = event.eventHash;
    EXPECT_EQ(restored, event);
    // The hashed text has its keys in alphabetical order, the date as text, eventHash present but
    // empty, and the absent snapshotHash left out.
    const std::string expectedJson =
        R"({"actor":"controller","eventHash":"","eventIndex":1,"payloadHash":")" + StableHash::hashString("profile") +
        R"(","policyHash":"policy-hash","previousEventHash":")" + builtChain().events[0].eventHash +
        R"(","requestID":"req-1","schemaVersion":"1.0","sessionID":"session-1","timestamp":"2026-09-10T00:26:41Z",)"
        R"("type":"profileSelected"})";
    EXPECT_EQ(event.eventHash, StableHash::hashString(expectedJson));
}

TEST(AuditChain, AnyEditBreaksValidationAtTheEditedEvent) {
    using Edit = void (*)(AuditChain&);
    const Edit edits[] = {
        [](AuditChain& c) { c.events[1].payloadHash = StableHash::hashString("other"); },
        [](AuditChain& c) { c.events[1].actor = "someone"; },
        [](AuditChain& c) { c.events[1].timestamp = Date::fromUnixSeconds(1789000005); },
        [](AuditChain& c) { c.events[1].type = AuditEventType::error; },
        [](AuditChain& c) { c.events[1].requestID = std::nullopt; },
        [](AuditChain& c) { c.events[1].snapshotHash = "snapshot-hash"; },
        [](AuditChain& c) { c.events[0].policyHash = "other"; },
        [](AuditChain& c) { c.events[2].eventIndex = 7; },
        [](AuditChain& c) { c.events[1].eventHash = std::string(64, '0'); },
        [](AuditChain& c) { c.events[0].previousEventHash = "genesis"; },
        [](AuditChain& c) { std::swap(c.events[0], c.events[1]); },
        [](AuditChain& c) { std::swap(c.events[1], c.events[2]); },
        [](AuditChain& c) { c.events.erase(c.events.begin()); },
        [](AuditChain& c) { c.events.erase(c.events.begin() + 1); },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        // A fresh chain each time keeps the edits from adding up. The edits have no names, so a
        // failure reports their position in the list.
        AuditChain chain = builtChain();
        edits[i](chain);
        EXPECT_FALSE(validates(chain)) << "edit " << i;
    }

    // Re-sealing an edited event does not help: the next event's link no longer matches.
    AuditChain chain = builtChain();
    chain.events[1].actor = "someone";
    // eventHashInput blanks the stale hash, so the event is now consistent in itself while event 2
    // still links to the old value.
    chain.events[1].eventHash = *StableHash::hash(chain.events[1].eventHashInput());
    EXPECT_FALSE(validates(chain));
    // With event 2 gone no later link contradicts the new hash. finalSessionHash still belongs to
    // the three original events, but validation does not compare it.
    chain.events.pop_back();
    EXPECT_TRUE(validates(chain));
}

TEST(AuditChain, ValidationChecksOnlyLinksAndEventHashes) {
    AuditChain chain = builtChain();
    chain.finalSessionHash = "anything";
    EXPECT_TRUE(validates(chain));

    // Hand-assembled events with arbitrary indices and mixed sessions still hold together.
    std::vector<AuditEvent> events(2);
    events[0].sessionID = "a";
    events[0].eventIndex = 40;
    events[0].previousEventHash = "GENESIS";
    // Event 0 must be sealed before event 1 copies its hash, and event 1 must have its link before
    // it is sealed in turn.
    events[0].eventHash = *StableHash::hash(events[0].eventHashInput());
    events[1].sessionID = "b";
    events[1].eventIndex = -3;
    events[1].previousEventHash = events[0].eventHash;
    events[1].eventHash = *StableHash::hash(events[1].eventHashInput());
    auto assembled = AuditChain::fromEvents(events);
    ASSERT_TRUE(assembled.ok());
    EXPECT_EQ(assembled->finalSessionHash, *StableHash::hash(events));
    EXPECT_TRUE(validates(*assembled));
}

TEST(AuditChain, HashingFailuresPassToTheCaller) {
    AuditEvent event;
    event.timestamp = Date{std::numeric_limits<double>::infinity()};
    EXPECT_FALSE(AuditChain::fromEvents({event}).ok());
    auto valid = AuditChain{{event}, ""};
    // A wrong link could end validation with a plain false, which is an ok result, so the link is
    // made right to leave only the hashing to fail.
    valid.events[0].previousEventHash = "GENESIS";
    EXPECT_FALSE(valid.validate().ok());
}

TEST(AuditChain, DecodingKeepsStoredValuesAndRefusesUnknownEventTypes) {
    const AuditChain chain = builtChain();
    for (const json::Form& form : {json::standardForm, json::stableForm}) {
        auto decoded = json::decode<AuditChain>(*json::encode(chain, form), form);
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, chain);
    }
    // No events hash to "kept", so this shows that decoding takes the stored value instead of
    // computing a new one.
    auto stored = json::decode<AuditChain>(R"({"events":[],"finalSessionHash":"kept"})");
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->finalSessionHash, "kept");
    EXPECT_FALSE(json::decode<AuditChain>(R"({"events":[]})").ok());

    const std::string minimal = R"({"schemaVersion":"1.0","sessionID":"s","eventIndex":0,"timestamp":0,"type":"TYPE",)"
                                R"("actor":"a","payloadHash":"p","previousEventHash":"GENESIS","eventHash":"e"})";
    // The replacement works on a copy so that the template can be reused. The search is
    // case-sensitive and therefore passes over the "type" key.
    auto plain = json::decode<AuditEvent>(std::string(minimal).replace(minimal.find("TYPE"), 4, "stateDrift"));
    ASSERT_TRUE(plain.ok()) << plain.error().describe();
    EXPECT_EQ(plain->type, AuditEventType::stateDrift);
    EXPECT_FALSE(plain->requestID || plain->policyHash || plain->snapshotHash);
    for (const char* bad : {"StateDrift", "state_drift", ""}) {
        auto refused = json::decode<AuditEvent>(std::string(minimal).replace(minimal.find("TYPE"), 4, bad));
        ASSERT_FALSE(refused.ok()) << bad;
        EXPECT_EQ(refused.error().path, "type");
    }
    auto missing = json::decode<AuditEvent>(R"({"schemaVersion":"1.0"})");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, json::DecodeError::Kind::keyNotFound);
}

// The names are written into the hashed JSON, so renaming a case would change the hashes of events
// that use it. The sampled positions also catch reordering.
TEST(AuditChain, EventTypesAreTheTwentyThreeCaseNames) {
    const auto cases = allCases<AuditEventType>();
    ASSERT_EQ(cases.size(), 23u);
    EXPECT_EQ(rawValue(cases[0]), "sessionStarted");
    EXPECT_EQ(rawValue(cases[11]), "pfReadOnlyCollectorRejectedMutation");
    EXPECT_EQ(rawValue(cases[21]), "error");
    EXPECT_EQ(rawValue(cases[22]), "sessionFinalized");
    for (AuditEventType type : cases) EXPECT_EQ(enumFromRaw<AuditEventType>(rawValue(type)), type);
}

}  // namespace
}  // namespace vesk
