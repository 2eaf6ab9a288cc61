/*
 * Runs the dry-run engine on its built-in sample session and pins what comes out: hashes, audit
 * events, golden texts and the list of failed checks. Most tests start from sampleRun, change a
 * channel, an address table or a finished artefact, and compare the result with an exact
 * expectation. Failures are compared as JSON names taken from the acceptance summary, so a change
 * that upsets an unexpected check shows up as well. The later tests call the engine's builders and
 * proofs directly, with small inputs for their edge cases. No state passes from one test to
 * another.
 */
#include "VeskCore/dry-run/DryRunEngine.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "VeskCore/dry-run/HelperFixtureCollector.hpp"
#include "VeskCore/dry-run/testing/Golden.hpp"
#include "VeskCore/foundations/StableHash.hpp"

namespace vesk {
namespace {

namespace E = DryRunEngine;
using V = OwnedRoutingObservationVerdict;

// A failed run is recorded as a non-fatal failure and answered with a default report, so the error
// is never dereferenced. The calling test goes on with that empty report, and tests that index
// into its lists check the sizes first where the failure would otherwise be hard to read.
DryRunReport sampleRun(const std::optional<OperatorControlChannel>& channel = std::nullopt,
                       const std::map<std::string, std::vector<IPAddress>>& overrides = {}) {
    auto report = E::run(channel, overrides);
    EXPECT_TRUE(report.ok());
    return report.ok() ? *report : DryRunReport{};
}

// The JSON names of the checks that failed.
std::vector<std::string> failedChecks(const AcceptanceSummary& summary) {
    std::vector<std::string> failed;
    // Going through the JSON value means a check added to the summary is picked up here without an
    // edit. It relies on each field being encoded as a boolean. Names come out in the order the
    // object yields them, and callers compare whole vectors, so expected lists must use that order
    // too: servicePlaneSeparation stands before restrictedDNSPolicy.
    const auto value = json::toValue(summary, json::stableForm);
    for (const auto& [key, check] : *value->asObject())
        if (!*check.asBool()) failed.push_back(key);
    return failed;
}

using testing::expectGolden;

// Audit events hold a hash of their detail and not the text itself, so a test hashes the text it
// expects and compares the digests.
std::string payloadOf(const std::string& detail) { return StableHash::hashString(detail); }

TEST(DryRunEngine, TheSampleSessionPassesEveryCheckAndIsPinned) {
    const DryRunReport report = sampleRun();
    EXPECT_TRUE(report.acceptance.passed()) << ::testing::PrintToString(failedChecks(report.acceptance));

    // Fatal on purpose: the loop below indexes four entries.
    ASSERT_EQ(report.observations.size(), 4u);
    const std::vector<std::pair<std::string, NetworkProtocol>> order = {{"ppq.apple.com", NetworkProtocol::tcp},
                                                                        {"ppq.apple.com", NetworkProtocol::udp},
                                                                        {"humb.apple.com", NetworkProtocol::tcp},
                                                                        {"humb.apple.com", NetworkProtocol::udp}};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(report.observations[i].originalHostname, order[i].first);
        EXPECT_EQ(report.observations[i].applicableProtocol, order[i].second);
        EXPECT_TRUE(report.observations[i].acceptedByRestrictedResolver);
    }
    // Two hosts with one default address each, over two protocols and one port, give 2 x 2 x 1 = 4
    // destinations.
    const auto& bound = report.enforcementPlan.allowedDestinations;
    ASSERT_EQ(bound.size(), 4u);
    for (const auto& destination : bound) EXPECT_EQ(destination.port, 443);
    EXPECT_TRUE(report.enforcementPlan.macControlPlaneDestinations.empty());

    const auto& events = report.auditChain.events;
    // The events below are looked up by position, so adding, dropping or moving an event in the
    // chain shifts these indices as well as the count.
    ASSERT_EQ(events.size(), 20u);
    EXPECT_EQ(events[2].payloadHash, payloadOf("4 observations"));
    EXPECT_EQ(events[9].payloadHash, payloadOf("rollback_residual_difference"));
    EXPECT_EQ(events[10].payloadHash, payloadOf("manual_recovery_required"));
    EXPECT_EQ(events[12].payloadHash, payloadOf("amn/*"));
    EXPECT_EQ(events[3].payloadHash, payloadOf(E::sampleOperatorControlChannel().id));
    // The channel's ID is recorded twice in the chain, at positions 3 and 17, and both must name
    // the same channel.
    EXPECT_EQ(events[17].payloadHash, events[3].payloadHash);
    // An error from validate counts as a failed validation here, not as a skipped one.
    EXPECT_TRUE(report.auditChain.validate().valueOr(false));

    // The plan ID takes the first twelve characters of the snapshot hash. With the hash pinned
    // below it reads "rollback-93d147c41dbd". Step 6, by contrast, carries the full hash.
    EXPECT_EQ(report.rollbackPlan.planID, "rollback-" + report.snapshotHash.substr(0, 12));
    EXPECT_EQ(report.rollbackPlan.steps[6].target, report.snapshotHash);
    EXPECT_EQ(report.expectedState.serviceAllowlistHash, report.serviceAllowlistHash);
    // No choice of this implementation enters the snapshot, so its hash is
    // fixed by the sample alone (checked once by hand with sha256sum).
    EXPECT_EQ(report.snapshotHash, "93d147c41dbd059e611118896f45e22ff2b662f45451e854dd3b0bee31753b12");
    // These two pins, unlike the snapshot's, also depend on how the engine builds its policy and
    // its audit events, so a deliberate change there means new values here.
    EXPECT_EQ(report.policyHash, "525c28d5898f962ab7421a921f265a68f5c35f33b3aa7afcd1110f6d0fb00be9");
    EXPECT_EQ(report.auditChain.finalSessionHash, "adf5ec59f49541ef491affcb620fa10f0283b17f8d7953f1bc0956748c9af0ab");

    // A second run must equal the first in every compared field, so nothing taken from a clock or
    // a random source may enter the report.
    EXPECT_EQ(sampleRun(), report);
}

TEST(DryRunEngine, TheSampleSnapshotHashIsTheDigestOfItsStableForm) {
    const auto text = json::encode(E::sampleSnapshot(), json::stableForm);
    ASSERT_TRUE(text.ok());
    // The golden text shows which field moved when the pinned snapshot hash changes, which the
    // digest alone cannot show.
    expectGolden("sample-snapshot.json", *text);
    // Ties the run's hash to this very text: the run has to hash the same stable encoding that the
    // golden file holds.
    EXPECT_EQ(StableHash::hashString(*text), sampleRun().snapshotHash);
}

// The run's checks under a changed channel or address table.
TEST(DryRunEngine, AChannelOrAddressTableThatBreaksAPolicyFailsItsCheck) {
    // Starts from the sample channel and applies one change, so a failing check can be put down to
    // that change alone.
    const auto channel = [](auto change) {
        OperatorControlChannel c = E::sampleOperatorControlChannel();
        change(c);
        return c;
    };
    struct Case {
        std::string name;
        std::optional<OperatorControlChannel> channel;
        std::map<std::string, std::vector<IPAddress>> overrides;
        std::vector<std::string> failed;
    };
    // The three channel cases each upset one condition of the same check. The IPv6 case ends like
    // the one without addresses, because IPv6 addresses yield no destinations and the downstream
    // list is left empty. Both hosts are overridden in these two cases, since a host left out
    // would keep its default address.
    const std::vector<Case> cases = {
        {"forensic device",
         channel([](auto& c) { c.appliesToForensicDevice = true; }),
         {},
         {"operatorControlChannelSeparated"}},
        {"en13 not blocked",
         channel([](auto& c) { c.blockedDownstreamInterfaces = {"en14"}; }),
         {},
         {"operatorControlChannelSeparated"}},
        {"egress not en0",
         channel([](auto& c) { c.operatorEgressInterface = "en7"; }),
         {},
         {"operatorControlChannelSeparated"}},
        // No downstream destination: the protocol set is empty (and the trace
        // has no port), while the binding condition of the DNS check holds
        // vacuously.
        {"no addresses",
         std::nullopt,
         {{"ppq.apple.com", {}}, {"humb.apple.com", {}}},
         {"exactTCPUDP443Policy", "shellReferenceServiceTrace"}},
        {"IPv6 only",
         std::nullopt,
         {{"ppq.apple.com", {{"2001:db8::1", IPAddress::Version::v6}}},
          {"humb.apple.com", {{"2001:db8::2", IPAddress::Version::v6}}}},
         {"exactTCPUDP443Policy", "shellReferenceServiceTrace"}},
    };
    for (const auto& c : cases) {
        const DryRunReport report = sampleRun(c.channel, c.overrides);
        // Compares the whole list, so a case also fails when a check beyond the expected ones
        // breaks.
        EXPECT_EQ(failedChecks(report.acceptance), c.failed) << c.name;
    }
}

TEST(DryRunEngine, AGivenChannelIsRecordedInsteadOfTheSample) {
    auto given = E::makeOperatorControlChannel({"198.18.0.9"}, "en0", {"en13"}, Date::fromUnixSeconds(1789000000));
    // A known ID makes the expected payload hashes computable. Both places in the audit chain have
    // to follow the given channel, not the sample's.
    given.id = "given-channel";
    const DryRunReport report = sampleRun(given);
    EXPECT_EQ(report.enforcementPlan.operatorControlChannel, given);
    EXPECT_EQ(report.auditChain.events[3].payloadHash, payloadOf("given-channel"));
    EXPECT_EQ(report.auditChain.events[17].payloadHash, payloadOf("given-channel"));
    EXPECT_TRUE(report.acceptance.passed());
}

TEST(DryRunEngine, OnlyDownstreamDestinationsEnterTheAllowlistHash) {
    const DryRunReport base = sampleRun();
    const DryRunReport moved =
        sampleRun(std::nullopt, {{"ppq.apple.com", {{"198.51.100.99", IPAddress::Version::v4}}}});
    EXPECT_NE(moved.serviceAllowlistHash, base.serviceAllowlistHash);
    // The expected state repeats the allowlist hash, so it has to move together with the report's
    // own.
    EXPECT_EQ(moved.expectedState.serviceAllowlistHash, moved.serviceAllowlistHash);

    // A Mac-control destination leaves the downstream hash as it is.
    auto destinations = E::makeAllowedDestinations(base.observations).value();
    // Taken before the Mac-control entry is added, so it covers just the four downstream
    // destinations.
    const auto downstreamOnly = StableHash::hash(destinations).value();
    // The extra entry is a copy of a downstream one with its plane changed, so the plane is the
    // sole reason for the plan to sort it elsewhere. push_back copes with an argument from the
    // same vector even when it reallocates.
    destinations.push_back(destinations.front());
    destinations.back().policyPlane = PolicyPlane::macControlPlane;
    const auto plan = E::makeEnforcementPlan(base.profile, base.policyHash, destinations, E::sampleRestrictedDNSPlan(),
                                             "en13", "172.31.240.0/24", {}, std::nullopt);
    // The plan received five destinations. Four stay in the allowed list with their order intact,
    // as an equal hash needs, and one goes to the Mac-control list.
    EXPECT_EQ(StableHash::hash(plan->allowedDestinations).value(), downstreamOnly);
    EXPECT_EQ(plan->macControlPlaneDestinations.size(), 1u);
}

// The report's artefacts, with the two destination lists and the binding
// hash the run computed alongside them.
struct Artefacts {
    // Must stay the first member: the two list initialisers below read it, and members are
    // initialised in order of declaration.
    DryRunReport report = sampleRun();
    // A copy apart from the plan's list. Cases that edit it leave
    // report.enforcementPlan.allowedDestinations, and the traces and rules built from it, as the
    // run made them.
    std::vector<AllowedDestination> downstream = report.enforcementPlan.allowedDestinations;
    std::vector<AllowedDestination> macControl = report.enforcementPlan.macControlPlaneDestinations;
    std::string bindingHash = StableHash::hash(E::sampleRestrictedDNSPlan()).value();

    // Evaluates the checks on the artefacts as they stand, without rebuilding anything that was
    // derived from them. That is why one edited record usually upsets only the checks that read it
    // directly.
    std::vector<std::string> failed() const {
        const auto& r = report;
        // The inputs are matched by position. The downstream and Mac-control lists have the same
        // type, so swapping them would still compile and change the meaning of the plane checks.
        const auto summary = E::evaluateChecks(E::CheckInputs{r.profile,
                                                              r.observations,
                                                              downstream,
                                                              macControl,
                                                              bindingHash,
                                                              r.enforcementPlan,
                                                              r.driftSimulations,
                                                              r.rollbackPlan,
                                                              r.staticTeardownTrace,
                                                              r.auditChain,
                                                              r.routingLifecycleDecision,
                                                              r.routingObservations,
                                                              r.routingRuntimeMappings,
                                                              r.postRollbackRouteSafety,
                                                              r.postRollbackRouteSafetyRuntimeMapping,
                                                              r.pfAnchorFidelity,
                                                              r.pfRuntimeRestorationBoundary,
                                                              r.snapshotHash,
                                                              r.dynamicAnchorFidelityProof,
                                                              r.operatorPrompts});
        EXPECT_TRUE(summary.ok());
        return failedChecks(*summary);
    }
};

TEST(DryRunEngine, EachCheckFailsOnTheFaultItGuards) {
    struct Case {
        std::string name;
        std::function<void(Artefacts&)> change;
        std::vector<std::string> failed;
    };
    // An empty service list passes, while an empty observation list fails. Dropping rollback step
    // 4 fails two checks because the teardown proof reads the rollback plan as well; swapping
    // steps 0 and 1 upsets just the rollback trace. Cutting the runtime mappings to six leaves
    // five that fail closed, since the first belongs to the ready observation, which does not.
    const std::vector<Case> cases = {
        {"unchanged", [](Artefacts&) {}, {}},
        {"a rule on 8443",
         [](Artefacts& a) {
             // Only the profile record changes. The destinations were built from the earlier
             // profile and still use port 443, so exactTCPUDP443Policy keeps passing.
             a.report.profile.services[1].ports = {443, 8443};
         },
         {"serviceProfileDryRun"}},
        {"no services", [](Artefacts& a) { a.report.profile.services.clear(); }, {}},
        {"no observations", [](Artefacts& a) { a.report.observations.clear(); }, {"resolverObservationDryRun"}},
        {"a refused downstream observation",
         [](Artefacts& a) { a.report.observations[2].acceptedByRestrictedResolver = false; },
         {"resolverObservationDryRun"}},
        {"a refused mac-control observation",
         [](Artefacts& a) {
             // The same refusal fails the check in the case before. Moving the observation to the
             // Mac-control plane takes it out of that requirement, so nothing fails.
             a.report.observations[2].acceptedByRestrictedResolver = false;
             a.report.observations[2].policyPlane = PolicyPlane::macControlPlane;
         },
         {}},
        {"hidden allowlist",
         [](Artefacts& a) { a.report.enforcementPlan.hiddenMacSystemAllowlist = true; },
         {"enforcementPlanDryRun"}},
        {"an unbound downstream destination",
         [](Artefacts& a) { a.downstream[0].restrictedResolverBindingHash.reset(); },
         {"servicePlaneSeparation", "restrictedDNSPolicy"}},
        {"a downstream destination on 80",
         [](Artefacts& a) { a.downstream[0].port = 80; },
         {"servicePlaneSeparation", "exactTCPUDP443Policy"}},
        {"a bound mac-control destination",
         [](Artefacts& a) {
             // The copy brings its binding hash along to the Mac-control plane. The plane check
             // reports it, while restrictedDNSPolicy still finds the downstream destinations
             // bound.
             a.macControl.push_back(a.downstream[0]);
             a.macControl.back().policyPlane = PolicyPlane::macControlPlane;
         },
         {"servicePlaneSeparation"}},
        {"a third allowed name",
         [](Artefacts& a) { a.report.enforcementPlan.restrictedDNSPlan.allowedQNames.push_back("example.org"); },
         {"restrictedDNSPolicy"}},
        {"external resolvers",
         [](Artefacts& a) { a.report.enforcementPlan.restrictedDNSPlan.acceptsExternalResolvers = true; },
         {"restrictedDNSPolicy"}},
        {"tcp only",
         [](Artefacts& a) {
             // The remaining TCP destinations are still bound and on 443, so the plane check
             // passes and just the exact protocol set is broken.
             std::erase_if(a.downstream, [](const auto& d) { return d.networkProtocol == NetworkProtocol::udp; });
         },
         {"exactTCPUDP443Policy"}},
        {"a negative trace missing",
         [](Artefacts& a) { a.report.enforcementPlan.negativeTraces.pop_back(); },
         {"exactTCPUDP443Policy"}},
        {"a stateless pass row",
         [](Artefacts& a) { a.report.enforcementPlan.pfReferencePolicyMatrix[2].explicitlyStateful = false; },
         {"pfReferencePolicyMatrix"}},
        {"a terminal pass row",
         [](Artefacts& a) { a.report.enforcementPlan.pfReferencePolicyMatrix[2].terminalDeny = true; },
         {"pfReferencePolicyMatrix"}},
        {"a matrix row missing",
         [](Artefacts& a) { a.report.enforcementPlan.pfReferencePolicyMatrix.pop_back(); },
         {"pfReferencePolicyMatrix"}},
        {"trace ports 443 and 8443",
         [](Artefacts& a) {
             // Changes the trace alone. The destinations keep port 443, so the port policy check
             // does not join in.
             a.report.enforcementPlan.shellReferenceServiceTraces[0].allowedPorts = {443, 8443};
         },
         {"shellReferenceServiceTrace"}},
        {"a global block line",
         [](Artefacts& a) { a.report.enforcementPlan.pfRules += "\nblock drop quick all"; },
         {"pfSyntaxOnlyReady"}},
        {"no device drift",
         [](Artefacts& a) {
             // Erasing by kind, not by index, keeps the case valid if the simulations are
             // reordered.
             std::erase_if(a.report.driftSimulations,
                           [](const auto& d) { return d.kind == DriftKind::deviceDisconnected; });
         },
         {"stateManagerDriftSimulations"}},
        {"rollback steps swapped",
         [](Artefacts& a) { std::swap(a.report.rollbackPlan.steps[0], a.report.rollbackPlan.steps[1]); },
         {"rollbackTrace"}},
        {"rollback without restorePF",
         [](Artefacts& a) { a.report.rollbackPlan.steps.erase(a.report.rollbackPlan.steps.begin() + 4); },
         {"rollbackTrace", "staticTeardownTrace"}},
        {"an edited audit event",
         [](Artefacts& a) { a.report.auditChain.events[5].actor = "someone"; },
         {"auditHashChainValidation"}},
        {"route trusted after action",
         [](Artefacts& a) { a.report.routingLifecycleDecision.routeTrustedAfterAction = true; },
         {"productMediatedOwnedRoutingLifecycle"}},
        {"started from system settings",
         [](Artefacts& a) {
             a.report.routingLifecycleDecision.request.controlSurface =
                 InternetSharingControlSurface::systemSettingsExternal;
         },
         {"productMediatedOwnedRoutingLifecycle"}},
        {"no unsafe-route fixture",
         [](Artefacts& a) {
             // The compound state check wants this verdict represented among the observations, so
             // removing its fixture is enough to fail it.
             std::erase_if(a.report.routingObservations, [](const auto& o) { return o.verdict == V::routeUnsafe; });
         },
         {"compoundOwnedRoutingState"}},
        {"five fail-closed mappings",
         [](Artefacts& a) { a.report.routingRuntimeMappings.resize(6); },
         {"compoundOwnedRoutingState"}},
        {"rearm not required",
         [](Artefacts& a) { a.report.postRollbackRouteSafety.operatorRearmRequired = false; },
         {"postRollbackRouteSafety"}},
        {"a clean anchor record",
         [](Artefacts& a) {
             // The dry run is meant to report an anchor record with unresolved differences, so a
             // record with none fails its check.
             a.report.pfAnchorFidelity.residualDifferences.clear();
             a.report.pfAnchorFidelity.externalDynamicPreserved = true;
             a.report.pfAnchorFidelity.verdict = PFAnchorFidelityVerdict::safeToProceed;
             // Rebuilt from the edited record, since the boundary made by the run still reflects
             // the old differences. With no difference left and the observation given as true, the
             // verdict becomes restored, and the boundary check fails along with the anchor check.
             a.report.pfRuntimeRestorationBoundary = E::makePFRuntimeRestorationBoundary(
                 a.report.snapshot, a.report.snapshotHash, a.report.pfAnchorFidelity, true, true);
         },
         {"pfAnchorFidelity", "pfRuntimeRestorationBoundary"}},
        {"boundary for another snapshot",
         [](Artefacts& a) { a.report.pfRuntimeRestorationBoundary.targetSnapshotHash = "other"; },
         {"pfRuntimeRestorationBoundary"}},
        {"a mutating inventory command",
         [](Artefacts& a) { a.report.dynamicAnchorFidelityProof.commands[0].arguments.push_back("-F"); },
         {"dynamicAnchorFidelityRuntimeProof"}},
        {"a prompt missing", [](Artefacts& a) { a.report.operatorPrompts.pop_back(); }, {"operatorPromptsComplete"}},
        {"an implicit prompt",
         [](Artefacts& a) { a.report.operatorPrompts[2].requiresExplicitConfirmation = false; },
         {"operatorPromptsComplete"}},
        {"no channel",
         [](Artefacts& a) { a.report.enforcementPlan.operatorControlChannel.reset(); },
         {"operatorControlChannelSeparated"}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh run, so one case's edit cannot leak into the next.
        Artefacts artefacts;
        c.change(artefacts);
        EXPECT_EQ(artefacts.failed(), c.failed) << c.name;
    }
}

// Goes through the full plan builder with a fixed profile, policy hash, interface and subnet, so
// the texts differ only by channel and destinations.
std::string pfRulesFor(const std::optional<OperatorControlChannel>& channel,
                       std::vector<AllowedDestination> destinations) {
    const auto plan = E::makeEnforcementPlan(E::firstProfile(), "policy", destinations, E::sampleRestrictedDNSPlan(),
                                             "en13", "172.31.240.0/24", {}, channel);
    return plan->pfRules;
}

// Marks any text as IPv4 and sets no binding hash. Tests that want an IPv6 or a bound destination
// have to change those fields afterwards.
AllowedDestination destination(std::string address, PolicyPlane plane) {
    AllowedDestination d;
    d.address = IPAddress{std::move(address), IPAddress::Version::v4};
    d.policyPlane = plane;
    d.port = 443;
    return d;
}

TEST(DryRunEngine, PFRulesetTexts) {
    const auto sample = sampleRun().enforcementPlan;
    expectGolden("pf-sample-channel.txt", sample.pfRules);

    const auto down = PolicyPlane::downstreamDevice;
    const auto mac = PolicyPlane::macControlPlane;
    // Text order, not numeric; a repeated address stays; an empty one leaves an empty item.
    const std::vector<AllowedDestination> mixed = {destination("9.9.9.9", down), destination("10.1.1.1", down),
                                                   destination("9.9.9.9", down), destination("", down),
                                                   destination("192.0.2.7", mac)};
    const auto expires = Date::fromUnixSeconds(1789003700);
    expectGolden("pf-no-channel.txt", pfRulesFor(std::nullopt, mixed));
    expectGolden(
        "pf-two-blocked-interfaces.txt",
        pfRulesFor(E::makeOperatorControlChannel({"9.1.1.1", "10.2.2.2", "9.1.1.1"}, "en0", {"en13", "en14"}, expires),
                   mixed));
    expectGolden("pf-no-blocked-interfaces.txt",
                 pfRulesFor(E::makeOperatorControlChannel({"203.0.113.10"}, "en0", {}, expires), {}));
    expectGolden("pf-empty-address-lists.txt",
                 pfRulesFor(E::makeOperatorControlChannel({}, "en0", {"en13"}, expires), {}));

    const std::string noChannel = pfRulesFor(std::nullopt, {});
    EXPECT_EQ(noChannel.find("<vesk_operator_control_v4>"), std::string::npos);
    // The two spaces are the padding inside the braces with nothing between them. The block line
    // follows after one blank line, so no operator table stands in between when there is no
    // channel.
    EXPECT_NE(noChannel.find("persist {  }\n\nblock drop quick on en13 inet6 all"), std::string::npos);
    // The text ends without a newline, so whoever appends a rule has to start with one, as the
    // case with the global block line does.
    EXPECT_NE(noChannel.back(), '\n');
}

TEST(DryRunEngine, ObservationsAndDestinations) {
    const auto plan = E::sampleRestrictedDNSPlan();
    // Takes the sample's first service and replaces host, plane and ports; its other fields, the
    // protocol among them, stay as they are.
    const auto rule = [](std::string host, PolicyPlane plane, std::vector<std::int64_t> ports) {
        ServiceRule r = E::firstProfile().services[0];
        r.hostnameSet = {std::move(host)};
        r.policyPlane = plane;
        r.ports = std::move(ports);
        return r;
    };
    const IPAddress a{"198.51.100.1", IPAddress::Version::v4}, b{"198.51.100.2", IPAddress::Version::v4},
        six{"2001:db8::1", IPAddress::Version::v6};
    struct Case {
        std::string name;
        ServiceRule rule;
        std::map<std::string, std::vector<IPAddress>> overrides;
        bool accepted;
        std::vector<std::pair<std::string, std::int64_t>> destinations;  // address, port
    };
    const auto down = PolicyPlane::downstreamDevice;
    // An empty override leaves the host accepted but without destinations. Hostnames match by
    // exact letter case, so "PPQ.apple.com" is refused even with an address supplied. Two IPv4
    // addresses and two ports give four destinations, ordered by address and then port, with the
    // IPv6 address skipped. A Mac-control host is not accepted by the restricted resolver yet
    // still gets its destination, which a refused downstream host does not.
    const std::vector<Case> cases = {
        {"default address", rule("ppq.apple.com", down, {443}), {}, true, {{"198.51.100.10", 443}}},
        {"empty override", rule("ppq.apple.com", down, {443}), {{"ppq.apple.com", {}}}, true, {}},
        {"unknown host", rule("unknown.example", down, {443}), {}, false, {}},
        {"other letter case", rule("PPQ.apple.com", down, {443}), {{"PPQ.apple.com", {a}}}, false, {}},
        {"address-major",
         rule("ppq.apple.com", down, {443, 8443}),
         {{"ppq.apple.com", {a, six, b}}},
         true,
         {{a.value, 443}, {a.value, 8443}, {b.value, 443}, {b.value, 8443}}},
        {"mac control",
         rule("mac.example", PolicyPlane::macControlPlane, {443}),
         {{"mac.example", {a}}},
         false,
         {{a.value, 443}}},
    };
    for (const auto& c : cases) {
        const ForensicProfile profile{"p", "P", DefaultAction::deny, {c.rule}};
        const auto observations = E::makeObservations(profile, plan, std::nullopt, c.overrides);
        ASSERT_TRUE(observations.ok()) << c.name;
        // One rule with one hostname gives one observation, whatever the number of ports or
        // addresses.
        ASSERT_EQ(observations->size(), 1u) << c.name;
        const auto& o = observations->front();
        EXPECT_EQ(o.acceptedByRestrictedResolver, c.accepted) << c.name;
        // The binding hash is present exactly when the resolver accepted the name, so its presence
        // can stand for acceptance later on.
        EXPECT_EQ(o.restrictedResolverBindingHash.has_value(), c.accepted) << c.name;
        const auto destinations = E::makeAllowedDestinations(*observations).value();
        std::vector<std::pair<std::string, std::int64_t>> got;
        for (const auto& d : destinations) {
            got.emplace_back(d.address.value, d.port);
            // Destinations inherit the binding from their observation, including its absence on
            // the Mac-control plane.
            EXPECT_EQ(d.restrictedResolverBindingHash, o.restrictedResolverBindingHash) << c.name;
            // The hash covers the whole observation, so an observation edited after this step no
            // longer matches its destinations.
            EXPECT_EQ(d.observationHash, StableHash::hash(o).value()) << c.name;
        }
        EXPECT_EQ(got, c.destinations) << c.name;
    }

    // Once the plan accepts external resolvers, even the sample's known hosts with their default
    // addresses produce no destination.
    auto external = plan;
    external.acceptsExternalResolvers = true;
    const auto refused = E::makeObservations(E::firstProfile(), external, std::nullopt, {}).value();
    EXPECT_TRUE(E::makeAllowedDestinations(refused)->empty());
    // A profile without services is not an error; it yields an empty list.
    EXPECT_TRUE(E::makeObservations(ForensicProfile{}, plan, std::nullopt, {})->empty());

    // Holds for an empty list, so a caller that needs at least one destination has to check that
    // separately.
    EXPECT_TRUE(E::destinationsBoundToRestrictedResolver({}, "h"));
    auto bound = destination("198.51.100.1", down);
    bound.restrictedResolverBindingHash = "h";
    EXPECT_TRUE(E::destinationsBoundToRestrictedResolver({bound}, "h"));
    // One destination without a binding is enough to fail the whole list, even next to a bound
    // one.
    EXPECT_FALSE(E::destinationsBoundToRestrictedResolver({bound, destination("x", down)}, "h"));
}

TEST(DryRunEngine, ServiceTraceCollapsesAndOrdersAndTheProofReadsTheFirstTrace) {
    const DryRunReport report = sampleRun();
    auto destinations = report.enforcementPlan.allowedDestinations;
    // A repeated destination, which must not add an address to the trace.
    destinations.push_back(destinations.front());
    destinations.push_back(destination("2001:db8::1", PolicyPlane::downstreamDevice));
    // destination() marked the address as IPv4, so the version is corrected by hand.
    destinations.back().address.version = IPAddress::Version::v6;
    destinations.back().port = 443;
    destinations.push_back(destination("198.51.100.9", PolicyPlane::downstreamDevice));
    destinations.back().address.value = "198.51.100.9";
    auto observations = report.observations;
    // Differs from a downstream observation in plane and service ID. The expected IDs below leave
    // out "mac-only", which shows that the trace reads downstream observations alone.
    observations.push_back(observations.front());
    observations.back().policyPlane = PolicyPlane::macControlPlane;
    observations.back().serviceID = "mac-only";
    const auto traces = E::makeShellReferenceServiceTraces(observations, destinations, "<t>", "en13");
    ASSERT_EQ(traces.size(), 1u);
    const auto& t = traces[0];
    EXPECT_EQ(t.serviceIDs, (std::vector<std::string>{"apple-activation-ppq-tcp", "apple-activation-ppq-udp",
                                                      "apple-humb-tcp", "apple-humb-udp"}));
    EXPECT_EQ(t.hostnames, (std::vector<std::string>{"humb.apple.com", "ppq.apple.com"}));
    ASSERT_EQ(t.destinationAddresses.size(), 4u);
    EXPECT_EQ(t.destinationAddresses.back().value, "2001:db8::1");
    EXPECT_EQ(t.allowedProtocols, (std::vector<NetworkProtocol>{NetworkProtocol::tcp, NetworkProtocol::udp}));
    EXPECT_EQ(t.allowedPorts, (std::vector<std::int64_t>{443}));

    const auto& sample = report.enforcementPlan.shellReferenceServiceTraces;
    EXPECT_TRUE(E::serviceTracesProvePlaneSeparation(sample));
    EXPECT_FALSE(E::serviceTracesProvePlaneSeparation({}));
    auto twice = sample;
    // The added trace is built from nothing and would prove nothing by itself. The proof still
    // holds because it reads the first trace.
    twice.push_back(E::makeShellReferenceServiceTraces({}, {}, "", "")[0]);
    EXPECT_TRUE(E::serviceTracesProvePlaneSeparation(twice));
    // The right table and interface names do not suffice; without observations and destinations
    // the trace proves no separation.
    EXPECT_FALSE(E::serviceTracesProvePlaneSeparation(
        E::makeShellReferenceServiceTraces({}, {}, "<vesk_downstream_allowed_v4>", "en13")));

    const auto matrix = E::makePFReferencePolicyMatrix("", "", "", "", "");
    ASSERT_EQ(matrix.size(), 18u);
    // Empty names are inserted as given, which leaves two spaces where the interface would stand.
    // The number of rows does not depend on the names.
    EXPECT_EQ(matrix[0].ruleFragment, "block drop quick on  inet6 all");
}

TEST(DryRunEngine, TeardownProof) {
    const DryRunReport report = sampleRun();
    const auto& trace = report.staticTeardownTrace;
    const auto& rollback = report.rollbackPlan;
    ASSERT_EQ(trace.productFilePaths.front(),
              "/Library/Application Support/VESK/sessions/dry-run-session/bootpd.plist");
    // Step 7 names its files as a single text joined with "|", so the order of the paths is part
    // of the expected value.
    EXPECT_EQ(trace.steps[7].target,
              "/Library/Application Support/VESK/sessions/dry-run-session/bootpd.plist|"
              "/Library/Application Support/VESK/sessions/dry-run-session/restricted-dns.json|"
              "/Library/Application Support/VESK/sessions/dry-run-session/session-state.json|"
              "/Library/Application Support/VESK/sessions/dry-run-session/teardown-receipt.json");
    struct Case {
        std::string name;
        std::function<void(StaticTeardownTrace&, RollbackPlan&)> change;
        bool proves;
    };
    // The proof asks for the required steps to be present and tolerates extras: a repeated
    // teardown case or a second finish step still proves cleanup, while one missing step does not.
    // A flag on the wrong step or a different snapshot target also defeats it.
    const std::vector<Case> cases = {
        {"as built", [](auto&, auto&) {}, true},
        {"eight cases", [](auto& t, auto&) { t.steps.pop_back(); }, false},
        {"a repeated case", [](auto& t, auto&) { t.steps.push_back(t.steps[0]); }, true},
        {"another session",
         [](auto& t, auto& r) {
             // Keeps the rollback plan's snapshot hash as the target, so that a differing target,
             // which the last case covers, is not what fails the proof here.
             t = E::makeStaticTeardownTrace(E::sampleOwnedRoutingSessionPlan("other", "p", "s"), r.targetSnapshotHash);
         },
         false},
        {"no session state file",
         [](auto& t, auto&) {
             // Removing the last path first leaves earlier positions alone, so begin() + 2 still
             // means the third path.
             t.productFilePaths.pop_back();
             t.productFilePaths.erase(t.productFilePaths.begin() + 2);
         },
         false},
        {"automatic resume", [](auto& t, auto&) { t.automaticResumeAllowed = true; }, false},
        {"plan without restorePF", [](auto&, auto& r) { r.steps.erase(r.steps.begin() + 4); }, false},
        {"plan with an extra finish step", [](auto&, auto& r) { r.steps.push_back(r.steps.back()); }, true},
        {"barrier dropped", [](auto& t, auto&) { t.steps[4].keepsEmergencyBarrierArmed = false; }, false},
        {"lock kept", [](auto& t, auto&) { t.steps[6].releasesSessionLock = false; }, false},
        {"other snapshot", [](auto& t, auto&) { t.steps[8].target = "other"; }, false},
    };
    for (const auto& c : cases) {
        // Both records are copied for each case, so the changes do not add up.
        auto t = trace;
        auto r = rollback;
        c.change(t, r);
        EXPECT_EQ(E::staticTeardownTraceProvesCleanup(t, r), c.proves) << c.name;
    }
}

TEST(DryRunEngine, MappingsFollowTheVerdictAlone) {
    using L = OwnedRoutingLifecycleAction;
    struct Case {
        V verdict;
        L action;
        HelperTransition transition;
        bool failClosed;
        std::string prompt;
    };
    const std::vector<Case> cases = {
        {V::ready, L::rearm, HelperTransition::verify, false, "owned-routing-rearm"},
        {V::notReady, L::startSession, HelperTransition::claimRoutingInterface, true, "owned-routing-start"},
        {V::externalSystemSettingsChange, L::approveTakeover, HelperTransition::claimRoutingInterface, true,
         "owned-routing-takeover"},
        {V::manualRecoveryRequired, L::emergencyBlock, HelperTransition::emergencyIsolation, true,
         "owned-routing-emergency-block"},
        {V::routeUnsafe, L::emergencyBlock, HelperTransition::emergencyIsolation, true,
         "owned-routing-emergency-block"},
    };
    for (const auto& c : cases) {
        OwnedRoutingObservation observation;  // every binding missing
        observation.verdict = c.verdict;
        // The same observation is passed twice to show one mapping per observation, with repeats
        // kept and no influence of one on the other.
        const auto mappings = E::makeOwnedRoutingRuntimeMappings({observation, observation});
        ASSERT_EQ(mappings.size(), 2u);
        EXPECT_EQ(mappings[0], mappings[1]);
        EXPECT_EQ(mappings[0].observation, observation);
        EXPECT_EQ(mappings[0].requiredLifecycleAction, c.action) << rawValue(c.verdict);
        EXPECT_EQ(mappings[0].helperTransition, c.transition) << rawValue(c.verdict);
        EXPECT_EQ(mappings[0].failClosedRequired, c.failClosed) << rawValue(c.verdict);
        EXPECT_EQ(mappings[0].operatorPromptID, c.prompt) << rawValue(c.verdict);
    }

    // All eight conditions are set by position. Only with all of them true is plain verification
    // recommended.
    PostRollbackRouteSafetyCheck safe{true, true, true, true, true, true, true, true};
    EXPECT_EQ(E::makePostRollbackRouteSafetyRuntimeMapping(safe).recommendedTransition, HelperTransition::verify);
    // One condition turned off is enough to change the recommendation to isolation. The operator's
    // action remains a rearm, and the mapping fails closed until it is done.
    safe.operatorRearmRequired = false;
    const auto unsafe = E::makePostRollbackRouteSafetyRuntimeMapping(safe);
    EXPECT_EQ(unsafe.recommendedTransition, HelperTransition::emergencyIsolation);
    EXPECT_EQ(unsafe.requiredOperatorAction, L::rearm);
    EXPECT_TRUE(unsafe.failClosedUntilOperatorAction);
}

TEST(DryRunEngine, RestorationBoundaryVerdicts) {
    using Verdict = PFRuntimeRestorationVerdict;
    // The engine's own record carries residual differences, so they are cleared first. Each case
    // then adds back the one thing it tests.
    const auto clean = [] {
        auto f = E::makePFAnchorFidelityCheck();
        f.residualDifferences.clear();
        f.externalDynamicPreserved = true;
        f.verdict = PFAnchorFidelityVerdict::safeToProceed;
        return f;
    };
    struct Case {
        std::string name;
        std::function<void(PFAnchorFidelityCheck&)> change;
        std::optional<bool> observed;
        Verdict verdict;
    };
    // A critical difference outranks a warning. Its case lists the warning first, so a verdict
    // taken from the first entry alone would be caught. An observation that was not made gives the
    // same verdict as a warning or an unknown anchor: exact verification, not recovery.
    const std::vector<Case> cases = {
        {"clean", [](auto&) {}, true, Verdict::restored},
        {"not observed", [](auto&) {}, std::nullopt, Verdict::exactVerificationRequired},
        {"a warning difference",
         [](auto& f) {
             f.residualDifferences = {
                 {PFResidualDifferenceKind::changedAnchorContents, "x", DriftSeverity::warning, ""}};
         },
         true, Verdict::exactVerificationRequired},
        {"a critical difference",
         [](auto& f) {
             f.residualDifferences = {
                 {PFResidualDifferenceKind::unknownAnchor, std::nullopt, DriftSeverity::warning, ""},
                 {PFResidualDifferenceKind::missingAnchor, "y", DriftSeverity::critical, ""}};
         },
         true, Verdict::manualRecoveryRequired},
        {"unknown before live load", [](auto& f) { f.unknownBeforeLiveLoad = {"z"}; }, true,
         Verdict::exactVerificationRequired},
    };
    const auto snapshot = E::sampleSnapshot();
    for (const auto& c : cases) {
        auto f = clean();
        c.change(f);
        // The hash is passed in as "given" and must come back unchanged; the builder does not
        // derive it from the snapshot.
        const auto boundary = E::makePFRuntimeRestorationBoundary(snapshot, "given", f, true, c.observed);
        EXPECT_EQ(boundary.verdict, c.verdict) << c.name;
        EXPECT_EQ(boundary.targetSnapshotHash, "given");
        // Equivalence depends on the two lists alone. In the "not observed" case it is therefore
        // true, although the verdict still asks for exact verification.
        EXPECT_EQ(boundary.recursiveAnchorEquivalenceProven,
                  f.residualDifferences.empty() && f.unknownBeforeLiveLoad.empty())
            << c.name;
    }
}

TEST(DryRunEngine, SessionPlanDependsOnTheSessionIDOnlyWhereNamed) {
    const auto a = E::makeOwnedRoutingLifecycleDecision("s1", "p", "0123456789abcdef");
    EXPECT_EQ(a, E::makeOwnedRoutingLifecycleDecision("s1", "p", "0123456789abcdef"));
    // The preflight hash is a prefix plus at most twelve characters of the snapshot hash, so
    // "0123456789abcdef" is cut to "0123456789ab", while shorter hashes are used whole and an
    // empty one leaves the bare prefix.
    EXPECT_EQ(a.request.expectedPreflightHash, "preflight-0123456789ab");
    EXPECT_EQ(E::makeOwnedRoutingLifecycleDecision("s1", "p", "abc").request.expectedPreflightHash, "preflight-abc");
    EXPECT_EQ(E::makeOwnedRoutingLifecycleDecision("s1", "p", "").request.expectedPreflightHash, "preflight-");

    const auto plan = a.request.requestedPlan;
    const auto other = E::sampleOwnedRoutingSessionPlan("s2", "p", "0123456789abcdef");
    EXPECT_EQ(plan.controlledInterface.claimNonce, "claim-s1");
    EXPECT_EQ(plan.dhcp.configurationPath, "/Library/Application Support/VESK/sessions/s1/bootpd.plist");
    const auto& packet = *plan.evidence.interfaceBindingAttestation;
    const auto& otherPacket = *other.evidence.interfaceBindingAttestation;
    // The receipt hash depends on the session ID, so an attestation made for one session does not
    // match another.
    EXPECT_NE(packet.evidence.receiptSHA256, otherPacket.evidence.receiptSHA256);
    // The receipt hash is stored in the evidence and again in the seal; both copies have to be
    // changed together.
    EXPECT_EQ(packet.evidence.receiptSHA256, packet.provenance.privateReceiptSeal.receiptSHA256);
    EXPECT_EQ(packet.provenance.nonceProvenance.nonceSHA256, StableHash::hashString("dry-run-attestation-s1"));
    // The policy and snapshot hashes reach only the plan's own fields.
    const auto repoliced = E::sampleOwnedRoutingSessionPlan("s1", "q", "other");
    EXPECT_EQ(repoliced.evidence.interfaceBindingAttestation, plan.evidence.interfaceBindingAttestation);
    EXPECT_EQ(repoliced.dhcp, plan.dhcp);
}

TEST(DryRunEngine, TheHelperFixtureCollectorHoldsTheDryRunsRecords) {
    const DryRunReport report = sampleRun();
    auto collector = HelperScaffold::fixtureCollector();
    ASSERT_TRUE(collector.ok());
    EXPECT_EQ(collector->anchorFidelity, report.pfAnchorFidelity);
    // The collector holds the first of the run's routing observations, which has to be the ready
    // one, so reordering that list breaks this test.
    EXPECT_EQ(collector->routingObservation, report.routingObservations.front());
    EXPECT_EQ(collector->routingObservation.verdict, V::ready);
    EXPECT_EQ(collector->postRollbackSafety, report.postRollbackRouteSafety);
    EXPECT_TRUE(HelperScaffold::makeVerifyResult(*collector).ok());
}

}  // namespace
}  // namespace vesk
