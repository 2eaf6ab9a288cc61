#pragma once
// The helper's report on one controlled session, the active one or the last
// one that ended: lifecycle, interfaces and device, profile receipt, recent
// DNS decisions, permitted addresses, capture state, teardown and a detail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/DNSActivityEvent.hpp"
#include "VeskCore/contract/OperatorInternetSharingState.hpp"
#include "VeskCore/contract/OperatorSessionLifecycle.hpp"
#include "VeskCore/contract/OperatorSessionProfileReceipt.hpp"
#include "VeskCore/contract/OperatorUSBDeviceIdentity.hpp"
#include "VeskCore/contract/SessionCaptureMetadata.hpp"
#include "VeskCore/foundations/Codec.hpp"

namespace vesk {

class OperatorSessionSnapshot {
public:
    using Lifecycle = OperatorSessionLifecycle;

    // The initializer's arguments, in declaration order.
    struct Fields {
        std::string sessionID{};
        Lifecycle lifecycle = Lifecycle::starting;
        OperatorInternetSharingState internetSharingState = OperatorInternetSharingState::unknown;
        std::string phoneInterface{};
        std::optional<std::string> phoneAddress{};
        std::optional<OperatorUSBDeviceIdentity> connectedDevice{};
        std::optional<OperatorSessionProfileReceipt> profileReceipt{};
        std::string upstreamInterface{};
        bool dnsGateRunning = false;
        std::string dnsDecisionLog{};
        std::vector<std::string> recentDNSDecisions{};
        std::vector<std::string> runtimeLogTail{};
        std::vector<DNSActivityEvent> dnsActivityEvents{};
        std::vector<std::string> allowedServiceAddresses{};
        bool captureInProgress = false;
        std::optional<SessionCaptureMetadata> captureMetadata{};
        std::optional<std::string> captureFailure{};
        bool teardownVerified = false;
        std::string detail{};
        // How many distinct addresses the session's tables held when
        // `allowedServiceAddresses` listed the first of them; absent where
        // the list is the whole (an ended session, an older helper).
        std::optional<std::int64_t> allowedServiceAddressCount{};
        bool operator==(const Fields&) const = default;
    };

    OperatorSessionSnapshot() = default;
    // Stores the fields; the permitted addresses sorted ascending by byte
    // order (duplicates kept). No other list is sorted, nothing is cross-checked.
    explicit OperatorSessionSnapshot(Fields fields);

    const std::string& sessionID() const { return f_.sessionID; }
    Lifecycle lifecycle() const { return f_.lifecycle; }
    OperatorInternetSharingState internetSharingState() const { return f_.internetSharingState; }
    const std::string& phoneInterface() const { return f_.phoneInterface; }
    const std::optional<std::string>& phoneAddress() const { return f_.phoneAddress; }
    const std::optional<OperatorUSBDeviceIdentity>& connectedDevice() const { return f_.connectedDevice; }
    const std::optional<OperatorSessionProfileReceipt>& profileReceipt() const { return f_.profileReceipt; }
    const std::string& upstreamInterface() const { return f_.upstreamInterface; }
    bool dnsGateRunning() const { return f_.dnsGateRunning; }
    const std::string& dnsDecisionLog() const { return f_.dnsDecisionLog; }
    const std::vector<std::string>& recentDNSDecisions() const { return f_.recentDNSDecisions; }
    const std::vector<std::string>& runtimeLogTail() const { return f_.runtimeLogTail; }
    const std::vector<DNSActivityEvent>& dnsActivityEvents() const { return f_.dnsActivityEvents; }
    const std::vector<std::string>& allowedServiceAddresses() const { return f_.allowedServiceAddresses; }
    bool captureInProgress() const { return f_.captureInProgress; }
    const std::optional<SessionCaptureMetadata>& captureMetadata() const { return f_.captureMetadata; }
    const std::optional<std::string>& captureFailure() const { return f_.captureFailure; }
    bool teardownVerified() const { return f_.teardownVerified; }
    const std::string& detail() const { return f_.detail; }
    const std::optional<std::int64_t>& allowedServiceAddressCount() const { return f_.allowedServiceAddressCount; }
    // How many addresses the tables held: the count where the list is only their first, else the list's length.
    std::int64_t allowedServiceAddressTotal() const {
        return f_.allowedServiceAddressCount.value_or(static_cast<std::int64_t>(f_.allowedServiceAddresses.size()));
    }

    const Fields& fields() const { return f_; }

    bool operator==(const OperatorSessionSnapshot&) const = default;

private:
    Fields f_;
};

// Absent internetSharingState is unknown, absent recentDNSDecisions,
// runtimeLogTail and dnsActivityEvents are empty, absent captureInProgress is
// false; allowedServiceAddresses is required and sorted after decoding;
// allowedServiceAddressCount is omitted when absent.
inline auto jsonFields(json::Tag<OperatorSessionSnapshot::Fields>) {
    using R = OperatorSessionSnapshot::Fields;
    using json::field;
    const std::vector<std::string> noLines;
    return json::fields(
        field("sessionID", &R::sessionID), field("lifecycle", &R::lifecycle),
        field("internetSharingState", &R::internetSharingState).orDefault(OperatorInternetSharingState::unknown),
        field("phoneInterface", &R::phoneInterface), field("phoneAddress", &R::phoneAddress),
        field("connectedDevice", &R::connectedDevice), field("profileReceipt", &R::profileReceipt),
        field("upstreamInterface", &R::upstreamInterface), field("dnsGateRunning", &R::dnsGateRunning),
        field("dnsDecisionLog", &R::dnsDecisionLog), field("recentDNSDecisions", &R::recentDNSDecisions).orDefault(noLines),
        field("runtimeLogTail", &R::runtimeLogTail).orDefault(noLines),
        field("dnsActivityEvents", &R::dnsActivityEvents).orDefault({}),
        field("allowedServiceAddresses", &R::allowedServiceAddresses).sortedOnDecode(),
        field("captureInProgress", &R::captureInProgress).orDefault(false),
        field("captureMetadata", &R::captureMetadata), field("captureFailure", &R::captureFailure),
        field("teardownVerified", &R::teardownVerified), field("detail", &R::detail),
        field("allowedServiceAddressCount", &R::allowedServiceAddressCount));
}
VESK_CHECK_ALL_FIELDS(OperatorSessionSnapshot::Fields)
VESK_DECLARE_CODER(OperatorSessionSnapshot::Fields)

}  // namespace vesk
