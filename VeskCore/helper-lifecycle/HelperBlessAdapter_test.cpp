/*
 * Checks the adapter from both sides: plans made by the coordinator must pass with their values
 * intact, and plans edited afterwards must be refused when a shape or relation breaks. The edits
 * go through test access because the coordinator's own plans give no way to set such values. Two
 * edited plans are expected to pass, which marks where the adapter's checks stop.
 */
#include "VeskCore/helper-lifecycle/HelperBlessAdapter.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/helper-lifecycle/testing/HelperLifecycleFixtures.hpp"

namespace vesk {
namespace {

using namespace lifecycle_fixtures;
using Fields = HelperLifecycleTestAccess::PlanFields;

// Reads the result without a test, so the request must be one the coordinator accepts.
HelperLifecyclePreparedPlan planOf(const HelperLifecycleRequest& request) {
    return *HelperLifecycleCoordinator::prepare(request).prepared;
}

// Compares value by value, so a failure shows which accessor went wrong instead of one unequal
// whole.
void expectBindingEqualsPlan(const HelperBlessPlanBinding& binding, const HelperLifecyclePreparedPlan& plan) {
    EXPECT_EQ(binding.operation(), plan.operation());
    EXPECT_EQ(binding.idempotencyKey(), plan.idempotencyKey());
    EXPECT_EQ(binding.candidateDigest(), plan.candidateDigest());
    EXPECT_EQ(binding.configurationDigest(), plan.configurationDigest());
    EXPECT_EQ(binding.divezeravaHelperBinding(), plan.divezeravaHelperBinding());
    EXPECT_EQ(binding.identity(), plan.identity());
    EXPECT_EQ(binding.priorBuild(), plan.priorBuild());
    EXPECT_EQ(binding.proposedBuild(), plan.proposedBuild());
    EXPECT_EQ(binding.inventoryFingerprint(), plan.inventoryFingerprint());
    EXPECT_EQ(binding.authorizationGrantID(), plan.authorizationGrantID());
    EXPECT_EQ(binding.authorizationScopeCandidateDigest(), plan.authorizationScopeCandidateDigest());
    EXPECT_EQ(binding.authorizationScopeDivezeravaIdentityBinding(), plan.authorizationScopeDivezeravaIdentityBinding());
    EXPECT_EQ(binding.planDigest(), plan.planDigest());
}

TEST(HelperBlessAdapter, AcceptsEveryCoordinatorPlanWithAnEqualBinding) {
    const struct {
        HelperLifecycleRequest request;
        HelperBlessRequestCase expected;
    } cases[] = {{installRequest(), HelperBlessRequestCase::install}, {updateRequest(), HelperBlessRequestCase::update}};
    for (const auto& c : cases) {
        const auto plan = planOf(c.request);
        const auto preparation = HelperBlessAdapter::prepare(plan);
        // Must be an ASSERT, since the lines below dereference the request.
        ASSERT_TRUE(preparation.prepared);
        EXPECT_FALSE(preparation.refused);
        EXPECT_EQ(preparation.prepared->requestCase, c.expected);
        expectBindingEqualsPlan(preparation.prepared->binding, plan);
    }
}

// Plans only the coordinator could make, edited through test access one field at a time.
TEST(HelperBlessAdapter, RefusesMalformedPlans) {
    using Edit = std::function<void(Fields&)>;
    // Goes through test access instead of the checked factory, so that even an empty build can be
    // put into a plan.
    const auto build = [](const char* value) { return HelperLifecycleTestAccess::build(value); };
    // Each row breaks one rule or sits on its edge. The proposed build is 413, so a prior 413
    // fails as equal and 1000 fails as higher because it has more digits. The longest accepted
    // requirement is 3 characters plus 4093 spaces, exactly 4096 bytes, and one byte more is
    // refused. The digest made of 9s passes as a plan digest, where only the shape counts, but
    // fails as the grant's candidate, which must equal the plan's own.
    const struct {
        const char* name;
        // Picks the starting plan, since the prior-build rules differ between install and update.
        bool update;
        Edit edit;
        bool accepted;
    } cases[] = {
        {"install with a prior build", false, [&](Fields& f) { f.priorBuild() = build("1"); }, false},
        {"update without a prior build", true, [](Fields& f) { f.priorBuild().reset(); }, false},
        {"update to its prior build", true, [&](Fields& f) { f.priorBuild() = build("413"); }, false},
        {"update from a higher build", true, [&](Fields& f) { f.priorBuild() = build("1000"); }, false},
        {"wire major 0", false, [](Fields& f) { f.identity().wireMajor = 0; }, false},
        {"requirement of 4097 bytes", false,
         [](Fields& f) { f.identity().appDesignatedRequirement = std::string(4097, 'r'); }, false},
        {"empty requirement", false, [](Fields& f) { f.identity().helperDesignatedRequirement.clear(); }, false},
        {"requirement of 4096 bytes with quotes and spaces", false,
         [](Fields& f) { f.identity().appDesignatedRequirement = "\" '" + std::string(4093, ' '); }, true},
        {"label with a slash", false, [](Fields& f) { f.identity().helperLabel = "a/b"; }, false},
        {"well-formed plan digest that matches nothing", false,
         [](Fields& f) { f.planDigest() = digestOf('9'); }, true},
        {"plan digest of 63 characters", false, [](Fields& f) { f.planDigest().pop_back(); }, false},
        {"grant scope for another candidate", false,
         [](Fields& f) { f.authorizationScopeCandidateDigest() = digestOf('9'); }, false},
        {"upper-case fingerprint", false, [](Fields& f) { f.inventoryFingerprint() = digestOf('F'); }, false},
        {"empty proposed build", false, [&](Fields& f) { f.proposedBuild() = build(""); }, false},
        {"malformed key", false, [](Fields& f) { f.idempotencyKey() = ""; }, false},
        {"malformed grant id", false, [](Fields& f) { f.authorizationGrantID() = "g 1"; }, false},
    };
    for (const auto& c : cases) {
        // A fresh plan for each row keeps one edit from leaking into the next.
        auto plan = planOf(c.update ? updateRequest() : installRequest());
        // The fields refer to the plan itself, so the edit below changes what the adapter is
        // given.
        Fields fields{plan};
        c.edit(fields);
        const auto preparation = HelperBlessAdapter::prepare(plan);
        EXPECT_EQ(preparation.prepared.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            // An empty optional never equals a value, so this also fails when no refusal was
            // given.
            EXPECT_EQ(preparation.refused, HelperBlessAdapterRefusal::malformedPreparedPlanBinding) << c.name;
        }
    }
}

}  // namespace
}  // namespace vesk
