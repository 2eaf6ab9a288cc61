/*
 * Spreads a change to several PF tables over one short-lived PFTableUpdater per table, which share
 * path, anchor and run limit. There is no rollback: when a table fails, those before it keep their
 * new content and those after it are not touched.
 */
#include "dns-gate/daemon/PFTableBatchUpdater.hpp"

#include <set>

namespace vesk::dnsgate {

PFTableBatchUpdater::PFTableBatchUpdater(std::string path, std::optional<std::string> anchor,
                                         std::chrono::milliseconds runLimit)
    : path_(std::move(path)), anchor_(std::move(anchor)), runLimit_(runLimit) {}

// The run limit holds for one pfctl run and not for the batch, so a batch can take several times
// as long.
PFTableUpdater PFTableBatchUpdater::updaterFor(const std::string& table) const {
    return PFTableUpdater(path_, table, anchor_, runLimit_);
}

Result<void, PFUpdateError> PFTableBatchUpdater::replace(const AddressesByTable& addressesByTable) {
    for (const auto& [table, addresses] : addressesByTable) {
        if (auto replaced = updaterFor(table).replace(addresses); !replaced) return replaced;
    }
    return Result<void, PFUpdateError>::success();
}

Result<void, PFUpdateError> PFTableBatchUpdater::update(const ChangesByTable& changesByTable) {
    for (const auto& [table, changes] : changesByTable) {
        if (auto updated = updaterFor(table).update(changes); !updated) return updated;
    }
    return Result<void, PFUpdateError>::success();
}

Result<void, PFUpdateError> PFTableBatchUpdater::reconcile(const AddressesByTable& current,
                                                           const AddressesByTable& desired) {
    std::set<std::string> tables;
    for (const auto& entry : current) tables.insert(entry.first);
    for (const auto& entry : desired) tables.insert(entry.first);
    // A named empty list lets both branches of the conditionals below yield a reference to a list
    // that outlives the call.
    static const AddressList kNone;
    ChangesByTable changes;
    for (const std::string& table : tables) {
        auto c = current.find(table);
        auto d = desired.find(table);
        // A table named just in `current` gets its addresses as deletions, and one named just in
        // `desired` as additions. An unchanged table gets an empty entry, for which the updater
        // starts no pfctl.
        changes.emplace(table, tableChangesBetween(c == current.end() ? kNone : c->second,
                                                   d == desired.end() ? kNone : d->second));
    }
    return update(changes);
}

}  // namespace vesk::dnsgate
