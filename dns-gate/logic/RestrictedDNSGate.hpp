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

#include <condition_variable>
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
    // Answered from what the tables already held, with nothing kept or
    // published for it: a publication beyond its client's share of decisions
    // whose every address was published and live. Its reply cap is no longer
    // than what those addresses have left.
    bool repeated = false;
    // Not made: it would have waited for a table update, which its caller
    // could not (nothing of it is kept, published or recorded).
    bool deferred = false;

    bool operator==(const DNSAcceptedPublication&) const = default;
};

// Whoever records the gate's decisions: asked once an answer is accepted and
// before anything of it is kept or published, with the gate's lock held, so
// that nothing is admitted that cannot be recorded. It makes no system call
// (its line is taken to be sent, and sent once the lock is let go).
class PublicationGuard {
public:
    enum class Verdict {
        admitted,     // recorded: the publication goes ahead
        declined,     // cannot be recorded: nothing of it is kept
        beyondShare,  // its client had its decisions: answered only when it admits nothing new
    };
    virtual ~PublicationGuard() = default;
    virtual Verdict admit(const DNSAcceptedPublication& publication) = 0;
    // What became of a publication beyond its client's share: answered from
    // what the tables held (`repeated`), or withheld.
    virtual void settled(bool repeated) = 0;
};

// The gate's memory and decision maker: dispositions of queries, acceptance of
// answers, the caches and their publication to PF. Safe to call from any number
// of threads at once: the state is kept under one lock, which is not held while
// pfctl runs. Publication is combined: at most one update of the tables runs at
// a time, made by one of the callers that need it, and it carries every change
// made until it started, so callers that arrive while one runs wait for the next
// and share it. Each caller returns only once the tables hold what its own call
// asked for (or the update that was to bring it failed).
class RestrictedDNSGate {
public:
    // The most live addresses a table may hold. An address stays at most the
    // TTL cap (300 s by default), so a table holds what the phone was
    // answered in its last five minutes: a phone in heavy use asks a few
    // hundred names in that time, each answered with a few addresses, rarely
    // more than a dozen, some two thousand in all. Twice that holds every
    // real session, and a listing of a full table takes 0.1 to 0.3 s.
    static constexpr std::size_t defaultTableBound = 4096;

    // `serviceTableUpdater` may be null (no service tables configured). An
    // answer that would take a table past `tableBound` live addresses fails
    // (tableFull) and keeps nothing.
    RestrictedDNSGate(DNSPolicy policy, PFTableUpdatingPtr tableUpdater,
                      std::map<std::string, std::vector<std::string>> serviceTableMappings,
                      PFTableBatchUpdatingPtr serviceTableUpdater, std::size_t tableBound = defaultTableBound);

    // Forward, refresh the CNAME root first, refuse or answer without data; fails only when
    // the payload is not a query (malformedPacket, unsupportedQuery).
    Result<DNSQueryDisposition, DNSGateError> queryDisposition(ByteView payload, GateTime now,
                                                               bool allowsExpiredCNAMERefresh) GATE_EXCLUDES(mutex_);
    // The same for a query already parsed (DNSWire::parseQuery).
    DNSQueryDisposition queryDisposition(const DNSQuestion& query, GateTime now, bool allowsExpiredCNAMERefresh)
        GATE_EXCLUDES(mutex_);

    // Accepts the upstream answer to a forwarded question, keeps its addresses and
    // authorisations and publishes the live addresses. Fails with the acceptance errors
    // (malformedPacket also for an answer that TTL capping would garble),
    // noAllowedIPv4Answer for a service-table miss, tableFull for an answer
    // beyond a table's bound, or the PF updater's error. After a
    // failed PF update the table is written whole until an update succeeds.
    // A publication that `guard` (when given) declines changes nothing and
    // fails with decisionNotRecorded; so does one beyond its client's share,
    // unless it brings no authorisation and every address of it is published
    // and live in each table it would go to: that one is answered as it
    // stands (`repeated`), renewing nothing.
    Result<DNSAcceptedPublication, GateError> acceptPublication(ByteView response, const DNSQuestion& question,
                                                               GateTime now, PublicationGuard* guard = nullptr)
        GATE_EXCLUDES(mutex_);
    // The same on the response the phone is to get, whose TTLs it caps in
    // place to the publication's reply cap (DNSWire::capTTLsInPlace) before
    // anything of it is admitted, so the reply needs no copy. A publication
    // answered as `repeated` may have a lower cap still to apply. With
    // `mayWait` false, one that would wait for a table update (an address
    // not published and live yet, an update under way, service tables) comes
    // back `deferred` with nothing changed, not even the response.
    Result<DNSAcceptedPublication, GateError> acceptPublication(Bytes& response, const DNSQuestion& question,
                                                               GateTime now, PublicationGuard* guard = nullptr,
                                                               bool mayWait = true) GATE_EXCLUDES(mutex_);

    // Accepts the upstream answer to the gate's own query for a chain's root
    // (`rootQuestion`, forwarded for a refresh) for the chain alone: its
    // authorisations are kept as a root's answer keeps them, and none of its
    // addresses is kept or published, since no client was answered with
    // them. Fails with the acceptance errors.
    Result<void, GateError> renewChain(ByteView response, const DNSQuestion& rootQuestion, GateTime now)
        GATE_EXCLUDES(mutex_);

    // Drops expired authorisations and withdraws expired addresses from PF; fails with the PF updater's error.
    Result<void, GateError> expire(GateTime now) GATE_EXCLUDES(mutex_);

    // Writes every table the gate publishes into whole with what it holds now
    // (empty at start), whatever the tables held before; fails with the PF
    // updater's error.
    Result<void, GateError> replaceAllTables() GATE_EXCLUDES(mutex_);

    // The earliest time at which an address or authorisation expires; absent when none is kept.
    std::optional<GateTime> nextExpiry() const GATE_EXCLUDES(mutex_);

    const DNSPolicy& policy() const { return policy_; }

private:
    // One update of the tables, taken from the caches under the lock and run without it.
    struct TableWork {
        bool whole = false;
        AddressList addresses;  // when whole
        TableChanges changes;   // otherwise
    };
    struct TableRun {
        std::optional<TableWork> main;
        std::map<std::string, TableWork> services;
    };

    DNSQuestion forwardQuestion(const DNSQuestion& query, std::string rootName,
                                std::optional<GateTime> expiresAt) const;
    std::vector<std::string> serviceTablesForRoot(const std::string& rootName) const;
    // Whether merging `entries` would take a table they go to past the bound.
    bool beyondTableBoundLocked(const std::vector<DNSCacheEntry>& entries, const std::vector<std::string>& tables,
                                GateTime now) GATE_REQUIRES(mutex_);
    // The CNAME follow-ups an answer to `question` authorises: merged for a follow-up, in place of the root's own for a root.
    void keepAuthorizationsLocked(const DNSQuestion& question, const std::vector<CNAMEFollowUpAuthorization>& authorizations,
                                  GateTime now) GATE_REQUIRES(mutex_);

    // The earliest expiry of `addresses` where every one of them is live in
    // each table `tables` names (the main table when there are no service
    // tables); absent when one is not.
    std::optional<GateTime> heldUntilLocked(const std::vector<DNSCacheEntry>& entries,
                                            const std::vector<std::string>& tables, GateTime now) const
        GATE_REQUIRES(mutex_);
    bool tablesNeedUpdateLocked() const GATE_REQUIRES(mutex_);
    // Whether publishing `entries` at `now` could wait for a table update.
    bool publicationMayWaitLocked(const std::vector<DNSCacheEntry>& entries, GateTime now) const GATE_REQUIRES(mutex_);
    // Returns once the tables hold everything the caches held at the call: runs
    // the update itself when none is running, else waits for the one that covers
    // the call. The result is that of the latest update when it returns.
    // `reliedOn`: the addresses a caller with no changes of its own relies
    // on; it waits for an update under way only when that update adds one of them.
    Result<void, GateError> publishLocked(const std::vector<DNSCacheEntry>* reliedOn = nullptr) GATE_REQUIRES(mutex_);
    void runUpdateLocked() GATE_REQUIRES(mutex_);
    // Whether the update under way adds one of `entries`' addresses.
    bool addedByRunningUpdateLocked(const std::vector<DNSCacheEntry>& entries) const GATE_REQUIRES(mutex_);
    TableRun takeTableRunLocked() GATE_REQUIRES(mutex_);
    // Runs the pfctl work of one update; the tables it did not finish are returned in `unfinished`.
    Result<void, GateError> executeTableRun(const TableRun& run, bool& mainUnfinished,
                                            std::vector<std::string>& unfinishedServices) const;

    const DNSPolicy policy_;
    const PFTableUpdatingPtr tableUpdater_;
    const std::map<std::string, std::vector<std::string>> serviceTableMappings_;  // lists de-duplicated, sorted
    const PFTableBatchUpdatingPtr serviceTableUpdater_;
    const std::size_t tableBound_;

    mutable GateMutex mutex_;
    std::condition_variable_any updateFinished_;
    DNSCache cache_ GATE_GUARDED_BY(mutex_);
    // After a failed update a table may hold anything between what was there and
    // what was asked for (an addition done and its deletion failed, or a pfctl
    // run that applied the change and then was killed or lost): its contents are
    // unknown, and it is written whole ("replace") until one update succeeds.
    bool mainTableUnknown_ GATE_GUARDED_BY(mutex_) = false;
    std::map<std::string, DNSCache> serviceCaches_ GATE_GUARDED_BY(mutex_);
    std::set<std::string> unknownServiceTables_ GATE_GUARDED_BY(mutex_);
    CNAMEFollowUpAuthorizationCache cnameAuthorizations_ GATE_GUARDED_BY(mutex_);

    // Updates are numbered by the changes they carry: a caller that needs the
    // tables updated asks for the next number, an update covers every number
    // asked for before it started.
    std::uint64_t requested_ GATE_GUARDED_BY(mutex_) = 0;
    std::uint64_t runningCovers_ GATE_GUARDED_BY(mutex_) = 0;
    std::uint64_t finishedCovers_ GATE_GUARDED_BY(mutex_) = 0;
    // What the update under way adds, to any table.
    std::set<std::string, std::less<>> runningAdditions_ GATE_GUARDED_BY(mutex_);
    bool updateRunning_ GATE_GUARDED_BY(mutex_) = false;
    std::optional<GateError> lastUpdateError_ GATE_GUARDED_BY(mutex_);
};

}  // namespace vesk::dnsgate
