/*
 * Checks the contract tables as data, from shape to bytes. List sizes and a few whole rows narrow
 * down where an edit went wrong, while the hash of the manifest catches a change in any text. The
 * JSON tests then show that the manifest survives encoding, and that an unknown transition or a
 * missing key is refused. The last test edits returned values and asks again, to prove that
 * callers share no storage.
 */
#include "VeskCore/network-state/HelperContract.hpp"

#include <gtest/gtest.h>

#include "VeskCore/foundations/StableHash.hpp"
#include "VeskCore/network-state/testing/JsonEdit.hpp"

namespace vesk {
namespace {

TEST(HelperContract, OneRowPerTransitionWithTheCountedLists) {
    const std::vector<HelperTransitionSpec> rows = HelperContract::transitionSpecs();
    const auto transitions = allCases<HelperTransition>();
    // Both size checks are fatal because the loop below indexes transitions and the 13 rows of
    // counts with the same i.
    ASSERT_EQ(rows.size(), transitions.size());
    ASSERT_EQ(rows.size(), 13u);
    // inputs, outputs, preconditions, postconditions per row, in table order.
    const std::size_t counts[13][4] = {{4, 2, 2, 2}, {2, 3, 2, 2}, {3, 5, 2, 1}, {5, 3, 3, 3}, {6, 3, 6, 3},
                                       {5, 3, 4, 3}, {5, 3, 4, 3}, {7, 2, 6, 3}, {5, 2, 3, 3}, {5, 2, 3, 3},
                                       {3, 3, 3, 1}, {2, 3, 1, 1}, {5, 3, 4, 2}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rawValue(transitions[i]));
        EXPECT_EQ(rows[i].transition, transitions[i]);
        EXPECT_EQ(rows[i].inputs.size(), counts[i][0]);
        EXPECT_EQ(rows[i].outputs.size(), counts[i][1]);
        EXPECT_EQ(rows[i].preconditions.size(), counts[i][2]);
        EXPECT_EQ(rows[i].postconditions.size(), counts[i][3]);
        EXPECT_EQ(rows[i].auditEvents.size(), 2u);
    }
    using T = HelperTransition;
    // Turns the case's numeric value into an index, which holds only while the rows follow the
    // declaration order checked in the loop above. Returns a copy of the row.
    const auto row = [&](T t) { return rows[static_cast<std::size_t>(t)]; };
    EXPECT_EQ(row(T::verify).idempotency, row(T::verifyDeviceLease).idempotency);
    EXPECT_EQ(row(T::startPrivateDHCP).failureBehavior, row(T::startRestrictedDNS).failureBehavior);
    EXPECT_EQ(row(T::emergencyIsolation),
              (HelperTransitionSpec{T::emergencyIsolation,
                                    {"trigger_event", "current_observed_state_hash"},
                                    {"allowlist_empty", "owned_route_blocked", "manual_recovery_required"},
                                    {"authorized_client_or_helper_internal_lease_expiry"},
                                    {"fail_closed"},
                                    "Prefer blocked/manual-recovery state over any restored connectivity.",
                                    "Repeated emergency isolation preserves fail-closed state.",
                                    {"emergency_isolation_requested", "emergency_isolation_result"}}));
}

TEST(HelperContract, TheManifestIsByteStableAndDecodesFromItsOwnJSON) {
    const HelperContractManifest manifest = HelperContract::manifest();
    EXPECT_EQ(manifest.schemaVersion, "vesk.helper.transitions.v1");
    EXPECT_EQ(manifest.privilegeBoundary, "ServiceManagement/XPC privileged helper");
    EXPECT_EQ(manifest.role, "deterministic_executor");
    EXPECT_EQ(manifest.forbiddenAPIs,
              (std::vector<std::string>{"RunCommand", "arbitrary_shell", "gui_provided_command_string",
                                        "generic_file_write_delete", "raw_hostname_policy_decision"}));
    EXPECT_EQ(manifest.forbiddenAPIs, HelperContract::forbiddenAPIs());
    EXPECT_EQ(manifest.transitions, HelperContract::transitionSpecs());
    // Every text of the table, character for character.
    EXPECT_EQ(*StableHash::hash(manifest), "7c49abe10387d0d75a12bf9b9b6696714bd086a7aca0b15c7b58a1f0481bb1e2");

    const std::string text = *json::encode(manifest);
    // One fragment spans both numbers, so it pins their values and also that they are neighbours
    // in this order.
    EXPECT_NE(text.find(R"("heartbeatIntervalMilliseconds":2000,"missedHeartbeatThreshold":3,)"), std::string::npos);
    // The 15 is the length of "transitions":[ with its quotes, colon and bracket (13 + 1 + 1), so
    // the first row must start right behind the bracket. A row that is not found gives npos, which
    // does not match that position.
    EXPECT_EQ(text.find(R"({"transition":"BEGIN_SESSION","inputs":["session_id","policy_hash","operator_approval_state",)"
                        R"("helper_mode"],"outputs":["helper_state","audit_event_hash"],)"
                        R"("preconditions":["authorized_client","no_active_session_conflict"],)"
                        R"("postconditions":["session_bound","no_access_widened"],)"
                        R"("failureBehavior":"Reject without network mutation.",)"
                        R"("idempotency":"Same idempotency key returns the original binding result.",)"
                        R"("auditEvents":["helper_transition_requested","helper_transition_result"]})"),
              text.find(R"("transitions":[)") + 15);
    // Encoding and decoding must use the same form, so it is passed to both calls.
    for (const json::Form& form : {json::standardForm, json::stableForm}) {
        auto decoded = json::decode<HelperContractManifest>(*json::encode(manifest, form), form);
        ASSERT_TRUE(decoded.ok()) << decoded.error().describe();
        EXPECT_EQ(*decoded, manifest);
    }

    // The same five names in another order make a different manifest.
    HelperContractManifest reordered = manifest;
    std::swap(reordered.forbiddenAPIs[0], reordered.forbiddenAPIs[4]);
    EXPECT_NE(reordered, manifest);

    auto tree = json::parse(text);
    ASSERT_TRUE(tree.ok());
    // The transitions are the last member of the manifest, hence back(), and index 3 is the
    // armEmergencyBarrier row. This is a reference into tree, so the writes below change what
    // fromValue reads.
    json::Value& fourth = (*(*tree->asObject()).back().second.asArray())[3];
    for (const char* name : {"SHELL", "arm_emergency_barrier", ""}) {
        // Each pass overwrites the name left by the one before, so the tree need not be parsed
        // again.
        for (auto& [key, value] : *fourth.asObject())
            if (key == "transition") value = json::Value(name);
        auto refused = json::fromValue<HelperContractManifest>(*tree);
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().kind, json::DecodeError::Kind::dataCorrupted);
        // The path counts from zero and leads to the field inside the row, not just to the list.
        EXPECT_EQ(refused.error().path, "transitions[3].transition");
    }
    // The member's default of 0 does not stand in for a key that is absent from the JSON.
    auto missing = json::decode<HelperContractManifest>(testing::editedJSON(text, {"missedHeartbeatThreshold"}, std::nullopt));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, json::DecodeError::Kind::keyNotFound);
}

// Clears both an outer list and one inside a row, since copies must be independent at either
// depth.
TEST(HelperContract, CallersGetCopies) {
    HelperContractManifest changed = HelperContract::manifest();
    changed.transitions.clear();
    changed.forbiddenAPIs.clear();
    std::vector<HelperTransitionSpec> rows = HelperContract::transitionSpecs();
    rows[0].inputs.clear();
    EXPECT_EQ(HelperContract::manifest().transitions.size(), 13u);
    EXPECT_EQ(HelperContract::manifest().forbiddenAPIs.size(), 5u);
    EXPECT_EQ(HelperContract::transitionSpecs()[0].inputs.size(), 4u);
}

}  // namespace
}  // namespace vesk
