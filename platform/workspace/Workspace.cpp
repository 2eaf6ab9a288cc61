/*
 * Falls back through candidate locations in order, reporting the error only once all have failed,
 * which an empty list does immediately.
 */
#include "platform/workspace/Workspace.hpp"

namespace vesk {

bool openFirstOf(Workspace& workspace, const std::vector<std::string>& urls, const WorkspaceError& error) {
    for (const auto& url : urls)
        if (workspace.openURL(url)) return true;
    workspace.presentError(error);
    return false;
}

}  // namespace vesk
