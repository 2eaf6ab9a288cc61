#pragma once

#include "dns-gate/logic/DNSGateError.hpp"
#include "dns-gate/logic/Result.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vesk::dnsgate {

using AddressList = std::vector<std::string>;
using AddressesByTable = std::map<std::string, AddressList>;

// What one table must gain and lose, each list sorted as text.
struct TableChanges {
    AddressList additions;
    AddressList deletions;

    bool operator==(const TableChanges&) const = default;
};
using ChangesByTable = std::map<std::string, TableChanges>;

// Writes the gate's permitted addresses into the one main PF table.
class PFTableUpdating {
public:
    virtual ~PFTableUpdating() = default;
    // Sets the table to exactly these addresses.
    virtual Result<void, PFUpdateError> replace(const AddressList& addresses) = 0;
    // Adds the additions, then deletes the deletions, each only when there are
    // any; a failed addition skips the deletion.
    virtual Result<void, PFUpdateError> update(const TableChanges& changes) = 0;
};
using PFTableUpdatingPtr = std::unique_ptr<PFTableUpdating>;

// Writes addresses into a set of port-specific service tables.
class PFTableBatchUpdating {
public:
    virtual ~PFTableBatchUpdating() = default;
    // Sets every named table to exactly its addresses, in name order; stops at the first failure.
    virtual Result<void, PFUpdateError> replace(const AddressesByTable& addressesByTable) = 0;
    // Updates every named table as PFTableUpdating::update does, in name order;
    // stops at the first failure.
    virtual Result<void, PFUpdateError> update(const ChangesByTable& changesByTable) = 0;
};
using PFTableBatchUpdatingPtr = std::unique_ptr<PFTableBatchUpdating>;

}  // namespace vesk::dnsgate
