#pragma once
// Test fake of the workspace: the URLs in `opens` open; every try and every
// error is recorded.

#include <set>
#include <string>
#include <vector>

#include "platform/workspace/Workspace.hpp"

namespace vesk {

class ScriptedWorkspace final : public Workspace {
public:
    bool openURL(const std::string& url) override {
        tried.push_back(url);
        return opens.count(url) > 0;
    }
    void presentError(const WorkspaceError& error) override { errors.push_back(error); }
    std::set<std::string> opens;
    std::vector<std::string> tried;
    std::vector<WorkspaceError> errors;
};

}  // namespace vesk
