#pragma once
// The desktop's workspace service: opens a location (a URL or a file URL)
// with whatever the desktop has registered for it, and presents an error to
// the operator. Qt's desktop services implement it in the window
// (qt/QtDesktopWorkspace); tests use the scripted fake
// (testing/ScriptedWorkspace.hpp).

#include <string>
#include <vector>

namespace vesk {

struct WorkspaceError {
    std::string domain;
    int code = 0;
    std::string description;
    bool operator==(const WorkspaceError&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    // True when the desktop reports the location as opened.
    virtual bool openURL(const std::string& url) = 0;
    virtual void presentError(const WorkspaceError& error) = 0;
};

// Tries `urls` in order and stops at the first that opens; when none opens,
// presents `error` once. True when one opened.
bool openFirstOf(Workspace& workspace, const std::vector<std::string>& urls, const WorkspaceError& error);

}  // namespace vesk
