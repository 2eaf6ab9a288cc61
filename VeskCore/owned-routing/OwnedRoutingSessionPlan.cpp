/*
 * Turns a session plan and its runtime evidence into an ordered list of reasons why it is not
 * ready. Small predicates on the DHCP and resolver parts answer their own questions, and the
 * readiness method feeds them the plan's gateway and claimed interface so that the parts are
 * checked against each other. The attestation packet is judged twice, by the boundary for its own
 * merit and against this plan through its nonce.
 */
#include "VeskCore/owned-routing/OwnedRoutingSessionPlan.hpp"

#include "VeskCore/owned-routing/NonTargetInterfaceBindingAttestationBoundary.hpp"

namespace vesk {

bool PrivateDHCPLeasePlan::offersOnlyRestrictedResolver(const std::string& gatewayIPv4) const {
    // The size is tested first because `front()` on an empty list is undefined. A list naming the
    // gateway twice fails too.
    return offeredDNSServers.size() == 1 && offeredDNSServers.front() == gatewayIPv4;
}

bool RestrictedDNSPlan::isRestrictedTo(const ControlledInterfaceIdentity& interface, const std::string& gatewayIPv4) const {
    // The lease identifier is tested for presence before it is read; an empty one counts as
    // absent.
    return bindInterface == interface.bsdName && bindAddressIPv4 == gatewayIPv4 && allowedClientLeaseIdentifier &&
           !allowedClientLeaseIdentifier->empty() && !allowedQNames.empty() && !acceptsExternalResolvers;
}

bool OwnedRoutingSessionPlan::matchesSameSessionClaim(const OwnedRoutingSessionPlan& other) const {
    return sessionID == other.sessionID && policyHash == other.policyHash &&
           controlledInterface == other.controlledInterface;
}

// Testing goes on after a failure, so the caller gets the whole list in one call. The order of the
// statements is the order of the result and follows the enum, so a new test belongs at its
// blocker's place.
OwnedRoutingReadiness OwnedRoutingSessionPlan::readiness(Date now, const std::optional<std::string>& attestationNonce) const {
    using B = OwnedRoutingReadinessBlocker;
    std::vector<B> blockers;
    const auto add = [&](bool failed, B blocker) {
        if (failed) blockers.push_back(blocker);
    };
    const OwnedRoutingRuntimeEvidence& e = evidence;

    add(!e.snapshotHash || e.snapshotHash->empty(), B::snapshotMissing);
    add(!controlledInterface.isBoundBeyondBSDName(), B::interfaceIdentityNotCompound);
    // A missing packet and a rejected one give the same blocker; the boundary is asked only when
    // there is a packet. The next test is skipped without a packet, so absence is reported once,
    // but a rejected packet can receive both blockers.
    add(!e.interfaceBindingAttestation ||
            !NonTargetInterfaceBindingAttestationBoundary::evaluate(*e.interfaceBindingAttestation, now)
                 .acceptedForInterfaceBinding(),
        B::interfaceBindingAttestationMissing);
    // The boundary judges a packet on its own; that it attests this plan's
    // interface and claim, rather than another's, only its nonce can show.
    if (e.interfaceBindingAttestation)
        add(!attestationNonce ||
                !e.interfaceBindingAttestation->evidence.namesInterface(*attestationNonce, controlledInterface),
            B::interfaceBindingAttestationNotForPlan);
    // A usable route is a fault only while the barrier is not armed. With no barrier and a route,
    // both blockers are added in this order; with the barrier armed, the route flag is not looked
    // at.
    if (!e.emergencyDenyArmed) {
        blockers.push_back(B::emergencyBarrierMissing);
        add(e.usableRouteCreated, B::routeUsableBeforeBarrier);
    }
    // The verified flag does not stand alone: the plan must also name a lease that is not empty.
    add(!e.dhcpLeaseVerified || !dhcp.leaseIdentifier || dhcp.leaseIdentifier->empty(), B::dhcpLeaseMissing);
    add(!dhcp.offersOnlyRestrictedResolver(subnet.gatewayIPv4), B::externalDNSOffered);
    add(!resolver.isRestrictedTo(controlledInterface, subnet.gatewayIPv4) || !e.restrictedResolverVerified,
        B::resolverNotRestrictedToSession);
    // The subnet and upstream names are repeated in the NAT part and must equal the plan's own as
    // text, so two spellings of the same network do not match.
    add(!forwardingNAT.natScopedToSessionSubnet || forwardingNAT.sessionCIDR != subnet.cidr ||
            forwardingNAT.verifiedUpstreamInterface != upstreamInterface,
        B::natNotScopedToSession);
    add(forwardingNAT.ipv6ForwardingAllowed, B::ipv6ForwardingAllowed);
    add(!e.pfPolicyInstalled, B::pfPolicyMissing);
    add(!e.alternateUplinkAbsentOrAccounted, B::alternateUplinkUnproven);
    return OwnedRoutingReadiness{std::move(blockers)};
}

}  // namespace vesk

namespace vesk {

VESK_DEFINE_CODER(OwnedRoutingSubnet)
VESK_DEFINE_CODER(PrivateDHCPLeasePlan)
VESK_DEFINE_CODER(RestrictedDNSPlan)
VESK_DEFINE_CODER(ForwardingNATPlan)
VESK_DEFINE_CODER(OwnedRoutingRuntimeEvidence)
VESK_DEFINE_CODER(OwnedRoutingReadiness)
VESK_DEFINE_CODER(OwnedRoutingSessionPlan)

}  // namespace vesk
