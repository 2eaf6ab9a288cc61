#pragma once
// The tables beside a log file the gate writes itself: the decision lines
// taken so far are written first (a decision that admits addresses is taken
// where the gate's state is locked, and written once that is let go), so no
// address reaches a table before its line, and none whose line the file did
// not take. Through the root side a line goes in one message with the
// additions it names instead.

#include <memory>
#include <utility>

#include "dns-gate/daemon/GateLogger.hpp"
#include "dns-gate/daemon/RuntimeError.hpp"
#include "dns-gate/logic/PFTableUpdating.hpp"

namespace vesk::dnsgate {

template <typename Updating, typename Whole, typename Changes>
class LinesFirst final : public Updating {
public:
    LinesFirst(std::unique_ptr<Updating> tables, GateLogger& logger) : tables_(std::move(tables)), logger_(logger) {}
    Result<void, PFUpdateError> replace(const Whole& whole) override {
        if (!logger_.flush()) return linesNotWritten();
        return tables_->replace(whole);
    }
    Result<void, PFUpdateError> update(const Changes& changes) override {
        if (!logger_.flush()) return linesNotWritten();
        return tables_->update(changes);
    }

private:
    static PFUpdateError linesNotWritten() { return PFUpdateError{RuntimeError::pfUpdateFailure().rendered()}; }
    std::unique_ptr<Updating> tables_;
    GateLogger& logger_;
};
using LinesFirstTableUpdater = LinesFirst<PFTableUpdating, AddressList, TableChanges>;
using LinesFirstBatchUpdater = LinesFirst<PFTableBatchUpdating, AddressesByTable, ChangesByTable>;

}  // namespace vesk::dnsgate
