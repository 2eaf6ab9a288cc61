/*
 * Checks the state codec from both sides: valid states must encode, read back equal and encode
 * again to the same bytes, and altered files must be refused with the error that belongs to the
 * first failing check. Most altered files are text edits of the canonical quiescent file. An edit
 * alone leaves the stored integrity stale, so edits aimed at the state's own rules go through
 * `resealed` after `replaceOnce`. States with a session come from `StateBuilder`, at heartbeat
 * counts around the 64-record segment limit.
 */
#include "helper/state/StateEnvelope.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "VeskCore/foundations/StableHash.hpp"
#include "helper/state/testing/StateBuilder.hpp"

namespace vesk {
namespace {

using testing::digestOf;
using testing::StateBuilder;

std::string canonicalFile() { return StateEnvelope::encode(canonicalQuiescentState()).value(); }

// Edits the first match. The fatal assertion returns from this helper alone, so after a missed
// match the caller goes on with unchanged text while the test is already marked as failed.
void replaceOnce(std::string& text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Re-seals a file whose state object was edited, so that only the state's own
// checks can refuse it.
std::string resealed(const std::string& edited) {
    // The edited text must still parse and hold both "schema" and "state", as the lookups below
    // are dereferenced unchecked.
    auto parsed = json::parse(edited).value();
    auto* object = parsed.asObject();
    const json::Value state = *parsed.find("state");
    // The digest covers schema and state but not the integrity member itself, and is taken over
    // text written with the same options as the final file.
    const std::string integrity = StableHash::hashString(
        json::write(json::Value(json::Object{{"schema", *parsed.find("schema")}, {"state", state}}), {true, true}));
    for (auto& member : *object)
        if (member.first == "integrity") member.second = json::Value(integrity);
    return json::write(parsed, {true, true});
}

TEST(StateEnvelope, CanonicalQuiescentFileIsPinned) {
    const std::string file = canonicalFile();
    // Size and digest are pinned together: a renamed member, a changed default or another schema
    // text shows up here even when encoder and decoder still agree with each other.
    EXPECT_EQ(file.size(), 680u);
    EXPECT_TRUE(file.starts_with(
        "{\"integrity\":\"f669296e7345b6fc613a8fb3c89845f1dc72ad8c69d56e915ae0819d40e89be1\",\"schema\":"));
    EXPECT_NE(file.find("\"nextSequence\":\"1\""), std::string::npos);
    EXPECT_NE(file.find("\"auditCheckpoint\":null"), std::string::npos);
    EXPECT_EQ(StateEnvelope::decode(file).value(), canonicalQuiescentState());
}

TEST(StateEnvelope, EveryValidStateRoundTripsToItsOwnBytes) {
    const StateBuilder builder;
    PersistentHelperState withLedger = canonicalQuiescentState();
    // 64 is the most the ledger may hold, and the numbered keys keep the entries distinct, since a
    // repeated key is refused.
    for (int i = 0; i < 64; ++i)
        withLedger.replayLedger.push_back({digestOf("k" + std::to_string(i)), digestOf("r" + std::to_string(i)),
                                           ReplayDisposition::terminalRejected, std::nullopt});
    PersistentHelperState sealed = canonicalQuiescentState();
    sealed.manualRecovery = ManualRecoveryState::sealed(ManualRecoveryReason::commitUncertain, true);
    std::vector<PersistentHelperState> states = {withLedger, sealed, builder.preSnapshot(),
                                                 StateBuilder::expired(builder.snapshotBound(65))};
    // The counts give each checkpoint shape: 0 has no record, 1 and 63 a partial segment, 64 and
    // 128 a sealed summary alone, 65 a summary and a partial segment.
    for (std::uint64_t h : {0, 1, 63, 64, 65, 128}) states.push_back(builder.snapshotBound(h));
    for (const auto& state : states) {
        const auto file = StateEnvelope::encode(state);
        ASSERT_TRUE(file) << "phase " << rawValue(state.phase) << " heartbeat "
                          << (state.heartbeat ? state.heartbeat->sequence : 0);
        const auto decoded = StateEnvelope::decode(*file);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, state);
        EXPECT_EQ(StateEnvelope::encode(*decoded).value(), *file);
    }
    // Slashes are written escaped.
    PersistentHelperState slashed = builder.preSnapshot();
    EXPECT_EQ(StateEnvelope::encode(slashed).value().find('/'), std::string::npos);
}

TEST(StateEnvelope, ReaderRefusesEveryDeviationWithItsError) {
    const std::string file = canonicalFile();
    // Each edit starts from a fresh copy, so the cases do not build on one another.
    const auto edit = [&](std::string_view from, std::string_view to) {
        std::string copy = file;
        replaceOnce(copy, from, to);
        return copy;
    };
    std::string flippedDigit = file;
    // The opening `{"integrity":"` takes 14 characters, so index 14 is the first digit. The swap
    // keeps it a valid digit, which leaves a mismatch and not a malformed text.
    flippedDigit[14] = flippedDigit[14] == '0' ? '1' : '0';
    std::string upperIntegrity = file;
    // Capitals break the form of the digest, so this is malformed before any comparison of
    // digests.
    upperIntegrity.replace(14, 64, std::string(64, 'F'));
    std::string exactlyMax = file;
    // Padding with spaces up to the limit passes the size check and fails on the bytes; one more
    // space is over the limit.
    exactlyMax.resize(StateEnvelope::maximumFileBytes, ' ');

    struct Case {
        const char* name;
        std::string bytes;
        StoreFailure expected;
    };
    // Cases that are not resealed also show the order of checks. The changed schema carries a
    // stale integrity and still gives unknownSchema, so the schema is judged before the digest.
    const Case cases[] = {
        {"empty", "", StoreFailure::malformedState},
        {"cut short", file.substr(0, 300), StoreFailure::malformedState},
        {"not an object", "[1]", StoreFailure::malformedState},
        {"a space between members", edit(",\"schema\"", ", \"schema\""), StoreFailure::malformedState},
        {"a line break at the end", file + "\n", StoreFailure::malformedState},
        {"65536 bytes, parsed and refused as not canonical", exactlyMax, StoreFailure::malformedState},
        {"65537 bytes", exactlyMax + " ", StoreFailure::malformedState},
        {"integrity digit changed", flippedDigit, StoreFailure::integrityMismatch},
        {"integrity upper case", upperIntegrity, StoreFailure::malformedState},
        {"another schema", edit("persistent-state.v11", "persistent-state.v12"), StoreFailure::unknownSchema},
        {"state a string", edit(file.substr(file.find("\"state\":")), "\"state\":\"x\"}"),
         StoreFailure::malformedState},
        {"edited state", edit("\"nextSequence\":\"1\"", "\"nextSequence\":\"2\""), StoreFailure::integrityMismatch},
        {"resealed with next sequence 0", resealed(edit("\"nextSequence\":\"1\"", "\"nextSequence\":\"0\"")),
         StoreFailure::malformedState},
        {"resealed with next sequence 00", resealed(edit("\"nextSequence\":\"1\"", "\"nextSequence\":\"00\"")),
         StoreFailure::malformedState},
        {"resealed with a JSON number", resealed(edit("\"nextSequence\":\"1\"", "\"nextSequence\":1")),
         StoreFailure::malformedState},
        {"resealed with 2^64", resealed(edit("\"nextSequence\":\"1\"", "\"nextSequence\":\"18446744073709551616\"")),
         StoreFailure::malformedState},
        {"resealed with required 1", resealed(edit("\"required\":false", "\"required\":0")), StoreFailure::malformedState},
        {"resealed with a thirteenth member",
         resealed(edit("\"expiryEvidence\":null", "\"expiryEvidence\":null,\"heartbeatHistory\":[]")),
         StoreFailure::malformedState},
        {"resealed without a member", resealed(edit("\"expiryEvidence\":null,", "")), StoreFailure::malformedState},
        {"resealed with a reason in capitals",
         resealed(edit("\"reason\":null,\"required\":false", "\"reason\":\"COMMIT_UNCERTAIN\",\"required\":true")),
         StoreFailure::malformedState},
        {"resealed with a repeated member", resealed(edit("\"audit\":", "\"audit\":null,\"audit\":")),
         StoreFailure::malformedState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = StateEnvelope::decode(c.bytes);
        // A file accepted by mistake ends the test here, before an error is read that would not
        // exist.
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error(), c.expected);
    }
}

TEST(StateEnvelope, NumbersAndReasonsReadBackExactly) {
    // The largest sequence, the largest entry index and a stored reason.
    PersistentHelperState state = canonicalQuiescentState();
    // This is 2^64 - 1; the refused case with 2^64 is one above it.
    state.epoch.nextSequence = std::numeric_limits<std::uint64_t>::max();
    state.manualRecovery = ManualRecoveryState::sealed(ManualRecoveryReason::commitUncertain, true);
    const std::string file = StateEnvelope::encode(state).value();
    EXPECT_NE(file.find("\"nextSequence\":\"18446744073709551615\""), std::string::npos);
    EXPECT_EQ(StateEnvelope::decode(file).value(), state);

    const StateBuilder builder;
    // Heartbeat 127 is the 63rd record of the second segment, so its entry index is 62, the text
    // replaced below.
    const std::string bound = StateEnvelope::encode(builder.snapshotBound(64 + 63)).value();
    std::string entry255 = bound;
    replaceOnce(entry255, "\"entryIndex\":\"62\"", "\"entryIndex\":\"255\"");
    std::string entry256 = bound;
    replaceOnce(entry256, "\"entryIndex\":\"62\"", "\"entryIndex\":\"256\"");
    std::string otherSchema = bound;
    replaceOnce(otherSchema, "audit-checkpoint.v1", "audit-checkpoint.v2");
    // 255 is read (and then refused by the topology); 256 is no 8-bit value;
    // a checkpoint of another schema is a malformed state, not an unknown one.
    for (const auto& bytes : {resealed(entry255), resealed(entry256), resealed(otherSchema)})
        EXPECT_EQ(StateEnvelope::decode(bytes).error(), StoreFailure::malformedState);
}

}  // namespace
}  // namespace vesk
