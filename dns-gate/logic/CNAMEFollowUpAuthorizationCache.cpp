/*
 * Keeps two maps in step: expiries per identity, root and target, which age out, and the roots
 * recorded for each target, which do not. New entries go in through merge alone, so an entry
 * refused there reaches neither map. The caller supplies the clock, and expired entries stay
 * stored until one of the non-const calls runs removeExpired.
 */
#include "dns-gate/logic/CNAMEFollowUpAuthorizationCache.hpp"

namespace vesk::dnsgate {

void CNAMEFollowUpAuthorizationCache::removeExpired(GateTime now) {
    std::erase_if(expiryByKey_, [&](const auto& item) { return item.second <= now; });
}

void CNAMEFollowUpAuthorizationCache::merge(const std::vector<CNAMEFollowUpAuthorization>& authorizations, GateTime now) {
    removeExpired(now);
    for (const auto& authorization : authorizations) {
        if (authorization.expiresAt <= now) {
            continue;
        }
        Key key{authorization.policyIdentity, authorization.rootName, authorization.targetName};
        const auto existing = expiryByKey_.find(key);
        // Skipping loses no history: a stored key had its root recorded when it was first merged,
        // and replaceAuthorizations drops both together.
        if (existing != expiryByKey_.end() && existing->second >= authorization.expiresAt) {
            continue;
        }
        expiryByKey_[std::move(key)] = authorization.expiresAt;
        // Reads from authorization, because key has just been moved from.
        historicalRootsByTarget_[authorization.targetName].insert(authorization.rootName);
    }
}

std::optional<CNAMEFollowUpAuthorization> CNAMEFollowUpAuthorizationCache::uniqueLiveAuthorization(
    std::string_view name, std::string_view policyIdentity, GateTime now) {
    removeExpired(now);
    std::optional<CNAMEFollowUpAuthorization> found;
    // Keys sort by identity, then root, then target, so the matches for one target are not
    // adjacent and the whole map is scanned.
    for (const auto& [key, expiry] : expiryByKey_) {
        if (key.policyIdentity != policyIdentity || key.targetName != name) {
            continue;
        }
        // Keys differ in their root here, so a second match means a second root: ambiguous.
        if (found) {
            return std::nullopt;
        }
        found = CNAMEFollowUpAuthorization{key.policyIdentity, key.rootName, key.targetName, expiry};
    }
    return found;
}

std::optional<std::string> CNAMEFollowUpAuthorizationCache::uniqueHistoricalRootName(std::string_view name) const {
    const auto roots = historicalRootsByTarget_.find(name);
    if (roots == historicalRootsByTarget_.end() || roots->second.size() != 1) {
        return std::nullopt;
    }
    return *roots->second.begin();
}

void CNAMEFollowUpAuthorizationCache::replaceAuthorizations(
    std::string_view rootName, const std::vector<CNAMEFollowUpAuthorization>& authorizations, GateTime now) {
    // The set's erase needs a std::string, and the copy stays valid even if rootName views a key
    // erased below.
    const std::string root(rootName);
    std::erase_if(expiryByKey_, [&](const auto& item) { return item.first.rootName == root; });
    for (auto target = historicalRootsByTarget_.begin(); target != historicalRootsByTarget_.end();) {
        target->second.erase(root);
        target = target->second.empty() ? historicalRootsByTarget_.erase(target) : std::next(target);
    }
    merge(authorizations, now);
}

}  // namespace vesk::dnsgate
