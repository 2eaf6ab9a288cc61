#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dns-gate/logic/PFTableUpdating.hpp"

namespace vesk::dnsgate {

// Writes one PF table through pfctl, one child process per operation, with the
// addresses in a temporary file that is removed after every run.
class PFTableUpdater final : public PFTableUpdating {
public:
    // The longest a pfctl run may take before it is killed and counted failed;
    // the gate holds its lock across the run, so a hung pfctl must not stall
    // both server loops and the expiry pass.
    static constexpr std::chrono::milliseconds kDefaultRunLimit{5000};

    PFTableUpdater(std::string path, std::string table, std::optional<std::string> anchor,
                   std::chrono::milliseconds runLimit = kDefaultRunLimit);

    // Sets the table to exactly these addresses ("replace").
    Result<void, PFUpdateError> replace(const AddressList& addresses) override;
    // One "add" run, then one "delete" run, each only when needed; a failed
    // addition skips the deletion.
    Result<void, PFUpdateError> update(const TableChanges& changes) override;
    // Moves the table from current to desired by the difference of the two, as update does.
    Result<void, PFUpdateError> reconcile(const AddressList& current, const AddressList& desired);
    // One pfctl run of operation "add", "delete" or "replace" with these addresses;
    // a launch or file error is the system error, a failure exit or a run over
    // the time limit is pfUpdateFailure.
    Result<void, PFUpdateError> mutate(const std::string& operation, const AddressList& addresses) const;

    const std::string& table() const { return table_; }

private:
    std::string path_;
    std::string table_;
    std::optional<std::string> anchor_;
    std::chrono::milliseconds runLimit_;
};

// The additions and deletions, each de-duplicated and sorted as text, that move a table from current to desired.
TableChanges tableChangesBetween(const AddressList& current, const AddressList& desired);

// The directory for the updaters' temporary files: TMPDIR when set, else /tmp.
std::string temporaryDirectory();

}  // namespace vesk::dnsgate
