#include "VeskCore/foundations/OwnerOnlyFiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "VeskCore/foundations/testing/FaultInjectingFileCalls.hpp"
#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"

namespace vesk {
namespace {

mode_t modeOf(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? (status.st_mode & 07777) : 0;
}

// A fresh account has its home and nothing under it: every missing folder
// is made owner-only, and those that exist keep their mode.
TEST(CreateDirectoryPath, MakesEveryMissingFolderOwnerOnlyAndLeavesTheOthers) {
    testing::TemporaryDirectory root;
    const std::string home = root.file("home");
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
    const std::string store = home + "/.local/share/VESK Davurero Profiles";
    EXPECT_TRUE(createDirectoryPath(systemFileCalls(), store).ok());
    EXPECT_EQ(modeOf(home), 0755u);
    for (const std::string& made : {home + "/.local", home + "/.local/share", store}) EXPECT_EQ(modeOf(made), 0700u) << made;
    // Again, and with doubled and trailing slashes: nothing changes.
    EXPECT_TRUE(createDirectoryPath(systemFileCalls(), home + "//.local/share/VESK Davurero Profiles/").ok());
    EXPECT_EQ(modeOf(store), 0700u);

    // A folder that cannot be made fails: the home's own parts come first;
    // then ".config" is refused.
    testing::FaultInjectingFileCalls calls;
    calls.failCall(FileCall::mkdir, static_cast<std::size_t>(std::count(home.begin(), home.end(), '/')) + 1, EACCES);
    EXPECT_EQ(createDirectoryPath(calls, home + "/.config/VESK Davurero").error(), DirectoryPathProblem::createFailed);
    EXPECT_EQ(modeOf(home + "/.config"), 0u);
}

// What is already at the last part must be a folder of the user's own: a
// file, a link (even to a folder of theirs) or another user's folder by that
// name is refused, saying which.
TEST(CreateDirectoryPath, RefusesAnythingButTheUsersOwnFolderAtItsEnd) {
    testing::TemporaryDirectory root;
    const std::string folder = root.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string file = root.write("plain", "x");
    const std::string link = root.file("link");
    ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
    struct Case {
        const char* name;
        std::string path;
        std::optional<uid_t> user;
        std::optional<DirectoryPathProblem> problem;
    };
    const std::vector<Case> cases{
        {"the user's folder", folder, std::nullopt, std::nullopt},
        {"the same, with a trailing slash", folder + "/", std::nullopt, std::nullopt},
        {"a file", file, std::nullopt, DirectoryPathProblem::notDirectory},
        {"a link to the user's folder", link, std::nullopt, DirectoryPathProblem::notDirectory},
        {"another user's folder", folder, ::getuid() + 1, DirectoryPathProblem::notOwned},
        {"below a file", file + "/below", std::nullopt, DirectoryPathProblem::createFailed},
        {"no path", "", std::nullopt, DirectoryPathProblem::createFailed},
    };
    for (const Case& c : cases) {
        testing::FaultInjectingFileCalls calls;
        if (c.user) calls.pretendUserID(*c.user);
        const auto made = createDirectoryPath(calls, c.path);
        EXPECT_EQ(made ? std::nullopt : std::optional(made.error()), c.problem) << c.name;
    }
    // A failed status read of the last part is told as one.
    testing::FaultInjectingFileCalls calls;
    calls.failCall(FileCall::lstat, 1, EIO);
    EXPECT_EQ(createDirectoryPath(calls, folder).error(), DirectoryPathProblem::statFailed);
}

}  // namespace
}  // namespace vesk
