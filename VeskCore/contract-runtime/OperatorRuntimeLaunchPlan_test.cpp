/*
 * Drives OperatorRuntimeLaunchPlan::make through tables of small edits to accepted inputs, then
 * checks what a finished plan reports. Inputs holds one complete argument set, and the LaunchPlan
 * fixture builds variants of it for the built-in local-network profile and for two signed
 * profiles. A table row takes such a set, applies its edit and compares the outcome as text, so a
 * refusal can be traced to that edit. The later tests cover the arguments, the mode, the DNS
 * policy identity and equality.
 */
#include "VeskCore/contract-runtime/OperatorRuntimeLaunchPlan.hpp"

#include <functional>
#include <gtest/gtest.h>

#include "VeskCore/contract-runtime/testing/RuntimeFixtures.hpp"

namespace vesk {
namespace {

using E = OperatorRuntimeLaunchPlanError;
using Access = RuntimePolicyTestAccess;
using LocalPolicy = std::optional<OperatorLocalNetworkRuntimePolicy>;
using ServicePolicy = std::optional<OperatorServiceAllowlistRuntimePolicy>;
using testing::startRequest;

// One set of arguments that make accepts as it stands; the first row of the session table runs it
// unedited and expects a plan. A test therefore changes only what it is about. The preflight is
// kept as editable Fields and becomes a snapshot only inside make, so edits must come before that
// call.
struct Inputs {
    // This is a built-in profile without a document, which is why both policies below start out
    // empty.
    OperatorHelperRequest request = startRequest("first-forensic-profile");
    OperatorPreflightSnapshot::Fields preflight = testing::readyPreflightFields();
    std::string sessionID = "vesk-0b6c5d8e-3f7a-4c1e-9d2b-5a6f7e8d9c0b";
    LocalPolicy local;
    ServicePolicy service;
    std::int64_t lease = 120;

    // Passes copies of the members, so the same Inputs can be run again or edited further
    // afterwards.
    Result<OperatorRuntimeLaunchPlan, E> make() const {
        return OperatorRuntimeLaunchPlan::make(request, OperatorPreflightSnapshot(preflight), sessionID, local, service,
                                               lease);
    }
};

// Reduces a result to "plan" or the name of the error case, so that acceptance and either refusal
// fit one table column and a mismatch prints readably.
std::string outcome(const Result<OperatorRuntimeLaunchPlan, E>& result) {
    return result.ok() ? "plan" : std::string(caseName(result.error()));
}

// Holds the signed documents and the policies made from them, so that the document bytes in a
// request and the policy beside it stem from the same profile. GoogleTest constructs a new fixture
// for each test, so no edit carries over from one test to another.
class LaunchPlan : public ::testing::Test {
protected:
    testing::VerifiedProfileFactory factory;
    SignedProfileDocument localDocument = testing::localNetworksDocument("lab-networks", 3);
    SignedProfileDocument serviceDocument = testing::serviceAllowlistDocument("service-lab");
    // Members are initialized in declaration order, and this one reads factory and localDocument,
    // so it must stay below them. The same holds for signedService and serviceDocument.
    OperatorLocalNetworkRuntimePolicy signedLocal = *OperatorLocalNetworkRuntimePolicy::make(factory.verified(localDocument));
    OperatorServiceAllowlistRuntimePolicy signedService =
        *OperatorServiceAllowlistRuntimePolicy::make(factory.verified(serviceDocument));

    // The request has no document: with one, bindsProfile would refuse this profile even beside
    // the right policy.
    Inputs rfc1918() const {
        Inputs in;
        in.request = startRequest("local-network-rfc1918");
        in.local = testing::builtInLocalPolicy();
        return in;
    }
    // A signed profile needs both the document bytes in the request and the policy of the same
    // identifier; with either missing, make refuses.
    Inputs signedServiceInputs() const {
        Inputs in;
        in.request = startRequest("service-lab", factory.documentBytes(serviceDocument));
        in.service = signedService;
        return in;
    }
    Inputs signedLocalInputs() const {
        Inputs in;
        in.request = startRequest("lab-networks", factory.documentBytes(localDocument));
        in.local = signedLocal;
        return in;
    }
};

// Exercises authorizesSession. The default profile needs no policy, so rows that touch only the
// session identifier, the preflight or the lease would pass the second gate, and their outcome
// depends on the first alone.
TEST_F(LaunchPlan, RequestSessionPreflightAndLeaseMustAuthorizeTheSession) {
    using Edit = std::function<void(Inputs&)>;
    // A STATUS request that its own factory accepts, so that the refusal in the table comes from
    // the plan's operation check.
    OperatorHelperRequest::Fields statusFields;
    statusFields.requestID = "request-1";
    statusFields.operation = OperatorHelperOperation::status;
    const OperatorHelperRequest status = *OperatorHelperRequest::make(statusFields);

    // The default request names en7 as the phone interface and the ready preflight has en0 as the
    // default route. So candidates of only "en8" leave the phone out, and a default route of "en7"
    // makes both sides the same interface. "utun4" passes because the upstream need not be an en
    // interface.
    const struct {
        const char* name;
        Edit edit;
        const char* expected;
    } cases[] = {
        {"the helper's lease", [](Inputs&) {}, "plan"},
        {"STATUS request", [&](Inputs& in) { in.request = status; }, "preflightNotAuthorized"},
        {"128-character session id", [](Inputs& in) { in.sessionID = std::string(128, 'a'); }, "plan"},
        {"129-character session id", [](Inputs& in) { in.sessionID = std::string(129, 'a'); }, "preflightNotAuthorized"},
        {"empty session id", [](Inputs& in) { in.sessionID = ""; }, "preflightNotAuthorized"},
        {"session id with /", [](Inputs& in) { in.sessionID = "vesk-a/b"; }, "preflightNotAuthorized"},
        {"session id with space", [](Inputs& in) { in.sessionID = "vesk- a"; }, "preflightNotAuthorized"},
        {"Mac not ready", [](Inputs& in) { in.preflight.macReady = false; }, "preflightNotAuthorized"},
        {"Internet Sharing unknown",
         [](Inputs& in) { in.preflight.internetSharingState = OperatorInternetSharingState::unknown; },
         "preflightNotAuthorized"},
        {"Internet Sharing active",
         [](Inputs& in) { in.preflight.internetSharingState = OperatorInternetSharingState::active; },
         "preflightNotAuthorized"},
        {"only the state is consulted, not the flag", [](Inputs& in) { in.preflight.internetSharingActive = true; }, "plan"},
        {"interface not a candidate", [](Inputs& in) { in.preflight.phoneInterfaceCandidates = {"en8"}; },
         "preflightNotAuthorized"},
        {"no candidates", [](Inputs& in) { in.preflight.phoneInterfaceCandidates = {}; }, "preflightNotAuthorized"},
        {"no default route", [](Inputs& in) { in.preflight.defaultRouteInterface = std::nullopt; },
         "preflightNotAuthorized"},
        {"default route name unusable", [](Inputs& in) { in.preflight.defaultRouteInterface = "en0;"; },
         "preflightNotAuthorized"},
        {"default route name empty", [](Inputs& in) { in.preflight.defaultRouteInterface = ""; }, "preflightNotAuthorized"},
        {"phone interface is the upstream", [](Inputs& in) { in.preflight.defaultRouteInterface = "en7"; },
         "preflightNotAuthorized"},
        {"non-en upstream", [](Inputs& in) { in.preflight.defaultRouteInterface = "utun4"; }, "plan"},
        {"lease 29", [](Inputs& in) { in.lease = 29; }, "preflightNotAuthorized"},
        {"lease 30", [](Inputs& in) { in.lease = 30; }, "plan"},
        {"lease 300", [](Inputs& in) { in.lease = 300; }, "plan"},
        {"lease 301", [](Inputs& in) { in.lease = 301; }, "preflightNotAuthorized"},
        {"negative lease", [](Inputs& in) { in.lease = -120; }, "preflightNotAuthorized"},
        // The preflight stage comes before any policy is looked at.
        {"STATUS with a stray policy",
         [&](Inputs& in) {
             // The stray policy alone would give localPolicyNotAuthorized, so the expected error
             // shows that the session gate ran first. The order matters beyond the error text:
             // this request was built without setting a profile identifier, which bindsProfile
             // dereferences.
             in.request = status;
             in.service = signedService;
         },
         "preflightNotAuthorized"},
        {"bad lease with a stray policy",
         [&](Inputs& in) {
             // Each edit is refused by itself, 301 for exceeding the upper bound of 300 and the
             // lab-networks policy for not fitting a built-in profile; the lease is what gets
             // reported.
             in.lease = 301;
             in.local = signedLocal;
         },
         "preflightNotAuthorized"},
    };
    for (const auto& c : cases) {
        // A new set for each row keeps one row's edit out of the next.
        Inputs in;
        c.edit(in);
        EXPECT_EQ(outcome(in.make()), c.expected) << c.name;
    }
}

// Exercises bindsProfile. The rows leave session identifier, preflight and lease at their accepted
// defaults, so a refusal here is due to the policies and how they pair with the profile.
TEST_F(LaunchPlan, PoliciesMustBindTheRequestedProfile) {
    using Edit = std::function<void(Inputs&)>;
    // Several rows derive a refused policy from an accepted one through Access, changing a single
    // property such as the tier, the networks or the identifier.
    const auto builtIn = testing::builtInLocalPolicy();
    const auto first = [] { return Inputs{}; };
    const auto fullInternet = [] {
        Inputs in;
        in.request = startRequest("full-internet-ipv4");
        return in;
    };
    // A row with an empty edit shows that its starting set is accepted by itself. Two rows put a
    // second policy beside the right service policy: one relabels the local policy to service-lab
    // so that both match the request, the other leaves it as lab-networks. Both are refused, so a
    // matching identifier does not excuse an extra policy.
    const struct {
        const char* name;
        Inputs inputs;
        Edit edit;
        const char* expected;
    } cases[] = {
        {"built-in local profile", rfc1918(), [](Inputs&) {}, "plan"},
        {"built-in local without policy", rfc1918(), [](Inputs& in) { in.local.reset(); }, "localPolicyNotAuthorized"},
        {"built-in local with service policy", rfc1918(), [&](Inputs& in) { in.service = signedService; },
         "localPolicyNotAuthorized"},
        {"built-in local with a signed local policy", rfc1918(), [&](Inputs& in) { in.local = signedLocal; },
         "localPolicyNotAuthorized"},
        {"built-in local policy of official tier", rfc1918(),
         [&](Inputs& in) { in.local = Access::withTier(builtIn, OperatorTrustTier::official); }, "localPolicyNotAuthorized"},
        {"built-in networks in another order", rfc1918(),
         [&](Inputs& in) {
             // These are the built-in networks reversed; the policy covers the same addresses, but
             // the list comparison depends on order.
             in.local = Access::withCIDRs(builtIn, {"192.168.0.0/16", "172.16.0.0/12", "10.0.0.0/8"});
         },
         "localPolicyNotAuthorized"},
        {"built-in networks plus one", rfc1918(),
         [&](Inputs& in) {
             in.local = Access::withCIDRs(builtIn, {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "10.1.0.0/16"});
         },
         "localPolicyNotAuthorized"},
        {"built-in policy under another id", rfc1918(),
         [&](Inputs& in) { in.local = Access::withProfileID(builtIn, "local-network"); }, "localPolicyNotAuthorized"},
        {"full internet", fullInternet(), [](Inputs&) {}, "plan"},
        {"full internet with local policy", fullInternet(), [&](Inputs& in) { in.local = builtIn; },
         "localPolicyNotAuthorized"},
        {"full internet with service policy", fullInternet(), [&](Inputs& in) { in.service = signedService; },
         "localPolicyNotAuthorized"},
        {"first profile with local policy", first(), [&](Inputs& in) { in.local = signedLocal; },
         "localPolicyNotAuthorized"},
        {"signed service profile", signedServiceInputs(), [](Inputs&) {}, "plan"},
        {"signed local profile", signedLocalInputs(), [](Inputs&) {}, "plan"},
        {"signed profile without policy", signedServiceInputs(), [](Inputs& in) { in.service.reset(); },
         "localPolicyNotAuthorized"},
        {"signed profile with both policies", signedServiceInputs(),
         [&](Inputs& in) { in.local = Access::withProfileID(signedLocal, "service-lab"); }, "localPolicyNotAuthorized"},
        {"service policy of another profile", signedServiceInputs(),
         [&](Inputs& in) { in.service = Access::withProfileID(signedService, "other-lab"); }, "localPolicyNotAuthorized"},
        {"local policy of another profile", signedLocalInputs(),
         [&](Inputs& in) { in.local = Access::withProfileID(signedLocal, "other-lab"); }, "localPolicyNotAuthorized"},
        {"foreign local policy beside the right service policy", signedServiceInputs(),
         [&](Inputs& in) { in.local = signedLocal; }, "localPolicyNotAuthorized"},
    };
    for (const auto& c : cases) {
        // The table is const, so the edit is applied to a copy of the row's inputs.
        Inputs in = c.inputs;
        c.edit(in);
        EXPECT_EQ(outcome(in.make()), c.expected) << c.name;
    }
}

// Follows a plan without any policy from inputs to output. The argument vector is compared whole,
// so an added, dropped or reordered argument fails the test.
TEST_F(LaunchPlan, FullInternetArgumentsAreSixSelfContainedTexts) {
    Inputs in;
    in.request = startRequest("full-internet-ipv4");
    auto plan = in.make();
    // The assertion ends the test on a refusal, because the lines below dereference the plan.
    ASSERT_TRUE(plan.ok());
    EXPECT_EQ(plan->sessionID(), in.sessionID);
    EXPECT_EQ(plan->profileID(), "full-internet-ipv4");
    EXPECT_EQ(plan->phoneInterface(), "en7");
    EXPECT_EQ(plan->upstreamInterface(), "en0");
    EXPECT_EQ(plan->leaseTimeoutSeconds(), 120);
    EXPECT_FALSE(plan->localNetworkPolicy().has_value());
    EXPECT_FALSE(plan->serviceAllowlistPolicy().has_value());
    EXPECT_EQ(plan->arguments(), (std::vector<std::string>{"--operator-session", "--profile-mode=full_internet_ipv4",
                                                           "--profile-id=full-internet-ipv4", "--phone-interface=en7",
                                                           "--upstream-interface=en0", "--lease-timeout-seconds=120"}));
    EXPECT_EQ(plan->dnsPolicyIdentity(), "full-internet-ipv4-builtin");
}

// Covers four of the five modes; full_internet_ipv4 is checked in the test above.
TEST_F(LaunchPlan, ModeAndDNSPolicyIdentityFollowTheProfileAndItsPolicy) {
    // The expected hashes come from the policy classes themselves, so the rows check how the
    // identity is put together and not the hash values.
    const std::string builtInHash = OperatorLocalNetworkRuntimePolicy::builtInRFC1918ProfileHash();
    const struct {
        const char* name;
        Inputs inputs;
        std::string mode;
        std::string identity;
    } cases[] = {
        {"first profile", Inputs{}, "apple_activation", "first-forensic-profile-builtin"},
        {"built-in local", rfc1918(), "local_private_networks", "local-network-rfc1918-" + builtInHash},
        {"signed service", signedServiceInputs(), "service_allowlist", "service-lab-" + signedService.profileHash()},
        {"signed local", signedLocalInputs(), "local_selected_networks", "lab-networks-" + signedLocal.profileHash()},
    };
    for (const auto& c : cases) {
        auto plan = c.inputs.make();
        ASSERT_TRUE(plan.ok()) << c.name;
        EXPECT_EQ(plan->profileMode(), c.mode) << c.name;
        // Index 1 is the mode's place, right after --operator-session at index 0.
        EXPECT_EQ(plan->arguments().at(1), "--profile-mode=" + c.mode) << c.name;
        EXPECT_EQ(plan->dnsPolicyIdentity(), c.identity) << c.name;
    }
    auto builtInPlan = rfc1918().make();
    EXPECT_EQ(builtInPlan->localNetworkPolicy(), testing::builtInLocalPolicy());
    // The prefix has 22 characters and the hash text must have 64, which makes an identity of 86.
    EXPECT_EQ(builtInPlan->dnsPolicyIdentity().size(), std::string("local-network-rfc1918-").size() + 64);
    // The temporary result lives until the end of the full expression, so the reference returned
    // by the getter remains valid during the comparison.
    EXPECT_EQ(signedServiceInputs().make()->serviceAllowlistPolicy(), signedService);
}

// Plans from separate calls are equal when their members are, including the policies they hold.
TEST_F(LaunchPlan, EqualPlansComeFromEqualInputs) {
    EXPECT_EQ(*rfc1918().make(), *rfc1918().make());
    Inputs shorter = rfc1918();
    // 60 lies within the lease bounds, so both calls yield a plan and the lease is the only
    // difference between them.
    shorter.lease = 60;
    EXPECT_NE(*rfc1918().make(), *shorter.make());
}

}  // namespace
}  // namespace vesk
