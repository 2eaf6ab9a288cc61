#pragma once
// The workspace over Qt's desktop services; errors go to the given presenter
// (the window shows them as a message).

#include <functional>

#include "platform/workspace/Workspace.hpp"

namespace vesk {

class QtDesktopWorkspace final : public Workspace {
public:
    explicit QtDesktopWorkspace(std::function<void(const WorkspaceError&)> presenter) : presenter_(std::move(presenter)) {}
    bool openURL(const std::string& url) override;
    void presentError(const WorkspaceError& error) override {
        if (presenter_) presenter_(error);
    }

private:
    std::function<void(const WorkspaceError&)> presenter_;
};

}  // namespace vesk
