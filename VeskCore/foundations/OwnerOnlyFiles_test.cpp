#include "VeskCore/foundations/OwnerOnlyFiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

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
    EXPECT_TRUE(createDirectoryPath(systemFileCalls(), store));
    EXPECT_EQ(modeOf(home), 0755u);
    for (const std::string& made : {home + "/.local", home + "/.local/share", store}) EXPECT_EQ(modeOf(made), 0700u) << made;
    // Again, and with doubled and trailing slashes: nothing changes.
    EXPECT_TRUE(createDirectoryPath(systemFileCalls(), home + "//.local/share/VESK Davurero Profiles/"));
    EXPECT_EQ(modeOf(store), 0700u);

    // A file in the way, or a folder that cannot be made, fails.
    const std::string file = root.write("plain", "x");
    EXPECT_FALSE(createDirectoryPath(systemFileCalls(), file + "/below"));
    // The home's own parts come first; then ".config" is refused.
    testing::FaultInjectingFileCalls calls;
    calls.failCall(FileCall::mkdir, static_cast<std::size_t>(std::count(home.begin(), home.end(), '/')) + 1, EACCES);
    EXPECT_FALSE(createDirectoryPath(calls, home + "/.config/VESK Davurero"));
    EXPECT_EQ(modeOf(home + "/.config"), 0u);
}

}  // namespace
}  // namespace vesk
