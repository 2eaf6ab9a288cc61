#include "dns-gate/logic/RestrictedDNSGate.hpp"

#include "dns-gate/logic/DNSAcceptedResponse.hpp"
#include "dns-gate/logic/DNSName.hpp"

#include <algorithm>
#include <set>

namespace vesk::dnsgate {
namespace {

std::map<std::string, std::vector<std::string>> sortedUniqueTables(std::map<std::string, std::vector<std::string>> mappings) {
    for (auto& [service, tables] : mappings) {
        std::sort(tables.begin(), tables.end());
        tables.erase(std::unique(tables.begin(), tables.end()), tables.end());
    }
    return mappings;
}

}  // namespace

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
                                     PFTableBatchUpdatingPtr serviceTableUpdater)
    : policy_(std::move(policy)),
      tableUpdater_(std::move(tableUpdater)),
      serviceTableMappings_(sortedUniqueTables(std::move(serviceTableMappings))),
      serviceTableUpdater_(std::move(serviceTableUpdater)) {}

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
    DNSQuestion query = std::move(parsed).value();
    auto decide = [&](DNSQueryDisposition::Action action) { return DNSQueryDisposition(query, std::move(action)); };

    GateLock lock(mutex_);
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
    if (const auto authorization = cnameAuthorizations_.uniqueLiveAuthorization(query.name, policy_.identity(), now)) {
        if (!isA) {
            return decide(DNSQueryDisposition::NoData{});
        }
        return decide(DNSQueryDisposition::Forward{
            forwardQuestion(query, authorization->rootName, authorization->expiresAt)});
    }
    if (allowsExpiredCNAMERefresh && isA) {
        if (auto root = cnameAuthorizations_.uniqueHistoricalRootName(query.name)) {
            return decide(DNSQueryDisposition::RefreshRoot{std::move(*root)});
        }
    }
    return decide(DNSQueryDisposition::Refused{});
}

Result<DNSAcceptedPublication, GateError> RestrictedDNSGate::acceptPublication(ByteView response,
                                                                              const DNSQuestion& question,
                                                                              GateTime now) {
    GateLock lock(mutex_);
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
    if (earliest) {
        publication.effectiveTTLSeconds = roundedSecondsUntil(now, *earliest);
        publication.replyTTLCapSeconds = std::min(publication.replyTTLCapSeconds, *publication.effectiveTTLSeconds);
    }
    publication.replyTTLCapSeconds = std::max<std::int64_t>(publication.replyTTLCapSeconds, 0);
    // The phone gets the response with capped TTLs; one that capping would garble is
    // malformed, and nothing of it is kept.
    if (!DNSWire::cappingTTLs(response, publication.replyTTLCapSeconds)) {
        return GateError(DNSGateError::malformedPacket);
    }

    if (question.authorizationRootName) {
        cnameAuthorizations_.merge(accepted.authorizations, now);
    } else {
        cnameAuthorizations_.replaceAuthorizations(question.name, accepted.authorizations, now);
    }

    if (accepted.entries.empty()) {
        return publication;
    }

    if (!serviceTableMappings_.empty()) {
        const auto tables = serviceTablesForRoot(question.authorizationRootName.value_or(question.name));
        if (tables.empty() || !serviceTableUpdater_) {
            return GateError(DNSGateError::noAllowedIPv4Answer);
        }
        for (const auto& table : tables) {
            serviceCaches_[table].merge(accepted.entries, now);
        }
        if (auto published = publishServiceTablesLocked(now); !published) {
            return published.error();
        }
        return publication;
    }

    if (auto published = publishMainTableLocked(cache_.merge(accepted.entries, now)); !published) {
        return published.error();
    }
    return publication;
}

Result<void, GateError> RestrictedDNSGate::expire(GateTime now) {
    GateLock lock(mutex_);
    cnameAuthorizations_.removeExpired(now);
    if (auto published = publishMainTableLocked(cache_.activeAddresses(now)); !published) {
        return published;
    }
    if (!serviceCaches_.empty() && serviceTableUpdater_) {
        return publishServiceTablesLocked(now);
    }
    return Result<void, GateError>::success();
}

Result<void, GateError> RestrictedDNSGate::publishMainTableLocked(const AddressList& addresses) {
    if (!mainTableUnknown_ && addresses == lastPublished_) {
        return Result<void, GateError>::success();
    }
    auto published = mainTableUnknown_ ? tableUpdater_->replace(addresses)
                                       : tableUpdater_->reconcile(lastPublished_, addresses);
    if (!published) {
        mainTableUnknown_ = true;
        return GateError(published.error());
    }
    lastPublished_ = addresses;
    mainTableUnknown_ = false;
    return Result<void, GateError>::success();
}

AddressesByTable RestrictedDNSGate::desiredServiceStateLocked(GateTime now) const {
    AddressesByTable desired;
    for (const auto& [table, cache] : serviceCaches_) {
        desired.emplace(table, cache.liveAddresses(now));
    }
    return desired;
}

Result<void, GateError> RestrictedDNSGate::publishServiceTablesLocked(GateTime now) {
    const AddressesByTable desired = desiredServiceStateLocked(now);
    if (!unknownServiceTables_.empty()) {
        AddressesByTable replacement;
        for (const auto& table : unknownServiceTables_) {
            const auto wanted = desired.find(table);
            replacement.emplace(table, wanted == desired.end() ? AddressList{} : wanted->second);
        }
        if (auto replaced = serviceTableUpdater_->replace(replacement); !replaced) {
            return GateError(replaced.error());
        }
        for (auto& [table, addresses] : replacement) {
            lastServicePublished_[table] = std::move(addresses);
        }
        unknownServiceTables_.clear();
    }
    if (desired == lastServicePublished_) {
        return Result<void, GateError>::success();
    }
    if (auto reconciled = serviceTableUpdater_->reconcile(lastServicePublished_, desired); !reconciled) {
        // The tables whose lists differ may each be anywhere between the two.
        for (const auto& [table, addresses] : desired) {
            const auto last = lastServicePublished_.find(table);
            if (last == lastServicePublished_.end() || last->second != addresses) {
                unknownServiceTables_.insert(table);
            }
        }
        for (const auto& [table, addresses] : lastServicePublished_) {
            if (!desired.contains(table)) {
                unknownServiceTables_.insert(table);
            }
        }
        return GateError(reconciled.error());
    }
    lastServicePublished_ = desired;
    return Result<void, GateError>::success();
}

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
