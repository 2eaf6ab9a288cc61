#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dns-gate/daemon/PFTableUpdater.hpp"

namespace vesk::dnsgate {

// Writes a set of port-specific PF tables, table by table in name order.
class PFTableBatchUpdater final : public PFTableBatchUpdating {
public:
    PFTableBatchUpdater(std::string path, std::optional<std::string> anchor,
                        std::chrono::milliseconds runLimit = PFTableUpdater::kDefaultRunLimit);

    // "replace" per table; stops at the first failure.
    Result<void, PFUpdateError> replace(const AddressesByTable& addressesByTable) override;
    // Updates table by table in name order; stops at the first failure.
    Result<void, PFUpdateError> update(const ChangesByTable& changesByTable) override;
    // Reconciles every table named in either map (absent means empty), as update does.
    Result<void, PFUpdateError> reconcile(const AddressesByTable& current, const AddressesByTable& desired);

private:
    PFTableUpdater updaterFor(const std::string& table) const;

    std::string path_;
    std::optional<std::string> anchor_;
    std::chrono::milliseconds runLimit_;
};

}  // namespace vesk::dnsgate
