#pragma once
// Test-only: a control group of the test's own, "vesk-test-<random>" at the
// top of the unified hierarchy, under which a test makes the groups it
// needs; everything in it is killed and removed with the object.

#include <unistd.h>

#include <optional>
#include <random>
#include <string>

#include "platform/process/ControlGroup.hpp"

namespace vesk::testing {

class TestControlGroup {
public:
    TestControlGroup() {
        const std::optional<std::string> root = ControlGroup::hierarchyRoot();
        if (!root || ::geteuid() != 0) return;
        std::random_device device;
        std::string name = "vesk-test-";
        for (int i = 0; i < 10; ++i) name.push_back("abcdefghijklmnopqrstuvwxyz0123456789"[device() % 36]);
        if (auto made = ControlGroup::create(*root, name)) group_.emplace(std::move(made).value());
    }
    ~TestControlGroup() {
        if (!group_) return;
        group_->killAll(std::chrono::seconds(5));
        group_->remove();
    }
    TestControlGroup(const TestControlGroup&) = delete;
    TestControlGroup& operator=(const TestControlGroup&) = delete;

    // Why no group could be made here, or empty.
    std::string unavailable() const {
        if (::geteuid() != 0) return "needs root to make control groups";
        if (!ControlGroup::hierarchyRoot()) return "no unified control group hierarchy is mounted";
        return group_ ? std::string() : "cannot make a control group";
    }
    const std::string& path() const { return group_->path(); }

private:
    std::optional<ControlGroup> group_;
};

}  // namespace vesk::testing
