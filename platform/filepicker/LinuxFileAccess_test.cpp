/*
 * Checks how a document's path reaches xdg-open, with a recorded runner that replays two prepared
 * results in place of a real process.
 */
#include "platform/filepicker/LinuxFileAccess.hpp"

#include <gtest/gtest.h>

#include "platform/process/testing/RecordedToolRunner.hpp"

namespace vesk {
namespace {

TEST(XdgDocumentOpener, PassesTheAbsolutePathAsItsOneArgumentAndReportsFailure) {
    RecordedToolRunner runner({CommandResult{0, ""}, CommandResult{4, "no application"}});
    XdgDocumentOpener opener(runner, "/usr/bin/xdg-open");
    EXPECT_TRUE(opener.open("/b/Contents/Resources/N; rm -rf ~.md").ok());
    const auto failed = opener.open("/b/x.md");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "no application");
    // Only two calls are recorded in the end, so this path is refused before it could reach the
    // tool as an option.
    EXPECT_FALSE(opener.open("-x").ok());
    ASSERT_EQ(runner.calls().size(), 2u);
    EXPECT_EQ(runner.calls()[0].executable, "/usr/bin/xdg-open");
    EXPECT_EQ(runner.calls()[0].arguments, std::vector<std::string>{"/b/Contents/Resources/N; rm -rf ~.md"});
}

}  // namespace
}  // namespace vesk
