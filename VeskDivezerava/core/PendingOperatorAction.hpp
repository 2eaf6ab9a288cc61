#pragma once
// The consequential actions that wait for the operator's confirmation. The
// console's alert is driven by the pending one; its `id` tells two pending
// actions apart, so a different one presents a fresh alert.

#include <string>
#include <variant>

#include "VeskCore/signed-profiles/QuarantinedLocalProfileReview.hpp"

namespace vesk {

struct PendingQuarantineDeletion {
    QuarantinedLocalProfileReview review;
    // The review's content hash.
    const std::string& id() const { return review.contentHash; }
    bool operator==(const PendingQuarantineDeletion&) const = default;
};

class PendingOperatorAction {
public:
    enum class Kind { deleteQuarantinedProfile, start, stop, recoverControlledPath, removeHelper, clearSessionLog };

    static PendingOperatorAction deleteQuarantinedProfile(PendingQuarantineDeletion deletion) {
        return PendingOperatorAction(Kind::deleteQuarantinedProfile, std::move(deletion));
    }
    static PendingOperatorAction start() { return PendingOperatorAction(Kind::start); }
    static PendingOperatorAction stop() { return PendingOperatorAction(Kind::stop); }
    static PendingOperatorAction recoverControlledPath() { return PendingOperatorAction(Kind::recoverControlledPath); }
    static PendingOperatorAction removeHelper() { return PendingOperatorAction(Kind::removeHelper); }
    static PendingOperatorAction clearSessionLog() { return PendingOperatorAction(Kind::clearSessionLog); }

    Kind kind() const { return kind_; }
    // The deletion, for deleteQuarantinedProfile only.
    const PendingQuarantineDeletion* deletion() const { return deletion_ ? &*deletion_ : nullptr; }

    // "delete-" + content hash, "start", "stop", "recover-controlled-path",
    // "remove-helper", "clear-session-log".
    std::string id() const {
        switch (kind_) {
            case Kind::deleteQuarantinedProfile: return "delete-" + deletion_->id();
            case Kind::start: return "start";
            case Kind::stop: return "stop";
            case Kind::recoverControlledPath: return "recover-controlled-path";
            case Kind::removeHelper: return "remove-helper";
            case Kind::clearSessionLog: return "clear-session-log";
        }
        return "";
    }

    bool operator==(const PendingOperatorAction&) const = default;

private:
    explicit PendingOperatorAction(Kind kind, std::optional<PendingQuarantineDeletion> deletion = std::nullopt)
        : kind_(kind), deletion_(std::move(deletion)) {}
    Kind kind_;
    std::optional<PendingQuarantineDeletion> deletion_;
};

}  // namespace vesk
