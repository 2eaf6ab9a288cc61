#pragma once
// The words in which the privileged helper's transitions, their results, the
// helper's coarse states, the state a failure leaves behind and a transition's
// error are written. The wire names travel in the helper contract, in every
// record that names a transition and in the helper wire request envelope.

#include <optional>
#include <string>

#include "VeskCore/foundations/Codec.hpp"
#include "VeskCore/foundations/Enum.hpp"

namespace vesk {

// The thirteen transitions, in the order of the contract table's rows.
VESK_ENUM_RAW(HelperTransition,
              (beginSession, "BEGIN_SESSION"),
              (takeSnapshot, "TAKE_SNAPSHOT"),
              (verify, "VERIFY"),
              (armEmergencyBarrier, "ARM_EMERGENCY_BARRIER"),
              (claimRoutingInterface, "CLAIM_ROUTING_INTERFACE"),
              (startPrivateDHCP, "START_PRIVATE_DHCP"),
              (startRestrictedDNS, "START_RESTRICTED_DNS"),
              (configureForwardingAndNAT, "CONFIGURE_FORWARDING_AND_NAT"),
              (refreshAllowedDestinations, "REFRESH_ALLOWED_DESTINATIONS"),
              (verifyDeviceLease, "VERIFY_DEVICE_LEASE"),
              (restoreSnapshot, "RESTORE_SNAPSHOT"),
              (emergencyIsolation, "EMERGENCY_ISOLATION"),
              (stopRoutingSession, "STOP_ROUTING_SESSION"))

// The outcome of one transition.
VESK_ENUM_RAW(TransitionResult, (ok, "ok"), (rejected, "rejected"), (failed, "failed"), (failClosed, "fail_closed"))

// The helper's coarse state; raw values are the case names ("failClosed").
VESK_ENUM(HelperState, idle, sessionBound, readOnlyVerified, emergencyDenyArmed, ownedRouteBlocked, rollingBack, failClosed,
          manualRecoveryRequired)

// The state a failed transition leaves the system in.
VESK_ENUM_RAW(SafeState,
              (unchanged, "unchanged"),
              (blocked, "blocked"),
              (failClosed, "fail_closed"),
              (manualRecoveryRequired, "manual_recovery_required"))

// The class of a transition's failure; raw values are the case names.
VESK_ENUM(TransitionErrorClass, authorization, precondition, system, verification, rollback, internal)

// A transition's error, as a record (never thrown). Its class travels under
// the key "class".
struct TransitionError {
    using ErrorClass = TransitionErrorClass;

    std::string code;
    ErrorClass errorClass = ErrorClass::internal;
    std::string operatorMessage;
    std::optional<std::string> technicalMessage;
    SafeState safeState = SafeState::unchanged;

    bool operator==(const TransitionError&) const = default;
};

inline auto jsonFields(json::Tag<TransitionError>) {
    using R = TransitionError;
    return json::fields(json::field("code", &R::code), json::field("class", &R::errorClass),
                        json::field("operatorMessage", &R::operatorMessage),
                        json::field("technicalMessage", &R::technicalMessage), json::field("safeState", &R::safeState));
}

}  // namespace vesk
