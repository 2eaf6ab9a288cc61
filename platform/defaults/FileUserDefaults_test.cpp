/*
 * Exercises the file store against real temporary directories, and the folder lookup against
 * made-up environments. The store tests write through one object and read through another, so what
 * they compare has passed through the file and not just through memory. Permissions are read back
 * with stat, because the store's promise covers who can open the files as well as what they hold.
 */
#include "platform/defaults/FileUserDefaults.hpp"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "VeskCore/foundations/testing/TemporaryDirectory.hpp"
#include "platform/defaults/ApplicationFolders.hpp"

namespace vesk {
namespace {

using testing::TemporaryDirectory;

TEST(FileUserDefaults, ValuesSurviveReopeningInOneOwnerOnlyFile) {
    TemporaryDirectory home;
    // Neither "config" nor the folder below it exists yet, so the first write has to create both
    // levels.
    const std::string folder = home.file("config/VESK Davurero");
    {
        FileUserDefaults defaults(folder);
        // Opening a store whose folder is missing is no error; it just holds nothing.
        EXPECT_EQ(defaults.boolValue("flag"), std::nullopt);
        EXPECT_TRUE(defaults.setBool("flag", true));
        EXPECT_TRUE(defaults.setText("name", "vesk-a"));
        EXPECT_TRUE(defaults.setData("blob", Bytes::fromText("{\"x\":1}")));
        EXPECT_TRUE(defaults.setText("gone", "soon"));
        EXPECT_TRUE(defaults.remove("gone"));
    }
    // The first store is gone by now, so these values can only come from the file.
    FileUserDefaults reopened(folder);
    EXPECT_EQ(reopened.boolValue("flag"), true);
    EXPECT_EQ(reopened.textValue("name"), "vesk-a");
    EXPECT_EQ(reopened.dataValue("blob"), Bytes::fromText("{\"x\":1}"));
    EXPECT_EQ(reopened.textValue("flag"), std::nullopt);  // another kind of value
    EXPECT_EQ(reopened.textValue("gone"), std::nullopt);
    struct stat status {};
    ASSERT_EQ(::stat((folder + "/defaults.json").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // The config home it made for a fresh account is owner-only too.
    ASSERT_EQ(::stat(home.file("config").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Five writes each made a temporary file, and one entry remains because each was renamed onto
    // the same name.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);  // no temporary file left
}

TEST(FileUserDefaults, UnreadableFilesReadAsEmpty) {
    struct Case {
        std::string name;
        std::string content;
        mode_t mode;
    };
    // Each case fails at a different step: "{" is cut short, the second is well-formed JSON but
    // gives one key two values, and the third has valid content, so only its 0644 mode can be the
    // reason it is refused.
    for (const Case& c : {Case{"not json", "{", 0600}, Case{"two kinds", R"({"k":{"bool":true,"text":"x"}})", 0600},
                          Case{"readable by others", R"({"k":{"bool":true}})", 0644}}) {
        TemporaryDirectory folder;
        folder.write("defaults.json", c.content);
        ::chmod(folder.file("defaults.json").c_str(), c.mode);
        FileUserDefaults defaults(folder.path());
        EXPECT_EQ(defaults.boolValue("k"), std::nullopt) << c.name;
        EXPECT_TRUE(defaults.setText("other", "v")) << c.name;  // a write replaces it whole
        // Reopening shows that the refused file was replaced by one that passes the read checks,
        // mode included.
        EXPECT_EQ(FileUserDefaults(folder.path()).textValue("other"), "v") << c.name;
    }
}

TEST(ApplicationFolders, FollowXdgThenHomeThenTemporary) {
    auto from = [](std::map<std::string, std::string> values) {
        // The map is captured by value because the returned lookup outlives the parameter.
        return [values](const char* name) -> std::optional<std::string> {
            auto found = values.find(name);
            if (found == values.end()) return std::nullopt;
            return found->second;
        };
    };
    EXPECT_EQ(ApplicationFolders::configHome(from({{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}})), "/c");
    // A relative value is skipped as if unset, so HOME decides.
    EXPECT_EQ(ApplicationFolders::configHome(from({{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/h"}})), "/h/.config");
    EXPECT_EQ(ApplicationFolders::applicationSupport(from({{"HOME", "/h"}})), "/h/.local/share");
    EXPECT_EQ(ApplicationFolders::applicationSupportOrTemporary(from({{"XDG_DATA_HOME", "/d"}})), "/d");
    // Without XDG_DATA_HOME and HOME there is no support folder, which leaves TMPDIR.
    EXPECT_EQ(ApplicationFolders::applicationSupportOrTemporary(from({{"TMPDIR", "/t"}})), "/t");
    EXPECT_EQ(ApplicationFolders::applicationSupportOrTemporary(from({})), "/tmp");
}

}  // namespace
}  // namespace vesk
