/*
 * Decides what happens to each DNS query, accepts upstream answers and mirrors the addresses they
 * bring into PF tables. A query is judged by the policy first, then by CNAME authorisations kept
 * from earlier answers. An accepted answer goes through the deferral, service table, bound and
 * guard checks before its addresses are merged into the caches. Cache changes reach the tables
 * through publishLocked: one caller runs the update with the mutex released, while others wait for
 * an update whose number covers theirs. Functions ending in Locked expect the mutex to be held on
 * entry and hold it again on return.
 */
#include "dns-gate/logic/RestrictedDNSGate.hpp"

#include "dns-gate/logic/DNSAcceptedResponse.hpp"
#include "dns-gate/logic/DNSName.hpp"

#include <algorithm>
#include <set>

namespace vesk::dnsgate {
namespace {

// Sorting comes first because std::unique drops only neighbouring duplicates: b, a, b becomes a,
// b. Without it a table listed twice for a service would be merged into and checked twice.
std::map<std::string, std::vector<std::string>> sortedUniqueTables(std::map<std::string, std::vector<std::string>> mappings) {
    for (auto& [service, tables] : mappings) {
        std::sort(tables.begin(), tables.end());
        tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
    }
    return mappings;
}

}  // namespace

// The pointer refers into this object, so it must not outlive the disposition.
const DNSQuestion* DNSQueryDisposition::forwardedQuestion() const {
    const auto* forward = std::get_if<Forward>(&action_);
    return forward ? &forward->question : nullptr;
}

const std::string* DNSQueryDisposition::refreshRootName() const {
    const auto* refresh = std::get_if<RefreshRoot>(&action_);
    return refresh ? &refresh->rootName : nullptr;
}

RestrictedDNSGate::RestrictedDNSGate(DNSPolicy policy, PFTableUpdatingPtr tableUpdater,
                                     std::map<std::string, std::vector<std::string>> serviceTableMappings,
                                     PFTableBatchUpdatingPtr serviceTableUpdater, std::size_t tableBound)
    : policy_(std::move(policy)),
      tableUpdater_(std::move(tableUpdater)),
      serviceTableMappings_(sortedUniqueTables(std::move(serviceTableMappings))),
      serviceTableUpdater_(std::move(serviceTableUpdater)),
      tableBound_(tableBound) {}

// The root name and expiry travel with the question, so that acceptPublication can later choose
// the service tables from the root rather than from the name asked.
DNSQuestion RestrictedDNSGate::forwardQuestion(const DNSQuestion& query, std::string rootName,
                                               std::optional<GateTime> expiresAt) const {
    DNSQuestion forwarded;
    forwarded.id = query.id;
    forwarded.flags = query.flags;
    forwarded.name = query.name;
    forwarded.type = DNSRecordType::a;
    forwarded.qclass = dnsClassIN;
    forwarded.authorizationRootName = std::move(rootName);
    forwarded.authorizationExpiresAt = expiresAt;
    forwarded.endOffset = query.endOffset;
    return forwarded;
}

Result<DNSQueryDisposition, DNSGateError> RestrictedDNSGate::queryDisposition(ByteView payload, GateTime now,
                                                                              bool allowsExpiredCNAMERefresh) {
    auto parsed = DNSWire::parseQuery(payload);
    if (!parsed) {
        return parsed.error();
    }
    return queryDisposition(parsed.value(), now, allowsExpiredCNAMERefresh);
}

// Cases are tried in a fixed order: class, policy, live authorisation, expired authorisation,
// refusal. A query for a permitted name with a type other than A gets no data rather than a
// refusal, and is never forwarded.
DNSQueryDisposition RestrictedDNSGate::queryDisposition(const DNSQuestion& query, GateTime now,
                                                        bool allowsExpiredCNAMERefresh) {
    auto decide = [&](DNSQueryDisposition::Action action) { return DNSQueryDisposition(query, std::move(action)); };

    // The policy is fixed: only the authorisations that answers keep need the lock.
    if (query.qclass != dnsClassIN) {
        return decide(DNSQueryDisposition::Refused{});
    }
    const bool isA = query.type == DNSRecordType::a;
    if (policy_.allows(query.name)) {
        if (!isA) {
            return decide(DNSQueryDisposition::NoData{});
        }
        return decide(DNSQueryDisposition::Forward{forwardQuestion(query, query.name, std::nullopt)});
    }
    GateLock lock(mutex_);
    if (const auto authorization = cnameAuthorizations_.uniqueLiveAuthorization(query.name, policy_.identity(), now)) {
        if (!isA) {
            return decide(DNSQueryDisposition::NoData{});
        }
        // The forwarded question takes the authorisation's own root and expiry, where a name the
        // policy allows is its own root and has no expiry.
        return decide(DNSQueryDisposition::Forward{
            forwardQuestion(query, authorization->rootName, authorization->expiresAt)});
    }
    // Reached only when no live authorisation matched. A query of another type does not trigger a
    // refresh; it falls through to the refusal.
    if (allowsExpiredCNAMERefresh && isA) {
        if (auto root = cnameAuthorizations_.uniqueHistoricalRootName(query.name)) {
            return decide(DNSQueryDisposition::RefreshRoot{std::move(*root)});
        }
    }
    return decide(DNSQueryDisposition::Refused{});
}

Result<DNSAcceptedPublication, GateError> RestrictedDNSGate::acceptPublication(ByteView response,
                                                                              const DNSQuestion& question,
                                                                              GateTime now, PublicationGuard* guard) {
    // The other overload caps TTLs in place, so it works on a copy here. The capped copy is
    // dropped: the caller still has to apply replyTTLCapSeconds to its own response. Since mayWait
    // keeps its default, this overload never returns a deferred publication.
    Bytes reply(response.begin(), response.end());
    return acceptPublication(reply, question, now, guard);
}

// The order of the steps is part of the contract. Deferral comes before the response is touched,
// so the caller can try again with the same bytes. Capping, the service table lookup and the bound
// come before the guard, so that an answer failing them is never recorded as a decision. A failure
// after the capping leaves the lowered TTLs in the response.
Result<DNSAcceptedPublication, GateError> RestrictedDNSGate::acceptPublication(Bytes& response,
                                                                              const DNSQuestion& question,
                                                                              GateTime now, PublicationGuard* guard,
                                                                              bool mayWait) {
    // The answer is judged against the policy alone: the lock is for what the gate keeps.
    auto acceptedResult = DNSWire::acceptedResponse(response, question, policy_, now);
    if (!acceptedResult) {
        return GateError(acceptedResult.error());
    }
    const DNSAcceptedResponse accepted = std::move(acceptedResult).value();

    DNSAcceptedPublication publication;
    std::optional<GateTime> earliest;
    auto consider = [&](GateTime expiry) {
        if (!earliest || expiry < *earliest) {
            earliest = expiry;
        }
    };
    for (const auto& entry : accepted.entries) {
        consider(entry.expiresAt);
        publication.addresses.push_back(entry.address);
    }
    for (const auto& authorization : accepted.authorizations) {
        consider(authorization.expiresAt);
    }
    std::sort(publication.addresses.begin(), publication.addresses.end());
    publication.replyTTLCapSeconds = policy_.maxTTLSeconds();
    // With a policy maximum of 300 and expiries 120 and 45 seconds away, both the effective TTL
    // and the cap become 45. An answer with neither addresses nor authorisations has no effective
    // TTL and keeps the policy maximum.
    if (earliest) {
        publication.effectiveTTLSeconds = roundedSecondsUntil(now, *earliest);
        publication.replyTTLCapSeconds = std::min(publication.replyTTLCapSeconds, *publication.effectiveTTLSeconds);
    }
    // The rounded seconds are never below zero, so this matters only for a negative policy
    // maximum.
    publication.replyTTLCapSeconds = std::max<std::int64_t>(publication.replyTTLCapSeconds, 0);
    GateLock lock(mutex_);
    // Needs the lock, because it reads the caches and the update state, and the result must still
    // hold when the publication goes on below.
    if (!mayWait && publicationMayWaitLocked(accepted.entries, now)) {
        publication.deferred = true;
        return publication;
    }
    // The phone gets the response with capped TTLs; one that capping would garble is
    // malformed, and nothing of it is kept.
    if (!DNSWire::capTTLsInPlace(response, publication.replyTTLCapSeconds)) {
        return GateError(DNSGateError::malformedPacket);
    }
    // Addresses that no service table takes publish nothing: the answer is no
    // decision, and only its authorisations are kept.
    std::vector<std::string> tables;
    // An answer with authorisations but no addresses skips this block, since it has nothing to put
    // into a table and is not a miss.
    if (!accepted.entries.empty() && !serviceTableMappings_.empty()) {
        tables = serviceTablesForRoot(question.authorizationRootName.value_or(question.name));
        if (tables.empty() || !serviceTableUpdater_) {
            keepAuthorizationsLocked(question, accepted.authorizations, now);
            return GateError(DNSGateError::noAllowedIPv4Answer);
        }
    }
    // Fails closed before it is recorded as a decision: the phone is answered
    // nothing it could reach, and nothing of the answer is kept.
    if (beyondTableBoundLocked(accepted.entries, tables, now)) {
        return GateError(DNSGateError::tableFull);
    }
    // Asked with the lock held and before any merge, so a refusal has nothing to undo.
    if (guard != nullptr) {
        switch (guard->admit(publication)) {
            case PublicationGuard::Verdict::admitted:
                break;
            case PublicationGuard::Verdict::declined:
                return GateError(DNSGateError::decisionNotRecorded);
            case PublicationGuard::Verdict::beyondShare: {
                // Beyond the client's share only what admits nothing is
                // answered: addresses the tables hold and keep for a while yet,
                // with no authorisation to keep. Nothing is merged, so no
                // expiry grows without a line.
                const auto heldUntil = accepted.authorizations.empty() && !accepted.entries.empty()
                                           ? heldUntilLocked(accepted.entries, tables, now)
                                           : std::nullopt;
                if (!heldUntil) {
                    guard->settled(false);
                    return GateError(DNSGateError::decisionNotRecorded);
                }
                publication.repeated = true;
                // The upper limit is the cap already worked out, so this can only shorten it: with
                // a cap of 300 and 40 seconds left on the shortest-lived address, the reply cap
                // becomes 40.
                publication.replyTTLCapSeconds = std::clamp<std::int64_t>(roundedSecondsUntil(now, *heldUntil), 0,
                                                                          publication.replyTTLCapSeconds);
                // An update under way may be the one bringing them to the tables.
                if (auto published = publishLocked(&accepted.entries); !published) {
                    return published.error();
                }
                guard->settled(true);
                return publication;
            }
        }
    }
    // Kept before the check for empty entries, so an answer that brings only CNAME authorisations
    // still permits its follow-up queries, without a table update.
    keepAuthorizationsLocked(question, accepted.authorizations, now);

    if (accepted.entries.empty()) {
        return publication;
    }

    if (!serviceTableMappings_.empty()) {
        for (const auto& table : tables) {
            serviceCaches_[table].merge(accepted.entries, now);
        }
    } else {
        cache_.merge(accepted.entries, now);
    }
    // The entries are passed even if merging changed nothing, so that the call waits for a running
    // update that is still adding one of them. On failure the merged entries stay cached; the
    // table is marked unknown, and the next update writes it whole with them included.
    if (auto published = publishLocked(&accepted.entries); !published) {
        return published.error();
    }
    return publication;
}

Result<void, GateError> RestrictedDNSGate::renewChain(ByteView response, const DNSQuestion& rootQuestion, GateTime now) {
    GateLock lock(mutex_);
    auto accepted = DNSWire::acceptedResponse(response, rootQuestion, policy_, now);
    if (!accepted) {
        return GateError(accepted.error());
    }
    // Only authorisations change here, so there is no publishLocked call and no wait for an
    // update.
    keepAuthorizationsLocked(rootQuestion, accepted.value().authorizations, now);
    return Result<void, GateError>::success();
}

void RestrictedDNSGate::keepAuthorizationsLocked(const DNSQuestion& question,
                                                 const std::vector<CNAMEFollowUpAuthorization>& authorizations, GateTime now) {
    if (question.authorizationRootName) {
        cnameAuthorizations_.merge(authorizations, now);
    } else {
        cnameAuthorizations_.replaceAuthorizations(question.name, authorizations, now);
    }
}

// Also serves as a retry: a table left unknown by a failed update counts as needing one, so a pass
// that finds nothing expired still rewrites it.
Result<void, GateError> RestrictedDNSGate::expire(GateTime now) {
    GateLock lock(mutex_);
    cnameAuthorizations_.removeExpired(now);
    cache_.removeExpired(now);
    for (auto& [table, cache] : serviceCaches_) {
        cache.removeExpired(now);
    }
    // A pass that changed nothing relies on no update, not even one running now.
    if (!tablesNeedUpdateLocked()) {
        return Result<void, GateError>::success();
    }
    return publishLocked();
}

// Writes nothing itself: it marks the tables unknown, and takeTableRunLocked turns each mark into
// a whole write. With service mappings the main table is not marked. A service table without a
// cache yet is written empty.
Result<void, GateError> RestrictedDNSGate::replaceAllTables() {
    GateLock lock(mutex_);
    if (serviceTableMappings_.empty()) {
        mainTableUnknown_ = true;
    } else if (serviceTableUpdater_) {
        for (const auto& [service, tables] : serviceTableMappings_) {
            unknownServiceTables_.insert(tables.begin(), tables.end());
        }
    }
    return publishLocked();
}

std::optional<GateTime> RestrictedDNSGate::nextExpiry() const {
    GateLock lock(mutex_);
    std::optional<GateTime> earliest = cache_.nextDue();
    for (const auto& [table, cache] : serviceCaches_) {
        const auto due = cache.nextDue();
        if (due && (!earliest || *due < *earliest)) {
            earliest = due;
        }
    }
    return earliest;
}

std::optional<GateTime> RestrictedDNSGate::heldUntilLocked(const std::vector<DNSCacheEntry>& entries,
                                                           const std::vector<std::string>& tables, GateTime now) const {
    std::optional<GateTime> earliest;
    const auto hold = [&](const DNSCache& cache, const std::string& address) {
        const auto expiry = cache.expiryOf(address);
        // An expiry equal to now already counts as expired. One address missing or expired in one
        // table makes the whole result absent; otherwise addresses with 90 and 40 seconds left
        // give the time 40 seconds from now.
        if (!expiry || *expiry <= now) return false;
        if (!earliest || *expiry < *earliest) earliest = *expiry;
        return true;
    };
    for (const auto& entry : entries) {
        if (serviceTableMappings_.empty()) {
            if (!hold(cache_, entry.address)) return std::nullopt;
            continue;
        }
        for (const auto& table : tables) {
            const auto cache = serviceCaches_.find(table);
            if (cache == serviceCaches_.end() || !hold(cache->second, entry.address)) return std::nullopt;
        }
    }
    return earliest;
}

bool RestrictedDNSGate::publicationMayWaitLocked(const std::vector<DNSCacheEntry>& entries, GateTime now) const {
    // Errs towards waiting: with service tables configured the answer is always yes, without
    // looking at the entries.
    if (updateRunning_ || tablesNeedUpdateLocked() || !serviceTableMappings_.empty()) {
        return true;
    }
    // Merging drops what has expired, which the table must lose too.
    if (const auto due = cache_.nextDue(); due && *due <= now) {
        return true;
    }
    // Pending changes, a running update and an unknown table are ruled out above, so an unexpired
    // cached address can be taken as present in the table.
    for (const auto& entry : entries) {
        const auto expiry = cache_.expiryOf(entry.address);
        if (!expiry || *expiry <= now) {
            return true;
        }
    }
    return false;
}

bool RestrictedDNSGate::tablesNeedUpdateLocked() const {
    if (mainTableUnknown_ || cache_.hasChanges() || !unknownServiceTables_.empty()) {
        return true;
    }
    // Without an updater, takeTableRunLocked never collects service cache changes. Counting them
    // here would make each publication ask for an update that cannot clear them.
    if (!serviceTableUpdater_) {
        return false;
    }
    return std::any_of(serviceCaches_.begin(), serviceCaches_.end(),
                       [](const auto& item) { return item.second.hasChanges(); });
}

// Suppose an update covering 7 is running. Caller A with new changes takes number 8, then caller B
// takes 9. When 7 finishes, whichever wakes first runs one update covering 9, and both return
// after it.
Result<void, GateError> RestrictedDNSGate::publishLocked(const std::vector<DNSCacheEntry>* reliedOn) {
    // What this call needs: its own changes (or a table left unknown) call for
    // a new update; without them, an update already running may still carry
    // changes this caller relies on (the addresses it just found cached), and
    // is waited for unless it adds none of them: a decision whose addresses
    // the tables hold already is not held up by another name's update.
    std::uint64_t needed = 0;
    if (tablesNeedUpdateLocked()) {
        needed = ++requested_;
    } else if (updateRunning_ && reliedOn != nullptr && !addedByRunningUpdateLocked(*reliedOn)) {
        // Already reached, so the loop below is skipped and the caller returns without waiting.
        needed = finishedCovers_;
    } else {
        needed = updateRunning_ ? runningCovers_ : finishedCovers_;
    }
    // The condition is checked again after each wake-up, because another waiter may have started
    // the next update in the meantime. The wait releases the mutex, so cache contents read before
    // this call may have changed after it.
    while (finishedCovers_ < needed) {
        if (!updateRunning_) {
            runUpdateLocked();
            continue;
        }
        updateFinished_.wait(mutex_);
    }
    // This is the result of the latest finished update, so a caller that did not wait can also
    // receive an earlier failure.
    if (lastUpdateError_) {
        return *lastUpdateError_;
    }
    return Result<void, GateError>::success();
}

bool RestrictedDNSGate::addedByRunningUpdateLocked(const std::vector<DNSCacheEntry>& entries) const {
    for (const auto& entry : entries) {
        if (runningAdditions_.contains(entry.address)) {
            return true;
        }
    }
    return false;
}

// The caches hand over their pending changes here, so a failed run cannot simply be repeated from
// them. That is why tables a run leaves unfinished must be marked unknown and written whole next
// time.
RestrictedDNSGate::TableRun RestrictedDNSGate::takeTableRunLocked() {
    TableRun run;
    if (mainTableUnknown_) {
        run.main = TableWork{.whole = true, .addresses = cache_.takeWhole(), .changes = {}};
    } else if (cache_.hasChanges()) {
        run.main = TableWork{.whole = false, .addresses = {}, .changes = {}};
        auto changes = cache_.takeChanges();
        run.main->changes = TableChanges{std::move(changes.additions), std::move(changes.deletions)};
    }
    if (!serviceTableUpdater_) {
        return run;
    }
    for (const auto& table : unknownServiceTables_) {
        const auto cache = serviceCaches_.find(table);
        // An unknown table that has no cache holds no live address, so it is replaced with an
        // empty list.
        run.services[table] =
            TableWork{.whole = true, .addresses = cache == serviceCaches_.end() ? AddressList{} : cache->second.takeWhole(),
                      .changes = {}};
    }
    for (auto& [table, cache] : serviceCaches_) {
        // A table already taken for a whole write must not get a change set too, which would
        // overwrite its entry in the run.
        if (!run.services.contains(table) && cache.hasChanges()) {
            auto changes = cache.takeChanges();
            run.services[table] = TableWork{
                .whole = false, .addresses = {}, .changes = TableChanges{std::move(changes.additions), std::move(changes.deletions)}};
        }
    }
    return run;
}

// Call only when no update is running. The mutex is released in the middle, so the caches and
// marks can change before this returns.
void RestrictedDNSGate::runUpdateLocked() {
    TableRun run = takeTableRunLocked();
    runningAdditions_.clear();
    std::vector<const TableWork*> works;
    if (run.main) works.push_back(&*run.main);
    for (const auto& [table, work] : run.services) works.push_back(&work);
    // A whole write counts all its addresses as additions, because until it finishes the table's
    // contents are not known to include them.
    for (const TableWork* work : works) {
        runningAdditions_.insert(work->addresses.begin(), work->addresses.end());
        runningAdditions_.insert(work->changes.additions.begin(), work->changes.additions.end());
    }
    // Cleared before the mutex is released, so that a mark set by replaceAllTables during the run
    // stands out as new work.
    mainTableUnknown_ = false;
    unknownServiceTables_.clear();
    updateRunning_ = true;
    // Set under the same lock hold that took the changes. A number handed out later belongs to
    // changes this run does not carry and needs another update.
    runningCovers_ = requested_;

    bool mainUnfinished = false;
    std::vector<std::string> unfinishedServices;
    mutex_.unlock();
    auto outcome = executeTableRun(run, mainUnfinished, unfinishedServices);
    mutex_.lock();

    // Combined with the current marks instead of assigned, since assigning would lose those made
    // while the mutex was released.
    mainTableUnknown_ = mainTableUnknown_ || mainUnfinished;
    unknownServiceTables_.insert(unfinishedServices.begin(), unfinishedServices.end());
    lastUpdateError_.reset();
    if (!outcome) {
        lastUpdateError_ = outcome.error();
    }
    updateRunning_ = false;
    runningAdditions_.clear();
    // Advances after a failure too: waiters then leave their loop and report the error instead of
    // retrying without end.
    finishedCovers_ = runningCovers_;
    updateFinished_.notify_all();
}

// Runs without the mutex, so it uses only the run it is given and const members. The order is main
// table, whole service tables, then service changes, stopping at the first failure.
Result<void, GateError> RestrictedDNSGate::executeTableRun(const TableRun& run, bool& mainUnfinished,
                                                          std::vector<std::string>& unfinishedServices) const {
    const auto everyService = [&] {
        for (const auto& [table, work] : run.services) {
            unfinishedServices.push_back(table);
        }
    };
    if (run.main) {
        auto done = run.main->whole ? tableUpdater_->replace(run.main->addresses) : tableUpdater_->update(run.main->changes);
        if (!done) {
            mainUnfinished = true;
            // The service tables were not attempted, but their changes have already left the
            // caches, so they too have to be written whole next time.
            everyService();
            return GateError(done.error());
        }
    }
    // Also protects the calls below from a null service updater, because a run has service work
    // only when there is one.
    if (run.services.empty()) {
        return Result<void, GateError>::success();
    }
    AddressesByTable replacements;
    ChangesByTable changes;
    for (const auto& [table, work] : run.services) {
        if (work.whole) {
            replacements.emplace(table, work.addresses);
        } else {
            changes.emplace(table, work.changes);
        }
    }
    if (!replacements.empty()) {
        if (auto replaced = serviceTableUpdater_->replace(replacements); !replaced) {
            everyService();
            return GateError(replaced.error());
        }
    }
    if (!changes.empty()) {
        if (auto updated = serviceTableUpdater_->update(changes); !updated) {
            // The tables of the batch may each be anywhere between the two.
            for (const auto& [table, change] : changes) {
                unfinishedServices.push_back(table);
            }
            return GateError(updated.error());
        }
    }
    return Result<void, GateError>::success();
}

// A table may be filled exactly to the bound: with 4096, a merge that ends at 4096 passes and one
// that ends at 4097 fails. One service table past it rejects the whole answer. Looking up a
// service cache creates an empty one if needed.
bool RestrictedDNSGate::beyondTableBoundLocked(const std::vector<DNSCacheEntry>& entries,
                                               const std::vector<std::string>& tables, GateTime now) {
    if (entries.empty()) {
        return false;
    }
    if (serviceTableMappings_.empty()) {
        return cache_.sizeAfterMerging(entries, now) > tableBound_;
    }
    for (const auto& table : tables) {
        if (serviceCaches_[table].sizeAfterMerging(entries, now) > tableBound_) {
            return true;
        }
    }
    return false;
}

// Collects from every service the root is at or below, not just the closest. If example.com maps
// to t1 and t2, and video.example.com to t2 and t3, the root video.example.com yields t1, t2, t3,
// with t2 once. An empty result is what acceptPublication treats as a miss.
std::vector<std::string> RestrictedDNSGate::serviceTablesForRoot(const std::string& rootName) const {
    std::set<std::string> tables;
    for (const auto& [service, serviceTables] : serviceTableMappings_) {
        if (isNameAtOrBelow(rootName, service)) {
            tables.insert(serviceTables.begin(), serviceTables.end());
        }
    }
    return {tables.begin(), tables.end()};
}

}  // namespace vesk::dnsgate
