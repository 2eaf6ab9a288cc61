#pragma once
// What the DNS gate decided and what the packet filter lets through, above
// the DNS activity table: the status of the current window, the permitted
// addresses, the session stop verification, the decision summary with its
// four count chips and the scope note.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/contract/DNSActivityEvent.hpp"
#include "VeskCore/contract/OperatorSessionSnapshot.hpp"
#include "VeskCore/foundations/Codec.hpp"
#include "VeskDivezerava/presentation/ConsoleState.hpp"
#include "VeskDivezerava/presentation/ConsoleViewParts.hpp"

namespace vesk {

struct DNSDecisionCounts {
    std::size_t allowed = 0;
    std::size_t refused = 0;
    std::size_t observed = 0;
    std::size_t error = 0;
    std::size_t of(DNSActivityDecision decision) const;
};
DNSDecisionCounts dnsDecisionCounts(const std::vector<DNSActivityEvent>& events);

// "Current window": the snapshot's decisions counted, or why there are none.
std::string dnsDecisionStatus(const ConsoleState& inputs);
// "Verified" wins over every lifecycle; then manual recovery; then "Pending".
std::string teardownStatus(const std::optional<OperatorSessionSnapshot>& sessionSnapshot);
// The PF allow tables' addresses, or why there are none; an empty table
// while the gate recorded published addresses names them.
std::string pfTableStatus(const ConsoleState& inputs);
// The snapshot's lists as received (none without a snapshot).
std::vector<std::string> publishedPFAddresses(const std::optional<OperatorSessionSnapshot>& sessionSnapshot);
std::vector<std::string> recentDNSDecisions(const std::optional<OperatorSessionSnapshot>& sessionSnapshot);

struct PermittedAddressChip {
    std::string address;
    std::string accessibilityLabel;
    bool operator==(const PermittedAddressChip&) const = default;
};
VESK_FIELDS(PermittedAddressChip, address, accessibilityLabel)

struct PermittedAddressesView {
    std::string title;
    std::string headerValue;
    // In the snapshot's order; none while the list is empty.
    std::vector<PermittedAddressChip> chips;
    // Every chip is a capsule on this tint.
    Tint chipTint{ColorRole::secondary, 0.10};
    bool operator==(const PermittedAddressesView&) const = default;
};
VESK_FIELDS(PermittedAddressesView, title, headerValue, chips, chipTint)

struct DNSOperatorStatusView {
    StatusLineView currentWindow;
    PermittedAddressesView permittedAddresses;
    StatusLineView stopVerification;
    bool operator==(const DNSOperatorStatusView&) const = default;
};
VESK_FIELDS(DNSOperatorStatusView, currentWindow, permittedAddresses, stopVerification)

PermittedAddressesView pfTableAddresses(const ConsoleState& inputs);
DNSOperatorStatusView dnsOperatorStatus(const ConsoleState& inputs);

struct DNSDecisionChip {
    std::string label;
    std::size_t count = 0;
    // "<label>: <count>".
    std::string text;
    ColorRole color = ColorRole::green;
    double tintOpacity = 0.12;
    bool operator==(const DNSDecisionChip&) const = default;
};
VESK_FIELDS(DNSDecisionChip, label, count, text, color, tintOpacity)

struct DNSActivitySummaryView {
    std::string header;
    std::vector<DNSDecisionChip> chips;
    bool operator==(const DNSActivitySummaryView&) const = default;
};
VESK_FIELDS(DNSActivitySummaryView, header, chips)

// The chips count the displayed window (the frozen one while paused); the
// header compares it with the filtered list.
DNSActivitySummaryView dnsActivitySummary(const std::vector<DNSActivityEvent>& displayed, std::size_t filteredCount);
// Two lines.
std::vector<std::string> dnsActivityScopeNote(std::size_t filteredCount);

}  // namespace vesk
