#pragma once

#include "dns-gate/logic/CNAMEFollowUpAuthorizationCache.hpp"
#include "dns-gate/logic/DNSCache.hpp"
#include "dns-gate/logic/DNSGateError.hpp"
#include "dns-gate/logic/DNSPolicy.hpp"
#include "dns-gate/logic/DNSWire.hpp"
#include "dns-gate/logic/GateMutex.hpp"
#include "dns-gate/logic/GateTime.hpp"
#include "dns-gate/logic/PFTableUpdating.hpp"
#include "dns-gate/logic/Result.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vesk::dnsgate {

// What to do with one query.
class DNSQueryDisposition {
public:
    struct Forward {
        DNSQuestion question;  // to forward, with its authorisation root and expiry filled in
    };
    struct RefreshRoot {
        std::string rootName;  // re-resolve this root first, then ask again
    };
    struct Refused {};
    struct NoData {};
    using Action = std::variant<Forward, RefreshRoot, Refused, NoData>;

    DNSQueryDisposition(DNSQuestion query, Action action) : query_(std::move(query)), action_(std::move(action)) {}

    // The phone's question as parsed from the payload (name normalised), whatever the decision.
    const DNSQuestion& query() const { return query_; }
    const Action& action() const { return action_; }

    // The question to forward, or nullptr unless the query is forwarded.
    const DNSQuestion* forwardedQuestion() const;
    // The root to re-resolve, or nullptr unless a refresh is needed.
    const std::string* refreshRootName() const;
    bool isRefused() const { return std::holds_alternative<Refused>(action_); }
    bool isNoData() const { return std::holds_alternative<NoData>(action_); }

private:
    DNSQuestion query_;
    Action action_;
};

// The outcome of accepting an upstream answer.
struct DNSAcceptedPublication {
    AddressList addresses;                           // accepted addresses, sorted as text
    std::optional<std::int64_t> effectiveTTLSeconds;  // seconds until the earliest accepted expiry
    // The TTL cap for the reply to the phone: the smaller of the policy's maximum and
    // the effective TTL, so the phone never caches an answer longer than its
    // addresses and authorisations stay valid. Pass it to DNSWire::cappingTTLs.
    std::int64_t replyTTLCapSeconds = 0;

    bool operator==(const DNSAcceptedPublication&) const = default;
};

// The gate's memory and decision maker: dispositions of queries, acceptance of
// answers, the caches and their publication to PF. Every public operation holds
// the one lock for its whole run, pfctl runs included; safe to call from the UDP
// and TCP loops at once.
class RestrictedDNSGate {
public:
    // `serviceTableUpdater` may be null (no service tables configured).
    RestrictedDNSGate(DNSPolicy policy, PFTableUpdatingPtr tableUpdater,
                      std::map<std::string, std::vector<std::string>> serviceTableMappings,
                      PFTableBatchUpdatingPtr serviceTableUpdater);

    // Forward, refresh the CNAME root first, refuse or answer without data; fails only when
    // the payload is not a query (malformedPacket, unsupportedQuery).
    Result<DNSQueryDisposition, DNSGateError> queryDisposition(ByteView payload, GateTime now,
                                                               bool allowsExpiredCNAMERefresh) GATE_EXCLUDES(mutex_);

    // Accepts the upstream answer to a forwarded question, keeps its addresses and
    // authorisations and publishes the live addresses. Fails with the acceptance errors
    // (malformedPacket also for an answer that TTL capping would garble),
    // noAllowedIPv4Answer for a service-table miss, or the PF updater's error. After a
    // failed PF update the table is written whole until an update succeeds.
    Result<DNSAcceptedPublication, GateError> acceptPublication(ByteView response, const DNSQuestion& question,
                                                               GateTime now) GATE_EXCLUDES(mutex_);

    // Drops expired authorisations and withdraws expired addresses from PF; fails with the PF updater's error.
    Result<void, GateError> expire(GateTime now) GATE_EXCLUDES(mutex_);

    const DNSPolicy& policy() const { return policy_; }

private:
    DNSQuestion forwardQuestion(const DNSQuestion& query, std::string rootName,
                                std::optional<GateTime> expiresAt) const;
    Result<void, GateError> publishMainTableLocked(const AddressList& addresses) GATE_REQUIRES(mutex_);
    AddressesByTable desiredServiceStateLocked(GateTime now) const GATE_REQUIRES(mutex_);
    Result<void, GateError> publishServiceTablesLocked(GateTime now) GATE_REQUIRES(mutex_);
    std::vector<std::string> serviceTablesForRoot(const std::string& rootName) const;

    const DNSPolicy policy_;
    const PFTableUpdatingPtr tableUpdater_;
    const std::map<std::string, std::vector<std::string>> serviceTableMappings_;  // lists de-duplicated, sorted
    const PFTableBatchUpdatingPtr serviceTableUpdater_;

    mutable GateMutex mutex_;
    DNSCache cache_ GATE_GUARDED_BY(mutex_);
    AddressList lastPublished_ GATE_GUARDED_BY(mutex_);
    // After a failed update a table may hold anything between what was there and
    // what was asked for (an addition done and its deletion failed, or a pfctl
    // run that applied the change and then was killed or lost): its contents are
    // unknown, and it is written whole ("replace") until one update succeeds.
    bool mainTableUnknown_ GATE_GUARDED_BY(mutex_) = false;
    std::map<std::string, DNSCache> serviceCaches_ GATE_GUARDED_BY(mutex_);
    AddressesByTable lastServicePublished_ GATE_GUARDED_BY(mutex_);
    std::set<std::string> unknownServiceTables_ GATE_GUARDED_BY(mutex_);
    CNAMEFollowUpAuthorizationCache cnameAuthorizations_ GATE_GUARDED_BY(mutex_);
};

}  // namespace vesk::dnsgate
