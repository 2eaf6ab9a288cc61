#include "dns-gate/daemon/PFTableBatchUpdater.hpp"

#include <set>

namespace vesk::dnsgate {

PFTableBatchUpdater::PFTableBatchUpdater(std::string path, std::optional<std::string> anchor,
                                         std::chrono::milliseconds runLimit)
    : path_(std::move(path)), anchor_(std::move(anchor)), runLimit_(runLimit) {}

PFTableUpdater PFTableBatchUpdater::updaterFor(const std::string& table) const {
    return PFTableUpdater(path_, table, anchor_, runLimit_);
}

std::optional<GateFailure> PFTableBatchUpdater::replace(const AddressesByTable& addressesByTable) const {
    for (const auto& [table, addresses] : addressesByTable) {
        if (auto failure = updaterFor(table).replace(addresses)) return failure;
    }
    return std::nullopt;
}

std::optional<GateFailure> PFTableBatchUpdater::reconcile(const AddressesByTable& current,
                                                          const AddressesByTable& desired) const {
    std::set<std::string> tables;
    for (const auto& entry : current) tables.insert(entry.first);
    for (const auto& entry : desired) tables.insert(entry.first);
    static const std::vector<std::string> kNone;
    for (const std::string& table : tables) {
        auto c = current.find(table);
        auto d = desired.find(table);
        if (auto failure = updaterFor(table).reconcile(c == current.end() ? kNone : c->second,
                                                       d == desired.end() ? kNone : d->second)) {
            return failure;
        }
    }
    return std::nullopt;
}

}  // namespace vesk::dnsgate
