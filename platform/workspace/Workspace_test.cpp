/*
 * Checks the fallback order of openFirstOf against a scripted workspace that records tries and
 * errors.
 */
#include "platform/workspace/Workspace.hpp"

#include <gtest/gtest.h>

#include "platform/workspace/testing/ScriptedWorkspace.hpp"

namespace vesk {
namespace {

const WorkspaceError failure{"D", 1, "none opened"};
const std::vector<std::string> targets{"a:1", "b:2", "file:///c"};

TEST(Workspace, TriesInOrderUntilTheFirstThatOpensAndPresentsOneErrorWhenNoneDoes) {
    struct Case {
        std::set<std::string> opens;
        std::vector<std::string> tried;
        bool opened;
    };
    const Case cases[] = {
        {{"a:1", "b:2", "file:///c"}, {"a:1"}, true},
        {{"b:2"}, {"a:1", "b:2"}, true},
        {{"file:///c"}, {"a:1", "b:2", "file:///c"}, true},
        {{}, {"a:1", "b:2", "file:///c"}, false},
    };
    for (const auto& c : cases) {
        ScriptedWorkspace workspace;
        workspace.opens = c.opens;
        EXPECT_EQ(openFirstOf(workspace, targets, failure), c.opened);
        EXPECT_EQ(workspace.tried, c.tried);
        // Comparing whole lists also catches an error presented twice or after a success.
        EXPECT_EQ(workspace.errors, c.opened ? std::vector<WorkspaceError>{} : std::vector<WorkspaceError>{failure});
    }
}

}  // namespace
}  // namespace vesk
