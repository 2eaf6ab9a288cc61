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

// Writes the gate's permitted addresses into the one main PF table.
class PFTableUpdating {
public:
    virtual ~PFTableUpdating() = default;
    // Sets the table to exactly these addresses.
    virtual Result<void, PFUpdateError> replace(const AddressList& addresses) = 0;
    // Moves the table from `current` to `desired`; by default replaces it with `desired`.
    virtual Result<void, PFUpdateError> reconcile(const AddressList& current, const AddressList& desired) {
        (void)current;
        return replace(desired);
    }
};
using PFTableUpdatingPtr = std::unique_ptr<PFTableUpdating>;

// Writes addresses into a set of port-specific service tables.
class PFTableBatchUpdating {
public:
    virtual ~PFTableBatchUpdating() = default;
    // Sets every named table to exactly its addresses.
    virtual Result<void, PFUpdateError> replace(const AddressesByTable& addressesByTable) = 0;
    // Moves every table from its `current` list to its `desired` one; by default replaces with `desired`.
    virtual Result<void, PFUpdateError> reconcile(const AddressesByTable& current, const AddressesByTable& desired) {
        (void)current;
        return replace(desired);
    }
};
using PFTableBatchUpdatingPtr = std::unique_ptr<PFTableBatchUpdating>;

}  // namespace vesk::dnsgate
